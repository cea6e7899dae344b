#pragma once
// One HTTP exchange at a time over the Qt network stack for the request
// framework: GET or POST with fixed headers and the caller's cookies, a
// single-shot time-out, gzip-encoded answers inflated, and one completion
// signal after which the caller reads the result code and the body.
//
// Result codes: -600 before any exchange finished, -602 time-out, -612 a gzip
// body that does not inflate, 0 a reply without network error, an HTTP status
// for a failed reply that carries one, else minus Qt's network error number
// (-5 for a cancelled exchange).
//
// A connection, its timer, its own manager and its replies belong to the
// thread that created it and called get or post; that thread runs an event
// loop. cancel() may be called from any thread.
#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace MivuCore {
namespace Net {

// Default time-out of a connection (ms): 5000 for kind 0 and for any other kind.
int defaultHttpTimeout(int kind);

// gzip over zlib (window bits 31). An empty input gives an empty output and
// true. The decompressor succeeds only when the end of the gzip stream was
// reached; bytes after it are ignored.
// False, with an empty output, when the packed form grows beyond
// MvProtocol::kMaxAnswerBytes.
bool gzipCompress(const QByteArray& input, QByteArray& output, int level);
// False for a stream that is cut, foreign, or inflates beyond
// MvProtocol::kMaxAnswerBytes (an answer that large is not read).
bool gzipDecompress(const QByteArray& input, QByteArray& output);

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection();
    ~HttpConnection() override;

    // A null manager: the connection makes its own (configured by the network
    // manager factory). A time-out below 1 means defaultHttpTimeout(0).
    void get(QNetworkAccessManager* manager, const QString& url, const QList<QNetworkCookie>& cookies,
             int timeoutMs);
    void post(QNetworkAccessManager* manager, const QString& url, const QByteArray& body,
              const QList<QNetworkCookie>& cookies, int timeoutMs);
    // Aborts the running exchange; its finish arrives as usual (-5).
    void cancel();

    // 0, an HTTP status, -601 no network, -602 timed out, -612 a gzip body that
    // does not inflate (or inflates beyond the limit), -613 a body beyond
    // MvProtocol::kMaxAnswerBytes (ended as it passed the limit, not kept), or
    // a negated QNetworkReply error.
    int resultCode() const;
    QByteArray responseData() const;
    // The interval the time-out timer was last armed with (ms).
    int armedTimeout() const { return armedTimeout_; }

signals:
    void notifyRequestComplete();

private slots:
    void onRequestFinish();
    void onRequestTimeout();
    void onDownloadProgress(qint64 received, qint64 total);

private:
    void start(QNetworkAccessManager* manager, const QString& url, const QByteArray* body,
               const QList<QNetworkCookie>& cookies, int timeoutMs);

    QPointer<QNetworkReply> reply_;
    mutable QRecursiveMutex connectionMutex_;
    QByteArray responseBody_;
    int resultCode_ = -600;
    int armedTimeout_ = 0;
    bool timedOut_ = false;
    bool tooLarge_ = false;
    QTimer timeoutTimer_;
};

} // namespace Net
} // namespace MivuCore
