/*
 * Hands out numbered file names in a directory, taking the lowest number that the process-wide
 * DirectoryIndex does not hold as used or reserved. GenMessageFileName creates the file
 * exclusively and records its number as used. ReservedName only holds a number in the index until
 * Release, which its destructor and move assignment also call.
 */
#include "queue/MessageFileName.h"

#include <cerrno>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "platform/FileSync.h"
#include "queue/DirectoryIndex.h"

namespace korvane {

namespace {

// The number is zero-padded to at least four digits and may grow longer: 7 gives "0007", while
// 12345 stays "12345".
std::string NameFor(const std::string& dir, const std::string& prefix, long n,
                    const std::string& ext) {
    return text::Format("%s%s%04ld%s", dir.c_str(), prefix.c_str(), n, ext.c_str());
}

void DotExtension(std::string& extension) {
    // The extension is changed in place, so "MSG" becomes ".MSG" and an empty one becomes ".".
    if (extension.empty() || extension.front() != '.') extension.insert(0, ".");
}

}  // namespace

std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               std::string& extension) {
    DotExtension(extension);
    DirectoryIndex& index = DirectoryIndex::Shared();
    // EEXIST means a file the index did not know of holds the number, so it is marked used and the
    // next lowest free number is tried; any other failure leaves the loop at once.
    while (true) {
        long n = index.LowestFree(directory, prefix, extension);
        std::string path = NameFor(directory, prefix, n, extension);
        if (platform::FileSync::CreateExclusive(path)) {
            index.MarkUsed(directory, prefix, extension, n);
            return path;
        }
        if (errno != EEXIST) return path;  // nothing was made
        index.MarkUsed(directory, prefix, extension, n);
    }
}

std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               const char* extension) {
    // A copy, so the dot that the other overload adds never reaches the caller's C string.
    std::string ext = extension;
    return GenMessageFileName(directory, prefix, ext);
}

ReservedName::ReservedName(const std::string& directory, const std::string& prefix,
                           std::string extension)
    : directory_(directory), prefix_(prefix), extension_(std::move(extension)) {
    DotExtension(extension_);
    DirectoryIndex& index = DirectoryIndex::Shared();
    // Reserve keeps the number from LowestFree until Release, so a later caller skips it even
    // though no file exists yet.
    number_ = index.LowestFree(directory_, prefix_, extension_);
    index.Reserve(directory_, prefix_, extension_, number_);
    path_ = NameFor(directory_, prefix_, number_, extension_);
}

ReservedName::~ReservedName() {
    Release();
}

// The members start as declared, with number_ at -1, so the Release that the assignment calls
// first does nothing.
ReservedName::ReservedName(ReservedName&& other) noexcept {
    *this = std::move(other);
}

ReservedName& ReservedName::operator=(ReservedName&& other) noexcept {
    if (this != &other) {
        Release();
        directory_ = std::move(other.directory_);
        prefix_ = std::move(other.prefix_);
        extension_ = std::move(other.extension_);
        path_ = std::move(other.path_);
        // Leaving -1 in other means its destructor releases nothing, and the number is released
        // once, by this object.
        number_ = std::exchange(other.number_, -1);
    }
    return *this;
}

void ReservedName::Release() {
    // A default-constructed, moved-from or already released name has -1, so a second Release does
    // nothing.
    if (number_ < 0) return;
    DirectoryIndex::Shared().Release(directory_, prefix_, extension_, number_);
    number_ = -1;
}

bool DeleteMessageFile(const std::string& path) {
    return DeleteFile(path);
}

}  // namespace korvane
