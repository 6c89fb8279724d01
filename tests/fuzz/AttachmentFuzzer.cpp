// libFuzzer target: attachment extraction from a received message (Base64 parts decoded into
// a file directory, the message rewritten as text).
//
// What must hold: the message file is never changed; every decoded file is named inside the
// file directory, with a safe name, and reaches that name when placed; a failed extraction
// leaves nothing behind; names from the mail are reduced to safe base names.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzServer.h"
#include "message/Rfc822.h"
#include "services/AttachmentExtractor.h"

using korvane::AttachmentExtractor;
using korvane::fuzz::Check;

namespace {

bool SafeBaseName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::size_t FilesIn(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::string_view input = korvane::fuzz::AsText(data, size);
    const std::string path = home.Home().Write("users/ann/KV0001.MSG", input);
    const std::string directory = home.Home().At("users/ann/files/");

    // The names a part may carry, taken from the input's first line.
    std::string_view firstLine = input.substr(0, input.find('\n'));
    std::string safe = AttachmentExtractor::SafeName(firstLine);
    Check(safe.empty() || SafeBaseName(safe), "an unsafe name passed");
    (void)AttachmentExtractor::BoundaryOf(firstLine);

    for (bool prefixed : {false, true}) {
        korvane::Rfc822 message(path);
        if (!message.ParseMessage()) return 0;
        AttachmentExtractor::Claims claims;
        AttachmentExtractor::Result result = AttachmentExtractor::ExtractEncodedFiles(
            home.Server(), message, directory, prefixed ? "ATT" : "", prefixed ? "DAT" : "",
            claims);
        Check(home.Home().Read("users/ann/KV0001.MSG") == input, "the message file was changed");
        if (!result.ok) {
            Check(result.files.empty() && result.rewritten.empty() && claims.empty(),
                  "a failed extraction left something behind");
            Check(FilesIn(directory) == 0, "a failed extraction left files in the directory");
            continue;
        }
        Check(result.files.size() <= static_cast<std::size_t>(korvane::Rfc822::kMaxAttachments),
              "more files than attachment slots");
        for (const AttachmentExtractor::File& f : result.files) {
            Check(f.target.starts_with(directory) &&
                      SafeBaseName(std::string_view(f.target).substr(directory.size())),
                  "a decoded file named outside the directory");
            Check(AttachmentExtractor::Place(f, claims), "a decoded file could not be placed");
            Check(std::filesystem::exists(f.target), "a placed file is missing");
        }
        Check(claims.empty(), "names still claimed after placing");
        if (!result.rewritten.empty()) std::remove(result.rewritten.c_str());
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
    }
    return 0;
}
