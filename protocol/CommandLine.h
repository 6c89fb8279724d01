#pragma once

#include <string>
#include <string_view>

namespace korvane {

// One received command line as the SMTP and POP3 servers read it: the text is the line cut at
// its first LF and its first CR; the verb is the text's first four characters without trailing
// blanks (so "QUITTING" reads as QUIT); the argument is the text after its first blank, or the
// whole text when it has none (a bare "HELO" is its own argument).
class CommandLine {
  public:
    explicit CommandLine(std::string_view line);

    const std::string& Text() const { return text_; }
    const std::string& Verb() const { return verb_; }
    const std::string& Argument() const { return argument_; }
    bool HasBlank() const { return text_.find(' ') != std::string::npos; }

    // A line whose fourth character is "-" gets no reply and is not written to the transcript.
    bool IsSilent() const { return text_.size() >= 4 && text_[3] == '-'; }
    // Commands are text: a line holding a NUL byte is refused.
    bool HasNul() const { return text_.find('\0') != std::string::npos; }

    bool VerbIs(std::string_view verb) const;
    bool VerbStartsWith(std::string_view prefix) const;

    // The text for the transcript: one line, NUL bytes shown as "?", with CR LF.
    std::string TranscriptText() const;

  private:
    std::string text_;
    std::string verb_;
    std::string argument_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The decimal number at the start of text, as C's atoi reads it (leading blanks, a sign,
// digits; none gives 0), held within the range of an int.
int ReadNumber(std::string_view text);

}  // namespace korvane
