#pragma once
// Private to the text helpers: splitting at the word separators of the name
// search, and regular expressions shared between threads.
#include <QRegExp>
#include <QStringList>

namespace MivuText {

QStringList splitNameWords(const QString& text, bool keepEmpty);

// A pattern compiled once and only ever copied, never matched itself: a copy
// reads the original, and compiling first keeps that read free of writes.
// Callers match on their own copy, since matching keeps state in the object.
struct SharedRegExp {
    QRegExp rx;
    explicit SharedRegExp(const QString& pattern) : rx(pattern, Qt::CaseSensitive, QRegExp::RegExp) {
        rx.isValid();  // compiles the engine now
    }
};

}  // namespace MivuText
