#pragma once
// The download service: every caller hands an MvDownloadRequest to
// doDownloadFile and gets the MvDownloadResponse whose signals report the job.
// One job per request id (a repeated request returns the same response and
// raises a queued High or Critical job to the front of its queue); three
// queues: Critical and High serve the newest request first, Normal the oldest;
// at most six jobs run at once, Critical ones on top. A running job that shows
// no activity (start or progress) for 20 s is dropped with TimeoutError, and
// so is one still running at a picture's total time from its start
// ("download/time_picture_seconds"), whatever rate its host keeps.
// Cancelling a response (cancelDownload) fails its job with CanceledError at
// once, queued or running.
//
// Threads: the manager, its watchdog, the job handlers, their downloaders and
// every network reply live on one thread of the service's own, started by a
// request and stopped when nothing is queued or running and the service's
// objects of finished jobs are gone. doDownloadFile may be called from any
// thread. A response's progress signal is emitted on the service's thread;
// its final signal is emitted on the response's own thread (the first caller's,
// or the service's when that thread has no event loop), from that thread's
// event queue, so a caller that connects right after doDownloadFile returned
// never misses the end of a job that ran meanwhile.
#include <QHash>
#include <QList>
#include <QObject>
#include <mutex>
#include <QThread>

#include "core/files/MvDownloadRequest.h"
#include "core/files/MvDownloadResponse.h"
#include "core/core_export.h"

class MvDownloadHandler;
class QNetworkAccessManager;
class QTimer;

class MIVU_CORE_EXPORT MvDownloadManager : public QObject {
    Q_OBJECT
public:
    static MvDownloadManager* instance();

    MvDownloadResponse* doDownloadFile(MvDownloadRequest request);

    // For tests and diagnostics: the running count and whether the thread runs.
    int runningCount();
    bool isThreadRunning() const { return thread_.isRunning(); }

    static constexpr int kRunningLimit = 6;

signals:
    void runWorker();

public slots:
    void onDownloadCompleted(MvDownloadResponse* response);
    void onDownloadFailed(MvDownloadResponse* response);
    void onDownloadProgressUpdated(MvDownloadResponse* response);
    void onResponseCanceled();
    void doWork();
    void onTimeout();

private:
    MvDownloadManager();
    void prepareNetworkAccessManager();
    void updateHandlerPriority(MvDownloadHandler* handler);
    void decreaseHandlerThreadCount();
    // Ends a job: removes it from the tables and emits its final signal.
    void finishJob(MvDownloadResponse* response, bool completed);
    // Emits the response's final signal on the response's thread.
    void reportEnd(MvDownloadResponse* response, bool completed);
    QList<MvDownloadHandler*>& queueOf(MvDownloadRequest::Priority priority);
    bool removeFromQueues(MvDownloadHandler* handler);

    std::recursive_mutex lock_;
    QNetworkAccessManager* manager_ = nullptr;
    QHash<QString, MvDownloadHandler*> jobs_;
    QHash<QString, qint64> activity_;
    QList<MvDownloadHandler*> criticalQueue_;
    QList<MvDownloadHandler*> highQueue_;
    QList<MvDownloadHandler*> normalQueue_;
    QThread thread_;
    int runningCount_ = 0;
    const int runningLimit_ = kRunningLimit;
    QTimer* watchdog_;
    bool quitting_ = false; // the thread was told to stop

    static MvDownloadManager* _instance;
    static std::mutex _mutexInit;
};
