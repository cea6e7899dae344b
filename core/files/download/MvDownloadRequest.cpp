#include "core/files/MvDownloadRequest.h"

#include <QCryptographicHash>

MvDownloadRequest::MvDownloadRequest() = default;

MvDownloadRequest::MvDownloadRequest(const QString& url, const QString& localPath, Priority priority,
                                     bool downloadAsChunks, qint64 fileSize)
    : url_(url), localPath_(localPath), downloadAsChunks_(downloadAsChunks),
      requestId_(generateRequestId(url, localPath)), priority_(priority),
      range_(qMakePair(qint64(-1), qint64(-1))), fileSize_(fileSize) {}

QString MvDownloadRequest::generateRequestId(const QString& url, const QString& localPath) {
    if (url.isEmpty() && localPath.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash((url + localPath).toUtf8(), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex());
}

void MvDownloadRequest::setUrl(const QString& url) {
    url_ = url;
    requestId_ = generateRequestId(url_, localPath_);
}

void MvDownloadRequest::setLocalPath(const QString& localPath) {
    localPath_ = localPath;
    requestId_ = generateRequestId(url_, localPath_);
}

void MvDownloadRequest::setTryGetImageSize(bool on) {
    tryGetImageSize_ = on;
    if (on)
        firstBytesCount_ = kImageSizeBytes;
}
