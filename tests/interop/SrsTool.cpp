// SRS from the command line, for test_srs_interop.py:
//   srs_tool forward SECRET DOMAIN SENDER NOW    prints the address a forwarded copy leaves with
//   srs_tool reverse SECRET DOMAIN ADDRESS NOW   prints "ok ADDRESS" or "refused REASON"
#include <cstdlib>
#include <iostream>
#include <string>

#include "mailauth/Srs.h"

using korvane::mailauth::Srs;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: srs_tool forward|reverse SECRET DOMAIN ADDRESS NOW\n";
        return 2;
    }
    const std::string command = argv[1];
    Srs srs(argv[2], argv[3]);
    const std::int64_t now = std::atoll(argv[5]);
    if (command == "forward") {
        std::cout << srs.Forward(argv[4], now) << "\n";
        return 0;
    }
    if (command == "reverse") {
        Srs::Reversed r = srs.Reverse(argv[4], now);
        if (r.status == Srs::Status::kOk) {
            std::cout << "ok " << r.address << "\n";
        } else {
            std::cout << "refused " << r.reason << "\n";
        }
        return 0;
    }
    return 2;
}
