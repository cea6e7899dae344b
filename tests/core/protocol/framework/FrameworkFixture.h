#pragma once
// Shared pieces of the request-framework tests: one fake service (plain HTTP
// on 127.0.0.1) with the engine's session and request key pointed at it, a
// canned peer for answers the fake service does not make (gzip bodies), a
// recording response listener and a GET/POST request whose parameters the
// test sets.
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/ApiRequest.h"
#include "fakeservice/FakeService.h"

namespace frameworktest {

constexpr char kSession[] = "sess-21";
constexpr char kRequestKey[] = "request-key";
constexpr char kSigning[] = "Tk9#x2Q";
constexpr int kSmsType = 712; // "/api/message/sms"

fakeservice::FakeService& service();
QString baseUrl();
// A fake service that does not require a signature (requests without parameters).
fakeservice::FakeService& lenientService();
QString lenientBaseUrl();

// A peer answering fixed bytes and headers per path.
struct CannedAnswer {
    CannedAnswer(int s = 200, std::string b = std::string(), std::string encoding = std::string())
        : status(s), body(std::move(b)), contentEncoding(std::move(encoding)) {}
    int status;
    std::string body;
    std::string contentEncoding;
};
void cannedAnswer(const std::string& path, const CannedAnswer& answer);
QString cannedBaseUrl();

// The signature of the request framework, computed from the request as sent:
// values by key order (decoded), the cipher for "params".
std::string frameworkSignature(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& cipher);
// "k=v&k2=v2" into decoded pairs.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& text);

struct Outcome {
    bool success;
    int code;
    QString message;
    bool hasItem;
    QString item; // the data item's text
};

class Recorder : public MivuCore::Request::IApiResponseListener {
public:
    void OnApiSuccess(MivuCore::Request::IApiRequest* r) override { add(true, r); }
    void OnApiFailure(MivuCore::Request::IApiRequest* r) override { add(false, r); }
    // Waits (bounded) until `n` outcomes arrived, running this thread's events.
    bool waitFor(size_t n, int ms = 10000);
    std::vector<Outcome> outcomes();

private:
    void add(bool ok, MivuCore::Request::IApiRequest* r);
    std::mutex m_;
    std::vector<Outcome> outcomes_;
};

template <class Base>
class TestRequest : public Base {
public:
    TestRequest(const QString& base, int type, QHash<QString, QString> params, QString data = QString()) {
        this->baseUrl = base;
        this->requestType = type;
        params_ = std::move(params);
        data_ = std::move(data);
    }
    void setListener(MivuCore::Request::IApiResponseListener* l) { this->responseListener = l; }
    void setPriority(int p) { this->priority = MivuCore::Request::RequestPriority(p); }
    void setAutoDelete(bool on) { this->autoDelete = on; }
    void setEncrypted(bool on) { this->encryptedData = on; }
    std::function<void(int)> onStart;
    void Start() override {
        if (onStart)
            onStart(this->requestId);
        Base::Start();
    }
    // Told on the request's thread when the refusal hook runs.
    std::function<void(const QByteArray&)> onErrorData;

protected:
    void generateParams(QHash<QString, QString>& h) override { h = params_; }
    QString generatePostData() override { return data_; }
    QByteArray generateMultipartData() override { return QByteArray("part"); }
    void parseErrorData(const QByteArray& body) override {
        if (onErrorData)
            onErrorData(body);
    }

private:
    QHash<QString, QString> params_;
    QString data_;
};

// Runs the main thread's event loop until every request thread is gone (bounded).
void settle();

} // namespace frameworktest
