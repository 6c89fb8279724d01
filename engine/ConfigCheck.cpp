#include "engine/ConfigCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/NetworkMask.h"
#include "base/SocketError.h"
#include "base/Strings.h"
#include "config/Settings.h"
#include "config/Setup.h"
#include "engine/Administration.h"
#include "platform/DnsResolver.h"
#include "platform/InterfaceAddresses.h"
#include "platform/Privileges.h"
#include "platform/ProfileFile.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/TextCase.h"
#include "tables/UserListObj.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// A path of the configuration as the server resolves it: relative ones in the home.
std::string InHome(const std::string& home, const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : home + path;
}

// Below this many session places a listener others can reach deserves a warning.
constexpr int kFewSessions = 50;

// The first listen address that is not a loopback address ("every interface" when none is
// set); empty when the server listens on loopback only.
std::string ReachableListenAddress(const Setup& setup) {
    const std::vector<std::string> entries = setup.GetListenAddresses();
    if (entries.empty()) return "every interface";
    for (const std::string& entry : entries) {
        std::vector<std::string> ips;
        if (platform::SocketAddress probe; platform::SocketAddress::FromText(entry, 0, probe)) {
            ips.push_back(probe.GetIpText());
        } else {
            std::string unresolved;
            ips = platform::LookUpAddressesNow(entry, &unresolved);
        }
        for (const std::string& ip : ips) {
            if (ip.rfind("127.", 0) != 0 && ip != "::1") return entry;
        }
    }
    return {};
}

// Paths the user the check runs as cannot use as the server must: every directory entered,
// read and written (messages come and go, tables are replaced whole), every file read, and the
// log written. At most kShown are listed; count tells them all.
struct AccessProblems {
    static constexpr std::size_t kShown = 20;
    static constexpr std::size_t kMaxEntries = 200000;  // a walk stops there
    std::vector<std::string> shown;
    std::size_t count = 0;
    std::size_t entries = 0;
    std::set<std::string> walked;  // directories already walked (resolved)

    void Note(const std::string& path, const char* what) {
        ++count;
        if (shown.size() >= kShown) return;
        std::string owner = platform::Privileges::OwnerAndMode(path);
        shown.push_back(path + " " + what + (owner.empty() ? "" : " (" + owner + ")"));
    }
    // Whether one entry can be used; false (and noted) when not. A directory that cannot be
    // entered is not walked into.
    bool Check(const fs::path& path, bool directory, const std::string& log) {
        const std::string p = path.string();
        if (directory) {
            if (platform::Privileges::MayUse(p, true, true, true)) return true;
            Note(p + "/", "cannot be read, written or entered");
            return false;
        }
        const bool write = p == log;
        if (platform::Privileges::MayUse(p, true, write, false)) return true;
        Note(p, write ? "cannot be read or written" : "cannot be read");
        return false;
    }
    void Walk(const std::string& root, const std::string& log) {
        std::error_code ec;
        fs::path start = fs::weakly_canonical(root, ec);
        if (ec || !fs::is_directory(start, ec)) return;
        for (const std::string& done : walked) {
            const std::string s = start.string() + "/";
            if (s.compare(0, done.size(), done) == 0) return;  // inside one walked already
        }
        walked.insert(start.string() + "/");
        if (!Check(start, true, log)) return;
        fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (++entries > kMaxEntries) return;
            std::error_code kind;
            const bool directory = it->is_directory(kind) && !it->is_symlink(kind);
            if (it->is_symlink(kind) && !fs::exists(it->path(), kind)) continue;  // dangling
            if (!Check(it->path(), directory, log) && directory) it.disable_recursion_pending();
        }
    }
};

// The mail and file directories of the accounts, as userlist.dat holds them (read here
// without the account list, which would make missing directories).
std::vector<std::string> AccountDirectories(const std::string& userList) {
    std::vector<std::string> dirs;
    LineReader in(userList);
    std::string line;
    while (in.ReadLine(line, UserListObj::kMaxLineLength)) {
        for (auto [col, width] :
             {std::pair{UserListObj::kMailDirCol, UserListObj::kMailDirWidth},
              std::pair{UserListObj::kFileDirCol, UserListObj::kFileDirWidth}}) {
            if (line.size() <= col) continue;
            std::string dir(TrimBlanks(std::string_view(line).substr(col, width)));
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    return dirs;
}

// The system's own words for a socket error code ("address already in use"), not the code.
std::string SystemErrorText(int code) {
    auto words = [](int err) {
        std::string text = std::strerror(err);
        if (!text.empty()) text[0] = LowerAscii(text[0]);
        return text;
    };
    if (code == platform::kWsaEInval) return words(EINVAL);
    for (int err : {EADDRINUSE, EADDRNOTAVAIL, EACCES, EAFNOSUPPORT}) {
        if (platform::SocketErrorFromErrno(err) == code) return words(err);
    }
    for (int err = 1; err < 256; ++err) {
        if (platform::SocketErrorFromErrno(err) == code) return words(err);
    }
    return SocketError(code).GetReasonString();
}

// The entries of a list value: separated by commas, blanks, tabs or semicolons.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> out;
    std::string word;
    for (char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// The sections the file holds, as written, in file order.
std::vector<std::string> SectionsOf(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(std::min(line.find('\0'), line.size()));
        const std::string_view t = TrimBlanks(line);
        if (t.size() < 2 || t.front() != '[') continue;
        const std::size_t close = t.find(']');
        if (close == std::string_view::npos) continue;
        std::string name(TrimBlanks(t.substr(1, close - 1)));
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

// What a listener offers of TLS, as the operator reads it.
std::string TlsOf(const std::string& service, bool certified) {
    if (service == "SMTPS" || service == "POP3S") return text::kListenerImplicitTls;
    return certified ? text::kListenerStartTls : text::kListenerNoTls;
}

}  // namespace

bool ConfigCheck::IsOpenRelay(std::string_view network) {
    network = TrimBlanks(network);
    const std::optional<NetworkMask> mask = NetworkMask::Parse(network);
    if (!mask) return false;  // not a network: named as an error of its own
    const std::size_t slash = network.find('/');
    const std::string_view written = network.substr(0, slash);
    const std::optional<IpAddress> address = IpAddress::Parse(written);
    const bool v4Written = written.find(':') == std::string_view::npos;
    int prefix = v4Written ? 32 : 128;
    if (slash != std::string_view::npos)
        prefix = std::atoi(std::string(network.substr(slash + 1)).c_str());
    if (v4Written) prefix += 96;  // over the 128 bits of the IPv4-mapped form
    // Loopback, private, shared and link-local networks reach no stranger.
    for (const char* own :
         {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
          "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"}) {
        const std::string_view ownText(own);
        const bool ownV4 = ownText.find(':') == std::string_view::npos;
        const int ownPrefix = std::atoi(own + ownText.find('/') + 1) + (ownV4 ? 96 : 0);
        if (prefix >= ownPrefix && NetworkMask::Parse(ownText)->Contains(*address)) return false;
    }
    // Wider than a /16 of IPv4 or a /32 of IPv6: far more hosts than one site has.
    if (address->v4 && prefix >= 96) return prefix - 96 < 16;
    return prefix < 32;
}

ConfigCheck::ConfigCheck(std::string home) : home_(WithTrailingSlash(std::move(home))) {}

std::string ConfigCheck::ListenerReport(const std::vector<Listener>& listeners) {
    std::vector<std::string> words;
    for (const Listener& l : listeners) {
        words.insert(words.end(), {l.service, l.address, std::to_string(l.port), l.error});
    }
    return "OK " + Administration::EncodeWords(words);
}

std::vector<ConfigCheck::Listener> ConfigCheck::ParseListenerReport(const std::string& line) {
    std::vector<Listener> out;
    if (line.compare(0, 3, "OK ") != 0) return out;
    const std::vector<std::string> words = Administration::DecodeWords(line.substr(3));
    for (std::size_t i = 0; i + 3 < words.size(); i += 4) {
        out.push_back({words[i], words[i + 1], std::atoi(words[i + 2].c_str()), words[i + 3]});
    }
    return out;
}

bool ConfigCheck::IsLocalAddress(const std::string& ip) {
    return platform::IsLocalInterfaceAddress(ip);
}

std::vector<ConfigCheck::Listener> ConfigCheck::TryListeners(const std::string& home) {
    std::vector<Listener> out;
    Setup setup(WithTrailingSlash(home) + "korvane.ini", nullptr, Setup::Mode::kProbe);
    std::vector<std::string> addresses = setup.GetListenAddresses();
    if (addresses.empty()) addresses = {"0.0.0.0", "::"};
    // The implicit-TLS listeners open only with a certificate and a key.
    const bool certified = !setup.GetCertificateFile().empty() && !setup.GetKeyFile().empty();
    const std::pair<const char*, int> services[] = {{"SMTP", setup.GetSmtpPort()},
                                                    {"POP3", setup.GetPopPort()},
                                                    {"SMTPS", certified ? setup.GetSmtpsPort() : 0},
                                                    {"POP3S", certified ? setup.GetPop3sPort() : 0},
                                                    {"Submission", setup.GetSubmissionPort()}};
    for (const auto& [service, port] : services) {
        if (port == 0) continue;
        for (const std::string& entry : addresses) {
            std::vector<std::string> ips;
            std::string why;
            if (platform::SocketAddress probe; platform::SocketAddress::FromText(entry, 0, probe)) {
                ips.push_back(probe.GetIpText());
            } else {
                ips = platform::LookUpAddressesNow(entry, &why);
            }
            if (ips.empty()) {
                out.push_back({service, entry, port, "cannot be resolved: " + why});
                continue;
            }
            for (const std::string& ip : ips) {
                Listener l{service, ip, port, {}};
                platform::SocketAddress where;
                platform::SocketAddress::FromText(ip, static_cast<std::uint16_t>(port), where);
                platform::StreamSocket s;
                s.SetSocketStyle(where.GetFamily(), 1, 0);
                int code = 0;
                if (s.CreateSocket() != 0) {
                    code = s.GetLastError();
                } else {
                    s.SetReuseAddress(true);
                    if (where.IsInet6()) s.SetV6Only(true);
                    if (s.BindSocket(where) != 0) code = s.GetLastError();
                }
                if (code != 0) l.error = SystemErrorText(code);
                s.CloseSocket();
                out.push_back(std::move(l));
            }
        }
    }
    return out;
}

ConfigCheckResult ConfigCheck::Run(const ListenerProbe& listeners,
                                   const std::string& notAsServiceUser, bool running,
                                   const Detector& detect) const {
    ConfigCheckResult r;
    auto warn = [&r](const std::string& text) {
        r.text += "warning: " + text + "\n";
        ++r.warnings;
    };
    auto error = [&r](const std::string& text) {
        r.text += "error: " + text + "\n";
        ++r.errors;
    };
    const std::string file = home_ + "korvane.ini";
    std::string why;
    Setup::FileState state = Setup::CheckFile(file, &why);
    if (state == Setup::FileState::kUnreadable || state == Setup::FileState::kNoKnownSection) {
        error(Setup::RefusalText(file, state, why));
        return r;
    }
    r.text +=
        "Configuration: " + file +
        (state == Setup::FileState::kMissing ? " (missing: every setting is its default)" : "") +
        "\n\n";

    std::vector<std::string> said;
    Setup setup(
        file, [&said](const std::string& t) { said.push_back(t); }, Setup::Mode::kProbe);
    const Detected detected = detect ? detect() : Detected{};
    setup.SetDetected(detected.name, detected.ip);
    const std::vector<Setup::SettingValue> values = setup.Settings();
    for (const Setup::SettingValue& v : values) {
        // The domain's name and address: what auto-detection would choose, beside what is used.
        std::string wouldChoose;
        const bool isName = v.setting->Name() == "[Domain] DomainName";
        if (detect && (isName || v.setting->Name() == "[Domain] DomainIp")) {
            const std::string& found = isName ? detected.name : detected.ip;
            wouldChoose = found.empty() ? std::string(text::kDetectionFindsNothing)
                                        : text::Format(text::kDetectionWouldChoose, found);
        }
        std::string source = text::kSourceDefault;
        if (v.source == Setup::Source::kFile) source = text::kSourceFile;
        if (v.source == Setup::Source::kDetected) source = text::kSourceDetected;
        if (v.source == Setup::Source::kUnusable)
            source = v.value == v.inFile
                         ? std::string(text::kSourceFileInPart)
                         : text::Format(text::kSourceUnusable, "\"" + v.inFile + "\"");
        r.text += v.setting->Name() + " = " + v.value + "  (" + source + wouldChoose + ")\n";
    }
    r.text += "\n";

    // A value the server cannot use is an error here, though the server itself carries on
    // with its default (or, for a list, without the entries it cannot read).
    std::vector<std::string> refused;
    for (const Setup::SettingValue& v : values) {
        if (v.source != Setup::Source::kUnusable) continue;
        std::string line =
            v.setting->Name() + "=" + v.inFile + ": " + SettingProblem(*v.setting, v.inFile);
        if (v.value != v.inFile) line += text::Format(text::kServerUses, v.value);
        error(line);
        refused.push_back("[SETUP] [" + std::string(v.setting->section) + "] " + v.setting->key +
                          "=");
    }
    // What else reading every setting said (once for each value, as the server says it).
    for (std::string line : said) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::size_t start = line.find_first_not_of("\r\n");
        line = start == std::string::npos ? line : line.substr(start);
        const bool errorAlready =
            std::any_of(refused.begin(), refused.end(),
                        [&](const std::string& p) { return StartsWithNoCase(line, p); });
        if (!errorAlready) warn(line);
    }
    // Keys and sections the server does not know: most often a typing error.
    platform::ProfileFile profile(file);
    std::vector<std::string> seen;
    for (const std::string& section : SectionsOf(file)) {
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string& s) { return EqualsNoCase(s, section); })) {
            // Only the first of a section is read: the keys of this one are not.
            warn(text::Format(text::kRepeatedSection, section));
            continue;
        }
        seen.push_back(section);
        if (!IsSettingsSection(section)) {
            warn(text::Format(text::kUnknownSection, section));
            continue;
        }
        for (const std::string& key : profile.GetKeys(section)) {
            if (!FindSetting(section, key)) warn(text::Format(text::kUnknownSetting, section, key));
        }
    }

    // Directories: the queues (made at the start when missing) and the gateways' own.
    const std::pair<const char*, std::string> dirs[] = {
        {"[Directories] RawFiles", setup.GetRawFilePath()},
        {"[Directories] LogFiles", setup.GetLogFilePath()},
        {"[Directories] MailSpool", setup.GetMailSpoolPath()},
        {"[Directories] BadMessages", setup.GetBadMessagePath()},
        {"[Directories] SmtpInbound", setup.GetSmtpInboundQueue()},
    };
    for (const auto& [name, dir] : dirs) {
        const std::string path = InHome(home_, dir);
        std::error_code ec;
        if (fs::is_directory(path, ec)) continue;
        if (fs::exists(path, ec)) {
            error(std::string(name) + " " + path + " is not a directory");
        } else {
            warn(std::string(name) + " " + path + " is missing (made at the next start)");
        }
    }
    platform::ProfileFile gateways(InHome(home_, setup.GetGatewayDatabase()));
    for (const std::string& domain : gateways.GetKeys("Gateways")) {
        const std::string dir = gateways.GetString(domain, "Messages", "");
        std::error_code ec;
        if (dir.empty()) {
            warn("gateway " + domain + " has no message directory");
        } else if (!fs::is_directory(InHome(home_, dir), ec)) {
            warn("gateway " + domain + ": message directory " + dir + " is missing");
        }
    }

    // Where mail for other domains goes.
    if (setup.GetGatewayName().empty() && setup.SpoolAllMail())
        warn(
            "[Domain] SpoolAllMail is Yes but GatewayName is empty: remote mail goes to each "
            "domain's own mail exchangers");

    // Relaying: networks of strangers make an open relay (entries that are not networks are
    // errors above).
    for (const std::string& network : SplitList(setup.GetRelayNetworks())) {
        if (IsOpenRelay(network)) error(text::Format(text::kOpenRelay, network));
    }
    const std::string certificate = setup.GetCertificateFile(), key = setup.GetKeyFile();
    for (const auto& [name, path] :
         {std::pair<const char*, std::string>{"CertificateFile", certificate}, {"KeyFile", key}}) {
        if (path.empty()) continue;
        std::ifstream in(InHome(home_, path), std::ios::binary);
        if (!in) error(std::string("[Security] ") + name + " " + path + " cannot be read");
    }
    if ((setup.GetSmtpsPort() != 0 || setup.GetPop3sPort() != 0) &&
        (certificate.empty() || key.empty()))
        warn(
            "[Security] SmtpsPort or Pop3sPort is set but there is no certificate and key: "
            "those listeners stay closed");

    // Who the server runs as.
    const std::string runAs = setup.GetRunAsUser();
    if (!runAs.empty() && !platform::Privileges::UserExists(runAs))
        error("[Security] RunAsUser " + runAs + " is not a user of this host");

    // What of its home that user cannot read or write: a list, a table, a mailbox or a RAW
    // file left by another user (root, most often) would hold mail back.
    const std::string checker = platform::Privileges::CurrentUserName();
    if (!notAsServiceUser.empty()) {
        error("the files of the home were not checked for " + runAs + ": " + notAsServiceUser);
    } else {
        if (!runAs.empty() && runAs != checker)
            warn("the files of the home are checked for " + checker + ", not for " + runAs +
                 " ([Security] RunAsUser): run the check as root to check them for " + runAs);
        AccessProblems access;
        const std::string log = InHome(home_, setup.GetLogFilePath()) + "korvane.log";
        std::error_code ec;
        const std::string logFile = fs::weakly_canonical(log, ec).string();
        access.Walk(home_, logFile);
        for (const auto& [name, dir] : dirs) access.Walk(InHome(home_, dir), logFile);
        for (const std::string& dir : AccountDirectories(home_ + "userlist.dat"))
            access.Walk(InHome(home_, dir), logFile);
        for (const std::string& domain : gateways.GetKeys("Gateways")) {
            for (const char* key : {"Messages", "Files"}) {
                const std::string dir = gateways.GetString(domain, key, "");
                if (!dir.empty()) access.Walk(InHome(home_, dir), logFile);
            }
        }
        for (const std::string& problem : access.shown) error(problem + " for " + checker);
        if (access.count > access.shown.size()) {
            error("... and " + std::to_string(access.count - access.shown.size()) +
                  " more files and directories " + checker + " cannot use");
        }
        if (access.entries > AccessProblems::kMaxEntries)
            warn("the check of the files stopped after " +
                 std::to_string(AccessProblems::kMaxEntries) + " entries");
    }

    // Where it listens: addresses of this host, and ports it can open.
    for (const std::string& entry : setup.GetListenAddresses()) {
        std::vector<std::string> ips;
        platform::SocketAddress probe;
        if (platform::SocketAddress::FromText(entry, 0, probe)) {
            ips.push_back(probe.GetIpText());
        } else {
            std::string unresolved;
            ips = platform::LookUpAddressesNow(entry, &unresolved);
            if (ips.empty()) error("[Network] ListenAddress " + entry + ": " + unresolved);
        }
        for (const std::string& ip : ips) {
            if (!IsLocalAddress(ip))
                error("[Network] ListenAddress " + entry + (ip == entry ? "" : " (" + ip + ")") +
                      " is not an address of this host");
        }
    }
    if (setup.GetListenAddresses().empty())
        r.text +=
            "Listening on every interface, IPv4 and IPv6 ([Network] ListenAddress is "
            "empty).\n";
    // Few places on an address others can reach: a handful of clients could take them all.
    if (const std::string reachable = ReachableListenAddress(setup);
        !reachable.empty() && setup.GetMaxSessions() < kFewSessions)
        warn(text::Format(text::kFewSessionPlaces, setup.GetMaxSessions(), reachable.c_str()));
    if (listeners) {
        const bool certified = !certificate.empty() && !key.empty();
        r.text += "\n" + std::string(running ? text::kListenersOpen : text::kListenersTried);
        for (const Listener& l : listeners()) {
            r.text +=
                text::Format(text::kListenerLine, l.service, l.address, l.port,
                             l.error.empty() ? TlsOf(l.service, certified)
                                             : text::Format(text::kListenerCannotOpen, l.error));
            if (!l.error.empty())
                error(l.service + " listener on [" + l.address + "] port " +
                      std::to_string(l.port) + ": " + l.error);
        }
    }

    r.text += "\n" + std::to_string(r.errors) + (r.errors == 1 ? " error, " : " errors, ") +
              std::to_string(r.warnings) + (r.warnings == 1 ? " warning\n" : " warnings\n");
    return r;
}

}  // namespace korvane
