#include "core/protocol/MivuDownloadFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <climits>

#include <curl/curl.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/time.h>

#include "MivuUtils/CryptoThreadState.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/protocol/MvProtocol.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/protocol/TransportConfigKeys.h"

namespace {
std::atomic<unsigned> g_tempCounter{0};

// Ranges written into an open file (the file transfers) keep their
// connection between requests: each thread that downloads such ranges keeps
// one libcurl handle, whose connection and TLS session caches stay across its
// ranges (a handle is never used by two threads, so nothing of it is shared).
// The handle goes when its thread ends.
class RangeHandle {
public:
    static CURL* get() {
        thread_local RangeHandle kept;
        if (!kept.handle_)
            kept.handle_ = curl_easy_init();
        else
            curl_easy_reset(kept.handle_); // options only: connections and sessions stay
        return kept.handle_;
    }
    ~RangeHandle() {
        if (handle_)
            curl_easy_cleanup(handle_);
    }

private:
    RangeHandle() = default;
    CURL* handle_ = nullptr;
};

int receiveTimeout(void*, curl_socket_t fd, curlsocktype) {
    timeval tv{5, 0};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}
} // namespace

MivuDownloadFile::MivuDownloadFile(const QString& target, const QString& url, bool inMemory,
                                   const QString& temporarySuffix)
    : target_(target), url_(url), tempSuffix_(temporarySuffix), inMemory_(inMemory) {
    // The target stays until a good download replaces it.
    rate_ = std::make_unique<DownloadPolicy::RateWatch>();
    cap_ = DownloadPolicy::capBytes(DownloadPolicy::Kind::File);
}

MivuDownloadFile::~MivuDownloadFile() {
    const qint64 end = MvTimeUtilities::currentMSecsSinceEpoch();
    const QString host = inMemory_ ? Transport::fileHost() : Transport::photoHost();
    if (host.isEmpty() || !url_.contains(host))
        return;
    const int status = inMemory_ && status_ == 206 ? 200 : status_;
    const int duration = startTime_ > 0 ? int(end - startTime_) : 0;
    MivuQoSThread::instance()->addRecord(new QosRecord{duration, host, status});
}

void MivuDownloadFile::setSegment(qint64 segmentSize, int segmentIndex, bool lastSegment, qint64 lastSegmentEnd) {
    segmentSize_ = segmentSize;
    segmentIndex_ = segmentIndex;
    lastSegment_ = lastSegment;
    lastSegmentEnd_ = lastSegmentEnd;
}

size_t MivuDownloadFile::onWrite(char* data, size_t size, size_t n, void* self) {
    auto* d = static_cast<MivuDownloadFile*>(self);
    const size_t len = size * n;
    if (d->inMemory_ && d->segmentFd_ >= 0)
        return d->writeSegment(data, len) ? len : 0;
    d->received_ += qint64(len);
    if (d->cap_ > 0 && d->received_ > d->cap_) {
        // Cut here: what came is removed with the temporary file.
        d->overCap_ = true;
        return 0;
    }
    if (d->inMemory_) {
        d->buffer_.append(data, int(len));
        return len;
    }
    return d->file_.write(data, qint64(len)) == qint64(len) ? len : 0;
}

bool MivuDownloadFile::writeSegment(const char* data, size_t len) {
    // Checked before the first byte lands: an answer that is not the range
    // asked for (a whole body, a redirect page) never reaches the file.
    if (received_ == 0) {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_RESPONSE_CODE, &status);
        if (status != 206) {
            status_ = int(status);
            return false;
        }
    }
    const qint64 first = segmentSize_ * segmentIndex_;
    const qint64 last = lastSegment_ ? lastSegmentEnd_ : segmentSize_ * (segmentIndex_ + 1) - 1;
    if (received_ + qint64(len) > last - first + 1)
        return false;
    size_t done = 0;
    while (done < len) {
        const ssize_t w = ::pwrite(segmentFd_, data + done, len - done, off_t(first + received_ + qint64(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    received_ += qint64(len);
    return true;
}

int MivuDownloadFile::onProgress(void* self, long long, long long dlNow, long long, long long) {
    auto* d = static_cast<MivuDownloadFile*>(self);
    MvProtocolConfig* c = MvProtocolConfig::instance();
    if (c->exiting())
        return -1;
    // libcurl calls this many times a second while connecting and about once a
    // second while idle: a server that stops sending, or trickles, brings too
    // little in a window.
    if (d->rate_->tooSlow(MvTimeUtilities::currentMSecsSinceEpoch(), dlNow))
        return -1;
    if (c->isCancelled(d->transferId_))
        return -1;
    if (d->inMemory_)
        emit d->setPercentDownload(d->transferId_, dlNow - d->lastReceived_);
    d->lastReceived_ = dlNow;
    return 0;
}

int MivuDownloadFile::finishFile(int result) {
    file_.close();
    if (result != 0) {
        // A failed or unexpected answer never reaches the target.
        QFile::remove(tempName_);
        return result;
    }
    for (int attempt = 0; attempt < 11; ++attempt) {
        // A target still held by another process is tried again a little later;
        // the program's exit ends the waiting.
        if (attempt > 0 && MvProtocolConfig::instance()->waitExiting(200))
            break;
        // rename(2) replaces an existing target in one step.
        if (::rename(QFile::encodeName(tempName_).constData(), QFile::encodeName(target_).constData()) == 0)
            return 0;
    }
    QFile::remove(tempName_);
    return -3;
}

int MivuDownloadFile::download() {
    if (url_.isEmpty())
        return -3;
    if (!DownloadPolicy::fetchable(url_))
        return kRefused;
    if (!inMemory_) {
        // Unique per download, so that two downloads of one target never share it.
        tempName_ = target_ + QStringLiteral(".tmp") + (tempSuffix_.isEmpty() ? QString() : "." + tempSuffix_) +
                    QStringLiteral(".%1.%2").arg(QCoreApplication::applicationPid()).arg(g_tempCounter++);
        file_.setFileName(tempName_);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The folder may be missing, or made meanwhile by another download
            // into it: opened again once it exists.
            const QString folder = QFileInfo(target_).absolutePath();
            if (!QDir().mkpath(folder) || !file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return -2;
        }
        if (segmentIndex_ >= 0 && !file_.seek(segmentSize_ * segmentIndex_)) {
            file_.close();
            QFile::remove(tempName_);
            return -1;
        }
    }
    const bool keptHandle = inMemory_ && segmentFd_ >= 0;
    CURL* h = keptHandle ? RangeHandle::get() : curl_easy_init();
    if (!h)
        return inMemory_ ? -3 : finishFile(-3);
    auto release = [&] {
        if (!keptHandle)
            curl_easy_cleanup(h);
    };
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // A range carries its own bound; a whole body is cut at its cap.
    DownloadPolicy::applyToCurl(h, segmentIndex_ >= 0 ? 0 : cap_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &MivuDownloadFile::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    const QByteArray url = url_.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
    if (timeLimitMs_ > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeLimitMs_));
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &receiveTimeout);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &MivuDownloadFile::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    if (url_.startsWith(QLatin1String("https")))
        Transport::applyTlsVerification(h);
    Transport::applyProxy(h);
    QByteArray range;
    if (segmentIndex_ >= 0) {
        const qint64 first = segmentSize_ * segmentIndex_;
        const qint64 last = lastSegment_ ? lastSegmentEnd_ : segmentSize_ * (segmentIndex_ + 1) - 1;
        range = QStringLiteral("%1-%2").arg(first).arg(last).toLatin1();
        curl_easy_setopt(h, CURLOPT_RANGE, range.constData());
        // The range's size is known: one allocation instead of a copy at
        // every doubling of a growing buffer.
        if (inMemory_ && segmentFd_ < 0 && last >= first && last - first < qint64(INT_MAX))
            buffer_.reserve(int(last - first + 1));
    }
    handle_ = h;
    startTime_ = MvTimeUtilities::currentMSecsSinceEpoch();
    ApiCommandTable::indexForPath(ApiPath::DOWNLOAD_FILE);
    nextApiRequestId();
    Mivu::Utility::releaseCryptoStateAtThreadEnd(); // the TLS exchange's state on this thread
    const CURLcode rc = curl_easy_perform(h);
    handle_ = nullptr;
    if (rc != CURLE_OK) {
        release();
        // Refused by the policy: another scheme (also by a redirect), too many
        // redirects, or a body past its cap. Trying again would fetch it again.
        const bool refused = overCap_ || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS ||
                             rc == CURLE_FILESIZE_EXCEEDED;
        if (refused)
            buffer_.clear();
        const int result = refused ? kRefused : -1;
        return inMemory_ ? result : finishFile(result);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    release();
    status_ = int(status);
    const int result = status_ == (segmentIndex_ >= 0 ? 206 : 200) ? 0 : -3;
    return inMemory_ ? result : finishFile(result);
}

int downloadFileWithRetry(const QString& target, const QString& url, const QString& temporarySuffix, qint64 cap) {
    if (url.isEmpty() || target.isEmpty())
        return -1;
    MvProtocolConfig* c = MvProtocolConfig::instance();
    // Its callers fetch pictures (avatars, GIFs, icons, web pictures), some
    // on a queue of their own: the attempts together end at a picture's
    // total time, so a slow host holds the items behind it no longer.
    const qint64 deadline =
        MvTimeUtilities::currentMSecsSinceEpoch() + DownloadPolicy::totalMs(DownloadPolicy::Kind::Picture);
    int result = -1;
    for (int attempt = 0; attempt < c->maxRetries() && !c->exiting(); ++attempt) {
        const qint64 left = deadline - MvTimeUtilities::currentMSecsSinceEpoch();
        if (left <= 0)
            break;
        MivuDownloadFile d(target, url, false, temporarySuffix);
        d.setTimeLimit(left);
        if (cap > 0)
            d.setCap(cap);
        result = d.download();
        if (result == 0 || result == MivuDownloadFile::kRefused)
            break;
        if (attempt + 1 < c->maxRetries() && c->waitExiting(50))
            break;
    }
    return result;
}
