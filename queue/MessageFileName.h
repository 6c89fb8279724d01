#pragma once

#include <string>

namespace korvane {

// Names for new message, RAW, work and temporary files: directory, prefix, a number of at
// least four digits, extension ("%s%s%04d%s"). The number is the lowest free one, and the file
// is created empty before the name is returned, so two callers never get the same name.
// The extension gets a leading "." when it has none (the caller's text is changed too).
// When the file cannot be created (a missing directory) the name is returned all the same.
std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               std::string& extension);
std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               const char* extension);

// Deletes a file that GenMessageFileName may have named, keeping its memory of used names
// exact; true when the file is gone.
bool DeleteMessageFile(const std::string& path);

// For the server's own changes to a queue directory that make no new numbered name (a
// temporary file created, renamed onto a generated name or removed): take the directory's
// change time before, make the change, then tell it, so the memory of used names stays valid
// instead of being rebuilt from a new listing.
long long DirectoryChangeTime(const std::string& directory);
void NoteOwnChange(const std::string& directory, long long before);

}  // namespace korvane
