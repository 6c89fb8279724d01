// libFuzzer target: the milter client against a filter that sends anything. Input: the
// filter's bytes; its first seven bytes mostly make the negotiation answer (version, actions,
// steps), so the rest meets every stage (MilterSession.h). Two messages are asked for, with
// the stages queued at once or a few at a time between reads.
//
// What must hold: one verdict per stage, in order; modifications only at the end of a message;
// refusals carry a well-formed reply of their kind; header fields and addresses from the
// filter cannot add a line; every frame sent is whole and within a filter's limit; no more is
// held than one bounded frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MilterSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string failure = korvane::fuzz::CheckMilterSession(korvane::fuzz::AsText(data, size),
                                                            static_cast<std::uint32_t>(size));
    if (!failure.empty()) korvane::fuzz::Broken(failure);
    return 0;
}
