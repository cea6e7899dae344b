#include "core/files/MvDownloadResponse.h"


MvDownloadResponse::MvDownloadResponse() = default;

void MvDownloadResponse::cancelDownload() {
    emit downloadCanceled();
}

#define COMMA ,
#define MV_LOCKED_GET(type, name, field)                                                                     \
    type MvDownloadResponse::name() const {                                                                  \
        std::lock_guard<std::mutex> hold(lock_);                                                                           \
        return field;                                                                                        \
    }
MV_LOCKED_GET(QString, getUrl, url_)
MV_LOCKED_GET(QString, getRequestId, requestId_)
MV_LOCKED_GET(MvDownloadResponse::Error, getError, error_)
MV_LOCKED_GET(int, getHttpStatusCode, httpStatusCode_)
MV_LOCKED_GET(MvDownloadResponse::RedirectType, getRedirect, redirect_)
MV_LOCKED_GET(QPair<qint64 COMMA qint64>, getRange, range_)
MV_LOCKED_GET(QSize, getImageSize, imageSize_)
MV_LOCKED_GET(qint64, getReceivedByte, receivedByte_)
MV_LOCKED_GET(qint64, getTotalByte, totalByte_)
MV_LOCKED_GET(qint64, getFirstBytesCount, firstBytesCount_)
MV_LOCKED_GET(std::shared_ptr<QByteArray>, getContent, content_)
MV_LOCKED_GET(QMap<QByteArray COMMA QByteArray>, getRawHeader, rawHeaders_)
#undef MV_LOCKED_GET

#define MV_LOCKED_SET(name, type, field)                                                                     \
    void MvDownloadResponse::name(type value) {                                                              \
        std::lock_guard<std::mutex> hold(lock_);                                                                           \
        field = value;                                                                                       \
    }
MV_LOCKED_SET(setFirstBytesCount, qint64, firstBytesCount_)
MV_LOCKED_SET(setUrl, const QString&, url_)
MV_LOCKED_SET(setRequestId, const QString&, requestId_)
MV_LOCKED_SET(setError, Error, error_)
MV_LOCKED_SET(setHttpStatusCode, int, httpStatusCode_)
MV_LOCKED_SET(setRedirect, RedirectType, redirect_)
MV_LOCKED_SET(setRawHeader, const QMap<QByteArray COMMA QByteArray>&, rawHeaders_)
MV_LOCKED_SET(setContent, const std::shared_ptr<QByteArray>&, content_)
MV_LOCKED_SET(setImageSize, const QSize&, imageSize_)
MV_LOCKED_SET(setReceivedByte, qint64, receivedByte_)
MV_LOCKED_SET(setTotalByte, qint64, totalByte_)
#undef MV_LOCKED_SET
#undef COMMA

MvDownloadResponse::Error MvDownloadResponse::convertFromQNetworkError(QNetworkReply::NetworkError) {
    return RequestError;
}

void MvDownloadResponse::setError(QNetworkReply::NetworkError error) {
    setError(convertFromQNetworkError(error));
}

void MvDownloadResponse::setRange(qint64 first, qint64 last) {
    std::lock_guard<std::mutex> hold(lock_);
    range_ = qMakePair(first, last);
}

void MvDownloadResponse::setRawHeader(const QList<QPair<QByteArray, QByteArray>>& pairs) {
    QMap<QByteArray, QByteArray> map;
    for (const auto& p : pairs)
        map.insert(p.first, p.second); // a repeated name: the later value wins
    setRawHeader(map);
}

QVariant MvDownloadResponse::getHeader(Header header) const {
    switch (header) {
    case ContentType:
        return getHeader(QStringLiteral("Content-Type"));
    case ContentLength:
        return getHeader(QStringLiteral("Content-Length"));
    case Location:
        return getHeader(QStringLiteral("Location"));
    }
    return QVariant(QString());
}

QVariant MvDownloadResponse::getHeader(const QString& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    return QVariant(rawHeaders_.value(name.toUtf8(), QByteArray("")));
}
