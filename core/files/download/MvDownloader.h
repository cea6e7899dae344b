#pragma once
// One HTTP transfer (GET, or HEAD for a header-only request) of a download
// job: the whole body of a plain job or one range of a chunked one.
//
// Threads: the downloader, its time-out timer and its reply all live on the
// manager's thread (the borrowed network manager's), where the reply's
// signals reach the downloader directly and its reports are made: no thread
// of its own and no hop per transfer. What the reply showed (status, headers,
// the buffered body) is read when it signals and handed on through a link
// that the destructor cuts, so a late signal of a reply being torn down never
// reaches a downloader that is gone. The reports are emitted after the lock
// is released; the handler connects them directly.
//
// A streamed downloader keeps no body: each piece is handed on as it arrives
// (dataReceived) and the reply's buffer stays small.
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <mutex>
#include <memory>

#include "core/files/MvDownloadRequest.h"
#include "core/protocol/DownloadPolicy.h"

class MvDownloadResponse;
class QNetworkAccessManager;
class QTimer;

class MvDownloader : public QObject {
    Q_OBJECT
public:
    explicit MvDownloader(const MvDownloadRequest& request);
    ~MvDownloader() override;

    void setNetworkAccessManager(QNetworkAccessManager* manager);
    MvDownloadResponse* getResponse();
    // Starts the transfer; runs on the network manager's thread.
    void startDownload();
    // Stops the transfer; any thread. An aborted downloader never starts.
    void abortDownload();
    bool isStarted();
    // The largest body taken (bytes; 0: none): a longer one, or one announced
    // longer, is aborted and reported as failed. Set before the start.
    void setCap(qint64 bytes) { cap_ = bytes; }
    // Hands the body on piece by piece instead of keeping it. Set before the start.
    void setStreamed(bool on) { streamed_ = on; }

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
    // A piece of a streamed body, in order; `status` is the reply's HTTP status.
    void dataReceived(MvDownloader* sender, const QByteArray& piece, int status);
    void startTimeoutTimer();

private:
    struct Link;
    QNetworkRequest createNetworkRequest() const;
    void watchReply(QNetworkReply* reply);
    void onDownloadFinished(const ReplyData& data);
    void onDownloadError(QNetworkReply::NetworkError error, const ReplyData& data);
    void onProgressUpdated(qint64 byteReceived, qint64 byteTotal, const std::shared_ptr<ReplyData>& early);
    void onTimeout();
    void onRateCheck();
    void stopTimers();
    void onData(const QByteArray& piece, int status);
    void collectReplyData(const ReplyData& data);

    std::recursive_mutex lock_;
    MvDownloadRequest request_;
    MvDownloadResponse* response_;
    QNetworkReply* reply_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer* rateTimer_ = nullptr;
    DownloadPolicy::RateWatch rate_;
    bool started_ = false;
    bool aborted_ = false;
    bool done_ = false; // a final report was made: the timer stays off
    qint64 cap_ = 0;
    bool streamed_ = false;
    std::shared_ptr<Link> link_;
};
