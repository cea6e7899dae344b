#pragma once
// One plain GET download from a download host, into the target file (through
// a temporary file renamed into place only after a good answer) or into
// memory (byte ranges of a segmented download), or straight to its place in
// an open file (a range whose file the caller holds). Writes one quality
// record when destroyed.
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <limits>
#include <memory>

#include "core/core_export.h"

namespace DownloadPolicy {
class RateWatch;
}

class MIVU_CORE_EXPORT MivuDownloadFile : public QObject {
    Q_OBJECT
public:
    MivuDownloadFile(const QString& target, const QString& url, bool inMemory, const QString& temporarySuffix);
    ~MivuDownloadFile() override;

    void setSegment(qint64 segmentSize, int segmentIndex, bool lastSegment, qint64 lastSegmentEnd);
    void setTransferId(qint64 id) { transferId_ = id; }
    // A segment downloaded in memory mode is written as it arrives into `fd`
    // at its own offset instead of being kept: only a 206 answer is written,
    // never more bytes than the segment holds. The caller owns `fd`.
    void setSegmentFile(int fd) { segmentFd_ = fd; }
    // The largest body taken (bytes); a longer one is cut and refused. The
    // default is the cap of a file; 0: none (a range is bounded by itself).
    void setCap(qint64 bytes) { cap_ = bytes; }
    // The longest the whole transfer may take (ms); past it the transfer
    // ends as failed (-1). 0: none (the rate rule alone ends it).
    void setTimeLimit(qint64 ms) { timeLimitMs_ = ms; }
    // 0 done; -1 transfer failed or aborted; -2 temporary file not writable;
    // -3 empty URL, unexpected status or the final rename failed; kRefused a
    // link or redirect that is not http or https, too many redirects, or a
    // body past its cap (nothing is kept, and it is not worth trying again).
    static constexpr int kRefused = -4;
    int download();

    const QByteArray& buffer() const { return buffer_; }
    int status() const { return status_; }
    qint64 receivedBytes() const { return received_; }
    QString temporaryName() const { return tempName_; }

signals:
    void setPercentDownload(qint64 localId, qint64 size);

private:
    static size_t onWrite(char* data, size_t size, size_t n, void* self);
    bool writeSegment(const char* data, size_t len);
    static int onProgress(void* self, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);
    int finishFile(int result);

    QString target_;
    QString url_;
    QString tempSuffix_;
    QString tempName_;
    qint64 segmentSize_ = 0;
    qint64 lastSegmentEnd_ = 0;
    // No transfer is ever marked cancelled with this id.
    qint64 transferId_ = std::numeric_limits<qint64>::min();
    qint64 lastReceived_ = 0;
    qint64 startTime_ = 0;
    int segmentIndex_ = -1;
    std::unique_ptr<DownloadPolicy::RateWatch> rate_; // too little in a window ends the transfer
    bool lastSegment_ = false;
    bool inMemory_;
    qint64 received_ = 0;
    qint64 cap_ = 0;
    qint64 timeLimitMs_ = 0;
    bool overCap_ = false;
    QFile file_;
    QByteArray buffer_;
    int status_ = 0;
    int segmentFd_ = -1;
    void* handle_ = nullptr; // the running transfer's libcurl handle
};

// Repeats a file download up to the retry count (a refused one is not
// repeated), its body cut at `cap` bytes (0: the cap of a file), every
// attempt together within a picture's total time (DownloadPolicy::totalMs);
// 0 on success, else the last result (-1 when the target or URL is empty).
MIVU_CORE_EXPORT int downloadFileWithRetry(const QString& target, const QString& url, const QString& temporarySuffix,
                                           qint64 cap = 0);
