/*
 * Accepts a host name in one pass that counts the characters of the current label and resets the
 * count at each dot.
 */
#include "base/DnsName.h"

namespace korvane {

bool IsDnsName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
    }
    // A name that ends in an empty label fails here: "a.." loses one dot at the start and then
    // ends with a label of length 0.
    return label > 0;
}

}  // namespace korvane
