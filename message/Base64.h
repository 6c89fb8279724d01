#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "message/LineSource.h"

namespace korvane {

// Base64 as attached files travel in MIME parts: the RFC 1521 alphabet with "=" padding,
// encoded text in lines of 60 characters ending in CR LF. Both directions stream: one byte or
// one line at a time, with a small bit accumulator, so a file of any size costs no memory.

// The decoding value of a character: 0 to 63 for the alphabet, -2 for "=", -1 for anything
// else. A negative value is not data.
int Convert(char c);

// Encodes files for the RAW converter. Each EncodeFile call keeps its state in itself;
// EncoderReset clears the accumulator between files and does not change the output.
class Base64Encoder {
  public:
    void EncoderReset();

    // Writes the encoding of the file's bytes to the sink as encoded text (every line,
    // including the last, shorter one, ends in CR LF). A file that cannot be opened produces
    // no text and false; false too when the sink refuses bytes or the file cannot be read.
    bool EncodeFile(const std::string& path, ByteSink& out);

    // The same for bytes in memory.
    void EncodeBytes(std::string_view bytes, ByteSink& out);

  private:
    void Put(unsigned char byte);
    void Finish();

    ByteSink* out_ = nullptr;
    bool ok_ = true;
    std::uint32_t bits_ = 0;
    int pending_ = 0;
    std::string line_;
};

// Decodes one line of encoded text, appending the bytes to out. Characters are taken in order
// until the first one that is not data ("=", a space, CR, anything else): there the line ends
// and the bits of an unfinished group are dropped. Lines of any length are decoded whole.
class Base64LineDecoder {
  public:
    // Feeds a piece of a line; a long line may come in several pieces. EndLine starts the
    // next line.
    void Feed(std::string_view piece, std::string& out);
    void EndLine();

  private:
    std::uint32_t bits_ = 0;
    int pending_ = 0;
    bool stopped_ = false;
};

struct DecodeResult {
    bool boundaryFound = false;  // false: the text ended first
    bool written = false;        // the output file was created and every byte reached it
    std::uint64_t bytes = 0;     // decoded bytes
};

// Reads encoded lines from the source's current position and writes the decoded bytes to a new
// file at path (created or emptied), stopping after the line that begins with the boundary
// (compared over the boundary's length, ignoring case) or at the end of the text. The boundary
// line is consumed. When the file cannot be created or written the lines are still read up to
// the boundary, so the caller's reading stays in step; the result then says written = false.
DecodeResult DecodeFile(LineSource& in, const std::string& path, std::string_view boundary);

// The content-type line (without its line end) for a file attached by the RAW converter: the
// type is looked up by the text after the first "." of the file's name in section "MimeTypes"
// of the MIME type table at mimeTablePath ("application/octet-stream" when absent); a name
// without "." is text/plain. The name shown is the path after its last "/".
std::string GenContentType(const std::string& path, const std::string& mimeTablePath);

}  // namespace korvane
