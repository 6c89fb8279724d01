#include "tables/GroupList.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "platform/FileSync.h"
#include "platform/TextCase.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

constexpr const char* kEveryone = "Everyone";
constexpr const char* kEveryoneFile = "Everyone.grp";

// Writes text (every "\n" as CR LF) to path through a temporary file renamed onto it,
// flushed to the disk first.
bool ReplaceTextFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    if (!WriteTextFile(temp, text) || !platform::FileSync::SyncFile(temp) ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void TGroupList::ReadGroups() {
    names_.clear();
    std::vector<std::string> files = ListFiles(context::ProgramDir(), "*.grp");
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    for (std::string& name : files) {
        name.resize(name.size() - 4);  // ".grp"
        if (name.empty()) continue;
        struplow(name);
        AddGroup(name);
    }
}

std::string TGroupList::GetGroupName(int index) const {
    if (index < 0 || index >= Count()) return {};
    return names_[static_cast<std::size_t>(index)];
}

void TGroupList::AddGroup(const std::string& name) {
    for (const std::string& n : names_) {
        if (EqualsNoCase(n, name)) return;
    }
    names_.push_back(name);
}

int TGroupList::IsValidGroup(std::string_view address) const {
    const Setup* setup = context::SetupParms();
    const std::string domain = setup ? setup->GetDomainName() : std::string();
    for (int i = 0; i < Count(); ++i) {
        const std::string& name = names_[static_cast<std::size_t>(i)];
        if (address.size() != name.size() + 1 + domain.size()) continue;
        if (address[name.size()] != '@') continue;
        if (EqualsNoCase(address.substr(0, name.size()), name) &&
            EqualsNoCase(address.substr(name.size() + 1), domain)) {
            return i;
        }
    }
    return -1;
}

void TGroupList::DeleteGroup(std::string_view name) {
    std::erase_if(names_, [name](const std::string& n) { return EqualsNoCase(n, name); });
    if (name.empty()) return;
    const std::string file = std::string(name) + ".grp";
    for (const std::string& found : ListFiles(context::ProgramDir(), file)) {
        DeleteFile(context::ProgramDir() + found);
    }
}

bool RebuildEveryoneGroup(const UserListObj& users, TGroupList& groups) {
    std::string lines(text::kGroupHeader);
    lines += "; Subscriptions = N\n";
    lines += "; ReadOnly = N\n";
    if (const Setup* setup = context::SetupParms()) {
        const std::string name = setup->GetWelcomeFileName();
        const std::string welcome = context::ProgramDir() + name;
        if (!name.empty() && FileExists(welcome)) lines += "; WelcomeFile = " + welcome + "\n";
    }
    lines += "\n";
    for (int i = 0; i < users.Count(); ++i) {
        const std::string mailbox = users.GetUserMailbox(i);
        if (EqualsNoCase(mailbox, text::kServerAccountMailbox)) continue;
        lines += mailbox + " (" + users.GetUserNameA(i) + ")\n";
    }

    const std::string path = context::ProgramDir() + kEveryoneFile;
    bool ok = ReplaceTextFile(path, lines);
    if (ok) {
        // One file for the group, whatever case an older copy had.
        for (const std::string& other : ListFiles(context::ProgramDir(), kEveryoneFile)) {
            if (other != kEveryoneFile) DeleteFile(context::ProgramDir() + other);
        }
    }
    groups.AddGroup(kEveryone);
    return ok;
}

}  // namespace korvane
