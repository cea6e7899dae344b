/*
 * Gathers the duration and status of requests, sums them per path code and appends them as
 * tab-separated lines to a log file that is handed over from time to time. Other threads queue
 * records through addRecord; run() takes them in batches, aggregate() adds them to totals local to
 * run(), and periodLines() turns those into text at the end of each write period. recordLock_
 * guards the queue, settings and file name, fileLock_ the file itself. Intervals and folder must
 * be set before the thread starts, because run() ends at once if either interval is 0 and names
 * its first file right away.
 */
#include "core/protocol/MivuQoSThread.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>
#include <chrono>

#include "Logger/Logger.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/protocol/TransportHooks.h"
#include "mvutils/MvPing.h"

namespace {
constexpr int kClientType = 20;

} // namespace

const QString QosPath::LONGPOLL_MESSAGE = QStringLiteral("/api/longpolling/message");
const QString QosPath::LONGPOLL_CONTROL = QStringLiteral("/api/longpolling/control");

MivuQoSThread* MivuQoSThread::instance() {
    // Held through a pointer, so no static destructor destroys it at exit and a late addRecord
    // still finds it.
    static MivuQoSThread* log = new MivuQoSThread();
    return log;
}

MivuQoSThread::MivuQoSThread() {
    pathCodes_ = {
#include "core/protocol/QosPathCodes.inc"
    };
    // Downloads record their host in place of a path, so the hosts are keys too. They are read
    // once, here.
    pathCodes_.insert(Transport::photoHost(), 99000);
    pathCodes_.insert(Transport::fileHost(), 99001);
    pathCodes_.insert(QStringLiteral("/v1/gifs/search"), 99002);
}

// Takes ownership of the record: it is deleted when it falls out of a full queue, after it is
// summed up, or when run() ends.
void MivuQoSThread::addRecord(QosRecord* record) {
    if (!record)
        return;
    bool gatherNow = false;
    {
        std::lock_guard<std::mutex> lock(recordLock_);
        // The oldest record makes room, which bounds the queue even while no thread empties it.
        if (pending_.size() >= kPendingCap)
            delete pending_.takeFirst();
        pending_.append(record);
        // Only the record that turns gather_ from false to true wakes the loop; later ones find it
        // set and add no further wake-ups until sleepTicks clears it.
        gatherNow = pending_.size() >= kGatherAt && !gather_.exchange(true);
    }
    if (gatherNow)
        stop_.wake();
}

// Returns how many ticks run() may sleep without passing a step, at most 60 and at least 1. With
// write 300, ticks 290 gives 10; at ticks 50 while waiting it is the smallest of 60, 250 and 10,
// so 10. The write step must be hit exactly, as run() compares with ==.
int MivuQoSThread::ticksToNextStep(int ticks, int write, bool waiting) {
    int span = 60;
    if (write > 0 && ticks < write)
        span = std::min(span, write - ticks);
    if (waiting)
        span = std::min(span, 60 - ticks % 60);
    return std::max(1, span);
}

int MivuQoSThread::pendingCount() const {
    std::lock_guard<std::mutex> lock(recordLock_);
    return pending_.size();
}

QList<QosRecord*> MivuQoSThread::takePending() {
    std::lock_guard<std::mutex> lock(recordLock_);
    QList<QosRecord*> out;
    // A swap keeps the lock short, so threads adding records are not held up while the batch is
    // summed. The caller now owns the records.
    out.swap(pending_);
    return out;
}

void MivuQoSThread::setIntervals(int postIntervalSec, int writeIntervalSec) {
    std::lock_guard<std::mutex> lock(recordLock_);
    postIntervalSec_ = postIntervalSec;
    writeIntervalSec_ = writeIntervalSec;
}

void MivuQoSThread::setLogFolder(const QString& folder) {
    std::lock_guard<std::mutex> lock(recordLock_);
    logFolder_ = folder;
}

void MivuQoSThread::setClientInfo(qint64 userId, int clientVersion, const QString& publicIp,
                                  const QString& extraText, int extraNumber) {
    std::lock_guard<std::mutex> lock(recordLock_);
    userId_ = userId;
    clientVersion_ = clientVersion;
    publicIp_ = publicIp;
    extraText_ = extraText;
    extraNumber_ = extraNumber;
}

void MivuQoSThread::stop() {
    {
        // Waits for a write or hand-over in progress, as both hold fileLock_.
        QMutexLocker lock(&fileLock_);
        // Ends the loop's one-second wait at once; a stop before the thread
        // runs is kept, so the loop then ends without a pass.
        stop_.stop();
    }
}

// Numbers are not padded and hour and minute stand together: 09:07 ends the name in 97.
QString MivuQoSThread::fileNameFor(const QString& folder, const QDateTime& utc) {
    return folder + QStringLiteral("/log_") +
           QStringLiteral("%1_%2_%3_%4%5.txt")
               .arg(utc.date().day())
               .arg(utc.date().month())
               .arg(utc.date().year())
               .arg(utc.time().hour())
               .arg(utc.time().minute());
}

QString MivuQoSThread::fileName() const {
    std::lock_guard<std::mutex> lock(recordLock_);
    return fileName_;
}

// The first entry of a code holds its running totals, and each later entry is one failed request.
// Records whose path has no code are left out of the sums but are still deleted at the end.
void MivuQoSThread::aggregate(Aggregate& agg, QList<QosRecord*> records) {
    QMap<int, QList<QosRecord*>> groups;
    for (QosRecord* r : records) {
        const int code = pathCodes_.value(r->path, 0);
        if (code != 0)
            groups[code].append(r);
    }
    for (auto g = groups.cbegin(); g != groups.cend(); ++g) {
        QVector<QosStat>& entries = agg[g.key()];
        QosStat s;
        if (!entries.isEmpty()) {
            // A copy, written back after the loop: the appends below may move the vector's storage
            // and would leave a reference dangling.
            s = entries.first();
        } else {
            // Starting from a real duration keeps the minimum from sticking at 0.
            s.minMs = s.maxMs = g.value().first()->durationMs;
            entries.append(s);
        }
        for (const QosRecord* r : g.value()) {
            // Example with the network up: 100 and 300 ms with status 200, then 900 ms with 500,
            // give count 3, failures 1, sum 400, minimum 100 and maximum 900. periodLines() then
            // writes the average 400 / (3 - 1) = 200.
            if (r->status == 200) {
                s.durationMs += r->durationMs;
            } else if (MvPing::ping(QString())) {
                ++s.failures;
                QosStat f;
                f.kind = 2;
                f.durationMs = r->durationMs;
                f.status = r->status;
                entries.append(f);
            }
            if (r->durationMs > s.maxMs)
                s.maxMs = r->durationMs;
            else if (r->durationMs < s.minMs)
                s.minMs = r->durationMs;
            ++s.count;
        }
        entries[0] = s;
    }
    qDeleteAll(records);
}

QStringList MivuQoSThread::periodLines(const Aggregate& agg, qint64 start, qint64 end) const {
    std::lock_guard<std::mutex> lock(recordLock_);
    QStringList lines;
    const QString t = QStringLiteral("\t");
    for (auto it = agg.cbegin(); it != agg.cend(); ++it) {
        for (const QosStat& s : it.value()) {
            QStringList f;
            if (s.kind == 1) {
                const int ok = s.count - s.failures;
                // When every request failed, ok is 0, and the test avoids dividing by it.
                const int avg = s.failures < s.count ? s.durationMs / ok : 0;
                f << QStringLiteral("1") << QString::number(start) << QString::number(end) << QString::number(userId_)
                  << QString::number(kClientType) << QString::number(clientVersion_) << extraText_
                  << QString::number(extraNumber_) << QString::number(it.key()) << QStringLiteral("0")
                  << QString::number(s.count) << QString::number(s.failures) << QString::number(avg)
                  << QString::number(s.minMs) << QString::number(s.maxMs) << publicIp_;
            } else {
                // Fields are known by position alone. This form has no end time, and the public IP
                // comes eighth instead of last.
                f << QStringLiteral("2") << QString::number(start) << QString::number(userId_)
                  << QString::number(kClientType) << QString::number(clientVersion_) << extraText_
                  << QString::number(extraNumber_) << publicIp_ << QString::number(it.key()) << QStringLiteral("0")
                  << QString::number(s.status) << QString::number(s.durationMs);
            }
            lines << f.join(t);
        }
    }
    return lines;
}

void MivuQoSThread::writeLines(const QStringList& lines) {
    // Read before fileLock_ is taken, so that recordLock_ is not requested while the file is
    // locked.
    const QString name = fileName();
    QMutexLocker lock(&fileLock_);
    QFile file(name);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        return;
    for (const QString& line : lines) {
        file.write(line.toUtf8() + "\r\n");
        file.flush();
    }
}

// Hands over the current file if it has content, under fileLock_ so that no line is appended
// meanwhile. A new name is chosen either way, and later lines go there.
void MivuQoSThread::onPostFile() {
    const QString name = fileName();
    {
        QMutexLocker lock(&fileLock_);
        const QFileInfo info(name);
        if (!name.isEmpty() && info.exists() && info.size() > 0)
            MivuRun::handOverQualityLog(name);
    }
    std::lock_guard<std::mutex> lock(recordLock_);
    fileName_ = fileNameFor(logFolder_, MvTimeUtilities::currentDateTimeUtc());
}

void MivuQoSThread::run() {
    auto intervals = [this](int& post, int& write) {
        std::lock_guard<std::mutex> lock(recordLock_);
        post = postIntervalSec_;
        write = writeIntervalSec_;
    };
    int post = 0, write = 0;
    intervals(post, write);
    if (post == 0 || write == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(recordLock_);
        fileName_ = fileNameFor(logFolder_, MvTimeUtilities::currentDateTimeUtc());
    }
    int ticks = 0, writes = 0;
    Aggregate agg;
    const auto gather = [&] {
        const QList<QosRecord*> batch = takePending();
        if (!batch.isEmpty())
            aggregate(agg, batch);
    };
    // Sleeps `span` ticks, gathering records whenever enough are queued;
    // true when stopped.
    const auto sleepTicks = [&](int span) {
        using Clock = std::chrono::steady_clock;
        // A fixed end time keeps early wake-ups for gathering from stretching the sleep.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(qint64(span) * kTickMs);
        for (;;) {
            const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (!stop_.waitFor(int(std::max<qint64>(0, left)), [this] { return gather_.load(); }))
                return false;
            if (stop_.stopRequested())
                return true;
            // Cleared before the queue is taken: a record arriving in between can set it again. In
            // the other order that wake-up would be lost until the sleep ends.
            gather_.store(false);
            gather();
        }
    };
    bool startFlag = true, waiting = false;
    qint64 periodStart = 0;
    while (!stop_.stopRequested()) {
        intervals(post, write);
        if (startFlag) {
            periodStart = MvTimeUtilities::currentMSecsSinceEpoch();
            startFlag = false;
        }
        const int span = ticksToNextStep(ticks, write, waiting);
        if (sleepTicks(span))
            break;
        // Counts the planned span, not measured time, so that ticks lands exactly on write.
        ticks += span;
        gather();
        if (write > 0 && ticks == write) {
            ++writes;
            const qint64 periodEnd = MvTimeUtilities::currentMSecsSinceEpoch();
            startFlag = true;
            writeLines(periodLines(agg, periodStart, periodEnd));
            agg.clear();
            ticks = 0;
        }
        // An interval below the write period hands on after every write
        // instead of restarting the period every second.
        const int ratio = write > 0 ? std::max(1, post / write) : 1;
        // With post 3600 and write 600 the file is handed over after every sixth write; with post
        // 100 and write 300 the ratio is raised from 0 to 1.
        if (writes == ratio) {
            writes = 0;
            ticks = 0;
            startFlag = true;
            // Without a network the file name stays, so further periods are appended to the same
            // file until a hand-over happens.
            if (MvPing::ping(QString()))
                onPostFile();
            else
                waiting = true;
        }
        // The network is probed only when a retry is due, not every tick.
        if (waiting && ticks % 60 == 0 && MvPing::ping(QString())) {
            onPostFile();
            Mivu::Log::Logger_p::getInstance()->logText(0, "da send file sau khi co mang lai");
            // ticks is left alone, so the write period under way keeps its length; only the count
            // towards the next hand-over starts again.
            writes = 0;
            waiting = false;
        }
    }
    // A stop brings no last write: records still queued are freed here, and totals not yet written
    // go with agg.
    qDeleteAll(takePending());
}
