#pragma once
// One HTTP download for the download service (MvDownloadManager): what to
// fetch, where to put it and how. A copyable value.
//
// The request id names the job: the lower-case hex MD5 of the UTF-8 bytes of
// the url followed directly by the local path (empty when both are empty).
// The main constructor, setUrl and setLocalPath recompute it; two requests for
// the same url and local path are the same job whatever their other fields.
#include <QPair>
#include <QString>

#include "core/core_export.h"

class MIVU_CORE_EXPORT MvDownloadRequest {
public:
    enum Priority { Critical = 0, High = 1, Normal = 2 };

    // Empty texts and the range (0, 0); only a target of an assignment.
    MvDownloadRequest();
    // An empty localPath keeps the body in memory only; fileSize <= 0 when unknown.
    MvDownloadRequest(const QString& url, const QString& localPath, Priority priority, bool downloadAsChunks,
                      qint64 fileSize);

    static QString generateRequestId(const QString& url, const QString& localPath);

    QString getUrl() const { return url_; }
    QString getLocalPath() const { return localPath_; }
    QString getRequestId() const { return requestId_; }
    Priority getPriority() const { return priority_; }
    bool getDownloadAsChunks() const { return downloadAsChunks_; }
    bool getHeaderOnly() const { return headerOnly_; }
    bool getTryGetImageSize() const { return tryGetImageSize_; }
    QPair<qint64, qint64> getRange() const { return range_; }
    qint64 getFirstBytesCount() const { return firstBytesCount_; }
    qint64 getFileSize() const { return fileSize_; }

    void setUrl(const QString& url);
    void setLocalPath(const QString& localPath);
    void setPriority(Priority priority) { priority_ = priority; }
    void setDownloadAsChunks(bool on) { downloadAsChunks_ = on; }
    void setHeaderOnly(bool on) { headerOnly_ = on; }
    // Switching it on also sets firstBytesCount to 16384: the transfer ends as
    // soon as that much arrived, enough for the picture header.
    void setTryGetImageSize(bool on);
    // Inclusive byte range of a chunk request (set by the job handler).
    void setRange(qint64 first, qint64 last) { range_ = qMakePair(first, last); }
    // Not -1: the transfer counts as finished once this many bytes arrived.
    void setFirstBytesCount(qint64 count) { firstBytesCount_ = count; }
    void setFileSize(qint64 size) { fileSize_ = size; }

    static constexpr qint64 kImageSizeBytes = 16384;

private:
    QString url_;
    QString localPath_;
    bool downloadAsChunks_ = false;
    bool headerOnly_ = false;
    bool tryGetImageSize_ = false;
    QString requestId_;
    Priority priority_ = Normal;
    QPair<qint64, qint64> range_ = qMakePair(qint64(0), qint64(0));
    qint64 firstBytesCount_ = -1;
    qint64 fileSize_ = -1;
};
