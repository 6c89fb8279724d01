// libFuzzer target: Base64 both ways and the attachment decoder. Input: a boundary, encoded
// text and a MIME type table, as three parts (FuzzSupport.h).
//
// What must hold: any bytes encode into lines of at most 60 characters of the alphabet and
// decode back to themselves; a line decodes to the same bytes whether it comes whole or in
// pieces; DecodeFile writes exactly the decoding of the lines before the boundary line, counts
// what it wrote and says whether the boundary came; a content type stays one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "SessionFuzz.h"
#include "message/Base64.h"
#include "message/LineSource.h"
#include "platform/TextCase.h"

using korvane::fuzz::Check;

namespace {

// The lines of text, each with its "\n" when it has one.
std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = korvane::fuzz::AsText(data, size);
    std::vector<std::string_view> parts = korvane::fuzz::SplitInput(input, 3);
    const std::string_view boundary = parts[0].substr(0, 80);
    const std::string_view text = parts[1];
    korvane::fuzz::FuzzHome& home = korvane::fuzz::FuzzHome::Get();

    // Encoding: every byte string survives the way out and back.
    korvane::StringSink encoded;
    korvane::Base64Encoder encoder;
    encoder.EncodeBytes(input, encoded);
    std::string decoded;
    for (std::string_view line : LinesOf(encoded.text)) {
        Check(line.size() <= 62 && line.ends_with("\r\n"), "encoded line too long or unended");
        for (char c : line.substr(0, line.size() - 2)) {
            Check(korvane::Convert(c) != -1, "character outside the alphabet");
        }
        korvane::Base64LineDecoder decoder;
        decoder.Feed(line, decoded);
    }
    Check(decoded == input, "encoding does not decode back");

    // Decoding: whole lines and pieces agree; the reference stops at the boundary line.
    std::string whole, pieces, reference;
    bool boundarySeen = false;
    korvane::fuzz::Lcg rng(static_cast<std::uint32_t>(size));
    for (std::string_view line : LinesOf(text)) {
        korvane::Base64LineDecoder one, many;
        one.Feed(line, whole);
        for (std::size_t at = 0; at < line.size();) {
            std::size_t n = 1 + rng.Below(9);
            many.Feed(line.substr(at, n), pieces);
            at += n;
        }
        if (!boundarySeen && !boundary.empty() && korvane::StartsWithNoCase(line, boundary)) {
            boundarySeen = true;
        }
        if (!boundarySeen) {
            korvane::Base64LineDecoder fresh;
            fresh.Feed(line, reference);
        }
    }
    Check(whole == pieces, "a line decodes differently in pieces");

    for (std::size_t pieceSize : {std::size_t{256}, std::size_t{8192}}) {
        korvane::StringLineSource source{std::string(text), pieceSize};
        const std::string out = home.At("decoded.bin");
        korvane::DecodeResult result = korvane::DecodeFile(source, out, boundary);
        Check(result.written, "decoded file not written");
        Check(result.boundaryFound == boundarySeen, "boundary found where it is not, or missed");
        std::string file = home.Read("decoded.bin");
        Check(file == reference, "decoded file differs from the lines' decoding");
        Check(result.bytes == file.size(), "decoded byte count differs from the file");
        std::string rest;
        source.ReadLine(rest);
        (void)rest;
    }

    // A content type from a hand-edited MIME table.
    home.Write("mime.tbl", parts[2]);
    std::string name(parts[0].substr(0, 40));
    for (char& c : name) {
        if (c == '/' || c == '\0' || c == '\r' || c == '\n') c = '_';
    }
    std::string type = korvane::GenContentType(home.At("x" + name), home.At("mime.tbl"));
    Check(type.starts_with("Content-Type: "), "content type without its name");
    Check(type.find_first_of("\r\n") == std::string::npos, "content type of more than a line");
    return 0;
}
