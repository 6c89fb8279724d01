#pragma once

#include <string>
#include <string_view>
#include <vector>

// Checks and operations on files and directories. Paths use "/" and directories end in "/".
namespace korvane {

namespace platform {
class FileCache;
}

// 1 when path is non-empty and names an existing file or directory.
int FileExists(const std::string& path);

// Size of the regular file in bytes; 0 when it cannot be opened.
long FileSize(const std::string& path);

// Copies src's bytes into dst (appended when append is nonzero, else replacing dst), then
// deletes src when deleteSource is nonzero. Returns dst's size afterwards, or 0 when nothing
// was copied: src or dst cannot be opened, they are the same file, or a write failed (a failed
// copy never deletes its source). When the source is deleted the copy is flushed to disk first.
long CopyFileA(const std::string& src, const std::string& dst, int append, int deleteSource);

// 1 when the directory named by the path up to its last "/" exists (c/a/b/ tests c/a/b).
// The current directory is left as it was.
int DirExists(const std::string& dir);

// Creates every directory along the path that is followed by a "/"; returns DirExists(dir).
int CreateDir(const std::string& dir);

// The current directory without a trailing "/" (the root gives "/").
std::string GetCurrentDir();

// Adds a "/" when the text does not end in one.
std::string WithTrailingSlash(std::string dir);

// A directory as an absolute path: a relative one is taken in base (the current directory when
// base is empty), "." and ".." are resolved from the text alone; it ends in "/".
std::string AbsoluteDirectory(const std::string& base, const std::string& dir);
// How directory a lies to directory b (both as AbsoluteDirectory gives them).
enum class DirectoryRelation { kApart, kSame, kHolds, kInside };
DirectoryRelation RelateDirectories(const std::string& a, const std::string& b);

// Names of the regular files in dir whose names match the pattern ("*" and "?" wildcards,
// letters compared without regard to case), in the order the file system lists them.
std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern);
// The same, with the directory's names taken from the cache while the directory is unchanged
// (each matching name is still asked whether it is a regular file); without a cache, as above.
std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern,
                                   platform::FileCache* cache);

// Wildcard match ignoring case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The path of an existing file in dir whose name equals name ignoring case, or empty.
// An exact match is preferred.
std::string FindFileNoCase(const std::string& dir, const std::string& name);

// Deletes a file; true when it is gone afterwards.
bool DeleteFile(const std::string& path);

// Writes text with every "\n" turned into CR LF; replaces the file. False on failure.
bool WriteTextFile(const std::string& path, std::string_view text);

// Appends raw bytes; creates the file when missing. False on failure.
bool AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace korvane
