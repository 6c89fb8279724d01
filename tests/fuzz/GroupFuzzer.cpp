// libFuzzer target: a mailing-list group file as a hand edit may leave it: its properties,
// members, expansion and the member changes mail commands make.
//
// What must hold: property values break no line; what the list editor loads
// and writes back loads the same; a member added is a member, and once removed is none, with
// the other members kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "tables/GroupEditor.h"
#include "tables/GroupList.h"

using korvane::GroupEditor;
using korvane::GroupPacket;
using korvane::fuzz::Check;

namespace {

bool BreaksLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    const korvane::ServerContext server = home.Server();
    home.Home().Write("Staff.grp", korvane::fuzz::AsText(data, size));

    std::string value;
    for (const char* key : {"Subscriptions", "ReadOnly", "Moderator", "WelcomeFile", "KillFile"}) {
        if (GroupEditor::GetGroupFlag(server, "staff", key, value)) {
            Check(!BreaksLine(value), "property value breaks a line");
        }
    }
    (void)GroupEditor::IsReadOnly(server, "Staff");
    (void)GroupEditor::SubscribersAllowed(server, "Staff");
    (void)GroupEditor::IsSuppressed(server, "Staff", "spam@example.net");
    std::string moderator;
    if (GroupEditor::IsModerated(server, "Staff", moderator)) {
        Check(moderator.find('@') != std::string::npos, "moderator without a domain");
    }

    korvane::TGroupList groups;
    groups.ReadGroups(server.programDir);
    int index = groups.IsValidGroup("staff@example.org", "example.org");
    Check(index >= 0, "the group file is not listed");
    std::vector<korvane::Recipient> expanded;
    groups.Expand(server, index, expanded);
    std::vector<korvane::Recipient> recipients = {korvane::Recipient::Direct("staff@example.org"),
                                                  korvane::Recipient::Direct("ann@example.org")};
    groups.ExpandMailingLists(server, "mary@example.net", recipients);
    // Whatever a group file holds, no member it gives can break a line of a message.
    for (const korvane::Recipient& member : expanded)
        Check(!BreaksLine(member.address), "member breaks a line");
    for (const korvane::Recipient& r : recipients) {
        Check(!BreaksLine(r.address), "recipient breaks a line");
        Check(!BreaksLine(r.list) && !BreaksLine(r.poster), "list mark breaks a line");
    }

    GroupPacket packet = GroupPacket::Load(server, "Staff");
    home.Home().Write("Copy.grp", packet.ToBytes());
    GroupPacket copy = GroupPacket::Load(server, "Copy");
    Check(copy.subscriptions == packet.subscriptions && copy.readOnly == packet.readOnly &&
              copy.moderated == packet.moderated && copy.moderator == packet.moderator &&
              copy.welcomeFile == packet.welcomeFile && copy.killFile == packet.killFile &&
              copy.members == packet.members,
          "list changed by a write and a load");

    const std::string address = "newcomer@example.net";
    bool wasMember = GroupEditor::IsMember(server, "Staff", address);
    bool added = GroupEditor::AddMember(server, "Staff", address);
    Check(added != wasMember, "add answered wrongly");
    Check(GroupEditor::IsMember(server, "Staff", address), "added member is none");
    GroupPacket after = GroupPacket::Load(server, "Staff");
    Check(after.members.size() == packet.members.size() + (added ? 1 : 0),
          "adding a member changed the others");
    Check(GroupEditor::RemoveMember(server, "Staff", address), "removing a member failed");
    Check(!GroupEditor::IsMember(server, "Staff", address), "removed member is still one");
    return 0;
}
