// libFuzzer target: header look-up over any bytes taken as a message: the header block, its
// fields by name, the address lists and the fields routing reads (Rfc822).
//
// What must hold: a message file and the same bytes in memory give the same lines and the
// same header block; unfolded lines stay within their width and count; a value found is not
// empty and has no blanks around it; addresses kept hold an "@", come once and are bounded
// in number.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "message/AddressList.h"
#include "message/HeaderEntry.h"
#include "message/MessageLines.h"
#include "message/Rfc822.h"
#include "platform/TextCase.h"

using korvane::HeaderBlock;
using korvane::fuzz::Check;

namespace {

constexpr std::string_view kNames[] = {
    "From: ",     "To: ",   "X-From ",    "X-To ", "Subject: ",     "Content-Type: ",
    "Reply-To: ", "Date: ", "Received: ", "Cc: ",  "X-Actual-To: ", "Message-ID: "};

void SameLines(korvane::MessageLines& a, korvane::MessageLines& b, std::size_t max) {
    a.Rewind();
    b.Rewind();
    std::string ta, tb;
    std::size_t ba = 0, bb = 0;
    for (;;) {
        bool ma = a.ReadLine(ta, ba, max), mb = b.ReadLine(tb, bb, max);
        Check(ma == mb, "file and memory disagree on the number of lines");
        if (!ma) return;
        Check(ta == tb && ba == bb, "file and memory disagree on a line");
        Check(ta.size() <= max && ta.find('\0') == std::string::npos, "line beyond its cap");
        Check(ta.size() <= ba, "line text longer than its bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = korvane::fuzz::AsText(data, size);
    const std::string path = korvane::fuzz::FuzzHome::Get().Write("message.MSG", input);

    korvane::FileLines file(path);
    korvane::MemoryLines memory(input);
    SameLines(file, memory, HeaderBlock::kLineLength);
    SameLines(file, memory, 3);

    HeaderBlock fromFile(file);
    HeaderBlock block(memory);
    Check(fromFile.Lines() == block.Lines(), "file and memory give different header blocks");
    Check(block.Lines().size() <= HeaderBlock::kMaxLines, "header block beyond its line count");
    for (const std::string& line : block.Lines()) {
        Check(line.size() <= HeaderBlock::kLineLength, "unfolded line beyond its width");
    }

    std::string value;
    for (std::string_view name : kNames) {
        bool found = block.Find(name, value);
        Check(found == !value.empty(), "found and value disagree");
        if (found) {
            Check(value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                      value.back() != '\t',
                  "value with blanks around it");
        }
        std::string again;
        Check(korvane::GetHeaderEntry(memory, name, again) == found && again == value,
              "GetHeaderEntry and HeaderBlock::Find disagree");
        std::string bare = korvane::AddressWithoutComments(value);
        Check(bare.size() <= value.size(), "removing comments made a value longer");
    }

    std::vector<std::string> addresses = korvane::HeaderAddresses(memory, {"To", "Cc", "Bcc"}, 7);
    Check(addresses.size() <= 7, "more addresses than asked for");
    std::set<std::string> seen;
    for (const std::string& a : addresses) {
        Check(a.find('@') != std::string::npos, "address without @ kept");
        Check(seen.insert(korvane::ToLowerAscii(a)).second, "address kept twice");
    }
    for (const std::string& a : korvane::SplitAddressList(input.substr(0, 4096))) {
        Check(a.find('@') != std::string::npos, "list entry without @");
        for (char c : a) {
            Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f,
                  "blank or control in an entry");
        }
    }

    korvane::Rfc822 message(path);
    bool parsed = message.ParseMessage();
    korvane::Rfc822 inMemory(path);
    Check(inMemory.ParseHeader(block) == parsed, "file and memory parse differently");
    if (parsed) {
        Check(!message.GetSender().empty() && !message.GetRecipient().empty(),
              "parsed without a sender or recipient");
        Check(message.GetSender() == inMemory.GetSender() &&
                  message.GetRecipient() == inMemory.GetRecipient() &&
                  message.GetSubject() == inMemory.GetSubject(),
              "file and memory parse to different fields");
        Check(message.GetSender().size() <= korvane::Rfc822::kFieldLength,
              "sender beyond its field length");
        (void)message.GetRemoteHost();
        (void)message.GetRecipientMailbox();
        (void)message.GetHeader("Date: ");
    }
    return 0;
}
