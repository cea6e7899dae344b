#pragma once
#include <QString>
#include <string>

namespace mivu {
// A text argument that callers may give as a QString, a narrow string or a literal.
struct DbText {
    QString value;
    DbText(const QString& v) : value(v) {}
    DbText(const std::string& v) : value(QString::fromStdString(v)) {}
    DbText(const char* v) : value(QString::fromUtf8(v)) {}
    operator const QString&() const { return value; }
};
} // namespace mivu
