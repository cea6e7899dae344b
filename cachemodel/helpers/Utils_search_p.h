#pragma once
// Private to the text helpers: splitting at the word separators of the name search.
#include <QStringList>

namespace MivuText {

QStringList splitNameWords(const QString& text, bool keepEmpty);

}  // namespace MivuText
