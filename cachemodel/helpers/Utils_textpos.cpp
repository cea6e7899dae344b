// Positions of names and characters inside texts, ignoring case and
// Vietnamese diacritics. Folding keeps every position in place.
#include "cachemodel/Utils.h"

namespace {

QChar charAt(const QString& text, int i) { return i >= 0 && i < text.size() ? text.at(i) : QChar(); }

bool sameFolded(QChar a, QChar b) {
    return QString::compare(Utils::GetNormalizeName(QString(a), false), Utils::GetNormalizeName(QString(b), false),
                            Qt::CaseInsensitive) == 0;
}

}  // namespace

int Utils::GetPositionRelative(QString text, QString name, QList<int> positions) {
    const QString foldedText = GetNormalizeName(text, false);
    const QString foldedName = GetNormalizeName(name, false);
    if (positions.isEmpty())
        return foldedText.indexOf(foldedName, 0, Qt::CaseInsensitive);
    for (int n = 0; n < text.size();) {
        const int found = foldedText.indexOf(foldedName, n, Qt::CaseInsensitive);
        if (found < 0 || !positions.contains(found))
            return found;
        n = found + 1;  // that occurrence is taken: look further on
    }
    return -1;
}

bool Utils::isPositionAbsolute(QString text, QString name, int position) {
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i)
        if (charAt(text, position + i).toUpper() != name.at(i).toUpper())
            return false;
    return true;
}

int Utils::convertPositionString(QString text, QString key, QString tail, int index, int count) {
    const QChar keyChar = charAt(key, index);
    const QChar keyBefore = charAt(key, index - 1);
    int remembered = -1;
    int p = 0;
    while (p < text.size()) {
        if (sameFolded(text.at(p), keyChar)) {
            if (count < 2)
                return GetNormalizeName(text, false)
                    .indexOf(GetNormalizeName(tail, false).mid(1), p, Qt::CaseInsensitive);
            if (p >= 5 && sameFolded(text.at(p - 5), keyBefore))
                remembered = p;
        }
        // A "<" whose seventh following character is ">" opens an
        // eight-character tag, which is passed over as a whole.
        p += text.at(p) == QLatin1Char('<') && charAt(text, p + 7) == QLatin1Char('>') ? 8 : 1;
    }
    return remembered;
}
