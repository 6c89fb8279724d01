/*
 * Streams Base64 in both directions. The encoder keeps leftover bits in bits_ and pending_ and
 * builds the current output line in line_. It writes that line to the sink each time it reaches 60
 * characters, and Finish pads the last group and flushes the final short line. The decoder turns
 * each line into bytes up to its first non-data character. DecodeFile drives the decoder over a
 * part's lines and stops at the boundary line. GenContentType builds the header line for an
 * attached file from a type table.
 */
#include "message/Base64.h"

#include "base/File.h"
#include "platform/ProfileFile.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 60;

}  // namespace

int Convert(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -2;
    return -1;
}

void Base64Encoder::EncoderReset() {
    bits_ = 0;
    pending_ = 0;
    line_.clear();
}

void Base64Encoder::Put(unsigned char byte) {
    // At most 4 bits remain after each call, and the mask below keeps only those, so the
    // accumulator never holds more than 12 bits.
    bits_ = (bits_ << 8) | byte;
    pending_ += 8;
    while (pending_ >= 6) {
        pending_ -= 6;
        line_ += kAlphabet[(bits_ >> pending_) & 0x3F];
        if (line_.size() == kLineLength) {
            line_ += "\r\n";
            // After a failed write ok_ stays false; later lines are still encoded but no longer
            // written.
            if (ok_) ok_ = out_->Write(line_);
            line_.clear();
        }
    }
    bits_ &= (1u << pending_) - 1;
}

void Base64Encoder::Finish() {
    auto emit = [this](char c) {
        line_ += c;
        if (line_.size() == kLineLength) {
            line_ += "\r\n";
            if (ok_) ok_ = out_->Write(line_);
            line_.clear();
        }
    };
    // Two bits left mean the input ended one byte into a group, four bits two bytes. "M" (0x4D)
    // gives "T" from its first six bits, then its last two bits shifted up by four give "Q", and
    // "==" completes "TQ==". Empty input leaves no bits and writes nothing.
    if (pending_ == 2) {
        emit(kAlphabet[(bits_ << 4) & 0x3F]);
        emit('=');
        emit('=');
    } else if (pending_ == 4) {
        emit(kAlphabet[(bits_ << 2) & 0x3F]);
        emit('=');
    }
    if (!line_.empty()) {
        line_ += "\r\n";
        if (ok_) ok_ = out_->Write(line_);
    }
    EncoderReset();
}

void Base64Encoder::EncodeBytes(std::string_view bytes, ByteSink& out) {
    EncoderReset();
    out_ = &out;
    ok_ = true;
    for (char c : bytes) Put(static_cast<unsigned char>(c));
    Finish();
    out_ = nullptr;
}

bool Base64Encoder::EncodeFile(const std::string& path, ByteSink& out) {
    EncoderReset();
    File in = File::Open(path, "rb");
    // An unopened file returns before the sink is set or touched.
    if (!in) return false;
    out_ = &out;
    ok_ = true;
    char buffer[16384];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        for (std::size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(buffer[i]));
    }
    // A read error still lets Finish close the encoding, so the sink holds the encoding of
    // whatever was read.
    bool readOk = std::ferror(in.get()) == 0;
    Finish();
    out_ = nullptr;
    return ok_ && readOk;
}

void Base64LineDecoder::Feed(std::string_view piece, std::string& out) {
    for (char c : piece) {
        if (stopped_) return;
        int v = Convert(c);
        if (v < 0) {
            // The line ends at its first character that is not data; an unfinished group goes.
            stopped_ = true;
            bits_ = 0;
            pending_ = 0;
            return;
        }
        // Each character adds 6 bits and every full 8 give a byte: for "TQ==", 19 and 16 make 12
        // bits, giving 0x4D with 4 bits left, which the "=" then drops.
        bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
        pending_ += 6;
        if (pending_ >= 8) {
            pending_ -= 8;
            out += static_cast<char>((bits_ >> pending_) & 0xFF);
            bits_ &= (1u << pending_) - 1;
        }
    }
}

void Base64LineDecoder::EndLine() {
    bits_ = 0;
    pending_ = 0;
    stopped_ = false;
}

DecodeResult DecodeFile(LineSource& in, const std::string& path, std::string_view boundary) {
    DecodeResult result;
    File out = File::Open(path, "wb");
    bool ok = static_cast<bool>(out);
    Base64LineDecoder decoder;
    std::string piece;
    std::string bytes;
    bool lineStart = true;
    while (in.ReadLine(piece)) {
        // The boundary is checked only at the start of a line: ReadLine may deliver a long line in
        // pieces, and lineStart is true only after a piece ending in "\n".
        if (lineStart && !boundary.empty() && StartsWithNoCase(piece, boundary)) {
            // The boundary line is consumed whole, however long it is.
            bool ended = !piece.empty() && piece.back() == '\n';
            while (!ended && in.ReadLine(piece)) ended = piece.back() == '\n';
            result.boundaryFound = true;
            break;
        }
        bytes.clear();
        decoder.Feed(piece, bytes);
        if (!bytes.empty()) {
            result.bytes += bytes.size();
            // A failed write stops writing but not reading, so the source still ends up past the
            // boundary.
            if (ok) ok = out.Write(bytes);
        }
        // The CR and LF at a line's end stop the decoder; EndLine clears that state before the
        // next line.
        lineStart = !piece.empty() && piece.back() == '\n';
        if (lineStart) decoder.EndLine();
    }
    if (out && !out.Close()) ok = false;
    result.written = ok;
    return result;
}

std::string GenContentType(const std::string& path, const std::string& mimeTablePath) {
    std::string name = path;
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    // The extension is taken from the file's own name: a "." in a directory name says nothing
    // about the file's type.
    auto dot = name.find('.');
    if (dot == std::string::npos) {
        return "Content-Type: text/plain; charset=us-ascii; name=\"" + name + "\"";
    }
    // The extension starts at the first ".": "docs/report.tar.gz" gives the name "report.tar.gz"
    // and the lookup key "TAR.GZ".
    std::string key = name.substr(dot + 1);
    for (char& c : key) c = UpperAscii(c);
    platform::ProfileFile table(mimeTablePath);
    std::string type = table.GetString("MimeTypes", key, "application/octet-stream", 39);
    // A damaged table entry (a stray CR or other control character) never reaches the header.
    for (char c : type) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            type = "application/octet-stream";
            break;
        }
    }
    return "Content-Type: " + type + "; charset=us-ascii; name=\"" + name + "\"";
}

}  // namespace korvane
