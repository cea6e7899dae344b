#pragma once
// One HTTP transfer (GET, or HEAD for a header-only request) of a download
// job: the whole body of a plain job or one range of a chunked one.
//
// Threads: the downloader and its time-out timer live on a thread of their
// own, where its reports are made. The reply belongs to the borrowed network
// manager's thread; everything read from it (status, headers, the buffered
// body) is read there and handed to the downloader's thread with the event,
// so the reply is touched on its own thread only. The reports are emitted
// after the lock is released; the handler connects them directly.
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <mutex>
#include <memory>

#include "core/MvDownloadRequest.h"

class MvDownloadResponse;
class QNetworkAccessManager;
class QThread;
class QTimer;

class MvDownloader : public QObject {
    Q_OBJECT
public:
    explicit MvDownloader(const MvDownloadRequest& request);
    ~MvDownloader() override;

    void setNetworkAccessManager(QNetworkAccessManager* manager);
    MvDownloadResponse* getResponse();
    // Starts the thread and the transfer; runs on the network manager's thread.
    void startDownload();
    // Stops the transfer; any thread. An aborted downloader never starts.
    void abortDownload();
    bool isStarted();

    // What the reply showed at one moment, read on the reply's thread.
    struct ReplyData {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int status = -1;
        QList<QNetworkReply::RawHeaderPair> headers;
        std::shared_ptr<QByteArray> body; // null when nothing was buffered
    };

signals:
    void downloadCompleted(MvDownloader* sender);
    void downloadFailed(MvDownloader* sender);
    void downloadProgressUpdated(MvDownloader* sender);
    void startTimeoutTimer();

private:
    struct Link;
    // Runs the calls the reply's thread passed on (in their order).
    Q_INVOKABLE void runLinked();
    QNetworkRequest createNetworkRequest() const;
    void watchReply(QNetworkReply* reply);
    void onDownloadFinished(const ReplyData& data);
    void onDownloadError(QNetworkReply::NetworkError error, const ReplyData& data);
    void onProgressUpdated(qint64 byteReceived, qint64 byteTotal, const std::shared_ptr<ReplyData>& early);
    void onTimeout();
    void collectReplyData(const ReplyData& data);

    std::recursive_mutex lock_;
    MvDownloadRequest request_;
    MvDownloadResponse* response_;
    QNetworkReply* reply_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;
    QThread* thread_;
    QTimer* timer_ = nullptr;
    bool started_ = false;
    bool aborted_ = false;
    bool done_ = false; // a final report was made: the timer stays off
    std::shared_ptr<Link> link_;
};
