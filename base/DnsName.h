#pragma once

#include <string_view>

namespace korvane {

// A name fit to be asked about in DNS: labels of 1 to 63 letters, digits, hyphens or
// underscores, 253 characters in all, one final dot allowed.
bool IsDnsName(std::string_view name);

}  // namespace korvane
