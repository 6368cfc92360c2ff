#pragma once
// GoogleTest prints Qt strings as text rather than as bytes in failure messages.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& string, std::ostream* out) {
  *out << '"' << string.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
