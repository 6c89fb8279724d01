/*
 * Turns std::filesystem queries and C streams into yes/no checks and file operations that report
 * failure as 0, false or an empty result instead of throwing; the filesystem queries here take an
 * error_code. Directory text follows the header's "/"-ended convention, so DirExists, CreateDir
 * and RelateDirectories can cut and compare paths as plain strings. ListFiles and FindFileNoCase
 * match names without regard to case, and the cached ListFiles falls back to the direct one when
 * no cache is given. CopyFileA, WriteTextFile and AppendToFile write through File, so a failed
 * close counts as a failed write.
 */
#include "base/FileHelpers.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/File.h"
#include "base/StringHelpers.h"
#include "platform/FileCache.h"
#include "platform/FileSync.h"
#include "platform/TextCase.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined reads as "not a regular file"
    // instead of throwing.
    return fs::is_regular_file(path, ec);
}

}  // namespace

int FileExists(const std::string& path) {
    if (path.empty()) return 0;
    std::error_code ec;
    return fs::exists(path, ec) ? 1 : 0;
}

long FileSize(const std::string& path) {
    if (!IsRegularFile(path)) return 0;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long>(size);
}

long CopyFileA(const std::string& src, const std::string& dst, int append, int deleteSource) {
    std::error_code ec;
    // When dst names the same file as src, even through another path, nothing is copied; opening
    // dst with "wb" would empty the source before it was read.
    if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec)) return 0;
    if (!IsRegularFile(src)) return 0;
    File in = File::Open(src, "rb");
    if (!in) return 0;
    // An existing empty destination (a name just made for the copy) is written without a
    // truncation, which some file systems answer with a flush of their own at close.
    const char* mode = append ? "ab" : (IsRegularFile(dst) && FileSize(dst) == 0 ? "r+b" : "wb");
    File out = File::Open(dst, mode);
    if (!out) return 0;
    char buffer[65536];
    bool ok = true;
    std::size_t n = 0;
    // fread returns 0 both at the end and on a read error; the two cases are told apart by the
    // ferror check after the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        if (std::fwrite(buffer, 1, n, out.get()) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in.get())) ok = false;
    in.Close();
    // Closing out flushes its buffered bytes, so a full disk can show up only here and must fail
    // the copy.
    if (!out.Close()) ok = false;
    if (!ok) return 0;
    if (deleteSource) {
        // The source is removed only after the copy has been synced; if the sync fails, 0 is
        // returned and both files remain.
        if (!platform::FileSync::SyncFile(dst)) return 0;
        std::remove(src.c_str());
    }
    // This is dst's whole size, so with append it includes the bytes dst already had; an empty src
    // copied to a new dst also gives 0.
    return FileSize(dst);
}

int DirExists(const std::string& dir) {
    std::string path = dir;
    // Cuts at the last "/": "c/a/b/" becomes "c/a/b" and "c/a/b" becomes "c/a"; text without any
    // "/" stays as it is.
    strdelr(path, "/");
    if (path.empty()) {
        // Text such as "/" or "/name" cuts down to nothing and then tests the root; an empty path
        // or one with no leading "/" tests nothing and gives 0.
        if (dir.empty() || dir.front() != '/') return 0;
        path = "/";
    }
    std::error_code ec;
    return fs::is_directory(path, ec) ? 1 : 0;
}

int CreateDir(const std::string& dir) {
    // Starts at 1 so the leading "/" of an absolute path never asks for an empty directory;
    // "a/b/c" creates "a" and "a/b" but not "a/b/c", because only names followed by a "/" are
    // made.
    for (std::size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] != '/') continue;
        std::error_code ec;
        // Errors are ignored because a directory that already exists also fails here; the result
        // is judged only by DirExists.
        fs::create_directory(dir.substr(0, i), ec);
    }
    return DirExists(dir);
}

std::string GetCurrentDir() {
    std::error_code ec;
    // On failure current_path yields an empty path, so the result is "".
    std::string cwd = fs::current_path(ec).string();
    while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
    return cwd;
}

std::string WithTrailingSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string AbsoluteDirectory(const std::string& base, const std::string& dir) {
    fs::path p(dir);
    if (p.is_relative()) {
        std::error_code ec;
        // A relative base leaves the result relative; only an empty base brings in the current
        // directory.
        p = (base.empty() ? fs::current_path(ec) : fs::path(base)) / p;
    }
    // lexically_normal works on the text alone: "/x/./y/../z" becomes "/x/z" and no links are
    // followed.
    return WithTrailingSlash(p.lexically_normal().string());
}

DirectoryRelation RelateDirectories(const std::string& a, const std::string& b) {
    if (a == b) return DirectoryRelation::kSame;
    // The plain prefix test works only because both paths end in "/": "/a/" holds "/a/b/", while
    // "/a/" and "/ab/" come out apart.
    if (a.size() < b.size() && b.compare(0, a.size(), a) == 0) return DirectoryRelation::kHolds;
    if (b.size() < a.size() && a.compare(0, b.size(), b) == 0) return DirectoryRelation::kInside;
    return DirectoryRelation::kApart;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point for "*".
    std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // star remembers where the "*" stands and mark the name position at which it began,
            // first matching nothing.
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a "*", the star takes one more name character and matching
            // resumes after it: "a*c" against "abc" fails 'c' against 'b', then retries with n at
            // 2 and matches.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end of the pattern match nothing, so "abc" matches "abc*", while "ab" does
    // not match "abc".
    return p == pattern.size();
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    // Stepped with error codes: a directory that goes away while it is read ends the list
    // instead of throwing.
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        // is_regular_file follows links, so a link to a file is listed; an entry whose type cannot
        // be read is skipped.
        if (!it->is_regular_file(typeEc)) continue;
        std::string name = it->path().filename().string();
        if (MatchesPattern(name, pattern)) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern,
                                   platform::FileCache* cache) {
    if (cache == nullptr) return ListFiles(dir, pattern);
    std::vector<std::string> names;
    const auto listed = cache->List(dir);
    // When the cache gives no listing, the result is empty; the directory is not read directly
    // instead.
    if (!listed) return names;
    const std::string base = dir.empty() ? std::string() : WithTrailingSlash(dir);
    // The listing tells which entries are files; only a link (or an entry of a file system
    // that does not say) is looked at, so a directory of many lists costs no stat per name.
    using Kind = platform::FileCache::Names::Kind;
    // names and kinds are read at the same index, one kind per listed name.
    for (std::size_t i = 0; i < listed->names.size(); ++i) {
        const std::string& name = listed->names[i];
        if (!MatchesPattern(name, pattern)) continue;
        const Kind kind = listed->kinds[i];
        if (kind == Kind::kRegular || (kind == Kind::kAsk && IsRegularFile(base + name)))
            names.push_back(name);
    }
    return names;
}

std::string FindFileNoCase(const std::string& dir, const std::string& name) {
    std::string base = dir.empty() ? std::string() : WithTrailingSlash(dir);
    // An exact name is tried first, which spares the directory scan when the case already fits.
    if (IsRegularFile(base + name)) return base + name;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        std::error_code typeEc;
        // Names are compared first, so only a matching name is asked for its type; the first match
        // in listing order is returned.
        if (EqualsNoCase(candidate, name) && it->is_regular_file(typeEc)) return base + candidate;
    }
    return {};
}

bool DeleteFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Success is judged by absence, so a path that never existed also returns true.
    return !fs::exists(path, ec);
}

bool WriteTextFile(const std::string& path, std::string_view text) {
    std::string bytes;
    // Reserves room for about one added CR per 16 characters.
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // A "\r\n" already in the text comes out as "\r\r\n".
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    File out = File::Open(path, "wb");
    if (!out) return false;
    bool ok = out.Write(bytes);
    // Close is called first, so the file is closed even when Write failed.
    return out.Close() && ok;
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
    File out = File::Open(path, "ab");
    if (!out) return false;
    bool ok = out.Write(bytes);
    return out.Close() && ok;
}

}  // namespace korvane
