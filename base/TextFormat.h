#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// printf-style formatting that can never be handed the wrong arguments. The formatter knows
// each argument's kind (a text or a number) and renders every conversion itself, one value at
// a time, so a conversion without its argument, or with one of the other kind, is never read
// from memory that does not hold it:
//   - a format known when the program is compiled (a literal or a named text of Strings.h) is
//     checked against the argument types then: a mismatch does not compile;
//   - a format that is only known at run time (a numbered text loaded from the string table,
//     a format chosen by a caller: Runtime()) is checked as it is rendered: a conversion that
//     has no fitting argument renders as nothing, so "MAIL From: <%s>" without its argument
//     gives "MAIL From: <>", and the result tells that the call did not fit.
// Conversions: %s takes a text (std::string, std::string_view, a C string); %d %i %u %x %X
// %o %c take a number (any integer type: the value is rendered as it is, so "%ld" with an int
// and "%d" with a long both show the value); flags, width and precision as in printf; "%%" is
// a percent sign. A "*" width, other conversions and a lone "%" do not fit any arguments.
namespace korvane::text {

enum class ArgKind { kText, kNumber };
// Short names for declaring numbered texts (Numbered<kStr, kNum>).
inline constexpr ArgKind kStr = ArgKind::kText;
inline constexpr ArgKind kNum = ArgKind::kNumber;

namespace format_detail {

template <typename T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;
template <typename T>
constexpr bool kIsNumber = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// One conversion of a format, from its "%" to its conversion character.
struct Conversion {
    enum class Type { kText, kNumber, kPercent, kInvalid };
    Type type = Type::kInvalid;
    std::size_t begin = 0;  // the "%"
    std::size_t end = 0;    // one past the conversion character
};

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The next conversion at or after from; false when there is none.
constexpr bool NextConversion(std::string_view format, std::size_t from, Conversion& out) {
    std::size_t at = format.find('%', from);
    if (at == std::string_view::npos) return false;
    out = Conversion{};
    out.begin = at;
    std::size_t i = at + 1;
    auto done = [&](Conversion::Type type) {
        out.type = type;
        out.end = i < format.size() ? i + 1 : format.size();
        return true;
    };
    if (i < format.size() && format[i] == '%') return done(Conversion::Type::kPercent);
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
        ++i;
    while (i < format.size() && IsDigit(format[i])) ++i;
    if (i < format.size() && format[i] == '.') {
        ++i;
        while (i < format.size() && IsDigit(format[i])) ++i;
    }
    if (i + 1 < format.size() && ((format[i] == 'h' && format[i + 1] == 'h') ||
                                  (format[i] == 'l' && format[i + 1] == 'l'))) {
        i += 2;
    } else if (i < format.size() &&
               std::string_view("hljzt").find(format[i]) != std::string_view::npos) {
        ++i;
    }
    if (i >= format.size()) return done(Conversion::Type::kInvalid);
    switch (format[i]) {
        case 's':
            return done(Conversion::Type::kText);
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
            return done(Conversion::Type::kNumber);
        default:
            return done(Conversion::Type::kInvalid);
    }
}

}  // namespace format_detail

// The kind of argument a type gives.
template <typename T>
consteval ArgKind KindOf() {
    using U = std::remove_cvref_t<T>;
    static_assert(format_detail::kIsText<U> || format_detail::kIsNumber<U>,
                  "a formatted argument is a text or an integer");
    return format_detail::kIsText<U> ? ArgKind::kText : ArgKind::kNumber;
}

// True when the conversions of format take exactly the given kinds, in order.
constexpr bool FormatFits(std::string_view format, std::initializer_list<ArgKind> kinds) {
    using format_detail::Conversion;
    const ArgKind* next = kinds.begin();
    Conversion c;
    for (std::size_t from = 0; format_detail::NextConversion(format, from, c); from = c.end) {
        if (c.type == Conversion::Type::kPercent) continue;
        if (c.type == Conversion::Type::kInvalid || next == kinds.end()) return false;
        ArgKind wanted = c.type == Conversion::Type::kText ? ArgKind::kText : ArgKind::kNumber;
        if (*next++ != wanted) return false;
    }
    return next == kinds.end();
}

// The number of arguments the format's conversions take.
constexpr std::size_t ConversionCount(std::string_view format) {
    using format_detail::Conversion;
    std::size_t n = 0;
    Conversion c;
    for (std::size_t from = 0; format_detail::NextConversion(format, from, c); from = c.end) {
        if (c.type != Conversion::Type::kPercent) ++n;
    }
    return n;
}

// One argument as the formatter holds it.
struct FormatArg {
    ArgKind kind = ArgKind::kNumber;
    std::string_view text;
    long long number = 0;
    unsigned long long unsignedNumber = 0;
    bool isUnsigned = false;
};

template <typename T>
FormatArg MakeFormatArg(const T& value) {
    FormatArg arg;
    using U = std::remove_cvref_t<T>;
    if constexpr (format_detail::kIsText<U>) {
        arg.kind = ArgKind::kText;
        if constexpr (std::is_pointer_v<U>) {
            if (value != nullptr) arg.text = value;
        } else {
            arg.text = value;
        }
    } else {
        static_assert(format_detail::kIsNumber<U>, "a formatted argument is a text or an integer");
        arg.kind = ArgKind::kNumber;
        arg.isUnsigned = std::is_unsigned_v<U>;
        arg.number = static_cast<long long>(value);
        // An unsigned conversion of a negative value shows it in its own width, as printf does.
        arg.unsignedNumber =
            static_cast<unsigned long long>(static_cast<std::make_unsigned_t<U>>(value));
    }
    return arg;
}

// Renders format with args. *fits (optional) tells whether every conversion had an argument
// of its kind and every argument a conversion; a conversion without one renders as nothing,
// an invalid conversion as its own text.
std::string FormatArgs(std::string_view format, const FormatArg* args, std::size_t count,
                       bool* fits = nullptr);

// A format that is only known at run time: checked while it is rendered.
struct RuntimeFormat {
    std::string_view text;
};
constexpr RuntimeFormat Runtime(std::string_view format) {
    return RuntimeFormat{format};
}

// Called only when a format known at compile time does not fit its arguments: the call is not
// a constant expression, so the mismatch does not compile.
void FormatDoesNotFitItsArguments();

template <typename... Args>
class FormatString {
  public:
    template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
    consteval FormatString(const S& format) : text_(format) {
        if (!FormatFits(text_, {KindOf<Args>()...})) FormatDoesNotFitItsArguments();
    }
    constexpr FormatString(RuntimeFormat format) : text_(format.text) {}
    constexpr std::string_view Get() const { return text_; }

  private:
    std::string_view text_;
};

// printf-style formatting into a string of any length (see the top of this file).
template <typename... Args>
std::string Format(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
    const FormatArg list[] = {MakeFormatArg(args)..., FormatArg{}};
    return FormatArgs(format.Get(), list, sizeof...(Args));
}

// A numbered text of the string table together with the kinds of the arguments its
// conversions take, so a call that formats it is checked when it is compiled (FormatReply).
// The kinds are declared beside the number; a test holds every declaration against its text.
template <ArgKind... Kinds>
struct Numbered {
    int id;
    constexpr operator int() const { return id; }
};

}  // namespace korvane::text
