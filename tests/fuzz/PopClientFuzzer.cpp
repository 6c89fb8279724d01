// libFuzzer target: the POP3 collecting client against a host that answers anything. Input:
// an options line, the unique ids an earlier collection stored (one per line), and the host's
// bytes, as three parts (FuzzSupport.h). Options: "keep" leaves mail on the host; each "F"
// makes the next store fail, each "S" succeed (then stores succeed).
//
// What must hold: commands are single lines and the password never reaches the transcript;
// a message's data is written between its open and its store, with the size it claims; a
// message is stored once and never when an earlier collection stored it; DELE goes only for a
// message stored durably (now or before) and only when mail is removed; nothing follows the
// close; a waiting client reads nothing.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "SessionFuzz.h"
#include "protocol/PopClient.h"

using korvane::PopClient;
using korvane::PopClientAction;
using korvane::fuzz::Check;

namespace {

std::set<std::string> Lines(std::string_view text) {
    std::set<std::string> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty()) lines.emplace(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 3);
    const std::string_view options = parts[0];
    const bool removeMail = options.find("keep") == std::string_view::npos;
    std::string answers;
    for (char c : options) {
        if (c == 'F' || c == 'S') answers += c;
    }
    const std::set<std::string> collected = Lines(parts[1]);
    const std::string password = "pw-secret";
    PopClient client("ann", password, removeMail, collected);

    bool closed = false, open = false;
    long written = 0;
    int current = 0;
    std::string currentId;
    std::set<int> storedNow;          // message numbers stored in this session
    std::set<std::string> storedIds;  // their unique ids
    std::size_t answer = 0;
    auto drain = [&] {
        for (;;) {
            std::vector<PopClientAction> actions = client.TakeActions();
            if (actions.empty()) return;
            for (const PopClientAction& a : actions) {
                Check(!closed, "action after close");
                switch (a.kind) {
                    case PopClientAction::Kind::kSend: {
                        std::string bad = korvane::fuzz::CheckLine(a.text, true);
                        if (!bad.empty()) korvane::fuzz::Broken("command: " + bad);
                        Check(a.transcript.find(password) == std::string::npos,
                              "password in the transcript");
                        if (a.text.starts_with("DELE ")) {
                            Check(removeMail, "DELE while mail stays on the host");
                            int n = std::atoi(a.text.c_str() + 5);
                            auto id = client.GetListedIds().find(n);
                            bool before = id != client.GetListedIds().end() &&
                                          collected.count(id->second) != 0;
                            Check(storedNow.count(n) != 0 || before,
                                  "DELE of a message not stored");
                        }
                        break;
                    }
                    case PopClientAction::Kind::kTranscript:
                        break;
                    case PopClientAction::Kind::kOpenMessage:
                        Check(!open, "message opened twice");
                        Check(a.uidl.empty() || collected.count(a.uidl) == 0,
                              "a message collected before is fetched again");
                        open = true;
                        written = 0;
                        current = a.number;
                        currentId = a.uidl;
                        break;
                    case PopClientAction::Kind::kWriteData:
                        Check(open, "data outside a message");
                        written += static_cast<long>(a.text.size());
                        break;
                    case PopClientAction::Kind::kStoreMessage: {
                        Check(open && a.number == current && a.uidl == currentId,
                              "store of a message not open");
                        Check(a.size == written, "stored size differs from the data written");
                        Check(storedNow.count(a.number) == 0, "message stored twice");
                        Check(a.uidl.empty() || storedIds.count(a.uidl) == 0,
                              "unique id stored twice");
                        open = false;
                        bool ok = answer < answers.size() ? answers[answer++] == 'S' : true;
                        if (ok) {
                            storedNow.insert(a.number);
                            if (!a.uidl.empty()) storedIds.insert(a.uidl);
                        }
                        client.MessageStored(ok);
                        break;
                    }
                    case PopClientAction::Kind::kClose:
                        closed = true;
                        break;
                }
            }
        }
    };
    korvane::fuzz::Lcg rng(static_cast<std::uint32_t>(size));
    korvane::fuzz::FeedInReads(parts[2], rng, [&](std::string_view read) {
        client.Feed(read);
        drain();
        Check(client.IsEnded() == closed, "closed and ended disagree");
        Check(client.GetListedIds().size() <= PopClient::kMaxListedIds, "too many ids kept");
    });
    return 0;
}
