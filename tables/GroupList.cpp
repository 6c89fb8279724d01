/*
 * Keeps the in-memory list of mailing-list group names, built from the "*.grp" files in the
 * program directory, and rewrites recipient lists so that list addresses become members, a
 * moderator, or nothing. ReadGroups fills the names. IsValidGroup maps an address to an index,
 * which Expand uses to read that group's file through GroupEditor. ExpandMailingLists joins these
 * with GroupEditor's property queries. RebuildEveryoneGroup writes the Everyone group from the
 * accounts and registers its name. An index is a position in names_, so it holds only until
 * ReadGroups or DeleteGroup changes the list.
 */
#include "tables/GroupList.h"

#include <algorithm>
#include <iterator>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/AtomicFile.h"
#include "platform/TextCase.h"
#include "tables/AliasEditor.h"
#include "tables/DomainMapEditor.h"
#include "tables/GroupEditor.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

constexpr const char* kEveryone = "Everyone";
constexpr const char* kEveryoneFile = "Everyone.grp";

// Replaces path with text, every "\n" written as CR LF.
bool ReplaceTextFile(const std::string& path, const std::string& text, platform::LoopTurn* turns) {
    std::string bytes;
    // Leaves room for the inserted CRs, guessing about one line break per 16 characters; more
    // breaks only cause a reallocation.
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Each LF gets a CR in front of it, so "a\nb" is written as "a\r\nb".
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return platform::AtomicFile::Replace(path, bytes, true, 0666, turns);
}

}  // namespace

void TGroupList::ReadGroups(const std::string& programDir, platform::FileCache* cache) {
    // Cleared first, so a group whose file is gone disappears on a re-read.
    names_.clear();
    std::vector<std::string> files = ListFiles(programDir, "*.grp", cache);
    // Sorting ignores case, so the names come out alphabetical whatever their case on disk.
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    for (std::string& name : files) {
        // Drops the last four characters. A file named just ".grp" leaves an empty name, which is
        // skipped.
        name.resize(name.size() - 4);  // ".grp"
        if (name.empty()) continue;
        struplow(name);
        // After the case change, files that differ only in case give equal names, and AddGroup
        // keeps just one of them.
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

int TGroupList::IsValidGroup(std::string_view address, std::string_view domain) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& name = names_[static_cast<std::size_t>(i)];
        // The length test comes first, so the later index and substr offsets stay in range. For
        // name "staff" and domain "example.org", the address must be 5+1+11 = 17 characters, with
        // "@" at index 5.
        if (address.size() != name.size() + 1 + domain.size()) continue;
        if (address[name.size()] != '@') continue;
        if (EqualsNoCase(address.substr(0, name.size()), name) &&
            EqualsNoCase(address.substr(name.size() + 1), domain)) {
            return i;
        }
    }
    return -1;
}

void TGroupList::DeleteGroup(const std::string& programDir, std::string_view name) {
    std::erase_if(names_, [name](const std::string& n) { return EqualsNoCase(n, name); });
    // An empty name removes no file.
    if (name.empty()) return;
    const std::string file = std::string(name) + ".grp";
    // Listing with the exact file name finds it whatever its case on disk, and every copy found is
    // deleted.
    for (const std::string& found : ListFiles(programDir, file)) DeleteFile(programDir + found);
}

bool TGroupList::Expand(const ServerContext& server, int index,
                        std::vector<Recipient>& recipients) const {
    std::string name = GetGroupName(index);
    auto lines = GroupEditor::ReadGroupFile(server, name);
    // When the file cannot be read, false is returned and nothing is appended.
    if (!lines) return false;
    const std::string domain = server.setup ? server.setup->GetDomainName() : std::string();
    for (const std::string& line : *lines) {
        bool garbage = false;
        std::optional<std::string> member = MemberAddress(line, domain, &garbage);
        if (member) {
            recipients.push_back(Recipient{std::move(*member), Recipient::Via::kList, name, {}});
        } else if (garbage) {
            server.Display(
                text::Format(text::kGroupLineSkipped, PrintableText(line), name + ".grp"));
        }
    }
    return true;
}

void TGroupList::ExpandMailingLists(const ServerContext& server, const std::string& sender,
                                    std::vector<Recipient>& recipients,
                                    const ExpansionHooks& hooks) const {
    const std::string domain = server.setup ? server.setup->GetDomainName() : std::string();
    // Members and moderators go into a separate vector and are appended only after every original
    // entry is handled, so they are never looked up as lists in this pass.
    std::vector<Recipient> added;
    std::vector<Recipient> kept;
    kept.reserve(recipients.size());
    for (Recipient& entry : recipients) {
        std::string translated;
        AliasEditor::TranslateAlias(
            server, DomainMapEditor::TranslateDomain(server, LocalForm(entry.address, domain)),
            translated);
        int index = IsValidGroup(translated, domain);
        if (index < 0) {
            // A recipient that is not a list keeps its translated address, not the one it came in
            // with.
            entry.address = std::move(translated);
            kept.push_back(std::move(entry));
            continue;
        }
        const std::string& list = translated;
        // The list's file and its suppression file are read first; one that is there but
        // cannot be read leaves the list's address a recipient of its own, so its copy waits
        // in the spool until the list can be read, and is expanded then.
        UnreadableFiles unread;
        // The copy sends unreadable-file reports for this list to the local counter, not straight
        // to the server, so the whole decision can be abandoned once any read fails.
        ServerContext reading = server;
        reading.unreadable = &unread;
        auto readable = [&unread] { return unread.Count() == 0; };
        std::string moderator;
        // The checks run in order, and each runs only while every file so far was readable and
        // nothing earlier has decided the case. Read-only is never consulted for a moderated list.
        const bool suppressed = GroupEditor::IsSuppressed(reading, list, sender);
        const bool moderated =
            readable() && !suppressed && GroupEditor::IsModerated(reading, list, moderator);
        const bool readOnly =
            readable() && !suppressed && !moderated && GroupEditor::IsReadOnly(reading, list);
        std::vector<Recipient> members;
        // The list is expanded only when its members will get the post. For a moderated list with
        // moderator "boss@x", a post from "bob@x" is not expanded; the moderator is added with bob
        // as poster.
        if (readable() && !suppressed && (moderated ? EqualsNoCase(sender, moderator) : !readOnly))
            Expand(reading, index, members);
        if (unread.Count() != 0) {
            // Only the last failure is reported.
            server.NoteUnreadable(unread.LastPath(), unread.LastError());
            // The translated list address is what stays in the spool.
            entry.address = list;
            kept.push_back(std::move(entry));
            continue;
        }
        if (suppressed) {
            server.Display(text::Format(text::kGroupPostRejected, sender.c_str(), list.c_str()));
            server.Display(text::kGroupSenderSuppressed);
        } else if (moderated && !EqualsNoCase(sender, moderator)) {
            added.push_back(Recipient{moderator, Recipient::Via::kModeratedList, list, sender});
        } else if (readOnly) {
            // Without a hook, the refused post is dropped with no event.
            if (hooks.readOnlyRefused) hooks.readOnlyRefused(sender, list);
        } else {
            added.insert(added.end(), std::make_move_iterator(members.begin()),
                         std::make_move_iterator(members.end()));
        }
    }
    kept.insert(kept.end(), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
    // The result holds the non-list recipients in their original order, then each list's additions
    // in the order the lists appeared.
    recipients = std::move(kept);
}

bool RebuildEveryoneGroup(const ServerContext& server, const UserListObj& users,
                          TGroupList& groups) {
    const std::string& home = server.programDir;
    std::string lines(text::kGroupHeader);
    lines += "; Subscriptions = N\n";
    lines += "; ReadOnly = N\n";
    if (const Setup* setup = server.setup) {
        const std::string name = setup->GetWelcomeFileName();
        // A welcome line is written, as a full path, only when setup names a file and that file
        // exists in the home.
        const std::string welcome = home + name;
        if (!name.empty() && FileExists(welcome)) lines += "; WelcomeFile = " + welcome + "\n";
    }
    lines += "\n";
    for (int i = 0; i < users.Count(); ++i) {
        const std::string mailbox = users.GetUserMailbox(i);
        if (users.IsServerAccount(i)) continue;
        // The "mailbox (Real Name)" form is what the GroupEditor member functions read as
        // mailbox@domain.
        lines += mailbox + " (" + users.GetUserNameA(i) + ")\n";
    }

    const std::string path = home + kEveryoneFile;
    bool ok = ReplaceTextFile(path, lines, server.turns);
    // Other-case copies are deleted only after the new file has been written, so a failed write
    // leaves the old copy in place.
    if (ok) {
        // One file for the group, whatever case an older copy had.
        for (const std::string& other : ListFiles(home, kEveryoneFile)) {
            if (other != kEveryoneFile) DeleteFile(home + other);
        }
    }
    // AddGroup ignores the name when it is already listed, so repeated rebuilds add no duplicates.
    groups.AddGroup(kEveryone);
    return ok;
}

}  // namespace korvane
