#include "services/MBF.h"

#include <filesystem>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "platform/FileCache.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kTemplateLine = 4999;
// Templates larger than this are read from the disk at each use instead of being kept.
constexpr std::size_t kMaxKeptTemplate = 1024 * 1024;

// A property value is used as part of a file name in a mailbox or file directory: one that
// would reach outside that directory is not taken.
bool UsableInFileName(const std::string& value) {
    return value.find('/') == std::string::npos && value.find('\\') == std::string::npos;
}

}  // namespace

std::string MBF::TemplatePath(const std::string& programDir, const std::string& formatName) {
    // A format is a plain name in the program directory; anything that names a path is none.
    if (formatName.empty() || formatName.find('/') != std::string::npos || formatName == "." ||
        formatName == "..") {
        return {};
    }
    const std::string& dir = programDir;
    const std::string name = formatName + ".mbf";
    // The usual spellings first (one stat each); the directory is searched only when they miss.
    for (const std::string& candidate : {name, ToLowerAscii(name), ToUpperAscii(name)}) {
        std::string path = dir + candidate;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return FindFileNoCase(dir, name);
}

MBF::MBF(const std::string& programDir, const std::string& formatName)
    : MBF(programDir, formatName, nullptr) {}

MBF::MBF(const std::string& programDir, const std::string& formatName, platform::FileCache* files) {
    std::string path = TemplatePath(programDir, formatName);
    if (path.empty()) return;
    std::shared_ptr<const platform::FileCache::Reading> kept;
    if (files) kept = files->Read(path, kMaxKeptTemplate);
    LineReader reader = kept && kept->readable ? LineReader::OfText(kept->bytes) : LineReader(path);
    std::string line;
    while (reader.ReadLine(line, kTemplateLine)) {
        if (line.empty() || line.front() != ';') continue;
        std::string text = line.substr(1);
        if (text.find('=') == std::string::npos) continue;  // no "key = value": not a property
        strremove(text, ' ', 1);
        // Key: the text before the last "=", cut at its first space.
        std::string key = text;
        strdelr(key, "=");
        strtrunc(key, " ");
        // Value: the text after the first "=", leading spaces removed, cut at its first space.
        std::string value = text;
        strdell(value, "=");
        strremove(value, ' ', 1);
        strtrunc(value, " ");
        if (!UsableInFileName(value)) continue;

        if (EqualsNoCase(key, "msg-prefix")) {
            msgPrefix_ = value.substr(0, 4);
        } else if (EqualsNoCase(key, "msg-ext")) {
            msgExt_ = value.substr(0, 3);
        } else if (EqualsNoCase(key, "attach-prefix")) {
            attachPrefix_ = value.substr(0, 4);
        } else if (EqualsNoCase(key, "attach-ext")) {
            attachExt_ = value.substr(0, 3);
        }
    }
}

}  // namespace korvane
