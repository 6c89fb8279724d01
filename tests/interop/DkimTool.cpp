// A command-line face of the DKIM code for the interoperability tests (test_dkim_interop.py):
//   dkim_tool keygen rsa BITS|ed25519 PEMFILE     writes the key, prints the key record
//   dkim_tool sign PEMFILE DOMAIN SELECTOR TIME   message on stdin, signed message on stdout
//   dkim_tool verify ZONEFILE NOW                 message on stdin, one line per result
// A zone file holds "name<TAB>record text" lines; other names do not exist.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimKey.h"
#include "mailauth/DkimSigner.h"
#include "mailauth/DkimVerifier.h"

using namespace korvane::mailauth;

namespace {

// Reads the stream to its end byte for byte, so binary keys and messages with CR LF line ends pass
// through unchanged.
std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit status 2 marks a wrong command line, apart from 1, which the key and signing steps return
// when they fail.
int Usage() {
    std::cerr << "usage: dkim_tool keygen rsa BITS|ed25519 PEMFILE | sign PEMFILE DOMAIN "
                 "SELECTOR TIME | verify ZONEFILE NOW\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // With five arguments, any algorithm word other than "ed25519" selects RSA, and argv[3] is
    // passed as the bit count either way; atoi turns a non-number into 0.
    if (command == "keygen" && argc == 5) {
        const bool ed = std::string(argv[2]) == "ed25519";
        GeneratedDkimKey key = GenerateDkimKey(
            ed ? DkimAlgorithm::kEd25519Sha256 : DkimAlgorithm::kRsaSha256, std::atoi(argv[3]));
        if (!key.ok) {
            std::cerr << key.error << "\n";
            return 1;
        }
        // The key file is written before the record is printed; the stream is a temporary, so it
        // is closed at the end of this statement.
        std::ofstream(argv[4], std::ios::binary) << key.pem;
        std::cout << key.record << "\n";
        return 0;
    }
    // The four-argument form has no bit count and makes an Ed25519 key.
    if (command == "keygen" && argc == 4) {
        GeneratedDkimKey key = GenerateDkimKey(DkimAlgorithm::kEd25519Sha256, 0);
        std::ofstream(argv[3], std::ios::binary) << key.pem;
        std::cout << key.record << "\n";
        return key.ok ? 0 : 1;
    }
    if (command == "sign" && argc == 6) {
        std::ifstream pemFile(argv[2], std::ios::binary);
        std::string error;
        auto key = DkimPrivateKey::Load(ReadAll(pemFile), &error);
        if (!key) {
            std::cerr << error << "\n";
            return 1;
        }
        const std::string message = ReadAll(std::cin);
        // The signer sees only the header and body parts, while stdout gets the whole original
        // message.
        MessageParts parts = SplitMessage(message);
        DkimSigner signer(key, argv[3], argv[4]);
        // argv[5] is the signing time in seconds; an empty field means signing failed.
        std::string field = signer.SignMessage(parts.header, parts.body, std::atoll(argv[5]));
        if (field.empty()) return 1;
        // The new signature field goes in front of the unchanged message.
        std::cout << field << message;
        return 0;
    }
    if (command == "verify" && argc == 4) {
        // Several lines with the same name collect as several records for that name; lines without
        // a tab are skipped, and names match exactly, with case.
        std::map<std::string, std::vector<std::string>> zone;
        std::ifstream zoneFile(argv[2], std::ios::binary);
        std::string line;
        while (std::getline(zoneFile, line)) {
            std::size_t tab = line.find('\t');
            if (tab != std::string::npos) zone[line.substr(0, tab)].push_back(line.substr(tab + 1));
        }
        const std::string message = ReadAll(std::cin);
        MessageParts parts = SplitMessage(message);
        DkimVerifier verifier(parts.header, {std::atoll(argv[3]), 5});
        verifier.Body(parts.body);
        verifier.EndOfBody();
        // Each question the verifier asks is answered once from the zone; a name not in it gets a
        // no-such-domain reply.
        for (const DnsQuestion& q : verifier.Questions()) {
            auto it = zone.find(q.name);
            verifier.Answer(q, it == zone.end() ? DnsReply{DnsOutcome::kNoDomain, {}}
                                                : DnsReply::Records(it->second));
        }
        // One line per result: status, d=, s=, a= and then the reason text.
        for (const DkimResult& r : verifier.Results()) {
            std::cout << DkimStatusName(r.status) << " d=" << r.domain << " s=" << r.selector
                      << " a=" << r.algorithm << " " << r.reason << "\n";
        }
        return 0;
    }
    return Usage();
}
