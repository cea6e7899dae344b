#pragma once
// The libcurl transport: process-wide transport settings, one reusable request
// object (one easy handle), the pool that request tasks borrow objects from,
// the common query, and the generic request sender with its retry rules.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/core_export.h"
#include "mvutils/StopToken.h"

typedef void CURL;
typedef struct x509_st X509;
struct curl_httppost;
struct curl_slist;

// A proxy address split once into its parts: "[scheme://]host[:port][/]".
struct MIVU_CORE_EXPORT ProxyAddress {
    QString scheme; // lower case; empty when the text named none
    QString host;   // an IPv6 host keeps no brackets
    int port = 0;   // 0 when absent or not a port (1..65535)
    QString user, password; // "user:password@" of the text, percent-decoded
    bool isValid() const { return !host.isEmpty() && port > 0; }
    // "host:port" (IPv6 in brackets), the form the settings hand out.
    QString hostAndPort() const;
    // The text for libcurl: "scheme://host:port", or "host:port" without scheme.
    QString forCurl() const;
    static ProxyAddress parse(const QString& text);
};

// True when `host` is matched by a no_proxy list ("*", exact names, domain
// suffixes with or without a leading dot, addresses).
MIVU_CORE_EXPORT bool hostBypassesProxy(const QString& host, const QStringList& noProxy);

class MIVU_CORE_EXPORT MvProtocolConfig {
public:
    static MvProtocolConfig* instance();

    // Texts are guarded: a sign-in or proxy change may overlap requests.
    // Scalars are atomics: the exit, the quality switch, the time-out and the
    // retry count are written by one thread while request threads read them.
    void setSessionKey(const QString& key);
    void setUserAgent(const QString& line);
    void setClientType(int type) { clientType_ = type; }
    void setTimeout(int seconds) { timeout_ = seconds; }
    void setMaxRetries(int count) { retries_ = count; }
    void setExiting(bool on);
    void setQosEnabled(bool on) { qos_ = on; }
    void setCustomDns(bool on) { customDns_ = on; }
    void setNetworkState(int state) { networkState_ = state; }
    // `address` is "host:port", also with a scheme and a trailing slash.
    void setProxy(const QString& address, const QString& user, const QString& password, int type);
    void clearProxy();
    // Takes over the https_proxy / http_proxy / all_proxy environment proxy
    // (parsed once) together with its no_proxy list.
    void loadSystemProxy();

    void markTransferStopped(qint64 id);
    void clearTransferStopped(qint64 id);
    void markTransferCancelled(qint64 id);
    void clearTransferCancelled(qint64 id);
    bool isStopped(qint64 id) const;
    bool isCancelled(qint64 id) const;
    // Every transfer's stop and cancel marks, to be put back as they were.
    struct TransferMarks {
        QSet<qint64> stopped, cancelled;
    };
    TransferMarks transferMarks() const;
    void restoreTransferMarks(const TransferMarks& marks);
    // Waits up to `ms` for transfer `id` to be stopped or for the exiting state;
    // true when one of them ended the wait (a stop or an exit never waits it out).
    bool waitStopped(qint64 id, int ms);
    // Waits up to `ms` unless the program exits first; true when the exit ended it.
    bool waitExiting(int ms);
    // Counts a network failure; returns the new count.
    int countFailure();
    void resetFailures();
    int failureCount() const;
    bool failureNotice() const;

    QString sessionKey() const;
    QString userAgent() const;
    int clientType() const { return clientType_; }
    int timeout() const { return timeout_; }
    int maxRetries() const { return retries_; }
    bool exiting() const { return exit_.stopRequested(); }
    // The token every wait of the engine that the exit ends waits on.
    mivu::mt::StopToken& exitToken() { return exit_; }
    bool qosEnabled() const { return qos_; }
    bool customDns() const { return customDns_; }
    int networkState() const { return networkState_; }
    int proxyType() const { return proxyType_; }
    // "host:port" of the proxy; empty when none.
    QString proxyAddress() const;
    ProxyAddress proxy() const;
    // Hosts reached without the proxy (the environment's no_proxy).
    QStringList noProxy() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    QString dnsServers() const;

private:
    MvProtocolConfig() = default;
    void editSet(QSet<qint64>& set, qint64 id, bool add);
    bool inSet(const QSet<qint64>& set, qint64 id) const;
    QString text(const QString& field) const;
    QSet<qint64> stopped_, cancelled_;
    mutable std::mutex lock_;
    int failures_ = 0;
    std::atomic<int> timeout_{10};
    std::atomic<int> networkState_{0};
    std::atomic<int> proxyType_{0};
    std::atomic<int> retries_{10};
    std::atomic<int> clientType_{20};
    bool notice_ = false;
    std::atomic<bool> customDns_{true};
    // Stopped while the program exits; every transport wait waits on it.
    mivu::mt::StopToken exit_;
    std::atomic<bool> qos_{true};
    ProxyAddress proxy_;
    QStringList noProxy_;
    QString proxyUser_, proxyPassword_, userAgent_, sessionKey_;
};

class MIVU_CORE_EXPORT MvProtocol : public QObject {
    Q_OBJECT
public:
    MvProtocol(int index, int progressMode);
    ~MvProtocol() override;

    void reset();
    void setUrl(const QString& url) { url_ = url; }
    // The API path of the next request, for its signature; a request whose
    // caller set none is signed with its own URL's path.
    void setPath(const QString& path) {
        path_ = path;
        pathSet_ = true;
    }
    void setRawUrl(bool on) { rawUrl_ = on; }
    void setHttpGet(int on) { forcedGet_ = on; }
    void setFormPost(curl_httppost* form) { form_ = form; multipart_ = form != nullptr; }
    void setProgressMode(int mode) { progressMode_ = mode; }
    void setUploadChunkId(qint64 id) { transferId_ = id; progressMode_ = 2; }
    void setProgressSignalEnabled(bool on) { progressRelay_ = on; }
    // A held exchange (a long poll): it waits on its socket and on this
    // token's descriptor and the exit's, without libcurl's progress poll, so
    // a quiet hold never wakes the thread; the token's stop or the exit ends
    // it at once (42). Its time-out bounds the wait for the answer (and the
    // connection); once the answer comes, it runs for as long as it makes
    // progress: it ends (28) only when less than kHeldLowSpeedBytes a second
    // came over a whole time-out. Cleared by reset.
    void setStopToken(mivu::mt::StopToken* token) { stop_ = token; }
    static constexpr long kHeldLowSpeedBytes = 1024;
    // Told the time (seconds since 1970) whenever bytes of the answer arrive
    // (a watchdog sees a long answer on a slow link making progress). Cleared by reset.
    void setProgressClock(std::atomic<qint64>* clock) { progressClock_ = clock; }
    void setPersistent(bool on) { persistent_ = on; }
    void setExtraHeader(const QString& header) { extraHeader_ = header; }
    // A body posted as it is ("application/x-www-form-urlencoded"), for a
    // request whose body is not its encrypted parameters; cleared by reset.
    void setPostBody(const QByteArray& body) { explicitBody_ = body; }

    QString url() const { return url_; }
    QString path() const { return path_; }
    const QByteArray& body() const { return body_; }
    const QByteArray& headers() const { return headers_; }
    int index() const { return index_; }
    int socket() const { return socket_; }
    bool isConnectionAlive() const;

    // The most an answer's body may hold (16 MiB, far above the largest answer
    // the service gives, but for a page of the message stream: see
    // setSpillLongAnswer); a larger one ends its transfer as it passes the
    // limit, is not kept, and the exchange gives libcurl's code 23.
    static constexpr int kMaxAnswerBytes = 16 * 1024 * 1024;
    // With setSpillLongAnswer: the most a long answer kept in a file may hold.
    static constexpr qint64 kMaxSpilledBytes = qint64(1024) * 1024 * 1024;

    // A long answer (a page of the message stream) that passes
    // kMaxAnswerBytes is not refused: from there on it is kept as it came
    // (sealed) in a file without a name in the temporary folder, which no
    // one else can open and which is gone when it is closed or the process
    // ends, up to kMaxSpilledBytes (past that it is refused as above). The
    // next exchange or reset closes it. Cleared by reset.
    void setSpillLongAnswer(bool on) { spillLong_ = on; }
    // The file holding the whole last answer (body() is then empty); -1 when
    // the answer is in body().
    int spilledFile() const { return spill_; }
    qint64 spilledBytes() const { return spilledBytes_; }
    // Closes the file (its space goes back at once): the answer was read.
    void dropSpilledAnswer() { closeSpill(); }

    // One exchange; the result table is HTTP status, 42, libcurl code or -1.
    // The engine's exit ends every exchange at once (42), a held one included.
    // Every exchange starts from a clean request state (method, body, cookie,
    // form), whatever the previous one set. Requests that carry the session
    // cookie never follow redirects; raw-URL requests follow them over http
    // and https only.
    int perform(int timeoutSeconds);
    // Several exchanges driven together by the calling thread over one multi
    // handle, each set up as perform sets it up and giving perform's result,
    // in order; `elapsedMs`, when given, gets the time each took. The multi
    // handle is lent per call and keeps its connections for the next one, so
    // a burst of uploads goes out over warm connections without a thread per
    // transfer. A held exchange (a stop token) is not taken: -1.
    static std::vector<int> performTogether(const std::vector<MvProtocol*>& objects,
                                            const std::vector<int>& timeoutSeconds, std::vector<int>* elapsedMs);
    // MD5 request signature over the URL's query and the object's path.
    QString computeSignature() const;

    // The shared object's socket for the connection watch (set by its owner).
    static void setSocketObserver(std::function<void(int)> opened, std::function<void()> closed);

signals:
    void setSendStatus(qint64 localId, qint64 sent, qint64 msgId);

private:
    static size_t onWrite(char* data, size_t size, size_t n, void* self);
    static size_t onHeader(char* data, size_t size, size_t n, void* self);
    static int onCloseSocket(void* self, int fd);
    static int onSockOpt(void* self, int fd, int purpose);
    static int onProgress(void* self, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);
    int finish(int code);
    // perform in two halves: begin sets the handle up for the exchange (false,
    // with the exchange's result, when it ends before any transfer); end takes
    // the transfer's libcurl code and gives the result.
    bool begin(int timeoutSeconds, int* result);
    int end(int curlCode);
    // The transfer of a held exchange, through this object's multi handle.
    int performHeld();
    // True when the last transfer received a status line from the service.
    bool answerStarted() const;

    QString url_;
    QByteArray body_;
    QByteArray headers_;
    int index_;
    CURL* handle_ = nullptr;
    void* multi_ = nullptr; // CURLM of held exchanges, made on first use
    mivu::mt::StopToken* stop_ = nullptr;
    std::atomic<qint64>* progressClock_ = nullptr;
    // A held exchange's time-out (seconds) and the bytes of its answer that
    // came so far (headers and body), which performHeld judges its progress by.
    long heldTimeout_ = 0;
    qint64 arrived_ = 0;
    bool persistent_ = false;
    bool progressRelay_ = false;
    QString extraHeader_;
    bool rawUrl_ = false;
    bool answered_ = false;
    curl_httppost* form_ = nullptr;
    bool multipart_ = false;
    int progressMode_ = 0;
    QString path_;
    bool pathSet_ = false;    // setPath since the last exchange
    QByteArray postBody_;     // the POST body; alive until the next exchange
    QByteArray explicitBody_; // set by setPostBody
    curl_slist* headerList_ = nullptr; // the exchange's headers, from begin to end
    qint64 transferId_ = 0;
    qint64 lastUploaded_ = 0;
    int forcedGet_ = 0;
    int socket_ = -1;
    bool tooLarge_ = false; // the last answer passed kMaxAnswerBytes
    bool spillLong_ = false;
    bool spillFailed_ = false; // the long answer's file could not be written
    int spillErrno_ = 0;       // why
    int spill_ = -1;
    qint64 spilledBytes_ = 0;
    // Moves the answer held so far into a new spill file; false when none can be made.
    bool startSpill();
    void closeSpill();
};

class MIVU_CORE_EXPORT MvProtocolPool {
public:
    static MvProtocolPool* instance();
    MvProtocol* acquire(bool shared, bool unused = false);
    void release(MvProtocol* protocol, bool shared, bool unused = false);
    // Deletes every object not with a borrower. Objects given back while the
    // program exits (kept busy, not reset) are deleted too; objects still lent
    // are deleted when their borrower gives them back.
    void close();
    int entryCount() const;
    // Pooled objects with a borrower now (lent before or after close).
    int lentCount() const;

private:
    MvProtocolPool();
    struct Entry {
        bool busy;
        MvProtocol* object;
        bool returned = false; // given back while exiting: still busy, free to delete
    };
    mutable std::mutex lock_;
    QList<Entry> entries_;
    QList<MvProtocol*> lentAtClose_;
    int count_ = 0;
    bool closed_ = false;
};

// How one request is retried after a failed attempt: the waits, and which
// results end retrying. The count is the caller's (`maxTries`).
struct MIVU_CORE_EXPORT RetryPolicy {
    int waitMs = 500;          // after a failed attempt
    int networkWaitMs = 1000;  // after libcurl 6 (host not resolved) or 7 (no connection)
    int endFromStatus = 500;   // results from this one up end retrying (42, a stopped transfer, always does)
    bool keepAlive = false;    // retry at once, but not while messages wait to be sent

    bool endsRetrying(int result) const { return result == 42 || result >= endFromStatus; }
    int waitAfter(int result) const { return result == 6 || result == 7 ? networkWaitMs : waitMs; }
    // The transport's rules for `path` ("/keepalive" retries at once).
    static RetryPolicy forPath(const QString& path);
};

// "?<type key>=<type>&<version key>=<version>&mvpw_sek=<key>[&params=<params>]"
MIVU_CORE_EXPORT QString buildCommonQuery(const QString& encryptedParams);
// Text from the first "/api/" up to the first "?"; empty without either.
MIVU_CORE_EXPORT QString apiPathFromUrl(const QString& url);
MIVU_CORE_EXPORT int sendRequestWithRetry(MvProtocol* protocol, int timeoutSeconds, const QString& url,
                                          const QString& path, int maxTries, bool measure);
// The same under an explicit policy. A retry wait ends at once when the
// program exits.
MIVU_CORE_EXPORT int sendWithRetry(MvProtocol* protocol, int timeoutSeconds, const QString& url, const QString& path,
                                   int maxTries, const RetryPolicy& policy, bool measure);
// One request of sendTogetherWithRetry: sendWithRetry's arguments and its result.
struct MIVU_CORE_EXPORT TogetherSend {
    MvProtocol* protocol = nullptr;
    int timeoutSeconds = 0;
    QString url;
    QString path;
    int maxTries = -1;
    RetryPolicy retry;
    bool measure = false;
    int result = 0; // as sendWithRetry returns it
};
// sendWithRetry for several requests at once: every request still to be sent
// goes out in one round driven together (MvProtocol::performTogether), with
// the same retry lines, quality records and counts as one by one; before the
// next round the longest wait that the failed requests' policies ask for,
// ended at once by the exit. The keep-alive's retry-at-once rule does not apply.
MIVU_CORE_EXPORT void sendTogetherWithRetry(std::vector<TogetherSend>& sends);
MIVU_CORE_EXPORT void reportQosRecord(const QString& path, int status, int durationMs);

namespace Transport {
// Applies peer and host verification against the system bundle plus the
// configured CA file; shared by the transport and the file download.
void applyTlsVerification(CURL* handle);
// Tests: called with each certificate of the configured CA file as a trust
// store is built, before the store is checked (a test changes one to stand for
// a certificate the TLS library could not use). Set before any connection.
MIVU_CORE_EXPORT void setConfiguredCertificateHookForTests(std::function<void(X509*)> hook);
void applyProxy(CURL* handle);
} // namespace Transport
