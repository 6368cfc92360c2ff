#pragma once
// The window's edge for texts: code-page-936 texts become Qt strings here and back.

#include <QString>

#include "text/encoding.h"
#include "text/text.h"

namespace mvgrab::app {

inline QString toQString(const Text& text) {
  return QString::fromStdString(text::cp936ToUtf8(text));
}

inline Text fromQString(const QString& string) { return text::utf8ToCp936(string.toStdString()); }

// Texts written with Windows line breaks ("\r\n") as Qt shows them.
inline QString toDisplayed(const Text& text) {
  return toQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace mvgrab::app
