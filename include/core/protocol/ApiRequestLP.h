#pragma once
// An API request object that repeats itself: on its own thread with its own
// network manager it sends, and 200 ms after a completion starts the next try,
// up to maxTry tries, either only after failures (stopOnSuccess) or after every
// completion. Started with its own Start, not through the request worker. The
// object survives its completions (autoDelete false); its owner deletes it.
#include "core/protocol/ApiRequest.h"

namespace MivuCore {
namespace Request {

class MIVU_CORE_EXPORT ApiRequestLP : public ApiRequest {
    Q_OBJECT
public:
    // Starts the request's own thread at once; nothing is sent until Start.
    ApiRequestLP(int timeoutMs, int maxTry, bool post);
    ~ApiRequestLP() override;

    // A new cycle from try 1.
    void Start() override;
    // No further tries; a running exchange is cancelled.
    void Stop();
    void SetTimeout(int ms) { timeout = ms; }
    void SetMaxTry(int count) { maxTry_ = count; }
    void SetStopOnSuccess(bool on) { stopOnSuccess_ = on; }
    void SetBaseUrl(const QString& url) { baseUrl = url; }
    void SetRequestType(int type) { requestType = type; }
    void SetResponseListener(IApiResponseListener* listener) { responseListener = listener; }
    bool HasRetry() const { return tryCount_.loadRelaxed() < maxTry_; }
    int tryCount() const { return tryCount_.loadRelaxed(); }

signals:
    void SigRequestStarted();

protected:
    void generateParams(QHash<QString, QString>&) override {}
    QString generatePostData() override { return QString(); }
    QByteArray generateMultipartData() override { return QByteArray(); }
    void DoCompletedApiRequest() override;
    void DoRestart();

private:
    Q_INVOKABLE void RunRequest();

    QNetworkAccessManager* networkManager_ = nullptr;
    QAtomicInt stopped_{1};
    bool stopOnSuccess_ = true;
    int maxTry_;
    QAtomicInt tryCount_{1};
};

} // namespace Request
} // namespace MivuCore
