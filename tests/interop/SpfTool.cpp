// Runs SPF checks against a zone given as data, for the RFC 7208 test suite (test_spf_suite.py).
// Standard input, one command per line, fields separated by blanks, texts in hex:
//   Z NAME TYPE OUTCOME [RECORD...]   an answer: TYPE txt|a|aaaa|mx|ptr, OUTCOME R|NX|ND|TF
//   P PREFIX OUTCOME                  names beginning so that are not in the zone answer this
//   C ID IP SENDER HELO               a check; prints "ID RESULT EXPLANATION-HEX"
//   Q                                 empties the zone
// Names not in the zone do not exist. PTR answers are given under the reverse name.
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailauth/IpAddress.h"
#include "mailauth/SpfEvaluator.h"

using namespace korvane::mailauth;

namespace {

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string Hex(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string Reverse(const std::string& address) {
    auto ip = IpAddress::Parse(address);
    if (!ip) return address;
    std::string dotted = ip->Dotted();
    std::vector<std::string> parts;
    std::stringstream in(dotted);
    std::string part;
    while (std::getline(in, part, '.')) parts.insert(parts.begin(), part);
    std::string out;
    for (const std::string& p : parts) out += p + ".";
    return out + (ip->IsV6() ? "ip6.arpa" : "in-addr.arpa");
}

const char* TypeName(DnsQuery t) {
    switch (t) {
        case DnsQuery::kTxt:
            return "txt";
        case DnsQuery::kA:
            return "a";
        case DnsQuery::kAaaa:
            return "aaaa";
        case DnsQuery::kMx:
            return "mx";
        case DnsQuery::kPtr:
            return "ptr";
    }
    return "?";
}

DnsOutcome OutcomeOf(const std::string& code) {
    if (code == "R") return DnsOutcome::kRecords;
    if (code == "NX") return DnsOutcome::kNoDomain;
    if (code == "ND") return DnsOutcome::kNoData;
    return DnsOutcome::kTempFail;
}

}  // namespace

int main() {
    std::map<std::string, DnsReply> zone;  // "type name"
    std::vector<std::pair<std::string, DnsOutcome>> prefixes;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::stringstream in(line);
        std::string command;
        in >> command;
        if (command == "Q") {
            zone.clear();
            prefixes.clear();
        } else if (command == "Z") {
            std::string name, type, outcome, record;
            in >> name >> type >> outcome;
            DnsReply reply{OutcomeOf(outcome), {}};
            while (in >> record) reply.records.push_back(record == "-" ? "" : Unhex(record));
            zone[type + " " + Lower(Unhex(name))] = reply;
        } else if (command == "P") {
            std::string prefix, outcome;
            in >> prefix >> outcome;
            prefixes.emplace_back(Lower(Unhex(prefix)), OutcomeOf(outcome));
        } else if (command == "C") {
            std::string id, ip, sender, helo;
            in >> id >> ip >> sender >> helo;
            SpfRequest request;
            request.ip = ip;
            request.sender = sender == "-" ? "" : Unhex(sender);
            request.helo = helo == "-" ? "" : Unhex(helo);
            request.now = 1400000000;
            SpfEvaluator spf(request, "DEFAULT");
            for (int round = 0; round < 100 && !spf.Done(); ++round) {
                for (const DnsQuestion& q : spf.Questions()) {
                    std::string name = q.type == DnsQuery::kPtr ? Reverse(q.name) : q.name;
                    auto it = zone.find(std::string(TypeName(q.type)) + " " + Lower(name));
                    DnsReply reply{DnsOutcome::kNoDomain, {}};
                    if (it != zone.end()) {
                        reply = it->second;
                    } else {
                        for (const auto& [prefix, outcome] : prefixes) {
                            if (Lower(name).rfind(prefix, 0) == 0) reply.outcome = outcome;
                        }
                    }
                    spf.Answer(q, reply);
                }
            }
            const SpfOutcome& o = spf.Outcome();
            std::cout << id << " " << (spf.Done() ? SpfResultName(o.result) : "unfinished") << " "
                      << Hex(o.explanation) << " " << Hex(o.reason) << std::endl;
        }
    }
    return 0;
}
