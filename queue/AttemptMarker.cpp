/*
 * Keeps a marker file beside each message that counts delivery attempts begun and never ended,
 * tied to the message file's size and write time. Begin reads the current count through Unfinished
 * and writes it back one higher, together with that identity. End deletes the marker, and
 * RemoveOrphans sweeps out markers whose .MSG is gone. A marker whose recorded identity no longer
 * matches the file at messagePath_ counts zero, so a new message reusing the name starts fresh.
 */
#include "queue/AttemptMarker.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/FileHelpers.h"

namespace korvane {

namespace {

constexpr const char* kAttemptsKey = "Attempts=";
constexpr const char* kMessageKey = "Message=";

// What tells one message file from another that later takes its name: size and time written.
std::string FileIdentity(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Any error yields an empty string, which Begin and Unfinished treat as no identity.
    if (ec) return {};
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return {};
    return std::to_string(size) + "/" + std::to_string(time.time_since_epoch().count());
}

}  // namespace

AttemptMarker::AttemptMarker(const std::string& messagePath) : messagePath_(messagePath) {
    std::size_t slash = messagePath.rfind('/');
    std::size_t dot = messagePath.rfind('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // "q/KV0007.MSG" gives "q/KV0007.TRY"; in "q.d/KV0007" the dot precedes the slash, so ".TRY"
    // is appended to give "q.d/KV0007.TRY".
    markerPath_ = (hasExtension ? messagePath.substr(0, dot) : messagePath) + ".TRY";
}

int AttemptMarker::Unfinished() const {
    std::ifstream in(markerPath_, std::ios::binary);
    if (!in) return 0;
    int attempts = 0;
    std::string identity;
    std::string line;
    // Reading stops at the first line of 256 characters or more; a key seen twice keeps its later
    // value.
    while (std::getline(in, line) && line.size() < 256) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(kAttemptsKey, 0) == 0) {
            std::istringstream value(line.substr(std::string(kAttemptsKey).size()));
            // A value that is not a number leaves attempts at 0.
            value >> attempts;
        } else if (line.rfind(kMessageKey, 0) == 0) {
            identity = line.substr(std::string(kMessageKey).size());
        }
    }
    // A vanished message gives an empty FileIdentity, which never equals a recorded identity, so
    // it counts 0.
    if (attempts < 0 || identity.empty() || identity != FileIdentity(messagePath_)) return 0;
    return attempts;
}

bool AttemptMarker::Begin() {
    const std::string identity = FileIdentity(messagePath_);
    if (identity.empty()) return false;
    // A matching marker with Attempts=2 is rewritten as Attempts=3; a stale or absent one gives
    // Attempts=1.
    return WriteTextFile(markerPath_, std::string(kAttemptsKey) + std::to_string(Unfinished() + 1) +
                                          "\n" + kMessageKey + identity + "\n");
}

void AttemptMarker::End() {
    DeleteFile(markerPath_);
}

void AttemptMarker::RemoveOrphans(const std::string& dir) {
    for (const std::string& name : ListFiles(dir, "*.TRY")) {
        // Drops ".TRY"; the marker stays while dir lists stem + ".MSG". dir is joined directly to
        // name, so it must end in a separator.
        const std::string stem = name.substr(0, name.size() - 4);
        if (ListFiles(dir, stem + ".MSG").empty()) DeleteFile(dir + name);
    }
}

}  // namespace korvane
