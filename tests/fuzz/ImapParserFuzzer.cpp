// libFuzzer target: the IMAP command reader on whatever a client sends. The first byte seeds
// the bounds, how the bytes are cut into reads and the modes the server picks after IDLE,
// AUTHENTICATE and STARTTLS; the rest is the client's stream. The invariants are the ones the
// unit tests' fuzz run checks (ImapFuzz.h).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ImapFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string failure =
        korvane::fuzz::CheckImapReader(korvane::fuzz::AsText(data + 1, size - 1), data[0]);
    if (!failure.empty()) korvane::fuzz::Broken(failure);
    return 0;
}
