#pragma once
// The core's UTF-8 text as Qt's strings, one spelling for every window and panel, so that the
// files of a batch do not each carry a private copy.

#include <string>
#include <string_view>

#include <QString>
#include <QTextDocument>

namespace vaveviv::app {

inline QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString qt(const std::string& text) { return QString::fromStdString(text); }
// Literals would otherwise match the two overloads above equally well.
inline QString qt(const char* text) { return QString::fromUtf8(text); }

// A tool tip of outside text, shown as written (never read as markup); none for no text.
inline QString plainToolTip(const std::string& text) {
    return text.empty() ? QString() : Qt::convertFromPlainText(qt(text));
}

} // namespace vaveviv::app
