#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace korvane::ui {

// Engine texts are UTF-8 bytes with "\r\n" line ends; widgets want QString lines.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// As ToQString, with "\r\n" and a lone "\r" turned into "\n".
inline QString ToDisplayText(std::string_view text) {
    QString s = ToQString(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

inline std::string ToStdString(const QString& text) {
    return text.toStdString();
}

}  // namespace korvane::ui
