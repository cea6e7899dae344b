#include "core/files/download/MvDownloader.h"

#include <QNetworkAccessManager>
#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "Logger/Logger.h"
#include "core/files/MvDownloadResponse.h"
#include "core/files/download/DownloadSupport.h"
#include "core/protocol/DownloadPolicy.h"

// The way from the reply's signals to the downloader: cut by the destructor,
// so a late signal of a reply still being torn down never reaches a
// downloader that is gone. Reply and downloader share the manager's thread,
// so a call goes through at once.
struct MvDownloader::Link {
    std::mutex mutex;
    MvDownloader* target = nullptr;

    void post(const std::function<void(MvDownloader*)>& fn) {
        MvDownloader* d;
        {
            std::lock_guard<std::mutex> hold(mutex);
            d = target;
        }
        if (d)
            fn(d);
    }
};

namespace {
// What a streamed reply may hold unread: the network stack stops reading the
// socket beyond it until the pieces are taken.
constexpr qint64 kStreamBufferBytes = 256 * 1024;

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirect(int status) {
    return status == 301 || status == 302;
}

MvDownloader::ReplyData readReply(QNetworkReply* reply, bool withBody) {
    MvDownloader::ReplyData data;
    data.error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        data.status = status.toInt();
    data.headers = reply->rawHeaderPairs();
    if (withBody && reply->isOpen() && reply->isReadable() && reply->bytesAvailable() > 0)
        data.body = std::make_shared<QByteArray>(reply->readAll());
    return data;
}
} // namespace

MvDownloader::MvDownloader(const MvDownloadRequest& request)
    : request_(request), response_(new MvDownloadResponse), link_(std::make_shared<Link>()) {
    MivuDownload::objectBorn();
    response_->setRequestId(request.getRequestId());
    response_->setRange(request.getRange().first, request.getRange().second);
    link_->target = this;
}

MvDownloader::~MvDownloader() {
    {
        std::lock_guard<std::mutex> hold(link_->mutex);
        link_->target = nullptr;
    }
    QNetworkReply* reply;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        reply = reply_;
        reply_ = nullptr;
    }
    // Deleting a running reply aborts it; the deletion runs on its own thread.
    if (reply)
        reply->deleteLater();
    delete response_;
    MivuDownload::objectGone();
}

void MvDownloader::setNetworkAccessManager(QNetworkAccessManager* manager) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    manager_ = manager;
}

MvDownloadResponse* MvDownloader::getResponse() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return response_;
}

bool MvDownloader::isStarted() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return started_;
}

QNetworkRequest MvDownloader::createNetworkRequest() const {
    QNetworkRequest req(QUrl(request_.getUrl(), QUrl::TolerantMode));
    req.setRawHeader("Accept", "application/json, text/plain, */*");
    req.setRawHeader("User-Agent", MivuDownload::userAgent());
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    req.setRawHeader("Accept-Encoding", DownloadPolicy::kAcceptEncoding);
    if (request_.getDownloadAsChunks()) {
        const auto range = request_.getRange();
        req.setRawHeader("Range",
                         "bytes=" + QByteArray::number(range.first) + "-" + QByteArray::number(range.second));
    }
    // Redirects come back as the reply: the handler follows them itself.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

void MvDownloader::startDownload() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (aborted_ || started_ || !manager_)
        return;
    started_ = true;
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(MivuDownload::timings().transferTimeoutMs);
    connect(timer_, &QTimer::timeout, this, &MvDownloader::onTimeout);
    connect(this, &MvDownloader::startTimeoutTimer, timer_, QOverload<>::of(&QTimer::start));
    // The rate rule is looked at a few times a window.
    rateTimer_ = new QTimer(this);
    rateTimer_->setInterval(int(std::max<qint64>(250, DownloadPolicy::stallMs() / 4)));
    connect(rateTimer_, &QTimer::timeout, this, &MvDownloader::onRateCheck);
    rateTimer_->start();

    const QNetworkRequest req = createNetworkRequest();
    reply_ = request_.getHeaderOnly() ? manager_->head(req) : manager_->get(req);
    watchReply(reply_);
    emit startTimeoutTimer();
}

// Each signal of the reply is read as it comes and passed on, with what it
// showed, to the downloader.
void MvDownloader::watchReply(QNetworkReply* reply) {
    const std::shared_ptr<Link> link = link_;
    const qint64 firstBytes = request_.getFirstBytesCount();
    const qint64 cap = cap_;
    auto earlyTaken = std::make_shared<bool>(false);
    // Progress reports are throttled by the network stack (none within
    // 100 ms of the last), so the first bytes are also looked for on each
    // arrival of data.
    auto report = [link, reply, firstBytes, earlyTaken, cap](qint64 r, qint64 t) {
        // A body past its cap, or announced past it, goes no further: the
        // abort ends the reply as a failure.
        if (cap > 0 && (r > cap || t > cap)) {
            reply->abort();
            return;
        }
        // The body of a redirect is not the job's: following a chain of
        // redirects is no activity.
        if (isRedirect(statusOf(reply)))
            return;
        std::shared_ptr<ReplyData> early;
        if (firstBytes != -1 && r >= firstBytes && !*earlyTaken) {
            *earlyTaken = true;
            early = std::make_shared<ReplyData>(readReply(reply, true));
            // More may have arrived than the report counted.
            if (cap > 0 && early->body && early->body->size() > cap) {
                reply->abort();
                return;
            }
        }
        link->post([r, t, early](MvDownloader* d) { d->onProgressUpdated(r, t, early); });
    };
    connect(reply, &QNetworkReply::downloadProgress, reply, report);
    // Only the body as it is was asked for: an encoded one is not the file.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (!DownloadPolicy::unencoded(reply->rawHeader("Content-Encoding")))
            reply->abort();
    });
    if (firstBytes != -1)
        connect(reply, &QNetworkReply::readyRead, reply, [reply, report, earlyTaken, firstBytes] {
            if (!*earlyTaken && reply->bytesAvailable() >= firstBytes) {
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                report(reply->bytesAvailable(), length.isValid() ? length.toLongLong() : -1);
            }
        });
    // A streamed body leaves the reply as it comes; the page of a redirect is
    // not the job's and is dropped. False once the body went past its cap.
    const bool streamed = streamed_;
    auto taken = std::make_shared<qint64>(0);
    auto pass = [link, reply, cap, taken]() -> bool {
        const int status = statusOf(reply);
        const QByteArray piece = reply->readAll();
        if (piece.isEmpty() || isRedirect(status))
            return true;
        *taken += piece.size();
        if (cap > 0 && *taken > cap)
            return false;
        link->post([piece, status](MvDownloader* d) { d->onData(piece, status); });
        return true;
    };
    if (streamed) {
        reply->setReadBufferSize(kStreamBufferBytes);
        connect(reply, &QNetworkReply::readyRead, reply, [reply, pass] {
            if (!pass())
                reply->abort();
        });
    } else if (cap > 0) {
        // Progress reports are throttled: the cap is also checked as data
        // arrives, and once more at the end.
        connect(reply, &QNetworkReply::readyRead, reply, [reply, cap] {
            if (reply->bytesAvailable() > cap)
                reply->abort();
        });
    }
    connect(reply, &QNetworkReply::errorOccurred, reply, [link, reply, streamed](QNetworkReply::NetworkError e) {
        const ReplyData data = readReply(reply, !streamed);
        link->post([e, data](MvDownloader* d) { d->onDownloadError(e, data); });
    });
    connect(reply, &QNetworkReply::finished, reply, [link, reply, cap, streamed, pass] {
        // The last piece of a streamed body may still wait in the reply.
        const bool within = !streamed || reply->error() != QNetworkReply::NoError || pass();
        ReplyData data = readReply(reply, !streamed);
        if (!within || (cap > 0 && data.body && data.body->size() > cap)) {
            data.error = QNetworkReply::OperationCanceledError;
            data.body.reset();
        }
        link->post([data](MvDownloader* d) { d->onDownloadFinished(data); });
    });
}

void MvDownloader::onData(const QByteArray& piece, int status) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (aborted_ || done_)
            return;
    }
    emit dataReceived(this, piece, status);
}

void MvDownloader::onProgressUpdated(qint64 byteReceived, qint64 byteTotal,
                                     const std::shared_ptr<ReplyData>& early) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // The time-out measures inactivity, not the length of the transfer.
        if (timer_ && !done_) {
            timer_->stop();
            timer_->start();
        }
        response_->setReceivedByte(byteReceived);
        response_->setTotalByte(byteTotal);
    }
    // Enough for the caller (a picture header): done without waiting for the
    // rest; the reply ends when the handler releases this downloader.
    if (early)
        onDownloadFinished(*early);
    else
        emit downloadProgressUpdated(this);
}

void MvDownloader::onDownloadFinished(const ReplyData& data) {
    // A failed reply takes the error path, which reports after releasing the
    // lock (reports never run under it).
    if (data.error != QNetworkReply::NoError) {
        onDownloadError(data.error, data);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        stopTimers();
        done_ = true;
        collectReplyData(data);
    }
    emit downloadCompleted(this);
}

void MvDownloader::onDownloadError(QNetworkReply::NetworkError error, const ReplyData& data) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        stopTimers();
        MivuDownload::debugLog("{} Download error: HttpCode: {}, ErrorCode: {}, Url: {}", "[MvDownloader]",
                               data.status, int(error), request_.getUrl());
        done_ = true;
        collectReplyData(data);
        response_->setError(error);
    }
    emit downloadFailed(this);
}

void MvDownloader::onRateCheck() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (aborted_ || done_)
            return;
        if (!rate_.tooSlow(QDateTime::currentMSecsSinceEpoch(), response_->getReceivedByte()))
            return;
        MivuDownload::debugLog("{} Too slow: Url: {}", "[MvDownloader]", request_.getUrl());
    }
    onTimeout();
}

void MvDownloader::onTimeout() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (aborted_ || done_)
            return;
        done_ = true;
        response_->setError(MvDownloadResponse::TimeoutError);
        stopTimers();
    }
    emit downloadFailed(this);
}

void MvDownloader::stopTimers() {
    if (timer_)
        timer_->stop();
    if (rateTimer_)
        rateTimer_->stop();
}

void MvDownloader::collectReplyData(const ReplyData& data) {
    response_->setError(data.error != QNetworkReply::NoError ? MvDownloadResponse::RequestError
                                                             : MvDownloadResponse::NoError);
    if (data.status != -1)
        response_->setHttpStatusCode(data.status);
    response_->setRawHeader(data.headers);
    if (data.body)
        response_->setContent(data.body);
}

void MvDownloader::abortDownload() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (aborted_)
        return;
    aborted_ = true;
    // The reply is aborted on its own thread; its error and finish then come
    // back as usual (the handler no longer listens).
    if (reply_)
        QMetaObject::invokeMethod(reply_, "abort", Qt::QueuedConnection);
}
