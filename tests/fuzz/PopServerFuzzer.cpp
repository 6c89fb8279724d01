// libFuzzer target: the POP3 server on whatever a client sends. The first byte seeds how the
// bytes are cut into reads, how many sessions are open and how transfers end; the rest is the
// client's stream. The invariants are the ones the unit tests' fuzz run checks (SessionFuzz.h).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "SessionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string failure =
        korvane::fuzz::CheckPopSession(korvane::fuzz::AsText(data + 1, size - 1), data[0]);
    if (!failure.empty()) korvane::fuzz::Broken(failure);
    return 0;
}
