/*
 * Loads the numbered texts of one language from a resource file into a map: 1033 reads en.ini, any
 * other number vi.ini, and a file that can't be opened gives an empty map.
 */
#include "cachemodel/Utils.h"

#include <QFile>
#include <QTextStream>

QMap<int, QString> Utils::readALanguageFile(const int& language) {
    QMap<int, QString> texts;
    QFile file(language == 1033 ? QStringLiteral(":/Language/en.ini") : QStringLiteral(":/Language/vi.ini"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return texts;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QString line;
    while (in.readLineInto(&line)) {
        // number TAB "text" [TAB ignored...]; lines without a TAB are remarks.
        const QStringList parts = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (parts.size() < 2)
            continue;
        const int number = parts.at(0).toInt(nullptr, 10);
        QString text = parts.at(1).mid(1);
        text.chop(1);
        // Real tabs were used up by the split above, so texts carry them as backslash escapes.
        text.replace(QLatin1String("\\t"), QLatin1String("\t"));
        text.replace(QLatin1String("\\n"), QLatin1String("\n"));
        text.replace(QLatin1String("\\\""), QLatin1String("\""));
        texts.insert(number, text);
    }
    return texts;
}
