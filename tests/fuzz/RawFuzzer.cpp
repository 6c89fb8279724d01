// libFuzzer target: a RAW file dropped into the RAW directory, parsed and converted into
// messages in the mail spool (staged in a batch that is never committed).
//
// What must hold: a parsed file has a sender and a recipient; nothing taken from the file
// into a header line (sender, recipients, subject, flags) can break that line; a conversion
// that stages nothing leaves nothing behind in the spool.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "base/FileHelpers.h"
#include "queue/DeliveryBatch.h"
#include "services/RawWnd.h"

using korvane::RawWnd;
using korvane::fuzz::Check;

namespace {

bool BreaksLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void Prepare(korvane::fuzz::FuzzServer& server) {
    // Attachments a RAW file may name (relative paths: the home is the current directory).
    server.Home().Write("files/report.txt", "quarterly figures\n");
    server.Home().Write("files/logo.gif", std::string("GIF89a\0\1\2\3", 10));
    server.Home().Write("listwarn.dat", "# notice\r\nPosted to %s by %s\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get(Prepare);
    home.Reset();
    const korvane::ServerContext server = home.Server();
    const std::string path =
        home.Home().Write("rawfiles/KV0001.RAW", korvane::fuzz::AsText(data, size));

    RawWnd parser(server, nullptr, nullptr, path);
    parser.SetupWindow(1700000000, 1);
    if (parser.ParseRawFile() == RawWnd::ParseResult::kParsed) {
        Check(!parser.GetSender().empty() && !parser.GetRecipients().empty(),
              "parsed without a sender or recipient");
        for (const std::string& r : parser.GetRecipients()) {
            Check(!r.empty(), "empty recipient");
        }
    }
    for (const std::string* value : {&parser.GetSender(), &parser.GetDeliveredSender(),
                                     &parser.GetReplyTo(), &parser.GetSubject()}) {
        Check(!BreaksLine(*value), "header value breaks its line");
    }
    for (const std::string& r : parser.GetRecipients()) {
        Check(!BreaksLine(r), "recipient breaks its line");
    }
    for (const std::string& f : parser.GetFlags()) Check(!BreaksLine(f), "flag breaks its line");

    {
        korvane::DeliveryBatch batch;
        RawWnd converter(server, nullptr, nullptr, path);
        converter.SetupWindow(1700000000, 2);
        RawWnd::Outcome outcome = converter.ConvertMessage(batch);
        if (outcome != RawWnd::Outcome::kStaged) {
            Check(batch.Empty(), "a conversion that staged nothing left entries");
        }
    }
    Check(korvane::ListFiles(home.Config().GetMailSpoolPath(), "*").empty(),
          "files left in the spool by an uncommitted batch");
    return 0;
}
