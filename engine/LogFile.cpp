#include "engine/LogFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"

namespace korvane {

namespace {

const std::string kRule(79, '-');

std::string Padded(std::string date) {
    if (date.size() < 28) date.resize(28, ' ');
    return date;
}

}  // namespace

LogFile::LogFile(std::string path, long limit, const Setup& setup, std::function<int()> keepFiles,
                 std::function<void()> flushLater, platform::LoopTurn* turns)
    : path_(std::move(path)),
      limit_(limit),
      keepFiles_(std::move(keepFiles)),
      flushLater_(std::move(flushLater)),
      turns_(turns) {
    std::string h;
    auto line = [&h](const std::string& l) { h += l + "\r\n"; };
    line(kRule);
    line("Event Log / " + std::string(text::kProductId) +
         " Release code: " + std::string(text::kProductRelease));
    line(kRule);
    line("Current Settings:");
    line("---");
    line("---");
    line("RawFiles   : " + setup.GetRawFilePath());
    line("BadMessages: " + setup.GetBadMessagePath());
    line("MailSpool  : " + setup.GetMailSpoolPath());
    line("SmtpInbound: " + setup.GetSmtpInboundQueue());
    line("LogFiles   : " + setup.GetLogFilePath());
    line("---");
    line("WelcomeFile : " + setup.GetWelcomeFileName());
    line("Account Info: " + setup.GetAccountInfoFileName());
    line("Alias File  : " + setup.GetAliasFileName());
    line("Help File   : " + setup.GetHelpFileName());
    line("Mime Types  : " + setup.GetMimeTypesFileName());
    line("Rfc822 MBF  : " + setup.GetRfc822TemplateFileName());
    line("Domain Maps : " + setup.GetDomainMapFileName());
    line("Firewall    : " + setup.GetFirewallFileName());
    line("Setup File  : " + setup.GetSetupFileName());
    line("Inpost EXE  : " + setup.GetInpostProcessName());
    line("Outpost EXE : " + setup.GetOutpostProcessName());
    line("---");
    line("RootMailPath: " + setup.GetDefRootMailPath());
    line("RootFilePath: " + setup.GetDefRootFilePath());
    line("MailboxName : " + setup.GetDefMailboxName());
    line("PopName     : " + setup.GetDefPopName());
    line("PopPassword : " + setup.GetDefPopPassword());
    line("---");
    line("");
    line(kRule);
    line(text::kLogEventHeading);
    line(kRule);
    Append(h);
}

LogFile::~LogFile() {
    Flush();
    Append(kRule + "\r\n" + text::kLogShutdown + GetDateStamp() + "\r\n" + kRule + "\r\n\r\n");
    Close();
}

void LogFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

std::string LogFile::OldPath() const {
    std::size_t slash = path_.rfind('/');
    std::size_t dot = path_.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path_ + ".OLD";
    return path_.substr(0, dot) + ".OLD";
}

std::string LogFile::OldPath(int generation) const {
    return generation == 0 ? OldPath() : OldPath() + "." + std::to_string(generation);
}

bool LogFile::Append(const std::string& bytes) {
    std::error_code ec;
    auto onDisk = std::filesystem::file_size(path_, ec);
    if (file_ && (ec || static_cast<long>(onDisk) != size_)) Close();
    if (!file_) {
        const bool existed = std::filesystem::exists(path_, ec);
        file_ = std::fopen(path_.c_str(), "ab");
        if (!file_) return false;
        // The log shows senders, recipients and hosts: its owner and group read it, no one else.
        namespace fs = std::filesystem;
        const auto kLogMode =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        const fs::perms now = fs::status(path_, ec).permissions();
        if (!ec && (!existed || (now & ~kLogMode) != fs::perms::none)) {
            fs::permissions(path_, existed ? (now & kLogMode) : kLogMode, ec);
        }
        onDisk = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : static_cast<long>(onDisk);
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    ok = std::fflush(file_) == 0 && ok;
    if (!ok) {
        Close();  // the size is not known any more
        return false;
    }
    size_ += static_cast<long>(bytes.size());
    return true;
}

void LogFile::Write(const std::string& text) {
    std::time_t now = std::time(nullptr);
    if (now != stampTime_) {
        stamp_ = Padded(GetDateStamp(now, turns_));
        stampTime_ = now;
    }
    if (flushLater_) {
        pending_.append(stamp_).append(text).append("\r\n");
        if (pending_.size() >= kBatchLimit) {
            Flush();
        } else if (!flushAsked_) {
            flushAsked_ = true;
            flushLater_();
        }
        return;
    }
    if (Append(stamp_ + text + "\r\n")) RotateIfFull();
}

void LogFile::Flush() {
    flushAsked_ = false;
    if (pending_.empty()) return;
    std::string batch;
    batch.swap(pending_);
    if (Append(batch)) RotateIfFull();
}

void LogFile::RotateIfFull() {
    if (size_ < std::max(limit_, retryAt_) || rotating_) return;
    rotating_ = true;
    // Read first: a line it writes (a warning about the setting) still goes into this log.
    const int keep = keepFiles_ ? keepFiles_() : 1;
    // A log that could not move is tried again only after a tenth of the limit more, not at
    // every line.
    retryAt_ = Rotate(std::max(keep, 1)) ? 0 : size_ + limit_ / 10;
    rotating_ = false;
}

bool LogFile::Rotate(int keep) {
    namespace fs = std::filesystem;
    Close();
    std::error_code ec;
    auto isFile = [&ec](const std::string& p) { return fs::is_regular_file(p, ec); };
    // Generations beyond those kept go (the setting may have been lowered); only files: a
    // directory of that name is none of the log's.
    for (int n = keep; n <= Setup::kMaxLogKeepFiles; ++n) {
        if (isFile(OldPath(n))) fs::remove(OldPath(n), ec);
    }
    // Each generation moves up one, the oldest kept replacing the one after it. One that
    // cannot move (a directory in its way) stops the move, so nothing is replaced that has
    // not moved on first, and the log then keeps growing.
    bool moved = true;
    for (int n = keep - 2; n >= 0 && moved; --n) {
        if (!isFile(OldPath(n))) continue;
        fs::rename(OldPath(n), OldPath(n + 1), ec);
        moved = !ec;
    }
    // One rename: the old log is complete or still the log, never half copied.
    if (!moved) return false;
    fs::rename(path_, OldPath(), ec);
    return !ec;
}

}  // namespace korvane
