#include "engine/OperatorCommands.h"

#include "platform/TextCase.h"

namespace korvane {

std::optional<int> ParseCommand(std::string_view text) {
    struct Named {
        const char* name;
        int number;
    };
    static const Named kNames[] = {
        {"process-now", command::kProcessNow},
        {"requeue-bad", command::kProcessBad},
        {"edit-setup", command::kEditSetup},
        {"edit-templates", command::kEditAcctTemplates},
        {"stop", command::kExit},
    };
    for (const Named& n : kNames) {
        if (EqualsNoCase(text, n.name)) return n.number;
    }
    if (text.empty() || text.size() > 6) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace korvane
