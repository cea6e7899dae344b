/*
 * Collects one call's quality samples in a text file and, when the call ends, passes the file's
 * path on for upload. Callers only post steps; the steps do the file work on a worker queue, so
 * file_ is touched there alone and has no lock of its own. The order is start, begin, samples,
 * end, because post drops a step while running_ is false. g_lock guards running_.
 */
#include "core/calls/MivuCallStats.h"
#include "core/calls/CallsContext.h"

#include <QFile>

#include <functional>
#include <future>
#include <mutex>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "core/calls/CallRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "mvutils/WorkerQueue.h"

namespace {

class CallStatsQueue : public mivu::mt::WorkerQueue<CallStatsQueue, mivu::mt::QueueLoop::Blocking> {
    friend struct mivu::mt::WorkerQueueAccess;
};

std::mutex g_lock; // running_

// The kind of 1160 that uploads the statistics file.
constexpr int kStatisticsUpload = 0;

} // namespace

MivuCallStats* MivuCallStats::instance() {
    static MivuCallStats stats;
    return &stats;
}

void MivuCallStats::start() {
    std::lock_guard<std::mutex> g(g_lock);
    running_ = true;
    CallStatsQueue::instance()->doStart();
}

// running_ is cleared before the queue is destroyed, so post queues nothing on it afterwards; a
// second call returns early. Destroy runs outside g_lock, or post and isRunning would block until
// it is done.
void MivuCallStats::stop() {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!running_)
            return;
        running_ = false;
    }
    CallStatsQueue::instance()->Destroy();
}

void MivuCallStats::post(std::function<void()> step) {
    std::lock_guard<std::mutex> g(g_lock);
    if (running_)
        callsContext().queue<mivu::mt::FunctionTask>(CallStatsQueue::instance(), std::move(step));
}

void MivuCallStats::begin(const QString& path, qint64 partnerId, bool isGroup, qint64 callId) {
    post([this, path, partnerId, isGroup, callId] {
        file_ = File{path, partnerId, isGroup, callId};
        QFile::remove(path);
    });
}

void MivuCallStats::addSample(const CallQualitySample& sample) {
    post([this, sample] {
        if (file_.path.isEmpty())
            return;
        QFile f(file_.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            Mivu::Log::Logger_p::getInstance()->log(1, "Call statistics: {0} does not open", file_.path);
            return;
        }
        f.write(CallQuality::line(sample).toUtf8() + "\r\n");
    });
}

void MivuCallStats::end() {
    post([this] {
        if (file_.path.isEmpty())
            return;
        auto* upload = new call_end_cmd_st;
        upload->kind = kStatisticsUpload;
        upload->callId = file_.callId;
        upload->qosText = file_.path;
        callsContext().command(file_.partnerId, file_.isGroup, Command::CallFinished, upload);
        // With an empty path, later samples or a second end do nothing until the next begin.
        file_ = File{};
    });
}

// The marker step runs behind the steps posted earlier, so its promise means they are done. A
// stopped queue takes no marker, hence the check before waiting.
void MivuCallStats::flush() {
    auto done = std::make_shared<std::promise<void>>();
    auto reached = done->get_future();
    post([done] { done->set_value(); });
    if (isRunning())
        reached.wait();
}

bool MivuCallStats::isRunning() const {
    std::lock_guard<std::mutex> g(g_lock);
    return running_;
}
