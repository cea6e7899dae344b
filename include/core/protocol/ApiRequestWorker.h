#pragma once
// The scheduler of the front end's API request objects: a process-wide object
// on a thread of its own with a priority-ordered list of waiting requests and
// a set of running ones. While at most 10 run it starts the next waiting one,
// so up to 11 are in flight. Smaller priorities run first; equal priorities in
// the order they were added. The worker does not own the requests: a request
// deletes itself after completion when its autoDelete is set, and one removed
// while waiting goes back to whoever holds it.
#include <QHash>
#include <mutex>
#include <QObject>
#include <QVector>

#include "core/protocol/ApiRequest.h"

class QNetworkAccessManager;
class QThread;

namespace MivuCore {
namespace Request {

class MIVU_CORE_EXPORT ApiRequestWorker : public QObject, public IApiFinishListener {
    Q_OBJECT
public:
    static ApiRequestWorker* getInstance();

    // A null request is ignored.
    void AddRequest(ApiRequest* request);
    // Takes one request out (waiting or running) and cancels it.
    void RemoveRequest(int requestId);
    void ClearAllRequest();
    void OnApiFinish(int requestId) override;
    void StartWorker();
    // Sets the stopped flag and clears every request; new requests still run.
    void StopWorker();

    // Counts for tests and diagnostics.
    int pendingCount() const;
    int runningCount() const;

protected:
    ApiRequestWorker();
    ~ApiRequestWorker() override;

private:
    Q_INVOKABLE void run();
    void WakeAll();

    QThread* thread_;
    QNetworkAccessManager* networkManager_ = nullptr;
    QVector<ApiRequest*> pendingRequests_;
    QHash<int, ApiRequest*> runningRequests_;
    mutable std::mutex workerMutex_;
    bool stopped_ = true;
};

} // namespace Request
} // namespace MivuCore
