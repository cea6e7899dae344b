/*
 * Gives the current time corrected by a millisecond offset kept in MivuModel, along with
 * conversions, day checks and reading and writing of text lines. The current-time methods and the
 * correct... methods add that offset, while the plain conversions leave a time as it is. The
 * update() overloads hand clock readings to MivuModel, so no state is held here.
 */
#include "cachemodel/MvTimeUtilities.h"

#include <QFile>
#include <QTextStream>

#include "cachemodel/MivuModel.h"

namespace {
qint64 delta() { return MivuModel::instance()->getDelta(); }
} // namespace

// With an offset of 2000 the result is two seconds ahead of the system clock.
qint64 MvTimeUtilities::currentMSecsSinceEpoch() { return QDateTime::currentMSecsSinceEpoch() + delta(); }

// Integer division drops the rest: 1999 ms gives 1.
qint64 MvTimeUtilities::currentTimeSeconds() { return currentMSecsSinceEpoch() / 1000; }

QDateTime MvTimeUtilities::currentDateTime() { return correctCurrentTime(QDateTime::currentDateTime()); }

QDateTime MvTimeUtilities::currentDateTimeUtc() { return correctCurrentTime(QDateTime::currentDateTimeUtc()); }

// Adds the offset to whatever time it is given, so a time that is already corrected must not be
// passed in again.
QDateTime MvTimeUtilities::correctCurrentTime(const QDateTime& t) { return correctCurrentTime(t.toMSecsSinceEpoch()); }

QDateTime MvTimeUtilities::correctCurrentTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms + delta()); }

qint64 MvTimeUtilities::correctCurrentTimeStamp(const QDateTime& t) { return t.toMSecsSinceEpoch() + delta(); }

qint64 MvTimeUtilities::correctCurrentTimeStamp(qint64 ms) { return ms + delta(); }

// Unlike the QDateTime function of the same name, this one adds the offset; timestampToDateTime()
// is the plain conversion.
QDateTime MvTimeUtilities::fromMSecsSinceEpoch(qint64 ms) { return correctCurrentTime(ms); }

QDateTime MvTimeUtilities::timestampToDateTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

qint64 MvTimeUtilities::dateTimeToTimeStamp(const QDateTime& t) { return t.toMSecsSinceEpoch(); }

// Compares calendar days in the local time zone, so two times a minute apart on either side of
// midnight differ. The year is needed as well, because the day of the year repeats.
bool MvTimeUtilities::IsSameDay(qint64 a, qint64 b) {
    const QDate da = QDateTime::fromMSecsSinceEpoch(a).date();
    const QDate db = QDateTime::fromMSecsSinceEpoch(b).date();
    return da.year() == db.year() && da.dayOfYear() == db.dayOfYear();
}

int MvTimeUtilities::GetHourInDay(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).time().hour(); }

qint64 MvTimeUtilities::deltaTime(const QDateTime& a, const QDateTime& b, DeltaType t) {
    switch (int(t)) {
    case 0: return a.daysTo(b);
    case 1: return a.secsTo(b);
    default: return a.msecsTo(b);
    }
}

qint64 MvTimeUtilities::deltaTime(qint64 a, qint64 b, DeltaType t) {
    switch (int(t)) {
    case 0: return (b - a) / 1000;
    case 1: return (b - a) / 86400000;
    default: return b - a;
    }
}

void MvTimeUtilities::update(const QDateTime& local, const QDateTime& server) {
    // An invalid date-time has no milliseconds of its own: it counts as no
    // server time (delta 0), and as the local clock's reading for `local`.
    const qint64 localMs = local.isValid() ? local.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    update(localMs, server.isValid() ? server.toMSecsSinceEpoch() : 0);
}

void MvTimeUtilities::update(qint64 local, qint64 server) { MivuModel::instance()->rebaseClock(local, server); }

void MvTimeUtilities::update(const QDateTime& newLocal) { update(newLocal.toMSecsSinceEpoch()); }

void MvTimeUtilities::update(qint64 newLocal) { MivuModel::instance()->carryClock(newLocal); }

// Adds the file's lines, without their line ends, to those already in the list. A null list or a
// file that does not open changes nothing.
void MvTimeUtilities::readTimeFile(const QString& path, QStringList* lines) {
    QFile file(path);
    if (!lines || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd())
        lines->append(in.readLine());
}

// Replaces the file's contents and ends every line with a line break, the form readTimeFile()
// takes apart. A text with a break inside would come back as two lines.
void MvTimeUtilities::writeTimeFile(const QString& path, const QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&file);
    for (const QString& line : lines)
        out << line << '\n';
}
