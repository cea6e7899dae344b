/*
 * Runs one HTTP exchange at a time over a QNetworkAccessManager and packs or unpacks gzip data
 * with zlib. get and post both go through start, which releases the previous reply, sends the
 * request and arms the timer. A time-out or an oversized body sets its flag and aborts the reply,
 * and the abort arrives in onRequestFinish like a normal end; there the result code is chosen and
 * the completion signal sent. The mutex guards the reply, flags, code and body, and must be
 * recursive because these steps nest on one thread.
 */
#include "core/protocol/HttpConnection.h"

#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <vector>
#include <zlib.h>

#include "core/protocol/MvProtocol.h"
#include "core/protocol/NetworkManagerFactory.h"

namespace MivuCore {
namespace Net {

namespace {
const std::vector<int> kTimeouts{5000, 10000, 15000};
constexpr int kFixedDefaultTimeout = 5000;
// Bytes handed to zlib per piece and size of its output buffer, which lies on the stack.
constexpr int kChunk = 32768;
constexpr int kTimedOut = -602;
constexpr int kBadGzip = -612;
constexpr int kTooLarge = -613;

const QByteArray kUserAgent = QByteArrayLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/56.0.2924.87 "
    "Safari/537.36");
const QByteArray kFormType = QByteArrayLiteral("application/x-www-form-urlencoded");

// The network check before sending; this system always reports it available.
bool networkAvailable() { return true; }
} // namespace

int defaultHttpTimeout(int kind) {
    if (kind == 0 && !kTimeouts.empty())
        return kTimeouts.front();
    return kFixedDefaultTimeout;
}

// Levels above 9 are lowered to 9 and negative ones mean zlib's default. Input goes in by pieces:
// 70000 bytes make 32768, 32768 and 4464, and only the last is sent with Z_FINISH, which writes
// the gzip trailer.
bool gzipCompress(const QByteArray& input, QByteArray& output, int level) {
    output.clear();
    if (input.isEmpty())
        return true;
    if (level > 9)
        level = 9;
    if (level < 0)
        level = Z_DEFAULT_COMPRESSION;
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip header and trailer instead
    // of its own.
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    int rc = Z_OK;
    char out[kChunk];
    for (int offset = 0; offset < input.size(); offset += kChunk) {
        const int piece = qMin(kChunk, input.size() - offset);
        const bool last = offset + piece >= input.size();
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData() + offset));
        s.avail_in = uInt(piece);
        // A completely filled buffer means zlib may hold more output, so it is called again before
        // the next piece is given.
        do {
            s.next_out = reinterpret_cast<Bytef*>(out);
            s.avail_out = kChunk;
            rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&s);
                return false;
            }
            output.append(out, kChunk - int(s.avail_out));
            // Checked after each append, so the output passes the limit by at most one buffer
            // before it is dropped.
            if (output.size() > MvProtocol::kMaxAnswerBytes) {
                deflateEnd(&s);
                output.clear();
                return false;
            }
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return rc == Z_STREAM_END;
}

bool gzipDecompress(const QByteArray& input, QByteArray& output) {
    output.clear();
    if (input.isEmpty())
        return true;
    z_stream s{};
    if (inflateInit2(&s, 31) != Z_OK)
        return false;
    int rc = Z_OK;
    char out[kChunk];
    int offset = 0;
    // Ends at the end of the stream or of the input, whichever comes first. A cut stream runs out
    // of input without reaching Z_STREAM_END and so returns false.
    while (rc != Z_STREAM_END && offset < input.size()) {
        const int piece = qMin(kChunk, input.size() - offset);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData() + offset));
        s.avail_in = uInt(piece);
        do {
            s.next_out = reinterpret_cast<Bytef*>(out);
            s.avail_out = kChunk;
            rc = inflate(&s, Z_NO_FLUSH);
            // Z_BUF_ERROR is not treated as a failure: it only says that no progress was possible,
            // as when the last output filled the buffer exactly, and the next piece continues the
            // stream.
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
                inflateEnd(&s);
                return false;
            }
            output.append(out, kChunk - int(s.avail_out));
            if (output.size() > MvProtocol::kMaxAnswerBytes) {
                inflateEnd(&s);
                output.clear();
                return false;
            }
        } while (s.avail_out == 0 && rc != Z_STREAM_END);
        offset += piece;
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

HttpConnection::HttpConnection() {
    timeoutTimer_.setSingleShot(true);
    connect(&timeoutTimer_, &QTimer::timeout, this, &HttpConnection::onRequestTimeout);
}

HttpConnection::~HttpConnection() {
    timeoutTimer_.stop();
    if (reply_) {
        // Disconnected first, because abort emits finished at once and would otherwise call
        // onRequestFinish on an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void HttpConnection::get(QNetworkAccessManager* manager, const QString& url, const QList<QNetworkCookie>& cookies,
                         int timeoutMs) {
    start(manager, url, nullptr, cookies, timeoutMs);
}

void HttpConnection::post(QNetworkAccessManager* manager, const QString& url, const QByteArray& body,
                          const QList<QNetworkCookie>& cookies, int timeoutMs) {
    start(manager, url, &body, cookies, timeoutMs);
}

void HttpConnection::start(QNetworkAccessManager* manager, const QString& url, const QByteArray* body,
                           const QList<QNetworkCookie>& cookies, int timeoutMs) {
    if (!networkAvailable()) {
        QMutexLocker lock(&connectionMutex_);
        resultCode_ = -601;
        emit notifyRequestComplete();
        return;
    }
    if (!manager) {
        // Parented to the connection, so it lives until the connection is destroyed.
        manager = new QNetworkAccessManager(this);
        NetworkManagerFactory::getInstance()->doConfig(manager);
    }
    QNetworkRequest request(QUrl::fromUserInput(url));
    // Setting this header by hand turns off Qt's own decompression; the body then arrives packed
    // and onRequestFinish has to inflate it.
    request.setRawHeader("Accept-Encoding", "gzip");
    request.setRawHeader("User-Agent", kUserAgent);
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
    else
        request.setRawHeader("Content-Type", kFormType);
    for (const QNetworkCookie& cookie : cookies)
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(QList<QNetworkCookie>{cookie}));
    {
        QMutexLocker lock(&connectionMutex_);
        // The reply of the previous exchange has finished; it is released here
        // rather than kept until the connection goes.
        if (reply_) {
            reply_->disconnect(this);
            reply_->deleteLater();
        }
        // Only this exchange's own time-out turns its abort into -602; a
        // cancellation after an earlier time-out still reads -5.
        timedOut_ = false;
        tooLarge_ = false;
        // Sent with the mutex held, so that cancel from another thread sees either the old reply
        // or the new one.
        reply_ = body ? manager->post(request, *body) : manager->get(request);
        connect(reply_.data(), &QNetworkReply::finished, this, &HttpConnection::onRequestFinish);
        connect(reply_.data(), &QNetworkReply::downloadProgress, this, &HttpConnection::onDownloadProgress);
    }
    // A time-out of -1 or 0 becomes 5000 ms, while 8000 stays 8000.
    armedTimeout_ = timeoutMs >= 1 ? timeoutMs : defaultHttpTimeout(0);
    timeoutTimer_.start(armedTimeout_);
}

void HttpConnection::cancel() {
    QMutexLocker lock(&connectionMutex_);
    if (reply_ && reply_->isRunning())
        QMetaObject::invokeMethod(reply_.data(), "abort", Qt::AutoConnection);
    // A QTimer may only be stopped from its own thread, hence the same detour.
    QMetaObject::invokeMethod(&timeoutTimer_, "stop", Qt::AutoConnection);
}

int HttpConnection::resultCode() const {
    QMutexLocker lock(&connectionMutex_);
    return resultCode_;
}

QByteArray HttpConnection::responseData() const {
    QMutexLocker lock(&connectionMutex_);
    return responseBody_;
}

void HttpConnection::onRequestFinish() {
    timeoutTimer_.stop();
    QMutexLocker lock(&connectionMutex_);
    QNetworkReply* r = qobject_cast<QNetworkReply*>(sender());
    if (!r || r != reply_.data())
        return; // a replaced reply
    // Tested before the reply's error, since the abort that ended an oversized body would
    // otherwise read as a cancellation, -5.
    if (tooLarge_) {
        responseBody_.clear();
        resultCode_ = kTooLarge;
    } else if (r->error() == QNetworkReply::NoError) {
        const QByteArray body = r->readAll();
        // The limit in onDownloadProgress counted the packed bytes; gzipDecompress applies it
        // again to the inflated ones.
        if (r->rawHeader("Content-Encoding") == "gzip") {
            resultCode_ = gzipDecompress(body, responseBody_) ? 0 : kBadGzip;
        } else {
            responseBody_ = body;
            resultCode_ = 0;
        }
    } else {
        // An HTTP status comes before Qt's error number: a missing page gives 404, while a refused
        // connection, which has no status and is Qt's error 1, gives -1.
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() > 0)
            resultCode_ = status.toInt();
        else if (r->error() == QNetworkReply::OperationCanceledError && timedOut_)
            resultCode_ = kTimedOut;
        else
            resultCode_ = -int(r->error());
    }
    // Emitted after code and body are set and with the mutex held; a slot called directly can
    // still read both, because the mutex is recursive.
    emit notifyRequestComplete();
}

// An answer beyond the limit is ended as it passes it, never held whole.
void HttpConnection::onDownloadProgress(qint64 received, qint64) {
    QMutexLocker lock(&connectionMutex_);
    QNetworkReply* r = qobject_cast<QNetworkReply*>(sender());
    if (!r || r != reply_.data() || received <= MvProtocol::kMaxAnswerBytes || tooLarge_)
        return;
    // Set before abort, which calls onRequestFinish before it returns; the flag is what makes the
    // result -613. It also keeps a further progress signal from aborting again.
    tooLarge_ = true;
    r->abort();
}

void HttpConnection::onRequestTimeout() {
    timeoutTimer_.stop();
    QMutexLocker lock(&connectionMutex_);
    resultCode_ = kTimedOut;
    // Has to precede the abort for the same reason: onRequestFinish runs inside it and needs the
    // flag to tell a time-out from a cancellation.
    timedOut_ = true;
    if (reply_)
        reply_->abort();
}

} // namespace Net
} // namespace MivuCore
