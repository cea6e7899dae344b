// Key names of hotkey texts and their Qt and virtual-key codes.
#include "cachemodel/Utils.h"

#include <QVector>

namespace {

struct KeyName {
    QString name;
    int qtCode;
    int vkCode;
};

const QVector<KeyName>& vocabulary() {
    static const QVector<KeyName> keys = [] {
        QVector<KeyName> v;
        for (int i = 0; i < 12; ++i)
            v.append({QStringLiteral("F%1").arg(i + 1), 0x01000030 + i, 0x70 + i});
        const KeyName fixed[] = {
            {QStringLiteral("`"), 0x60, 0xC0},
            {QStringLiteral("BkSp"), 0x01000003, 0x08},
            {QStringLiteral("["), 0x5B, 0xDB},
            {QStringLiteral("]"), 0x5D, 0xDD},
            {QStringLiteral("\\"), 0x5C, 0xDC},
            {QStringLiteral(";"), 0x3B, 0xBA},
            {QStringLiteral(","), 0x2C, 0xBC},
            {QStringLiteral("."), 0x2E, 0xBE},
            {QStringLiteral("/"), 0x2F, 0xBF},
            {QStringLiteral("+"), 0x2B, 0xBB},
            {QStringLiteral("*"), 0x2A, 0x6A},
            {QStringLiteral("'"), 0x27, 0xDE},
            {QStringLiteral("-"), 0x2D, 0xBD},
            {QStringLiteral("="), 0x3D, 0xBB},
            {QStringLiteral("Caps Lock"), 0x01000024, 0x14},
            {QStringLiteral("Num Lock"), 0x01000025, 0x90},
            {QStringLiteral("Scroll Lock"), 0x01000026, 0x91},
            {QStringLiteral("Space"), 0x20, 0x20},
            {QStringLiteral("Up"), 0x01000013, 0x26},
            {QStringLiteral("Down"), 0x01000015, 0x28},
            {QStringLiteral("Left"), 0x01000012, 0x25},
            {QStringLiteral("Right"), 0x01000014, 0x27},
            {QStringLiteral("Ins"), 0x01000006, 0x2D},
            {QStringLiteral("Home"), 0x01000010, 0x24},
            {QStringLiteral("PgDn"), 0x01000017, 0x22},
            {QStringLiteral("Del"), 0x01000007, 0x2E},
            {QStringLiteral("End"), 0x01000011, 0x23},
            {QStringLiteral("PgUp"), 0x01000016, 0x21},
        };
        for (const KeyName& k : fixed)
            v.append(k);
        for (int c = '0'; c <= '9'; ++c)
            v.append({QString(QChar(c)), c, c});
        for (int c = 'A'; c <= 'Z'; ++c)
            v.append({QString(QChar(c)), c, c});
        return v;
    }();
    return keys;
}

}  // namespace

int Utils::convertStrToInt(const QString& name, bool qtCodes) {
    for (const KeyName& k : vocabulary())
        if (QString::compare(name, k.name, Qt::CaseInsensitive) == 0)
            return qtCodes ? k.qtCode : k.vkCode;
    return -1;
}

QString Utils::detectKeyToString(int qtKey) {
    for (const KeyName& k : vocabulary())
        if (k.qtCode == qtKey)
            return k.name;
    return QString();
}
