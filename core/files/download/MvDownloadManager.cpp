#include "core/files/MvDownloadManager.h"

#include <QTimer>

#include "Logger/Logger.h"
#include "MivuUtils/TimeUtils.h"
#include "core/protocol/NetworkManagerFactory.h"
#include "core/files/download/DownloadSupport.h"
#include "core/files/download/MvDownloadHandler.h"
#include "core/files/PriorityQueues.h"

using Mivu::Utility::TimeUtils;

namespace {
constexpr char kTag[] = "[MvDownloadMgr]";
constexpr int kCanceledWhileQueued = 1003; // the code of its log line
} // namespace

MvDownloadManager* MvDownloadManager::_instance = nullptr;
std::mutex MvDownloadManager::_mutexInit;

MvDownloadManager* MvDownloadManager::instance() {
    std::lock_guard<std::mutex> hold(_mutexInit);
    if (!_instance)
        _instance = new MvDownloadManager;
    return _instance;
}

MvDownloadManager::MvDownloadManager() : watchdog_(new QTimer) {
    thread_.setObjectName(QStringLiteral("MvDownloadMgr"));
    moveToThread(&thread_);
    watchdog_->moveToThread(&thread_);
    watchdog_->setParent(this);
    watchdog_->setInterval(MivuDownload::timings().watchdogIntervalMs);
    connect(watchdog_, &QTimer::timeout, this, &MvDownloadManager::onTimeout);
    // Always through the thread's queue: a job that ends starts the next one
    // without nesting in the report that ended it.
    connect(this, &MvDownloadManager::runWorker, this, &MvDownloadManager::doWork, Qt::QueuedConnection);
    // The clean-up of a finished job ends after its report: once the last
    // object of the service is gone, look again whether the thread may stop.
    MivuDownload::setIdleHook([this] { QMetaObject::invokeMethod(this, "doWork", Qt::QueuedConnection); });
}

int MvDownloadManager::runningCount() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    return runningCount_;
}

QList<MvDownloadHandler*>& MvDownloadManager::queueOf(MvDownloadRequest::Priority priority) {
    if (priority == MvDownloadRequest::Critical)
        return criticalQueue_;
    if (priority == MvDownloadRequest::High)
        return highQueue_;
    return normalQueue_;
}

bool MvDownloadManager::removeFromQueues(MvDownloadHandler* handler) {
    return criticalQueue_.removeOne(handler) || highQueue_.removeOne(handler) ||
           normalQueue_.removeOne(handler);
}

MvDownloadResponse* MvDownloadManager::doDownloadFile(MvDownloadRequest request) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    const QString id = request.getRequestId();
    if (MvDownloadHandler* existing = jobs_.value(id)) {
        updateHandlerPriority(existing);
        return existing->getResponse();
    }
    auto* handler = new MvDownloadHandler(request);
    handler->moveToThread(&thread_);
    connect(handler, &MvDownloadHandler::downloadCompleted, this, &MvDownloadManager::onDownloadCompleted,
            Qt::DirectConnection);
    connect(handler, &MvDownloadHandler::downloadFailed, this, &MvDownloadManager::onDownloadFailed,
            Qt::DirectConnection);
    connect(handler, &MvDownloadHandler::downloadProgressUpdated, this,
            &MvDownloadManager::onDownloadProgressUpdated, Qt::DirectConnection);
    MvDownloadResponse* response = handler->getResponse();
    // The job's end is delivered through the response's thread (reportEnd): a
    // caller on a thread without an event loop hands its response to the
    // manager's thread, where the delivery can run.
    if (!QThread::currentThread()->eventDispatcher())
        response->moveToThread(&thread_);
    connect(response, &MvDownloadResponse::downloadCanceled, this, &MvDownloadManager::onResponseCanceled);
    priorityqueues::add(criticalQueue_, highQueue_, normalQueue_, int(request.getPriority()), handler);
    jobs_.insert(id, handler);
    if (quitting_) {
        // The thread was told to stop and may still be ending: wait for it
        // (without the lock, which its last events may need), then start it
        // again; the request's run event waits in its queue.
        hold.unlock();
        thread_.wait();
        hold.lock();
        quitting_ = false;
    }
    thread_.start(QThread::InheritPriority);
    emit runWorker();
    return response;
}

void MvDownloadManager::updateHandlerPriority(MvDownloadHandler* handler) {
    const MvDownloadRequest::Priority priority = handler->getPriority();
    if (priority != MvDownloadRequest::Critical && priority != MvDownloadRequest::High)
        return;
    QList<MvDownloadHandler*>& queue = queueOf(priority);
    if (queue.removeOne(handler))
        queue.prepend(handler);
}

void MvDownloadManager::prepareNetworkAccessManager() {
    if (!manager_)
        manager_ = MivuCore::Net::NetworkManagerFactory::getInstance()->getNetworkManager();
}

void MvDownloadManager::doWork() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    prepareNetworkAccessManager();
    const int running = runningCount_;
    const int critical = criticalQueue_.size(), high = highQueue_.size(), normal = normalQueue_.size();
    MvDownloadHandler* handler = nullptr;
    if (!priorityqueues::takeNext(criticalQueue_, highQueue_, normalQueue_, runningCount_, runningLimit_, handler)) {
        if (critical + high + normal > 0) {
            MivuDownload::debugLog(
                "{} !!! Fail download - ThreadCount: {}, CriticalCount: {}, HighCount: {}, NormalCount: {}",
                kTag, running, critical, high, normal);
            return;
        }
        // Idle: stop once the objects of finished jobs are gone too, so that
        // their deferred clean-up on this thread has run.
        if (jobs_.isEmpty() && MivuDownload::liveObjects() == 0 && !quitting_) {
            watchdog_->stop();
            quitting_ = true;
            thread_.quit();
        }
        return;
    }
    ++runningCount_;
    activity_.insert(handler->getRequestId(), TimeUtils::currentTimeMillis());
    if (!watchdog_->isActive()) {
        watchdog_->setInterval(MivuDownload::timings().watchdogIntervalMs);
        watchdog_->start();
    }
    handler->setNetworkAccessManager(manager_);
    hold.unlock();
    handler->start();
    MivuDownload::debugLog(
        "{} Process download - ThreadCount: {}, CriticalCount: {}, HighCount: {}, NormalCount: {}", kTag,
        running, critical, high, normal);
}

void MvDownloadManager::finishJob(MvDownloadResponse* response, bool completed) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    const QString id = response->getRequestId();
    MvDownloadHandler* handler = jobs_.value(id);
    // A report of a job already ended (cancelled, dropped) is ignored; so is
    // one of an earlier job of the same id.
    if (!handler || handler->getResponse() != response)
        return;
    jobs_.remove(id);
    activity_.remove(id);
    if (!completed)
        MivuDownload::debugLog("{} Download failed {}", kTag, response->getUrl());
    reportEnd(response, completed);
    decreaseHandlerThreadCount();
    hold.unlock();
    emit runWorker();
}

// A caller connects to its response after doDownloadFile has returned, while
// the job already runs here: a final signal emitted on this thread could come
// before that connection and reach nobody. The signal is therefore emitted on
// the response's own thread, from its event queue, after the caller's current
// work, which made the connections. The pending delivery counts as a live
// object of the service, so the manager's thread does not stop under it.
void MvDownloadManager::reportEnd(MvDownloadResponse* response, bool completed) {
    MivuDownload::objectBorn();
    QMetaObject::invokeMethod(
        response,
        [response, completed] {
            if (completed)
                response->emitDownloadCompleted();
            else
                response->emitDownloadFailed();
            MivuDownload::objectGone();
        },
        Qt::QueuedConnection);
}

void MvDownloadManager::onDownloadCompleted(MvDownloadResponse* response) {
    finishJob(response, true);
}

void MvDownloadManager::onDownloadFailed(MvDownloadResponse* response) {
    finishJob(response, false);
}

void MvDownloadManager::onDownloadProgressUpdated(MvDownloadResponse* response) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    const QString id = response->getRequestId();
    MvDownloadHandler* handler = jobs_.value(id);
    if (!handler || handler->getResponse() != response)
        return;
    activity_.insert(id, TimeUtils::currentTimeMillis());
    hold.unlock();
    response->emitDownloadProgressUpdated();
}

void MvDownloadManager::onResponseCanceled() {
    auto* response = qobject_cast<MvDownloadResponse*>(sender());
    if (!response)
        return;
    std::unique_lock<std::recursive_mutex> hold(lock_);
    const QString id = response->getRequestId();
    MvDownloadHandler* handler = jobs_.value(id);
    if (!handler || handler->getResponse() != response)
        return;
    const bool queued = removeFromQueues(handler);
    if (queued)
        MivuDownload::debugLog("{} Image error: {} - {}", kTag, kCanceledWhileQueued, response->getUrl());
    jobs_.remove(id);
    activity_.remove(id);
    // Queued or running, the job ends now: a running one stops its transfers
    // and gives its slot back at once.
    handler->cancel();
    response->setError(MvDownloadResponse::CanceledError);
    reportEnd(response, false);
    if (!queued)
        decreaseHandlerThreadCount();
    hold.unlock();
    emit runWorker();
}

void MvDownloadManager::onTimeout() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    const qint64 now = TimeUtils::currentTimeMillis();
    const qint64 limit = MivuDownload::timings().inactivityLimitMs;
    QStringList dropped;
    for (auto it = activity_.cbegin(); it != activity_.cend(); ++it)
        if (now - it.value() >= limit && jobs_.contains(it.key()))
            dropped.append(it.key());
    for (const QString& id : dropped) {
        MvDownloadHandler* handler = jobs_.take(id);
        activity_.remove(id);
        decreaseHandlerThreadCount();
        MvDownloadResponse* response = handler->getResponse();
        handler->cancel();
        response->setError(MvDownloadResponse::TimeoutError);
        reportEnd(response, false);
    }
    if (!dropped.isEmpty()) {
        hold.unlock();
        emit runWorker();
    }
}

void MvDownloadManager::decreaseHandlerThreadCount() {
    if (runningCount_ > 0) {
        --runningCount_;
        return;
    }
    MivuDownload::debugLog("{} !!! Try to decrease invalid thread count", kTag);
}
