#pragma once
// One job of the download manager: owns the job's response, splits a chunked
// download of known size into 1 MiB ranges, runs at most four downloaders at
// once, writes what they bring at each range's offset into a temporary file
// as it arrives (no body of a job with a file is held in memory),
// follows 301 and 302 itself and renames the temporary file to the requested
// path only once every range has arrived. A job ends at a picture's total
// time (DownloadPolicy::totalMs) from its start, whatever rate its host keeps.
//
// Threads: the handler lives on the manager's thread, where start(), doWork()
// and its three reporting slots run (the downloaders report there, directly);
// cancel() comes from the manager. The lock guards its state against callers
// on other threads (getResponse, getPriority). Signals are emitted after the
// lock is released. A handler deletes itself (deferred, on the
// manager's thread) once its job has ended (a final report, or cancel()) and
// every downloader it made is gone, so no late report can reach a deleted
// handler.
#include <QFile>
#include <QList>
#include <QPair>
#include <QObject>
#include <mutex>

#include "core/files/MvDownloadRequest.h"

class MvDownloadResponse;
class MvDownloader;
class QNetworkAccessManager;

class MvDownloadHandler : public QObject {
    Q_OBJECT
public:
    explicit MvDownloadHandler(const MvDownloadRequest& request);
    ~MvDownloadHandler() override;

    void setNetworkAccessManager(QNetworkAccessManager* manager);
    MvDownloadResponse* getResponse();
    MvDownloadRequest::Priority getPriority();
    QString getRequestId() const { return requestId_; }
    // Prepares the ranges and the temporary file; once, on the manager's thread.
    void start();
    // Stops the job without a report (the manager reports it).
    void cancel();

    static constexpr qint64 kChunkSize = 1048576;
    static constexpr int kRunningLimit = 4;

signals:
    void downloadCompleted(MvDownloadResponse* response);
    void downloadFailed(MvDownloadResponse* response);
    void downloadProgressUpdated(MvDownloadResponse* response);
    void runWorker();

public slots:
    void onDownloadCompleted(MvDownloader* sender);
    void onDownloadFailed(MvDownloader* sender);
    void onDownloadProgressUpdated(MvDownloader* sender);
    void onDataReceived(MvDownloader* sender, const QByteArray& piece, int status);
    void doWork();
    // The job's total time has passed: it fails with TimeoutError.
    void onTotalTimePassed();

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    bool openTempFile();
    QString generateTempFilePath() const;
    // Processes one report under the lock; emits (after releasing it) what follows.
    void processChunkResult(MvDownloader* sender, bool finished);
    // The bytes a range of a chunked job must bring (its answer a 206), or -1
    // when the job's answers are not held to their ranges.
    qint64 expectedRangeBytes(QPair<qint64, qint64> range) const;
    int indexOf(QPair<qint64, qint64> range) const;
    void failDownload(Lock& hold, bool writeFailure);
    // A range answered with another status or other bytes than asked for.
    void failUnfitRange(Lock& hold, int status);
    void endReport();
    void abortDownloaders();
    void closeAndRemoveTempFile();
    void downloaderGone();
    // Schedules the deletion (after releasing `hold`) once the job ended and its downloaders are gone.
    void deleteWhenDone(Lock& hold);

    MvDownloadRequest request_;
    MvDownloadResponse* response_;
    QNetworkAccessManager* manager_ = nullptr;
    const QString url_;
    const QString requestId_;
    int remainingChunks_ = 0;
    QList<int> pendingChunks_;
    QList<qint64> writtenBytes_;
    qint64 chunkSize_ = -1;
    int runningCount_ = 0;
    const int runningLimit_ = kRunningLimit;
    QList<MvDownloader*> running_;
    std::recursive_mutex lock_;
    QFile tempFile_;
    bool started_ = false;
    bool aborted_ = false;
    bool failed_ = false;
    bool ended_ = false; // final report made, or cancelled
    bool deleting_ = false;
    int liveDownloaders_ = 0;
    int redirects_ = 0;
};
