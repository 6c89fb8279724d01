// libFuzzer target: the SMTP and POP3 servers on arbitrary bytes. The first byte picks the
// server (low bit) and seeds how the bytes are cut into reads and how the session answers;
// the rest is what the client sends. Any broken invariant stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "SessionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::uint32_t seed = data[0] >> 1;
    std::string failure = (data[0] & 1) ? korvane::fuzz::CheckPopSession(input, seed)
                                        : korvane::fuzz::CheckSmtpSession(input, seed);
    if (!failure.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
        __builtin_trap();
    }
    return 0;
}
