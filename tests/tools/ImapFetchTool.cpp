// What the server's FETCH would say about a message file, for the cross-check with Dovecot
// (tests/e2e/test_imap_structure.py):
//   imap_fetch_tool FILE ITEM...
// prints, for each FETCH item (ENVELOPE, BODY, BODYSTRUCTURE, RFC822.SIZE, BODY[...]<...>,
// BINARY[...], BINARY.SIZE[...]), its value in IMAP syntax followed by CR LF; an item the
// server would refuse prints "NO" and the response code.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "message/MimeMessage.h"
#include "protocol/ImapFetch.h"
#include "protocol/ImapParser.h"
#include "protocol/ImapResponse.h"

using namespace korvane;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: imap_fetch_tool FILE ITEM...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    // The whole file is read as bytes; binary mode keeps CR LF pairs as they are on every
    // platform.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mime::MimeMessage message(std::move(bytes));
    std::string out;
    for (int i = 2; i < argc; ++i) {
        // A new parser for each argument; wrapping the item in a tagged FETCH command lets the
        // server's own parser decide what it is.
        imap::ImapParser parser;
        parser.Feed(std::string("t FETCH 1 (") + argv[i] + ")\r\n");
        std::optional<imap::ImapInput> input = parser.Next();
        // Anything that is not exactly one FETCH item stops with status 2, and since output is
        // gathered in out, nothing reaches stdout.
        if (!input || input->kind != imap::ImapInput::Kind::kCommand ||
            input->command.fetch.items.size() != 1) {
            std::cerr << "not a FETCH item: " << argv[i] << "\n";
            return 2;
        }
        const imap::FetchItem& item = input->command.fetch.items[0];
        using K = imap::FetchItem::Kind;
        switch (item.kind) {
            case K::kEnvelope:
                out += imap::Envelope(message, message.Root(), false);
                break;
            case K::kBody:
            case K::kBodyStructure:
                // BODY and BODYSTRUCTURE share one builder, with the flag true only for
                // BODYSTRUCTURE, IMAP's extended form.
                out += imap::BodyStructure(message, message.Root(), item.kind == K::kBodyStructure,
                                           false);
                break;
            case K::kRfc822Size:
                out += std::to_string(message.Size());
                break;
            case K::kBodySection: {
                // The full section is taken first and any <start.length> partial is cut from it.
                std::string whole = imap::SectionBytes(message, item.section);
                imap::AppendTextLiteral(out, imap::ApplyPartial(whole, item.partial));
                break;
            }
            case K::kBinary:
            case K::kBinarySize: {
                imap::BinaryResult r = imap::BinarySection(message, item.section.part);
                // A part whose transfer encoding cannot be decoded answers NO for BINARY and
                // BINARY.SIZE alike.
                if (r.status == imap::BinaryResult::Status::kUnknownEncoding) {
                    out += "NO";  // UNKNOWN-CTE
                } else if (item.kind == K::kBinarySize) {
                    // The size of the decoded bytes, not of the encoded part.
                    out += std::to_string(r.bytes.size());
                } else {
                    imap::AppendLiteral(out, imap::ApplyPartial(r.bytes, item.partial));
                }
                break;
            }
            default:
                std::cerr << "item not shown by this tool: " << argv[i] << "\n";
                return 2;
        }
        // One CR LF-terminated answer per argument, in argument order.
        out += "\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
