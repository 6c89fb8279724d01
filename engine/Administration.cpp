/*
 * Carries out the command-line administration of a home. AdminRequest::Parse turns the typed words
 * into a canonical noun, verb, operands and options, checked against the kVerbs table, and Run
 * sends each parsed request to one handler per noun. The handlers read the account, list, alias,
 * firewall, suppression and catalog tables through their editors, change a copy, write it back and
 * answer with an AdminReply whose first member says whether the request succeeded. Escape,
 * Unescape, EncodeWords and DecodeWords carry a word list over a one-line channel as
 * space-separated percent-encoded words. The handlers share the Setup, user list and group list
 * given to the constructor.
 */
#include "engine/Administration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/FileSync.h"
#include "platform/LoopTurn.h"
#include "platform/RandomPassword.h"
#include "platform/TextCase.h"
#include "tables/AccountEditor.h"
#include "tables/AliasEditor.h"
#include "tables/CatalogEditor.h"
#include "tables/FirewallEditor.h"
#include "tables/GroupEditor.h"
#include "tables/GroupList.h"
#include "tables/KillFileEditor.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// What each request takes: operands (max -1: any number) and options, those that take a
// value and the switches.
struct VerbForm {
    // The canonical noun, as CanonicalNoun returns it; Parse and Usage compare it exactly.
    const char* noun;
    const char* verb;
    int minOperands;
    // A value of -1 lifts the upper bound; Parse counts only the operands, never the options.
    int maxOperands;
    // InList matches whole words, so "name" does not match "pop-name".
    const char* valueOptions;  // space-separated
    const char* switches;
    const char* synopsis;  // what follows "korvane noun verb" in the usage
};

// add takes exactly these options; edit's row repeats them and adds mailbox.
constexpr const char* kAccountOptions =
    "name password pop-name mail-dir file-dir forward format auto-decode pop-access "
    "remote-control";

// Usage prints its rows in this order. Parse picks a row by noun and verb, so each pair appears
// only once, and "help" has no row of its own.
const VerbForm kVerbs[] = {
    {"account", "list", 0, 0, "", "", ""},
    {"account", "show", 1, 1, "", "", "MAILBOX"},
    {"account", "add", 0, 1, kAccountOptions, "",
     "[MAILBOX] --name \"REAL NAME\" [--password P|-] [--pop-name N]\n          [--mail-dir D] "
     "[--file-dir D] [--forward ADDRESS] [--format F]\n          [--auto-decode yes|no] "
     "[--pop-access yes|no] [--remote-control yes|no]"},
    {"account", "edit", 1, 1,
     "name password pop-name mail-dir file-dir forward format auto-decode pop-access "
     "remote-control mailbox",
     "no-forward", "MAILBOX [the options of add] [--mailbox NEW] [--no-forward]"},
    {"account", "delete", 1, 1, "", "", "MAILBOX"},
    {"list", "list", 0, 0, "", "", ""},
    {"list", "show", 1, 1, "", "", "NAME"},
    {"list", "create", 2, -1, "moderator", "read-only closed",
     "NAME MEMBER... [--moderator ADDRESS] [--read-only] [--closed]"},
    {"list", "add-member", 2, 2, "", "", "NAME ADDRESS"},
    {"list", "remove-member", 2, 2, "", "", "NAME ADDRESS"},
    {"list", "delete", 1, 1, "", "", "NAME"},
    {"alias", "list", 0, 0, "", "", ""},
    {"alias", "add", 2, 2, "", "", "ALIAS MAILBOX"},
    {"alias", "remove", 1, 1, "", "", "ALIAS"},
    {"firewall", "list", 0, 0, "", "", ""},
    {"firewall", "add", 1, 1, "", "", "PATTERN"},
    {"firewall", "remove", 1, 1, "", "", "PATTERN"},
    {"firewall", "mode", 1, 1, "", "", "allow|prevent"},
    {"suppress", "list", 0, 0, "", "", ""},
    {"suppress", "add", 1, 1, "", "", "ADDRESS"},
    {"suppress", "remove", 1, 1, "", "", "ADDRESS"},
    {"catalog", "list", 0, 0, "", "", ""},
    {"catalog", "show", 1, 1, "", "", "NAME"},
    {"catalog", "add", 1, -1, "password", "", "NAME --password P [FILE...]"},
    {"catalog", "add-file", 2, 2, "", "", "NAME FILE"},
    {"catalog", "remove-file", 2, 2, "", "", "NAME FILE"},
    {"catalog", "remove", 1, 1, "", "", "NAME"},
    {"queue", "list", 0, 0, "", "", ""},
    {"queue", "show", 1, 1, "", "", "ID"},
    {"queue", "retry", 1, 1, "", "", "ID|all"},
    {"queue", "delete", 1, 1, "", "yes",
     "ID [--yes]  (without --yes: to the bad message directory)"},
};

// The names an administrator may type for a noun or a verb.
std::string CanonicalNoun(const std::string& w) {
    // Matched ignoring case; a word missing from the table gives an empty noun, which Parse
    // refuses as an unknown command.
    static const std::pair<const char*, const char*> kNames[] = {
        {"account", "account"},      {"accounts", "account"},  {"user", "account"},
        {"users", "account"},        {"list", "list"},         {"lists", "list"},
        {"group", "list"},           {"groups", "list"},       {"alias", "alias"},
        {"aliases", "alias"},        {"firewall", "firewall"}, {"suppress", "suppress"},
        {"suppression", "suppress"}, {"killfile", "suppress"}, {"catalog", "catalog"},
        {"catalogs", "catalog"},     {"help", "help"},         {"queue", "queue"},
    };
    for (const auto& [name, noun] : kNames) {
        if (EqualsNoCase(w, name)) return noun;
    }
    return {};
}

// The verb is lowercased and mapped per noun. With noun "list", "new" becomes "create" and "add"
// becomes "add-member"; with "account", "rm" becomes "delete"; with "alias", "delete" becomes
// "remove". Any other word passes through lowercased, so an unknown one finds no row in kVerbs.
std::string CanonicalVerb(const std::string& noun, const std::string& w) {
    std::string v = ToLowerAscii(w);
    if (v == "ls") return "list";
    if (v == "new" || v == "create") return noun == "list" ? "create" : "add";
    if (noun == "account" || noun == "list" || noun == "queue") {
        if (v == "remove" || v == "rm" || v == "del") return "delete";
    } else if (v == "delete" || v == "rm" || v == "del") {
        return "remove";
    }
    if (noun == "list" && v == "add") return "add-member";
    return v;
}

// Splits on single spaces and compares each word exactly, case included. For "read-only closed"
// and "closed", "read-only" fails, its prefix is removed, and "closed" matches as the last word.
// An empty list gives false.
bool InList(const char* spaceSeparated, const std::string& word) {
    std::string_view list(spaceSeparated);
    while (!list.empty()) {
        std::size_t sp = list.find(' ');
        if (list.substr(0, sp) == word) return true;
        if (sp == std::string_view::npos) break;
        list.remove_prefix(sp + 1);
    }
    return false;
}

// The system's own texts end in a line asking to click OK; the terminal has no button.
std::string ForTerminal(std::string text) {
    // Everything from the blank line before "Click OK to" onwards is cut, then every CR is
    // dropped, so "A\r\nB" becomes "A\nB".
    std::size_t click = text.find("\r\n\r\nClick OK to ");
    if (click != std::string::npos) text.erase(click);
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// Refusals get a closing newline here; Done leaves the text as given, so successful replies carry
// their own.
AdminReply Refuse(const std::string& text) {
    return AdminReply{false, ForTerminal(text) + "\n"};
}

AdminReply Done(std::string text) {
    return AdminReply{true, std::move(text)};
}

// Any other text gives nullopt. Parse refuses the yes/no options in that case, so later
// dereferences of the result need no check.
std::optional<int> YesNo(const std::string& value) {
    for (const char* yes : {"yes", "y", "on", "1", "true"}) {
        if (EqualsNoCase(value, yes)) return 1;
    }
    for (const char* no : {"no", "n", "off", "0", "false"}) {
        if (EqualsNoCase(value, no)) return 0;
    }
    return std::nullopt;
}

// Only spaces are trimmed; tabs and other whitespace are kept.
std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

std::string CantWrite(const std::string& path) {
    return path + " could not be written; nothing was changed.";
}

// Writes a new file whole under a temporary name and gives it its name only when no file of
// that name exists: an existing file is never replaced. turns: the loop's, of which this starts a
// new one.
bool CreateNew(const std::string& path, const std::string& bytes, bool* existed,
               platform::LoopTurn* turns) {
    *existed = false;
    // The process id in the temporary name keeps two processes writing the same file from sharing
    // it.
    const std::string temp = path + ".new" + std::to_string(::getpid());
    // The file is created empty, filled, then synced, and on any failure the partial temporary
    // file is removed before returning.
    if (!WriteTextFile(temp, "") || !AppendToFile(temp, bytes) ||
        !platform::FileSync::SyncFile(temp)) {
        DeleteFile(temp);
        return false;
    }
    // link, unlike rename, fails with EEXIST when the name is taken, so an existing file is never
    // replaced. existed is set only for that error; any other failure is reported as a write
    // failure.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    if (!linked) *existed = errno == EEXIST;
    // Removing the temporary name in both cases leaves the data, on success, under the new name
    // alone.
    DeleteFile(temp);
    platform::LoopTurn::Changed(turns);  // the listing of the home is looked at again
    // The directory is the path up to and including its last "/"; a path without "/" gives an
    // empty string here.
    if (linked) platform::FileSync::SyncDirectory(path.substr(0, path.rfind('/') + 1));
    return linked;
}

std::string FlagWord(bool on) {
    return on ? "yes" : "no";
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------------

std::string AdminRequest::Option(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() ? std::string() : it->second;
}

// Returns at the first problem with error set; Run turns any error into a refusal followed by the
// matching usage.
AdminRequest AdminRequest::Parse(const std::vector<std::string>& words) {
    AdminRequest r;
    if (words.empty()) {
        r.error = "no administration command given";
        return r;
    }
    // "help [NOUN [VERB]]" and "--help" (or -h) anywhere before "--" ask for the usage.
    std::vector<std::string> named;
    // Every "--help" or "-h" before "--", or a first word meaning help, asks for usage. The words
    // left form the topic: "account add --help" gives topic "account" and verb "add". "--" itself
    // and the words after it are kept as they are.
    bool help = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") {
            named.insert(named.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (words[i] == "--help" || words[i] == "-h" ||
            (i == 0 && CanonicalNoun(words[i]) == "help")) {
            help = true;
        } else {
            named.push_back(words[i]);
        }
    }
    if (help) {
        r.noun = "help";
        // A bare "help" leaves the topic empty, which prints the whole usage.
        if (named.empty()) return r;
        r.topic = CanonicalNoun(named[0]);
        // "help help" is refused, since "help" has no row to describe.
        if (r.topic.empty() || r.topic == "help") {
            r.error = "unknown command: " + named[0];
            return r;
        }
        // A second word is read as the verb only if it is not an option, so "account --name x
        // --help" asks for the usage of every account command.
        if (named.size() > 1 && named[1].compare(0, 2, "--") != 0) {
            r.verb = CanonicalVerb(r.topic, named[1]);
            bool known = false;
            for (const VerbForm& v : kVerbs)
                known = known || (r.topic == v.noun && r.verb == v.verb);
            // The topic stays set on this error, so Run still shows that noun's usage.
            if (!known) r.error = "unknown command: " + named[0] + " " + named[1];
        }
        return r;
    }
    r.noun = CanonicalNoun(words[0]);
    if (r.noun.empty()) {
        r.error = "unknown command: " + words[0];
        return r;
    }
    if (r.noun == "help") return r;
    if (words.size() < 2) {
        r.error = "what should '" + words[0] + "' do? (for example: " + r.noun + " list)";
        return r;
    }
    r.verb = CanonicalVerb(r.noun, words[1]);
    const VerbForm* form = nullptr;
    // The row fixes which options and how many operands this request accepts.
    for (const VerbForm& v : kVerbs) {
        if (r.noun == v.noun && r.verb == v.verb) form = &v;
    }
    if (!form) {
        r.error = "unknown command: " + words[0] + " " + words[1];
        return r;
    }
    bool operandsOnly = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A word is an operand when it comes after "--", is shorter than three characters or does
        // not start with "--", so "-" and "-x" are operands. Every "--" is dropped, including one
        // that follows the first.
        if (operandsOnly || w.size() < 3 || w.compare(0, 2, "--") != 0) {
            if (w == "--") {
                operandsOnly = true;
                continue;
            }
            r.operands.push_back(w);
            continue;
        }
        std::string name = w.substr(2);
        std::string value;
        bool hasValue = false;
        // "--name=Bob" carries its value inline; "--name=" gives an empty value that still counts
        // as given.
        if (std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        // Switches are checked before value options, and a switch written with "=value" is
        // refused.
        if (InList(form->switches, name)) {
            if (hasValue) {
                r.error = "--" + name + " takes no value";
                return r;
            }
        } else if (InList(form->valueOptions, name)) {
            if (!hasValue) {
                if (i + 1 >= words.size()) {
                    r.error = "--" + name + " needs a value";
                    return r;
                }
                // The next word is taken as the value even if it starts with "--", so "--password
                // --x" sets the password to "--x".
                value = words[++i];
            }
        } else {
            r.error = "unknown option --" + name + " for " + r.noun + " " + r.verb;
            return r;
        }
        // Options are kept in a map, so a repeated one is refused rather than silently
        // overwritten.
        if (r.options.count(name)) {
            r.error = "--" + name + " given twice";
            return r;
        }
        r.options[name] = value;
    }
    const int n = static_cast<int>(r.operands.size());
    if (n < form->minOperands || (form->maxOperands >= 0 && n > form->maxOperands)) {
        r.error = "wrong number of arguments for " + r.noun + " " + r.verb;
        return r;
    }
    // These three are checked for a yes/no value here, once for every verb that accepts them.
    for (const char* flag : {"auto-decode", "pop-access", "remote-control"}) {
        if (r.Has(flag) && !YesNo(r.Option(flag))) {
            r.error = std::string("--") + flag + " takes yes or no";
            return r;
        }
    }
    return r;
}

// An empty noun or verb matches every row; the closing lines about check-config, help and the
// server are printed only for the full listing.
std::string Administration::Usage(const std::string& noun, const std::string& verb) {
    std::string out;
    if (noun.empty())
        out = "Administration (works with or without a server running in the home):\n";
    for (const VerbForm& v : kVerbs) {
        if ((!noun.empty() && noun != v.noun) || (!verb.empty() && verb != v.verb)) continue;
        out += std::string("  korvane [--home DIR] ") + v.noun + " " + v.verb;
        if (*v.synopsis) out += std::string(" ") + v.synopsis;
        out += "\n";
    }
    if (noun.empty()) {
        out +=
            "  korvane [--home DIR] check-config  every setting in effect, its source and what is\n"
            "          wrong with it (exit 1 on errors)\n"
            "  korvane [--home DIR] help [COMMAND [SUBCOMMAND]]  this text, or one command's\n"
            "  korvane --help  starting the server and --command (process-now, requeue-bad,\n"
            "          stop, the console's commands)\n"
            "Every command takes --help.\n";
    }
    return out;
}

// ---- the channel's encoding -----------------------------------------------------------------

std::string Administration::Escape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= ' ' || c == '%' || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Both hex cases are accepted. A '%' not followed by two hex digits, such as a lone one at the
// end, is kept as it stands.
std::string Administration::Unescape(const std::string& line) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && i + 2 < line.size() && hex(line[i + 1]) >= 0 &&
            hex(line[i + 2]) >= 0) {
            out += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
            i += 2;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Escape turns '%' into "%25", so a word of exactly "%" can only stand for an empty word.
std::string Administration::EncodeWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        // An empty word still counts: "%" followed by nothing stands for it.
        line += w.empty() ? std::string("%") : Escape(w);
    }
    return line;
}

// An empty line gives no words. "list create % x" gives "list", "create", an empty word and "x";
// two spaces in a row likewise give an empty word between them.
std::vector<std::string> Administration::DecodeWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size() && !line.empty()) {
        std::size_t sp = line.find(' ', start);
        // With no space left, npos as the length takes the rest of the line.
        std::string word = line.substr(start, sp == std::string::npos ? sp : sp - start);
        words.push_back(word == "%" ? std::string() : Unescape(word));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    return words;
}

// ---- the operations ---------------------------------------------------------------------

Administration::Administration(ServerContext server, Setup& setup, UserListObj& users,
                               TGroupList& groups, std::function<void()> accountsChanged)
    : server_(std::move(server)),
      setup_(setup),
      users_(users),
      groups_(groups),
      accountsChanged_(std::move(accountsChanged)) {
    // setup_ is a reference, so this stores the address of the caller's Setup, which must outlive
    // this object.
    server_.setup = &setup_;  // the tables' files are named by this configuration
}

std::string Administration::Domain() const {
    return setup_.GetDomainName();
}

// Absolute names are used as they stand; others are appended to programDir.
std::string Administration::InHome(const std::string& name) const {
    if (!name.empty() && name.front() == '/') return name;
    return server_.programDir + name;
}

AdminReply Administration::Run(const std::vector<std::string>& words) {
    return Run(AdminRequest::Parse(words));
}

// A parse error in "help" shows the topic's usage, any other error the noun's; an empty noun gives
// the full usage.
AdminReply Administration::Run(const AdminRequest& r) {
    if (!r.error.empty())
        return Refuse(r.error + "\n" + Usage(r.noun == "help" ? r.topic : r.noun));
    if (r.noun == "help") return Done(Usage(r.topic, r.verb));
    if (r.noun == "account") return Accounts(r);
    if (r.noun == "list") return Lists(r);
    if (r.noun == "alias") return Aliases(r);
    if (r.noun == "firewall") return Firewall(r);
    if (r.noun == "suppress") return Suppression(r);
    if (r.noun == "queue") return Queue(r);
    // Parse yields only the nouns tested above and "catalog", so only catalog requests reach here.
    return Catalogs(r);
}

AdminReply Administration::Accounts(const AdminRequest& r) {
    if (r.verb == "list") {
        std::string out;
        // Each mailbox is padded to 16 columns with at least one space: "bob" gets 13 spaces, and
        // a 20-character mailbox gets one.
        for (int i = 0; i < users_.Count(); ++i) {
            std::string mailbox = users_.GetUserMailbox(i);
            std::string line = mailbox;
            line.resize(std::max<std::size_t>(mailbox.size() + 1, 16), ' ');
            out += line + users_.GetUserNameA(i) + "\n";
        }
        return Done(out);
    }
    const std::string mailboxArg = r.operands.empty() ? std::string() : r.operands[0];
    // Without an operand, found is -1, which only add accepts; every other verb is refused below.
    const int found = mailboxArg.empty() ? -1 : users_.GetUserByMailbox(mailboxArg);
    if (r.verb != "add" && found < 0) {
        return Refuse("No account has the mailbox " + mailboxArg + ".");
    }
    if (r.verb == "show") {
        const UserPacket p = UserPacket::FromIndex(users_, found);
        std::string out;
        out += "mailbox:        " + p.mailbox + "\n";
        out += "name:           " + p.realName + "\n";
        out += "mail directory: " + p.mailDir + "\n";
        out += "file directory: " + p.fileDir + "\n";
        out += "POP name:       " + p.popName + "\n";
        out += "POP access:     " + FlagWord(p.popAccess) + "\n";
        out += "forwarding:     " + (p.forwarding ? p.forwardAddress : std::string("no")) + "\n";
        out += "auto-decode:    " + FlagWord(p.autoDecode) + "\n";
        out += "remote control: " + FlagWord(p.remoteControl) + "\n";
        out += "mailbox format: " + p.selectedFormat + "\n";
        return Done(out);
    }
    if (r.verb == "delete") {
        // The record itself decides, never a name that merely begins like it.
        if (users_.IsServerAccount(found)) return Refuse(text::kCantDeleteAccount);
        const std::string mailbox = users_.GetUserMailbox(found);
        if (!users_.DeleteUserAt(found)) return Refuse(CantWrite(users_.UserListPath()));
        // The callback runs only after the write succeeded, and only if one was given.
        if (accountsChanged_) accountsChanged_();
        return Done("Deleted the account " + mailbox +
                    " (its directories and messages are kept).\n");
    }

    // add and edit share the fields.
    const bool adding = r.verb == "add";
    // The record as it was before the changes is kept and passed to Save along with the new
    // packet.
    const std::string originalRecord = adding ? std::string() : users_.GetRecord(found);
    UserPacket p = adding ? UserPacket(server_.programDir) : UserPacket::FromIndex(users_, found);
    const bool serverAccount = !adding && users_.IsServerAccount(found);
    // Only an explicit "yes" for auto-decode is refused. Other true spellings get through but are
    // reset, together with forwarding, before saving.
    if (serverAccount && (r.Has("mailbox") || r.Has("name") || r.Has("format") ||
                          r.Has("forward") || EqualsNoCase(r.Option("auto-decode"), "yes"))) {
        return Refuse(
            "The server account's mailbox, real name and mailbox format can't be changed, and it "
            "neither forwards nor decodes attachments.");
    }
    if (adding) {
        if (!r.Has("name")) return Refuse("A new account needs its holder's real name (--name).");
        // The templates fill what is not given; a mailbox given on the command line is the one
        // the directory and POP templates see.
        p.realName = r.Option("name");
        // The mailbox is set before the templates run so they see it; then a given mailbox is put
        // back and the POP name and password templates are filtered again against it, at 20
        // characters.
        p.mailbox = mailboxArg;
        p.FilterAllStrings(server_);
        if (!mailboxArg.empty()) {
            p.mailbox = mailboxArg;
            p.popName = p.FilterString(server_, setup_.GetDefPopName(), 20);
            p.popPassword = p.FilterString(server_, setup_.GetDefPopPassword(), 20);
        }
    } else {
        if (r.Has("name")) p.realName = r.Option("name");
        if (r.Has("mailbox")) p.mailbox = r.Option("mailbox");
    }
    // A new account without a password given gets one nobody can guess, shown only this once
    // (the template's password is for the console, where the operator sees and edits it).
    const bool generated = adding && !r.Has("password");
    // A generated password is never overwritten by --password, since generated implies that option
    // is absent.
    if (generated) {
        p.popPassword = platform::RandomPassword();
        if (p.popPassword.empty()) {
            return Refuse("No random password could be made here; give one with --password.");
        }
    }
    if (r.Has("password")) p.popPassword = r.Option("password");
    if (r.Has("pop-name")) p.popName = r.Option("pop-name");
    if (r.Has("mail-dir")) p.mailDir = r.Option("mail-dir");
    if (r.Has("file-dir")) p.fileDir = r.Option("file-dir");
    // On edit, --forward and --no-forward may both be given; --no-forward wins but the forward
    // address stays stored.
    if (r.Has("forward")) {
        p.forwarding = 1;
        p.forwardAddress = r.Option("forward");
    }
    if (r.Has("no-forward")) p.forwarding = 0;
    if (r.Has("auto-decode")) p.autoDecode = *YesNo(r.Option("auto-decode"));
    if (r.Has("pop-access")) p.popAccess = *YesNo(r.Option("pop-access"));
    if (r.Has("remote-control")) p.remoteControl = *YesNo(r.Option("remote-control"));
    if (r.Has("format")) {
        // The format is uppercased and must equal one of the packet's formats exactly; the refusal
        // lists them all.
        const std::string wanted = ToUpperAscii(r.Option("format"));
        if (std::find(p.formats.begin(), p.formats.end(), wanted) == p.formats.end()) {
            std::string known;
            for (const std::string& f : p.formats) known += " " + f;
            return Refuse("There is no mailbox format " + r.Option("format") + " (known:" + known +
                          ").");
        }
        p.selectedFormat = wanted;
    }
    if (serverAccount) {
        p.autoDecode = 0;
        p.forwarding = 0;
    }
    std::string refusal;
    // The editor's refusal of a POP name in use names neither the holder nor the way out.
    auto refuse = [&](const std::string& why) {
        std::string name = p.popName;
        const int holder = users_.GetUserByPopName(name);
        if (why != text::kAcctPopNameInUse || holder < 0) return Refuse(why);
        return Refuse(text::Format(text::kAdminPopNameHeld, p.popName.c_str(),
                                   users_.GetUserMailbox(holder).c_str()));
    };
    if (adding) {
        if (!AccountEditor::Add(server_, users_, p, &refusal)) return refuse(refusal);
        if (accountsChanged_) accountsChanged_();
        std::string said =
            "Added the account " + p.mailbox + " (" + p.realName + "), POP name " + p.popName;
        // The generated password appears only in this reply and nowhere else.
        if (generated) said += ", password " + p.popPassword + " (shown only this once)";
        return Done(said + ".\n");
    }
    if (!AccountEditor::Save(server_, users_, originalRecord, p, &refusal)) return refuse(refusal);
    if (accountsChanged_) accountsChanged_();
    return Done("Saved the account " + p.mailbox + ".\n");
}

AdminReply Administration::Lists(const AdminRequest& r) {
    // The group files are read again on every call, so names and members follow the disk, not an
    // earlier read.
    groups_.ReadGroups(server_.programDir);
    if (r.verb == "list") {
        std::string out;
        for (const std::string& name : groups_.Names()) out += name + "\n";
        return Done(out);
    }
    const std::string name = r.operands[0];
    const bool everyone = EqualsNoCase(name, "Everyone");
    if (r.verb == "create") {
        GroupPacket packet;
        packet.name = name;
        // Subscriptions stay open unless --closed is given; the list counts as moderated exactly
        // when --moderator is given.
        packet.subscriptions = !r.Has("closed");
        packet.readOnly = r.Has("read-only");
        packet.moderated = r.Has("moderator");
        packet.moderator = r.Option("moderator");
        if (GroupCheck check = GroupEditor::Validate(server_, users_, packet, "");
            check != GroupCheck::kPassed) {
            return Refuse(GroupCheckText(check, name));
        }
        // Operands after the name are members. A line MemberLineFor cannot build (empty) or an
        // exact repeat is skipped, so count is the number of distinct members.
        for (std::size_t i = 1; i < r.operands.size(); ++i) {
            std::string line = GroupEditor::MemberLineFor(server_, users_, r.operands[i]);
            std::vector<std::string>& lines = packet.members;
            if (line.empty() || std::find(lines.begin(), lines.end(), line) != lines.end())
                continue;
            lines.push_back(line);
        }
        const std::size_t count = packet.members.size();
        if (count == 0) return Refuse("A list needs at least one member.");
        bool existed = false;
        const std::string path = server_.programDir + name + ".grp";
        // CreateNew never replaces a file, so a list of that name created meanwhile is reported as
        // existing, not overwritten.
        if (!CreateNew(path, packet.ToBytes(), &existed, server_.turns)) {
            return Refuse(existed ? GroupCheckText(GroupCheck::kExists, name) : CantWrite(path));
        }
        groups_.ReadGroups(server_.programDir);
        return Done("Created the list " + name + " with " + std::to_string(count) +
                    (count == 1 ? " member.\n" : " members.\n"));
    }
    if (everyone && r.verb == "delete") return Refuse(text::kCantDeleteGroup);
    // Members of "Everyone" follow the accounts; a change by hand would not last.
    if (everyone && r.verb != "show") {
        return Refuse("The Everyone list follows the accounts; add or delete an account instead.");
    }
    if (GroupEditor::FindGroupFile(server_, name).empty()) {
        return Refuse("There is no list named " + name + ".");
    }
    if (r.verb == "show") {
        auto lines = GroupEditor::ReadGroupFile(server_, name);
        std::string out;
        // Blank and '#' lines are left out; an unreadable file gives empty output.
        for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
            if (line.empty() || line.front() == '#') continue;
            out += line + "\n";
        }
        return Done(out);
    }
    if (r.verb == "delete") {
        groups_.DeleteGroup(server_.programDir, name);
        // The deletion is confirmed by looking for the file again.
        if (!GroupEditor::FindGroupFile(server_, name).empty()) {
            return Refuse("The list file of " + name + " could not be deleted.");
        }
        return Done("Deleted the list " + name + ".\n");
    }
    const std::string typed = r.operands[1];
    // Only the text before the first space is the address, while the whole typed text goes to
    // MemberLineFor. "bob" becomes "bob@" followed by the domain.
    std::string address = typed.substr(0, typed.find(' '));
    if (address.empty()) return Refuse("Give the member's address.");
    if (address.find('@') == std::string::npos) address += "@" + Domain();
    if (r.verb == "add-member") {
        if (GroupEditor::IsMember(server_, name, address)) {
            return Refuse(address + " is a member of " + name + " already.");
        }
        if (!GroupEditor::AddMember(server_, name,
                                    GroupEditor::MemberLineFor(server_, users_, typed))) {
            return Refuse("The member could not be added to " + name + ".");
        }
        return Done("Added " + address + " to " + name + ".\n");
    }
    // remove-member is the only verb left here.
    if (!GroupEditor::RemoveMember(server_, name, address)) {
        return Refuse(address + " is not a member of " + name + ".");
    }
    return Done("Removed " + address + " from " + name + ".\n");
}

AdminReply Administration::Aliases(const AdminRequest& r) {
    std::vector<std::string> entries = AliasEditor::Load(server_);
    if (r.verb == "list") {
        std::string out;
        for (const std::string& e : entries) out += e + "\n";
        return Done(out);
    }
    // The alias is trimmed of spaces before it is checked, added or compared.
    const std::string alias = Trim(r.operands[0]);
    const std::string path = AliasEditor::FilePath(server_);
    if (r.verb == "add") {
        if (const char* refusal = AliasEditor::CheckAlias(entries, users_, Domain(), alias)) {
            return Refuse(refusal);
        }
        // The target is an account's mailbox or a list, as the editor offers them.
        const std::string wanted = Trim(r.operands[1]);
        std::string target;
        // An account's mailbox comes first, stored with the record's spelling; otherwise a list
        // name matching ignoring case, with the last match winning.
        if (int index = users_.GetUserByMailbox(wanted); index >= 0) {
            target = users_.GetUserMailbox(index);
        } else {
            groups_.ReadGroups(server_.programDir);
            for (const std::string& g : groups_.Names()) {
                if (EqualsNoCase(g, wanted)) target = g;
            }
        }
        if (target.empty()) {
            return Refuse(wanted + " is neither the mailbox of an account nor a list.");
        }
        if (const char* refusal = AliasEditor::AddAlias(entries, users_, Domain(), alias, target)) {
            return Refuse(refusal);
        }
        if (!AliasEditor::Save(server_, entries)) return Refuse(CantWrite(path));
        return Done("Added the alias " + alias + " for " + target + ".\n");
    }
    const std::size_t before = entries.size();
    // Every entry whose alias matches, ignoring case, is removed, and the file is written only if
    // something went.
    std::erase_if(entries, [&](const std::string& e) {
        return EqualsNoCase(AliasEditor::AliasOf(e), alias);
    });
    if (entries.size() == before) return Refuse("There is no alias " + alias + ".");
    if (!AliasEditor::Save(server_, entries)) return Refuse(CantWrite(path));
    return Done("Removed the alias " + alias + ".\n");
}

AdminReply Administration::Firewall(const AdminRequest& r) {
    std::vector<std::string> entries = FirewallEditor::Load(server_);
    if (r.verb == "list") {
        std::string out =
            std::string("mode: ") + (setup_.AllowOrPrevent() ? "ALLOW" : "PREVENT") + "\n";
        for (const std::string& e : entries) out += e + "\n";
        return Done(out);
    }
    if (r.verb == "mode") {
        const std::string& m = r.operands[0];
        if (!EqualsNoCase(m, "allow") && !EqualsNoCase(m, "prevent")) {
            return Refuse("The firewall mode is allow or prevent.");
        }
        setup_.SetAllowOrPrevent(EqualsNoCase(m, "allow") ? 1 : 0);
        return Done(std::string("The firewall mode is ") +
                    (setup_.AllowOrPrevent() ? "ALLOW" : "PREVENT") + ".\n");
    }
    const std::string pattern = Trim(r.operands[0]);
    std::string note;
    if (r.verb == "add") {
        // This duplicate test is exact, case included, and runs before AddPattern.
        if (std::find(entries.begin(), entries.end(), pattern) != entries.end()) {
            return Refuse(pattern + " is listed already.");
        }
        if (const char* refusal = FirewallEditor::AddPattern(entries, pattern)) {
            return Refuse(refusal);
        }
    } else {
        const std::size_t before = entries.size();
        std::erase(entries, pattern);
        if (entries.size() == before) return Refuse(pattern + " is not listed.");
        // The note is added only when the last pattern was removed.
        if (entries.empty()) {
            note = "The table was empty; it now allows every address (*.*.*.*, ALLOW).\n";
        }
    }
    // Save is handed the current mode together with the whole table.
    bool allow = setup_.AllowOrPrevent();
    if (!FirewallEditor::Save(server_, setup_, entries, allow)) {
        return Refuse(CantWrite(FirewallEditor::FilePath(server_)));
    }
    return Done((r.verb == "add" ? "Added " : "Removed ") + pattern + ".\n" + note);
}

AdminReply Administration::Suppression(const AdminRequest& r) {
    // The global kill file name comes from the configuration and is read relative to the home
    // unless it is absolute.
    const std::string path = InHome(setup_.GetGlobalKillFileName());
    std::vector<std::string> entries = KillFileEditor::Load(path);
    if (r.verb == "list") {
        std::string out;
        for (const std::string& e : entries) out += e + "\n";
        return Done(out);
    }
    // An empty entry means the typed text gave no usable address: add refuses it, and remove then
    // finds nothing to match.
    const std::string address = KillFileEditor::EntryFor(r.operands[0]);
    if (r.verb == "add") {
        if (address.empty()) return Refuse(text::kKillFileNeedAddress);
        for (const std::string& e : entries) {
            if (EqualsNoCase(e, address)) return Refuse(address + " is listed already.");
        }
        entries.push_back(address);
    } else {
        const std::size_t before = entries.size();
        // Every entry equal to the address, ignoring case, is removed.
        std::erase_if(entries, [&](const std::string& e) { return EqualsNoCase(e, address); });
        if (entries.size() == before) return Refuse(address + " is not listed.");
    }
    if (!KillFileEditor::Save(path, entries, server_.turns)) return Refuse(CantWrite(path));
    return Done((r.verb == "add" ? "Added " : "Removed ") + address + ".\n");
}

AdminReply Administration::Catalogs(const AdminRequest& r) {
    if (r.verb == "list") {
        std::vector<std::string> names = CatalogEditor::ReadCatalogs(server_.programDir);
        // Names are sorted here before printing.
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& n : names) out += n + "\n";
        return Done(out);
    }
    const std::string name = r.operands[0];
    // A name never leaves the program directory.
    if (name.find('/') != std::string::npos) return Refuse(text::kCatalogNameSpace);
    const bool exists = !CatalogEditor::FindCatalogFile(server_, name).empty();
    // A file is made absolute from the current directory and normalised, so "../a/./b.txt" run in
    // /home/u/x becomes "/home/u/a/b.txt"; on an error it is kept as typed.
    auto absolute = [](const std::string& file) {
        std::error_code ec;
        fs::path p = fs::absolute(file, ec);
        return ec ? file : p.lexically_normal().string();
    };
    // Each change is validated before saving, and Save writes programDir + name + ".cat".
    auto save = [&](const CatalogPacket& packet, const std::string& said) {
        if (CatalogCheck check = CatalogEditor::Validate(packet); check != CatalogCheck::kPassed) {
            return Refuse(CatalogCheckText(check));
        }
        if (!CatalogEditor::Save(server_, packet, packet.name)) {
            return Refuse(CantWrite(server_.programDir + packet.name + ".cat"));
        }
        return Done(said);
    };
    if (r.verb == "add") {
        if (exists) return Refuse("A catalog named " + name + " exists already.");
        CatalogPacket packet;
        packet.name = name;
        // A missing --password gives an empty string, and a longer one is cut to kPasswordLength;
        // Validate decides whether that passes.
        packet.password = r.Option("password").substr(0, CatalogPacket::kPasswordLength);
        for (std::size_t i = 1; i < r.operands.size(); ++i) {
            packet.files.push_back(absolute(r.operands[i]));
        }
        return save(packet, "Created the catalog " + name + ".\n");
    }
    if (!exists) return Refuse("There is no catalog named " + name + ".");
    if (r.verb == "remove") {
        if (!CatalogEditor::Delete(server_, name)) return Refuse(name + " could not be deleted.");
        return Done("Deleted the catalog " + name + ".\n");
    }
    CatalogPacket packet = CatalogPacket::Load(server_, name);
    if (r.verb == "show") {
        std::string out;
        for (const std::string& f : packet.files) out += f + "\n";
        return Done(out);
    }
    // add-file stores the absolute path, while remove-file compares the text as typed, ignoring
    // case, so it must match the stored spelling.
    const std::string file = r.verb == "add-file" ? absolute(r.operands[1]) : r.operands[1];
    auto same = [&](const std::string& f) { return EqualsNoCase(f, file); };
    if (r.verb == "add-file") {
        if (std::any_of(packet.files.begin(), packet.files.end(), same)) {
            return Refuse(file + " is in the catalog already.");
        }
        packet.files.push_back(file);
    } else {
        const std::size_t before = packet.files.size();
        std::erase_if(packet.files, same);
        if (packet.files.size() == before) return Refuse(file + " is not in the catalog.");
    }
    return save(packet, (r.verb == "add-file" ? "Added " : "Removed ") + file + ".\n");
}

}  // namespace korvane
