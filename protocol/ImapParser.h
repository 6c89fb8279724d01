#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ImapCommand.h"

namespace korvane::imap {

// The bounds that keep one client's commands small; the caller gives the message size limit
// (APPENDLIMIT), the rest have defaults.
struct ImapLimits {
    std::size_t maxLine = 65536;           // one line of a command, without its literals
    std::size_t maxCommand = 1 << 20;      // a whole command, APPEND's message aside
    std::uint64_t maxMessage = 50u << 20;  // APPEND's message
    std::size_t maxDepth = 32;             // nested parentheses
    std::size_t maxItems = 10000;  // keys, fetch items, ranges, flags, literals of one command
};

// What the parser hands out, one at a time.
struct ImapInput {
    enum class Kind {
        kCommand,   // command holds one whole command
        kContinue,  // send "+ " text now: the client waits for it before sending its literal
        kBad,       // answer "tag BAD [code] text" (untagged "* BAD" when tag is empty)
        kNo,        // answer "tag NO [code] text": a well-formed command refused by a limit or a
                    // charset the server does not know
        kBye,       // answer "* BYE text" and end the session: the stream cannot be followed
        kDone,      // the DONE that ends IDLE
        kSaslLine,  // a client line during AUTHENTICATE, in text (without its line end)
    };
    Kind kind = Kind::kCommand;
    std::string tag;
    std::string code;  // a response code without its brackets ("TOOBIG"), or empty
    std::string text;
    ImapCommand command;
};

// The client side of an IMAP session as the server reads it: bytes in (Feed), commands out
// (Next), with no I/O. It frames commands over their literals ({n}, {n+}, ~{n}): a command is
// parsed once it is whole, and a synchronising literal first yields kContinue, since the client
// sends its bytes only after the server's "+". Every bound (ImapLimits) is checked before
// anything is kept, so a hostile stream costs at most a command's worth of memory:
//   - a line longer than maxLine: kBye (no later byte can be trusted to start a command);
//   - a literal past its limit: kNo [TOOBIG] for APPEND's message, kBad [TOOBIG] otherwise; a
//     synchronising one is never asked for, a non-synchronising one and the rest of its
//     command are read and thrown away;
//   - too deep or too many items, bad syntax: kBad for that command; the next one is read.
//
// After IDLE, AUTHENTICATE and STARTTLS the parser holds (hands out nothing) until the server
// says what comes next: ExpectCommands, ExpectDone (IDLE accepted: the next line must be DONE)
// or ExpectSaslLine (an exchange step: the next line is the client's answer); after STARTTLS
// the server calls DiscardBuffered first, so nothing sent before the handshake is obeyed.
class ImapParser {
  public:
    explicit ImapParser(ImapLimits limits = {});

    void Feed(std::string_view bytes);
    std::optional<ImapInput> Next();

    void ExpectCommands();
    void ExpectDone();
    void ExpectSaslLine();
    void DiscardBuffered();

    // IMAP4rev2 (or UTF8=ACCEPT) enabled: mailbox names are UTF-8, not modified UTF-7.
    void SetUtf8Names(bool on) { utf8Names_ = on; }

    bool IsHeld() const { return held_; }
    bool IsClosed() const { return closed_; }
    // Bytes received and not yet handed out, literal data being gathered included.
    std::size_t Buffered() const;

  private:
    enum class Mode { kCommands, kDone, kSasl };
    enum class Stage { kLine, kLiteral, kDiscardLiteral };

    struct Literal {
        std::size_t at = 0;   // where its marker starts in text_
        std::size_t end = 0;  // where its marker ends (the next line's text follows)
        std::string bytes;
        bool binary = false;  // ~{n}
    };

    std::optional<ImapInput> TakeLine(std::string_view line);
    ImapInput Finish();
    ImapInput Reject(ImapInput::Kind kind, std::string code, std::string text);
    void ResetCommand();

    ImapLimits limits_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t searched_ = 0;
    Mode mode_ = Mode::kCommands;
    Stage stage_ = Stage::kLine;
    bool held_ = false;
    bool closed_ = false;
    bool utf8Names_ = false;

    // The command being gathered.
    std::string tag_;
    bool append_ = false;
    bool discarding_ = false;  // the rest of a rejected command is thrown away
    std::string text_;
    std::vector<Literal> literals_;
    std::uint64_t commandBytes_ = 0;
    std::uint64_t literalLeft_ = 0;
};

// The tag of a command line: its first word when it is a valid tag, else empty.
std::string TagOf(std::string_view line);

}  // namespace korvane::imap
