/*
 * Keeps pending subscribe and unsubscribe requests in one tab-separated file. Add and Take each
 * load every unlapsed request, change the list in memory, and write the whole file back. A request
 * that has lapsed, or a line that does not parse, is gone after the next save. Tokens are 24 hex
 * digits drawn from std::random_device.
 */
#include "services/PendingSubscriptions.h"

#include <random>

#include "base/LineReader.h"
#include "platform/AtomicFile.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kLineLength = 1024;

// Each draw gives its low 4 bits, so a token carries 24 × 4 = 96 random bits.
std::string NewToken() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 24; ++i) token.push_back(kHex[random() & 15]);
    return token;
}

// Refuses empty fields and any byte below 0x20 (tab, CR and LF among them), so a field can neither
// split a column nor end a line.
bool Clean(const std::string& field) {
    for (char c : field) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return !field.empty();
}

}  // namespace

std::vector<PendingSubscriptions::Request> PendingSubscriptions::Load(std::time_t now) const {
    std::vector<Request> requests;
    LineReader in(path_);
    if (!in.IsOpen()) return requests;
    std::string line;
    while (in.ReadLine(line, kLineLength)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (;;) {
            std::size_t tab = line.find('\t', at);
            // With no tab left, npos as the length takes the rest of the line as the last field.
            f.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() != 5 || (f[1] != "S" && f[1] != "U")) continue;
        Request r{f[0], f[1] == "S", f[2], f[3],
                  static_cast<std::time_t>(std::atoll(f[4].c_str()))};
        // A request whose expiry equals now has already lapsed.
        if (r.expires > now) requests.push_back(std::move(r));
    }
    return requests;
}

bool PendingSubscriptions::Save(const std::vector<Request>& requests) const {
    std::string text;
    for (const Request& r : requests) {
        text += r.token + "\t" + (r.subscribe ? "S" : "U") + "\t" + r.group + "\t" + r.address +
                "\t" + std::to_string(static_cast<long long>(r.expires)) + "\r\n";
    }
    return platform::AtomicFile::Replace(path_, text, true, 0600);
}

std::string PendingSubscriptions::Add(bool subscribe, const std::string& group,
                                      const std::string& address, std::time_t now) {
    if (!Clean(group) || !Clean(address) || group.find('\t') != std::string::npos ||
        address.find('\t') != std::string::npos)
        return {};
    // Load has already dropped lapsed requests. The oldest left are at the front, since new ones
    // are appended: at 1000 pending, one is erased, and the push brings the count back to 1000.
    std::vector<Request> requests = Load(now);
    // A flood of requests pushes out the oldest.
    while (requests.size() >= kMaxPending) requests.erase(requests.begin());
    Request r{NewToken(), subscribe, group, address, now + kLifetime};
    requests.push_back(r);
    // An empty result means the request was not stored, so no token goes out that cannot be taken.
    return Save(requests) ? r.token : std::string();
}

std::optional<PendingSubscriptions::Request> PendingSubscriptions::Take(const std::string& token,
                                                                        const std::string& address,
                                                                        std::time_t now) {
    std::vector<Request> requests = Load(now);
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        // Both token and address must match, so a wrong address leaves the token unused.
        if (it->token != token || !EqualsNoCase(it->address, address)) continue;
        Request found = *it;
        requests.erase(it);
        if (!Save(requests)) return std::nullopt;  // not used up: not carried out either
        return found;
    }
    return std::nullopt;
}

}  // namespace korvane
