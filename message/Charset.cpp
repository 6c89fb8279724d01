/*
 * Converts text in a named charset to UTF-8 with glibc's iconv. A charset name is first
 * canonicalised and then checked for plausible characters before iconv_open sees it. UTF-8 and
 * US-ASCII skip iconv and only have malformed sequences replaced. Converter wraps one iconv
 * descriptor and turns undecodable bytes into U+FFFD instead of failing.
 */
#include "message/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "message/Utf8.h"

namespace korvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Blanks and double quotes are dropped and ASCII letters uppercased, so a written "iso-8859-1" in
// quotes becomes ISO-8859-1, and then WINDOWS-1252 below.
std::string CanonicalName(std::string_view charset) {
    std::string name;
    for (char c : charset) {
        if (c == ' ' || c == '\t' || c == '"') continue;
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    // Mail calls some charsets by names glibc does not know, or knows for something else.
    if (name == "UTF8") return "UTF-8";
    if (name == "ASCII" || name == "US-ASCII" || name == "ANSI_X3.4-1968") return "US-ASCII";
    if (name == "KS_C_5601-1987") return "CP949";
    if (name == "GB2312") return "GB18030";  // a superset: what mislabelled mail really holds
    if (name == "ISO-8859-1" || name == "LATIN1") return "WINDOWS-1252";  // the same reason
    return name;
}

// Runs on the canonical, uppercased name; any character outside this set, or more than 64
// characters, rejects the name without calling iconv.
bool IsPlausibleName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
        if (!ok) return false;
    }
    return true;
}

// An open converter, closed whatever happens.
class Converter {
  public:
    explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        // iconv_open reports failure as (iconv_t)-1, which is never passed to iconv_close.
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::string Run(std::string_view text) {
        std::string out;
        char buffer[4096];
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        while (inLeft > 0) {
            char* to = buffer;
            std::size_t toLeft = sizeof buffer;
            std::size_t r = iconv(cd_, &in, &inLeft, &to, &toLeft);
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            if (r != static_cast<std::size_t>(-1)) continue;
            // E2BIG only means the 4 KiB buffer filled; its bytes are already appended, so the
            // loop continues where iconv stopped.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a sequence cut at the end): one byte stands for U+FFFD.
            utf8::Append(out, kReplacement);
            ++in;
            --inLeft;
            // Resetting the descriptor's shift state lets conversion restart at the next byte.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        // A call without input writes any sequence that returns the output to its initial state.
        iconv(cd_, nullptr, nullptr, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
    // Valid text is copied unchanged.
    if (utf8::IsValid(text)) return std::string(text);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t from = at;
        char32_t c = utf8::Next(text, at);
        // Where utf8::Next reports an invalid sequence one U+FFFD is written; a valid character's
        // own bytes are copied.
        if (c == utf8::kInvalid) {
            utf8::Append(out, kReplacement);
        } else {
            out.append(text.substr(from, at - from));
        }
    }
    return out;
}

bool IsKnownCharset(std::string_view charset) {
    std::string name = CanonicalName(charset);
    if (name == "UTF-8" || name == "US-ASCII") return true;
    if (!IsPlausibleName(name)) return false;
    // The converter is opened only to learn whether iconv accepts the name, and is closed at once.
    return Converter(name).ok();
}

std::optional<std::string> CharsetToUtf8(std::string_view charset, std::string_view text) {
    std::string name = CanonicalName(charset);
    if (name == "UTF-8" || name == "US-ASCII") return SanitizeUtf8(text);
    // An empty or implausible name gives nothing, without calling iconv.
    if (!IsPlausibleName(name)) return std::nullopt;
    Converter converter(name);
    if (!converter.ok()) return std::nullopt;
    return converter.Run(text);
}

}  // namespace korvane
