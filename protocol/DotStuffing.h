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
// A bare CR or a bare LF (one not part of CR LF) is where SMTP receivers disagree: one takes it
// for a line end, another for a byte of the line. A message that holds them can end early at a
// lenient next hop and carry a second, forged transaction behind it (SMTP smuggling). Each class
// therefore has two rules for them:
//   kKeep       bytes stay as they are; a line begins after any LF, so a stored line is stuffed
//               (and unstuffed) alike for strict and lenient readers. POP3 uses it: a mailbox
//               is sent as stored, and collected mail is stored as sent.
//   kNormalize  every bare CR and every bare LF becomes CR LF, so only CR LF ever separates
//               lines. SMTP uses it both ways: what is received is stored so, and what is sent
//               leaves so, whatever a spool file holds.
enum class LineEnds { kKeep, kNormalize };

// Sender side. Usage for a file transfer:
//     DotStuffer stuffer;
//     for each chunk read from the file: stuffer.Encode(chunk, out); send out
//     stuffer.Finish(out); send out
class DotStuffer {
  public:
    explicit DotStuffer(LineEnds lineEnds = LineEnds::kKeep) : lineEnds_(lineEnds) {}

    // Appends chunk to out, doubling the period that begins a line (lone dots included).
    void Encode(std::string_view chunk, std::string& out);

    // Appends the end of the data: ".\r\n" when the data ended with CR LF (or was empty),
    // otherwise "\r\n.\r\n", so the terminating line always stands on a line of its own.
    void Finish(std::string& out);

  private:
    void EncodeNormalized(std::string_view chunk, std::string& out);

    LineEnds lineEnds_;
    bool lineStart_ = true;
    bool endsWithCrLf_ = true;
    bool lastWasCr_ = false;
    bool heldCr_ = false;  // kNormalize: a CR held until the next byte says whether LF follows
};

// Receiver side: reads message data up to the end-of-data line "." CR LF, which counts only
// at the start of the data or after CR LF. The CR LF before it belongs to the message (the
// end of its last line); the end-of-data line does not. NULs are kept.
//
// kKeep: the period that begins a line (after CR LF, or after a bare LF as a lenient sender
// stuffs it) is removed; every other byte is kept exactly.
// kNormalize: a line begins only after CR LF (or at the start), so only there is a period
// removed; each bare CR and bare LF is stored as CR LF.
// Either way SawBareLineEnd tells whether the data held a bare CR or LF.
class DotRemover {
  public:
    explicit DotRemover(LineEnds lineEnds = LineEnds::kKeep) : lineEnds_(lineEnds) {}

    struct Result {
        std::size_t consumed;  // bytes of the input read (through the end-of-data line, if seen)
        bool ended;            // the end-of-data line was seen
    };

    // Appends the message bytes found in input to out. A "." or "." CR at the end of the input
    // that may still be the end of the data is held back until the next call decides.
    Result Feed(std::string_view input, std::string& out);

    // A bare CR or bare LF was in the data since the last Reset.
    bool SawBareLineEnd() const { return sawBare_; }

    // Ready for the next message (under the given rule).
    void Reset(LineEnds lineEnds) {
        lineEnds_ = lineEnds;
        Reset();
    }
    void Reset() {
        state_ = State::kCrLfLineStart;
        sawBare_ = false;
    }

  private:
    enum class State {
        kCrLfLineStart,  // at the start of the data or after CR LF: the end may follow
        kLfLineStart,    // kKeep, after a bare LF: a leading period is removed, nothing ends
        kInLine,
        kAfterCr,  // inside a line, just after a CR (already written)
        kDot,      // "." held back at a CR LF line start
        kDotCr,    // "." CR held back at a CR LF line start
    };
    // Writes c, a byte of a line whose start has been dealt with, and moves on.
    void Byte(char c, std::string& out);

    LineEnds lineEnds_;
    State state_ = State::kCrLfLineStart;
    bool sawBare_ = false;
};

}  // namespace korvane
