#pragma once

#include <string>
#include <vector>

#include "message/Recipient.h"

namespace korvane {

// A recipient as the tests write it: the address, then how a list reached it.
//   "ann@example.org"                                   named by the sender
//   "ann@example.org (list Team)"                       a member of the list Team
//   "mod@example.org (moderates mods@example.org for poster@x.example)"
inline std::string RecipientText(const Recipient& r) {
    switch (r.via) {
        case Recipient::Via::kList:
            return r.address + " (list " + r.list + ")";
        case Recipient::Via::kModeratedList:
            return r.address + " (moderates " + r.list + " for " + r.poster + ")";
        case Recipient::Via::kDirect:
            break;
    }
    return r.address;
}

inline std::vector<std::string> RecipientTexts(const std::vector<Recipient>& recipients) {
    std::vector<std::string> out;
    for (const Recipient& r : recipients) out.push_back(RecipientText(r));
    return out;
}

inline std::vector<Recipient> DirectRecipients(const std::vector<std::string>& addresses) {
    std::vector<Recipient> out;
    for (const std::string& a : addresses) out.push_back(Recipient::Direct(a));
    return out;
}

}  // namespace korvane
