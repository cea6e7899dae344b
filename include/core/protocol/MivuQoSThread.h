#pragma once
// The per-request quality log: producers queue one record per measured
// attempt; the thread aggregates them per path code and writes one block of
// tab-separated lines per write period, and hands the file on for upload
// (control event 1080, payload text_cmd_st with the file's path) at the
// service's quality interval. A stop, also one before the thread runs, ends
// the loop for good.
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <mutex>


#include "core/core_export.h"
#include "mvutils/StopToken.h"

// Paths of quality records that are no API request of their own: the held
// polls of the message and control servers.
namespace QosPath {
MIVU_CORE_EXPORT extern const QString LONGPOLL_MESSAGE;
MIVU_CORE_EXPORT extern const QString LONGPOLL_CONTROL;
} // namespace QosPath

struct QosRecord {
    int durationMs;
    QString path;
    int status;
};

struct QosStat {
    int kind = 1;
    int count = 0;
    int failures = 0;
    int durationMs = 0;
    int minMs = 0;
    int maxMs = 0;
    int status = 200;
};

class MIVU_CORE_EXPORT MivuQoSThread : public QThread {
    Q_OBJECT
public:
    // Records pending while the thread does not run are capped at this many;
    // older ones are dropped first.
    static constexpr int kPendingCap = 10000;
    // The loop's tick: the periods are counted in seconds. The loop sleeps
    // through whole ticks until its next step (the end of a write period, a
    // retry of a waiting hand-over), so an idle log does not wake every second;
    // queued records are gathered then, or at once when this many are queued.
    static constexpr int kTickMs = 1000;
    static constexpr int kGatherAt = kPendingCap / 2;
    // Ticks the loop sleeps at once, `ticks` into a period of `write` seconds,
    // with a hand-over waiting for the network or not (its retries fall on
    // every 60th tick). At most 60, so a changed interval is seen within a minute.
    static int ticksToNextStep(int ticks, int write, bool waiting);

    static MivuQoSThread* instance();

    void addRecord(QosRecord* record);
    void setIntervals(int postIntervalSec, int writeIntervalSec);
    void setLogFolder(const QString& folder);
    void setClientInfo(qint64 userId, int clientVersion, const QString& publicIp, const QString& extraText,
                       int extraNumber);
    void stop();

    // Pieces of the loop, reachable for tests.
    using Aggregate = QMap<int, QVector<QosStat>>;
    void aggregate(Aggregate& agg, QList<QosRecord*> records);
    QStringList periodLines(const Aggregate& agg, qint64 start, qint64 end) const;
    void writeLines(const QStringList& lines);
    QString fileName() const;
    int codeForPath(const QString& path) const { return pathCodes_.value(path, 0); }
    int pendingCount() const;
    static QString fileNameFor(const QString& folder, const QDateTime& utc);
    // Moves the queued records out; the caller owns them.
    QList<QosRecord*> takePending();

public slots:
    void onPostFile();

protected:
    void run() override;

private:
    MivuQoSThread();

    qint64 userId_ = 0;
    int clientVersion_ = 0;
    QString publicIp_;
    QString extraText_;
    int extraNumber_ = 0;
    int postIntervalSec_ = 0;
    int writeIntervalSec_ = 0;
    QString logFolder_;
    QString fileName_;
    QMap<QString, int> pathCodes_;
    QList<QosRecord*> pending_;
    mutable std::mutex recordLock_; // a standard lock, which the thread checker sees
    QMutex fileLock_;
    mivu::mt::StopToken stop_;
    std::atomic<bool> gather_{false}; // kGatherAt records are queued: gather them now
};
