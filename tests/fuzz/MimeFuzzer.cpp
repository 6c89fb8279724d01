// libFuzzer target: any bytes as a stored message: its MIME tree, every part by number with
// its sections and BINARY, BODYSTRUCTURE, ENVELOPE and the searchable text. The invariants are
// the ones the unit tests' fuzz run checks (ImapFuzz.h).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ImapFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string failure = korvane::fuzz::CheckMimeMessage(korvane::fuzz::AsText(data, size));
    if (!failure.empty()) korvane::fuzz::Broken(failure);
    return 0;
}
