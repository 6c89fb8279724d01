#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Dot transparency of SMTP DATA (RFC 5321 4.5.2) and POP3 multi-line replies (RFC 1939):
// on the wire a line that begins with "." gets a second one, and the line "." alone ends the
// data. Messages are stored as their author wrote them; these two classes convert on the way
// out and on the way in. Both work chunk by chunk, so a line may straddle any number of chunk
// borders.
//
// A line begins at the start of the data and after every LF (CR LF or a bare LF): a line
// that follows a bare LF is stuffed too, so no receiver, strict or lenient about line ends,
// can take a stored line for the end of the data.

// Sender side. Usage for a file transfer:
//     DotStuffer stuffer;
//     for each chunk read from the file: stuffer.Encode(chunk, out); send out
//     stuffer.Finish(out); send out
class DotStuffer {
  public:
    // Appends chunk to out, doubling the period that begins a line (lone dots included).
    void Encode(std::string_view chunk, std::string& out);

    // Appends the end of the data: ".\r\n" when the data ended with CR LF (or was empty),
    // otherwise "\r\n.\r\n", so the terminating line always stands on a line of its own.
    void Finish(std::string& out);

  private:
    bool lineStart_ = true;
    bool endsWithCrLf_ = true;
    bool lastWasCr_ = false;
};

// Receiver side: reads message data up to the end-of-data line "." CR LF, which counts only
// at the start of the data or after CR LF. The CR LF before it belongs to the message (the
// end of its last line); the end-of-data line does not. The period that begins any other line
// is removed. Bytes are otherwise kept exactly, NULs and bare CRs or LFs included.
class DotRemover {
  public:
    struct Result {
        std::size_t consumed;  // bytes of the input read (through the end-of-data line, if seen)
        bool ended;            // the end-of-data line was seen
    };

    // Appends the message bytes found in input to out. A "." or "." CR at the end of the input
    // that may still be the end of the data is held back until the next call decides.
    Result Feed(std::string_view input, std::string& out);

    // Ready for the next message.
    void Reset() { state_ = State::kCrLfLineStart; }

  private:
    enum class State {
        kCrLfLineStart,  // at the start of the data or after CR LF: the end may follow
        kLfLineStart,    // after a bare LF: a leading period is removed, but nothing ends here
        kInLine,
        kAfterCr,  // inside a line, just after a CR
        kDot,      // "." held back at a CR LF line start
        kDotCr,    // "." CR held back at a CR LF line start
    };
    State state_ = State::kCrLfLineStart;
};

}  // namespace korvane
