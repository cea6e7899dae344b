#pragma once
// The service-corrected clock: corrected now = the machine's milliseconds since
// the epoch + the model's delta. Re-based from a (local, server) pair and kept
// continuous across changes of the machine's clock. Reading it takes no lock.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "cachemodel/cachemodel_export.h"

enum DeltaType {
    DeltaFirst = 0,  // days for date-times, seconds for milliseconds
    DeltaSecond = 1, // seconds for date-times, days for milliseconds
    DeltaMSecs = 2,
};

class MIVU_CACHEMODEL_EXPORT MvTimeUtilities {
public:
    MvTimeUtilities() = default;
    MvTimeUtilities& operator=(const MvTimeUtilities&) = default;

    static qint64 currentMSecsSinceEpoch();
    static qint64 currentTimeSeconds();
    static QDateTime currentDateTime();
    // The same corrected instant as currentDateTime, in local time.
    static QDateTime currentDateTimeUtc();
    static QDateTime correctCurrentTime(const QDateTime& t);
    static QDateTime correctCurrentTime(qint64 ms);
    static qint64 correctCurrentTimeStamp(const QDateTime& t);
    static qint64 correctCurrentTimeStamp(qint64 ms);
    static QDateTime fromMSecsSinceEpoch(qint64 ms);
    static QDateTime timestampToDateTime(qint64 ms);
    static qint64 dateTimeToTimeStamp(const QDateTime& t);
    static bool IsSameDay(qint64 a, qint64 b);
    static int GetHourInDay(qint64 ms);
    static qint64 deltaTime(const QDateTime& a, const QDateTime& b, DeltaType t);
    static qint64 deltaTime(qint64 a, qint64 b, DeltaType t);

    // Re-base: delta := server - local, the timer restarts. An invalid server
    // date-time, or a server time at or before the epoch, gives delta 0.
    static void update(const QDateTime& local, const QDateTime& server);
    static void update(qint64 local, qint64 server);
    // Continuity update after the machine's clock changed to `newLocal`.
    static void update(const QDateTime& newLocal);
    static void update(qint64 newLocal);

private:
    static void readTimeFile(const QString& path, QStringList* lines);
    static void writeTimeFile(const QString& path, const QStringList& lines);
};
