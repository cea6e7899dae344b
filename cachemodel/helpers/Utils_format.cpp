#include "cachemodel/Utils.h"

#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"

#include <QDateTime>

QString Utils::formatTimeFromMSecs(qint64 ms) {
    if (ms < 0)
        return QString();
    const qint64 h = ms / 3600000;
    const qint64 m = (ms - h * 3600000) / 60000;
    const qint64 s = (ms - h * 3600000 - m * 60000) / 1000;
    if (h == 0)
        return QString::asprintf("%02lld:%02lld", m, s);
    return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
}

QString Utils::formatCapacity(qint64 bytes) {
    if (bytes < 0)
        return QString();
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 Byte") : QStringLiteral("%1 Bytes").arg(bytes);
    qint64 unit;
    const char* suffix;
    if (bytes < (qint64(1) << 20)) {
        unit = 1024;
        suffix = " KB";
    } else if (bytes < (qint64(1) << 30)) {
        unit = qint64(1) << 20;
        suffix = " MB";
    } else {
        unit = qint64(1) << 30;
        suffix = " GB";
    }
    const qint64 q = bytes / unit;
    QString s;
    if (bytes % unit == 0) {
        s = QString::number(q);
    } else {
        s = QString::number(double(bytes) / double(unit), 'f', 2);
        // Rounding must not reach the next whole unit: 1048575 bytes is 1023.99 KB, not 1024.00 KB.
        const int dot = s.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && s.left(dot).toLongLong() > q)
            s = QString::number(q) + QLatin1String(".99");
    }
    return s + QLatin1String(suffix);
}

qint64 Utils::convertToLocalTime(qint64 t) { return t; }

namespace {

QString word(int id) { return StringHelper::getAppString(id); }

} // namespace

QString Utils::formatTime(qint64 ms, bool clock) {
    if (ms <= 0) {
        if (clock)
            return QString();
        switch (ms) {
        case -9:
            return word(172);
        case -5:
            return word(313);
        case -4:
            return word(684);
        case -3:
            return word(685);
        default:
            return QString(); // other status codes have no word
        }
    }
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    if (clock)
        return t.toString(QStringLiteral("HH:mm"));
    const QDateTime now = MvTimeUtilities::currentDateTimeUtc();
    const qint64 d = t.secsTo(now);
    qint64 n;
    int unit;
    if (d < 60) {
        n = d < 1 ? 1 : d;
        unit = 663;
    } else if (d < 3600) {
        n = d / 60;
        unit = 531;
    } else if (d < 86400) {
        n = d / 3600;
        unit = 372;
    } else if (d < 691200) {
        n = d / 86400;
        unit = 263;
    } else {
        return t.toString(t.date().year() == now.date().year() ? QStringLiteral("dd/MM") : QStringLiteral("dd/MM/yyyy"));
    }
    const bool plural = MivuSetting::instance()->getLanguage() == 1033 && n > 1;
    return QString::number(n) + word(unit) + (plural ? QStringLiteral("s") : QString());
}

QString Utils::getStatusFromLastTime(qint64 ms) {
    if (ms <= 0)
        return QString();
    // Whole seconds in 64 bits: the same answers as 32-bit seconds, without the 2038 limit.
    const qint64 last = QDateTime::fromMSecsSinceEpoch(ms).toSecsSinceEpoch();
    const qint64 now = MvTimeUtilities::currentDateTimeUtc().toSecsSinceEpoch();
    const qint64 d = now - last;
    auto with = [](int id, qint64 value) { return word(id).replace(QLatin1String("%1"), QString::number(value)); };
    if (d < 180)
        return word(579);
    if (d < 3600)
        return with(391, d / 60);
    if (d < 86400) {
        const qint64 h = d / 3600;
        return h == 1 ? with(388, 1) : with(389, h);
    }
    if (d < 172800)
        return word(762);
    if (d < 691200)
        return with(387, d / 86400);
    const QDate date = QDateTime::fromSecsSinceEpoch(last).date();
    return word(385).arg(date.day()).arg(date.month()).arg(date.year());
}
