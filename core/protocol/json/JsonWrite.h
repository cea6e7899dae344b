#pragma once
// Small JSON texts written with the JSON library from Qt strings: a request's
// parameters as one object of string members, a text as a string literal.
#include <QList>
#include <QPair>
#include <QString>

// A JSON object of string members in the given order, written indented (or
// compactly).
QString jsonStringObject(const QList<QPair<QString, QString>>& members, bool compact = false);
// A text as a JSON string literal (quotes included), escaped by the writer.
QString jsonStringLiteral(const QString& text);
