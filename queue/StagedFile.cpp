/*
 * Writes a file under a temporary or hidden name and then names it (Commit), hands it over
 * (Release) or deletes it (Discard). Open, OpenHidden and OpenNamed each start by discarding
 * whatever the object held. Writes go through a 64 KiB stdio buffer. A failed write sets failed_,
 * after which every write refuses and Commit or Release discards the file. Commit renames a staged
 * file, without replacing anything, to a ReservedName in its directory; an OpenNamed file already
 * has its final name and is only closed. The flags named_ and reused_ decide how the file is
 * deleted and whether it is truncated.
 */
#include "queue/StagedFile.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "platform/FileSync.h"
#include "platform/FlushWorker.h"
#include "platform/SpareFiles.h"
#include "queue/MessageFileName.h"

namespace korvane {

namespace {

constexpr const char* kHiddenPrefix = ".kv";
constexpr const char* kHiddenExtension = ".tmp";

// A name for the temporary file: unlikely to be taken, and made exclusively all the same.
std::string TempName(const std::string& dir, const char* extension, unsigned attempt) {
    // The ticks and the counter make consecutive names differ, and attempt distinguishes retries;
    // the exclusive create still rejects a collision.
    static unsigned counter = 0;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return text::Format("%s~kv%llx-%u-%u%s", dir.c_str(), static_cast<unsigned long long>(ticks),
                        ++counter, attempt, extension);
}

}  // namespace

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Open(const std::string& dir, const char* tempExtension) {
    Discard();
    dir_ = dir;
    failed_ = false;
    // Up to 100 names are tried. Only EEXIST moves on to another name; any other error gives up at
    // once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = TempName(dir, tempExtension, attempt);
        // errno is cleared so that a value left from an earlier call is not read as this open's
        // cause.
        errno = 0;
        // The "x" mode makes fopen fail when the file already exists.
        file_ = File::Open(path, "wbx");  // created here, never an existing file
        if (file_) {
            tempPath_ = path;
            // setvbuf must come before any write; buffer_ lives as long as the object.
            std::setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string StagedFile::HiddenName(const std::string& dir, unsigned attempt) {
    static unsigned counter = 0;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return text::Format("%s%s%llx-%u-%u%s", dir.c_str(), kHiddenPrefix,
                        static_cast<unsigned long long>(ticks), ++counter, attempt,
                        kHiddenExtension);
}

bool StagedFile::IsHiddenName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view prefix = kHiddenPrefix, extension = kHiddenExtension;
    // The name must be longer than ".kv" plus ".tmp", so ".kv.tmp" alone does not count, while
    // "/box/.kv1a-3-0.tmp" does.
    return name.size() > prefix.size() + extension.size() &&
           name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - extension.size()) == extension;
}

bool StagedFile::OpenHidden(const std::string& dir, platform::SpareFiles* spares) {
    Discard();
    dir_ = dir;
    failed_ = false;
    if (spares) {
        std::string path = HiddenName(dir, 0);
        // A spare is opened r+b, which keeps its old bytes, so reused_ makes Commit or Release cut
        // it to what was written.
        if (spares->TakeAs(path)) {
            file_ = File::Open(path, "r+b");
            if (file_) {
                tempPath_ = path;
                reused_ = true;
                std::setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
                return true;
            }
            DeleteFile(path);  // a spare that cannot be written: a new file then
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = HiddenName(dir, attempt);
        errno = 0;
        file_ = File::Open(path, "wbx");  // created here, never an existing file
        if (file_) {
            tempPath_ = path;
            std::setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool StagedFile::OpenNamed(const std::string& dir, const std::string& prefix,
                           const char* extension) {
    Discard();
    dir_ = dir;
    failed_ = false;
    std::string path = GenMessageFileName(dir, prefix, extension);
    // The file was created empty by GenMessageFileName, so r+b neither creates nor truncates it.
    // If it cannot be opened, the created name is deleted.
    file_ = File::Open(path, "r+b");  // the name was just made, empty
    if (!file_) {
        DeleteMessageFile(path);
        return false;
    }
    named_ = true;
    tempPath_ = path;
    std::setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
    return true;
}

bool StagedFile::Write(std::string_view bytes) {
    if (!file_ || failed_) return false;
    // failed_ stays set until the next open, so a file with a lost write can never be committed.
    if (!file_.Write(bytes)) failed_ = true;
    return !failed_;
}

bool StagedFile::Put(char c) {
    if (!file_ || failed_) return false;
    // putc_unlocked takes no stream lock for each character.
    if (putc_unlocked(c, file_.get()) == EOF) failed_ = true;
    return !failed_;
}

bool StagedFile::WriteLine(std::string_view text) {
    // The CR LF is written only when the text was written.
    return Write(text) && Write("\r\n");
}

bool StagedFile::AppendFile(const std::string& path) {
    if (!file_ || failed_) return false;
    File in = File::Open(path, "rb");
    // A source that cannot be opened leaves failed_ unset, so the staged file can still be used; a
    // failed write inside the loop does set it.
    if (!in) return false;
    char block[65536];
    std::size_t n = 0;
    bool ok = true;
    while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) {
        if (!Write(std::string_view(block, n))) {
            ok = false;
            break;
        }
    }
    // ferror separates a read error, which also ends the loop, from the end of the file.
    if (std::ferror(in.get())) ok = false;
    return ok;
}

bool StagedFile::CutToWritten() {
    // A newly created file was written from offset 0 and has nothing to cut.
    if (!reused_) return true;
    std::FILE* f = file_.get();
    if (std::fflush(f) != 0) return false;
    // After the flush, ftello is the end of the new bytes. Writing 100 bytes over a 4096-byte
    // spare leaves 100 bytes.
    off_t end = ::ftello(f);
    return end >= 0 && ::ftruncate(::fileno(f), end) == 0;
}

std::string StagedFile::Commit(const std::string& prefix, const char* extension, bool durable) {
    if (!file_) return {};
    bool ok = CutToWritten();
    // Close runs even when the cut failed, and any failure among the cut, the close and the writes
    // fails the commit.
    ok = file_.Close() && ok && !failed_;
    // A named work file is flushed here; a staged one by the rename below.
    if (ok && durable && named_) ok = platform::FileSync::SyncFile(tempPath_);
    if (!ok) {
        Discard();
        return {};
    }
    if (named_) {
        std::string path = tempPath_;
        tempPath_.clear();
        named_ = false;
        return path;
    }
    // The data reaches the disk before the rename, so the final name never points to data that a
    // crash could lose.
    if (durable && !platform::FileSync::SyncFile(tempPath_)) {
        Discard();
        return {};
    }
    int err = EEXIST;
    std::string finalPath;
    // Each try reserves the lowest free number and renames without replacing. EEXIST means a file
    // the index did not know of holds that name, so another name is reserved. Each reservation is
    // released when its iteration ends.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        ReservedName name(dir_, prefix, extension);
        finalPath = name.Path();
        err = platform::FlushWorker::RenameNoReplace(tempPath_, finalPath);
    }
    if (err != 0) {
        Discard();
        return {};
    }
    tempPath_.clear();
    // Syncing the directory makes the rename itself survive a crash.
    if (durable) platform::FileSync::SyncDirectory(dir_);
    return finalPath;
}

std::string StagedFile::Release() {
    if (!file_) return {};
    const bool cut = CutToWritten();
    // An OpenNamed file has no temporary name to hand over, so Release deletes it and returns
    // empty.
    if (!file_.Close() || !cut || failed_ || named_) {
        Discard();
        return {};
    }
    reused_ = false;
    return std::exchange(tempPath_, {});
}

void StagedFile::Discard() {
    file_.Close();
    reused_ = false;
    // Commit and Release clear tempPath_, so a later Discard or the destructor leaves the finished
    // file alone.
    if (!tempPath_.empty()) {
        if (named_) {
            DeleteMessageFile(tempPath_);
        } else {
            DeleteFile(tempPath_);
        }
        tempPath_.clear();
    }
    named_ = false;
}

}  // namespace korvane
