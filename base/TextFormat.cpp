/*
 * Renders a printf-style format one conversion at a time and checks each conversion against the
 * kind of argument it is given. FormatArgs walks the conversions that NextConversion finds and
 * copies the literal text between them. Each fitting argument goes through Render with a rebuilt
 * conversion that keeps the written flags, width and precision. A mismatch clears the fits result
 * instead of stopping the render.
 */
#include "base/TextFormat.h"

#include <cstdio>

namespace korvane::text {

void FormatDoesNotFitItsArguments() {}

namespace {

// One value through snprintf with its conversion rebuilt for the type actually held: the
// flags, width and precision as written, the length modifier of that type.
template <typename T>
std::string Render(const std::string& conversion, T value) {
    // The first call, with no buffer, only measures. The count it returns excludes the NUL, so the
    // buffer gets one more byte and is trimmed back after the write.
    int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), conversion.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The flags, width and precision of a conversion ("%-08.3ld" gives "-08.3").
std::string Options(std::string_view conversion) {
    // Index 0 is the '%'. The scan stops at the first length-modifier or conversion letter.
    std::size_t i = 1;
    while (i < conversion.size() &&
           std::string_view("-+ #0.0123456789").find(conversion[i]) != std::string_view::npos)
        ++i;
    return std::string(conversion.substr(1, i - 1));
}

}  // namespace

std::string FormatArgs(std::string_view format, const FormatArg* args, std::size_t count,
                       bool* fits) {
    using format_detail::Conversion;
    std::string out;
    bool ok = true;
    std::size_t used = 0;
    std::size_t copied = 0;
    Conversion c;
    // copied marks where literal text not yet appended begins. Each search resumes at the previous
    // conversion's end.
    for (std::size_t from = 0; format_detail::NextConversion(format, from, c); from = c.end) {
        out.append(format.substr(copied, c.begin - copied));
        copied = c.end;
        const std::string_view conversion = format.substr(c.begin, c.end - c.begin);
        if (c.type == Conversion::Type::kPercent) {
            out += '%';
            continue;
        }
        if (c.type == Conversion::Type::kInvalid) {
            out.append(conversion);
            ok = false;
            continue;
        }
        // used keeps counting past count, so the check after the loop flags only surplus
        // arguments.
        const FormatArg* arg = used < count ? &args[used] : nullptr;
        ++used;
        const ArgKind wanted =
            c.type == Conversion::Type::kText ? ArgKind::kText : ArgKind::kNumber;
        if (!arg || arg->kind != wanted) {
            ok = false;  // rendered as nothing
            continue;
        }
        const std::string options = Options(conversion);
        const char type = conversion.back();
        if (type == 's') {
            // As printf has it: the text up to its first NUL.
            std::string_view text = arg->text.substr(0, arg->text.find('\0'));
            out += Render("%" + options + "s", std::string(text).c_str());
        } else if (type == 'c') {
            out += Render("%" + options + "c", static_cast<int>(arg->number));
        } else if (type == 'd' || type == 'i') {
            long long value =
                arg->isUnsigned ? static_cast<long long>(arg->unsignedNumber) : arg->number;
            out += Render("%" + options + "lld", value);
        } else {
            // For u, x, X and o the value is unsigned long long, so an int -1 under "%x" gives
            // ffffffff.
            out += Render("%" + options + "ll" + type, arg->unsignedNumber);
        }
    }
    out.append(format.substr(copied));
    if (used < count) ok = false;
    if (fits) *fits = ok;
    return out;
}

}  // namespace korvane::text
