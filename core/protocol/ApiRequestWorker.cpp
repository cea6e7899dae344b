/*
 * Queues API requests by priority and runs a bounded number of them from one background thread.
 * AddRequest stores a request as pending and posts run, which moves requests to the running table
 * and starts them; OnApiFinish takes a finished one out and posts run again to fill its place.
 * Both containers are guarded by workerMutex_, which is not recursive, so requests are started and
 * cancelled with it released. Requests are held as plain pointers and are not deleted here.
 */
#include "core/protocol/ApiRequestWorker.h"

#include <QThread>

#include "core/protocol/NetworkManagerFactory.h"

namespace MivuCore {
namespace Request {

namespace {
// run() starts another request while at most this many are running.
constexpr int kRunningLimit = 10;
} // namespace

ApiRequestWorker* ApiRequestWorker::getInstance() {
    static ApiRequestWorker worker;
    return &worker;
}

ApiRequestWorker::ApiRequestWorker() : thread_(new QThread) {
    connect(this, &QObject::destroyed, thread_, &QThread::quit);
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    // From here on queued calls of run execute on thread_; those posted before the thread starts
    // wait for its event loop.
    moveToThread(thread_);
    thread_->start(QThread::InheritPriority);
}

ApiRequestWorker::~ApiRequestWorker() {
    // Destroyed at process exit: the thread is ended and joined here, since no
    // event loop is left to run the deferred clean-up.
    disconnect(thread_, nullptr, thread_, nullptr);
    // A thread that has not ended within 2 seconds is left undeleted, because destroying a running
    // QThread aborts the process.
    thread_->quit();
    if (thread_->wait(2000))
        delete thread_;
}

void ApiRequestWorker::WakeAll() { QMetaObject::invokeMethod(this, "run", Qt::AutoConnection); }

void ApiRequestWorker::AddRequest(ApiRequest* request) {
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(workerMutex_);
    // Finds the first pending request with a larger priority number, so smaller numbers run first
    // and equal ones keep their order of arrival. Adding a 2 to 1, 2, 3 gives 1, 2, 2, 3 with the
    // new one third.
    auto at = std::find_if(pendingRequests_.begin(), pendingRequests_.end(), [request](ApiRequest* r) {
        return r && r->getPriority() > request->getPriority();
    });
    pendingRequests_.insert(at, request);
    // Queued even on the worker's own thread: a direct call would enter run with workerMutex_
    // still held and deadlock.
    QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
}

void ApiRequestWorker::run() {
    if (!networkManager_)
        networkManager_ = Net::NetworkManagerFactory::getInstance()->getNetworkManager();
    for (;;) {
        ApiRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(workerMutex_);
            // With 10 running the test lets one more start; with 11 run returns, and a later
            // OnApiFinish or removal posts it again.
            if (pendingRequests_.isEmpty() || runningRequests_.size() > kRunningLimit)
                return;
            request = pendingRequests_.takeFirst();
            if (!request)
                continue;
            runningRequests_.insert(request->getRequestId(), request);
        }
        // Outside the lock, since a request that reported its finish from within these calls would
        // enter OnApiFinish, which takes the same mutex.
        request->setFinishListener(this);
        request->Start();
        request->Handle(networkManager_);
    }
}

void ApiRequestWorker::OnApiFinish(int requestId) {
    std::lock_guard<std::mutex> lock(workerMutex_);
    runningRequests_.remove(requestId);
    QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
}

void ApiRequestWorker::RemoveRequest(int requestId) {
    ApiRequest* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        for (int i = 0; i < pendingRequests_.size(); ++i) {
            ApiRequest* r = pendingRequests_.at(i);
            if (r && r->getRequestId() == requestId) {
                found = pendingRequests_.takeAt(i);
                break;
            }
        }
        if (ApiRequest* running = runningRequests_.take(requestId))
            found = running;
        QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
    }
    if (found)
        found->cancelRequest();
}

// Empties both containers under the lock and cancels from a copy afterwards. A finish reported for
// a cleared request then finds no entry to remove, which is harmless.
void ApiRequestWorker::ClearAllRequest() {
    QList<ApiRequest*> all;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        for (ApiRequest* r : qAsConst(runningRequests_))
            all.append(r);
        for (ApiRequest* r : qAsConst(pendingRequests_))
            all.append(r);
        runningRequests_.clear();
        pendingRequests_.clear();
        QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
    }
    for (ApiRequest* r : qAsConst(all))
        if (r)
            r->cancelRequest();
}

void ApiRequestWorker::StartWorker() {
    std::lock_guard<std::mutex> lock(workerMutex_);
    stopped_ = false;
}

void ApiRequestWorker::StopWorker() {
    {
        // The inner block releases the mutex before ClearAllRequest locks it again.
        std::lock_guard<std::mutex> lock(workerMutex_);
        stopped_ = true;
    }
    ClearAllRequest();
}

int ApiRequestWorker::pendingCount() const {
    std::lock_guard<std::mutex> lock(workerMutex_);
    return pendingRequests_.size();
}

int ApiRequestWorker::runningCount() const {
    std::lock_guard<std::mutex> lock(workerMutex_);
    return runningRequests_.size();
}

} // namespace Request
} // namespace MivuCore
