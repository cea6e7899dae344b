#pragma once
// The result and progress of one download of the download service. The
// service creates every response and keeps it alive: a caller must not delete
// it, and it stays readable after its final signal. Exactly one of
// downloadCompleted() and downloadFailed() ends each job; downloadProgressUpdated()
// may come any number of times before it. The progress signal is emitted on the
// service's thread, the final one on the response's thread (see
// MvDownloadManager): connect with automatic or queued connections.
//
// The fields are written only by the service; a small lock makes reading them
// from another thread while a transfer runs safe.
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QVariant>
#include <memory>
#include <mutex>

#include "core/core_export.h"

class MvDownloader;
class MvDownloadHandler;
class MvDownloadManager;

class MIVU_CORE_EXPORT MvDownloadResponse : public QObject {
    Q_OBJECT
public:
    enum Error {
        NoError = 0,
        RequestError = 1,   // a network or HTTP error, or a redirect without a usable Location
        TimeoutError = 2,   // no activity within the time-out
        CanceledError = 4,  // cancelled by the caller
        OpenFileError = 5,  // the temporary file cannot be opened
        WriteFileError = 6, // a write, flush or the final rename failed
    };
    Q_ENUM(Error)
    enum RedirectType { NoRedirect = 0, TemporaryRedirect = 1, PermanentRedirect = 2 };
    Q_ENUM(RedirectType)
    enum Header { ContentType = 0, ContentLength = 1, Location = 2 };
    Q_ENUM(Header)

    MvDownloadResponse();

    // Asks the service to cancel the job (answered by MvDownloadManager).
    void cancelDownload();

    QString getUrl() const;
    QString getRequestId() const;
    Error getError() const;
    int getHttpStatusCode() const;
    RedirectType getRedirect() const;
    QPair<qint64, qint64> getRange() const;
    QSize getImageSize() const;
    qint64 getReceivedByte() const;
    qint64 getTotalByte() const;
    qint64 getFirstBytesCount() const;
    // Never null; the array is null when no body arrived in memory.
    std::shared_ptr<QByteArray> getContent() const;
    // The named header as a byte array (a QVariant holding an empty text for a
    // value outside the enumeration).
    QVariant getHeader(Header header) const;
    // The header of exactly that name (case-sensitive); an empty byte array when absent.
    QVariant getHeader(const QString& name) const;
    void setFirstBytesCount(qint64 count);

signals:
    void downloadCompleted();
    void downloadFailed();
    void downloadProgressUpdated();
    void downloadCanceled();
    // Declared for callers that connect it; the service does not emit it.
    void newDataReady();

private:
    friend class MvDownloader;
    friend class MvDownloadHandler;
    friend class MvDownloadManager;

    static Error convertFromQNetworkError(QNetworkReply::NetworkError error);

    void setUrl(const QString& url);
    void setRequestId(const QString& id);
    void setError(Error error);
    void setError(QNetworkReply::NetworkError error);
    void setHttpStatusCode(int status);
    void setRedirect(RedirectType redirect);
    void setRange(qint64 first, qint64 last);
    QMap<QByteArray, QByteArray> getRawHeader() const;
    void setRawHeader(const QList<QPair<QByteArray, QByteArray>>& pairs);
    void setRawHeader(const QMap<QByteArray, QByteArray>& headers);
    void setContent(const std::shared_ptr<QByteArray>& content);
    void setImageSize(const QSize& size);
    void setReceivedByte(qint64 bytes);
    void setTotalByte(qint64 bytes);
    void emitDownloadCompleted() { emit downloadCompleted(); }
    void emitDownloadFailed() { emit downloadFailed(); }
    void emitDownloadProgressUpdated() { emit downloadProgressUpdated(); }
    void emitNewDataReady() { emit newDataReady(); }

    mutable std::mutex lock_;
    int httpStatusCode_ = -1;
    RedirectType redirect_ = NoRedirect;
    QString requestId_;
    Error error_ = NoError;
    QString url_;
    QPair<qint64, qint64> range_ = qMakePair(qint64(-1), qint64(-1));
    QMap<QByteArray, QByteArray> rawHeaders_;
    std::shared_ptr<QByteArray> content_ = std::make_shared<QByteArray>();
    QSize imageSize_ = QSize(-1, -1);
    qint64 receivedByte_ = 0;
    qint64 totalByte_ = 0;
    qint64 firstBytesCount_ = -1;
};
