#pragma once
// The request framework on the Qt network stack, for API calls the front end
// makes itself. A request derives from ApiRequestGET or ApiRequestPOST, sets
// its base URL, request type (an API command table index), priority, time-out
// and flags in its constructor, implements generateParams (and
// generatePostData), and is handed to ApiRequestWorker. The outcome arrives
// through the response listener, the finish listener, or the hooks
// parseErrorData and DoCompletedApiRequest.
//
// Wire form (docs/PROTOCOL.md, "Request framework"): the session key as the
// cookie "mvpw_sek", the request's own parameters percent-encoded with a
// "signkey", and for a POST the data encrypted under the request key as the
// body pair "params" (none without a request key). Answers {error_code, error_message, data} with "data"
// encrypted under the request key.
//
// Threads: each request has its own thread (started by Start); Handle runs on
// the caller's thread (the worker's), the completion on the request's own.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <rapidjson/document.h>

#include "core/core_export.h"

class QNetworkAccessManager;
class QThread;

namespace MivuCore {
namespace Net {
class HttpConnection;
}

namespace Error {
struct MIVU_CORE_EXPORT MivuErrorBase {
    static constexpr int ERROR_NONE = 0;
    static constexpr int ERROR_UNKNOW = -600;
    static constexpr int ERROR_NETWORK_NOT_AVAILABE = -601;
    static constexpr int ERROR_REQUEST_TIME_OUT = -602;
    static constexpr int ERROR_PARSE_JSON = -603;
    static constexpr int ERROR_MANUAL_CANCEL = -604;
    static constexpr int ERROR_INVALID_SUBMIT_DATA = -605;
    static constexpr int ERROR_INVALID_RESPONSE_DATA = -606;
    static constexpr int ERROR_UNKNOW_FROM_SERVER = -607;
    static constexpr int ERROR_READ_WRITE_FILE = -608;
    static constexpr int ERROR_REQUEST_FAIL_MANY_TIME = -609;
    static constexpr int ERROR_UNZIP_FILE = -610;
    static constexpr int ERROR_CONFIG_HTTP = -611;
    static constexpr int ERROR_DECOMPRESS_GZIP = -612;
    static constexpr int ERROR_SESSION_EXPIRE = 102;
    static constexpr int ERROR_ITEM_NOT_FOUND = 1001;
    static constexpr int ERROR_PERMISSION_DENY = 500;
};
} // namespace Error

namespace DataItem {
class MIVU_CORE_EXPORT AbstractDataItem {
public:
    AbstractDataItem() = default;
    AbstractDataItem(const AbstractDataItem&) {}
    AbstractDataItem& operator=(const AbstractDataItem&) { return *this; }
    virtual ~AbstractDataItem();
    virtual void parse(const rapidjson::Value& value) = 0;
    virtual QString toString() const = 0;
};

class MIVU_CORE_EXPORT AbstractDataItemFactory {
public:
    virtual ~AbstractDataItemFactory();
    // A new item for the request type (owned by the caller), or null.
    virtual AbstractDataItem* createDataItem(int requestType) = 0;
};

class MIVU_CORE_EXPORT DataItemParser {
public:
    static DataItemParser* getInstance();
    // Installs the factory; the previous one is not deleted. The installed
    // factory is deleted with the parser at process exit.
    void InitParser(AbstractDataItemFactory* factory);
    // A new item from the installed factory (null without one); the value
    // itself is not handed to the factory.
    AbstractDataItem* parseData(int requestType, const rapidjson::Value& value);

private:
    DataItemParser() = default;
    ~DataItemParser();
    QAtomicPointer<AbstractDataItemFactory> factory_;
};
} // namespace DataItem

namespace Request {

enum RequestPriority { PriorityHighest = 0, PriorityHigh = 1, PriorityNormal = 2, PriorityLow = 3 };

class IApiRequest {
public:
    virtual int getRequestId() = 0;
    virtual int getErrorCode() = 0;
    virtual QString getErrorMessage() = 0;
    virtual int getRequestType() = 0;
    virtual DataItem::AbstractDataItem* getDataItem() = 0;
};

class MIVU_CORE_EXPORT IApiFinishListener {
public:
    virtual ~IApiFinishListener();
    virtual void OnApiFinish(int requestId) = 0;
};

class MIVU_CORE_EXPORT IApiResponseListener {
public:
    virtual ~IApiResponseListener();
    virtual void OnApiProgress(IApiRequest* request) {}
    virtual void OnApiSuccess(IApiRequest* request) = 0;
    virtual void OnApiFailure(IApiRequest* request) = 0;
};

class MIVU_CORE_EXPORT ApiRequest : public QObject, public IApiRequest {
    Q_OBJECT
public:
    ApiRequest();
    ~ApiRequest() override;

    // Starts the request's own thread; sends nothing.
    virtual void Start();
    // Builds and sends the request on the calling thread.
    void Handle(QNetworkAccessManager* manager);
    // The full GET URL; drops the connection so the next Handle makes a new one.
    QString BuildUrl();
    // Cancels the running exchange; the request completes with its result (-5).
    void cancelRequest();
    void setFinishListener(IApiFinishListener* listener) { finishListener = listener; }
    void setResponseListener(IApiResponseListener* listener) { responseListener = listener; }
    void setError(int code) { errorCode = code; }
    RequestPriority getPriority() const { return priority; }
    QThread* getThread() const { return thread; }
    QThread* getWorkerThread() const { return thread; }

    int getRequestId() override { return requestId; }
    int getErrorCode() override { return errorCode; }
    QString getErrorMessage() override { return errorMessage; }
    int getRequestType() override { return requestType; }
    DataItem::AbstractDataItem* getDataItem() override { return dataItem; }

    // Query or body pairs "key=value&...signkey=<signature>" (empty for no
    // parameters); values percent-encoded, keys as given.
    QString prepareGETParams(const QHash<QString, QString>& params);
    QString preparePOSTParams(const QHash<QString, QString>& params, const QByteArray& cipher);
    // MD5 over the signing constant, the lower-cased method name and the values
    // ordered by key ("params" standing for the cipher); 32 lower-case hex digits.
    QString generateSignature(const QHash<QString, QString>& params, const QByteArray& cipher);

signals:
    void apiRequestFinish();

protected:
    virtual void generateParams(QHash<QString, QString>& params) = 0;
    virtual QString generatePostData() = 0;
    virtual QByteArray generateMultipartData() = 0;
    // Reads the answer: its code by parseErrorCode (a refusal runs
    // parseErrorData with the body and ends there); with `encryptedData` its
    // "data" text opened under the request key (an empty or unopenable text is
    // ERROR_INVALID_RESPONSE_DATA), and the opened object's own code by
    // parseErrorCode when it names one; then the data item from the opened
    // object (the whole answer when `encryptedData` is false). A body, data or
    // code that cannot be read, or an item that throws, is ERROR_PARSE_JSON.
    virtual void parseData(const QByteArray& body);
    virtual void parseErrorData(const QByteArray& body) {}
    // The code of an answer or of its opened object, which decides the
    // result: by default its "error_code" by the service call's rule, setting
    // errorMessage to its "error_message". Throws std::exception (read as
    // ERROR_PARSE_JSON) when the value names no readable code.
    virtual int parseErrorCode(const rapidjson::Value& value);
    virtual void DoCompletedApiRequest() {}
    // The request's connection, made on the calling thread on first use.
    Net::HttpConnection* ensureConnection();

    QThread* thread;
    IApiResponseListener* responseListener = nullptr;
    int requestKind = 0;
    RequestPriority priority = PriorityNormal;
    QPointer<Net::HttpConnection> connection;
    IApiFinishListener* finishListener = nullptr;
    QString errorMessage;
    QString baseUrl;
    QString extraText;
    QString methodPath;
    bool encryptedData = true;
    bool extraFlag1 = false;
    bool extraFlag2 = true;
    bool autoDelete = true;
    int timeout = -1;
    int requestType = -1;
    int requestId;
    int errorCode = 0;
    DataItem::AbstractDataItem* dataItem = nullptr;

private slots:
    void onHttpConnectionComplete();

private:
    QString getMethodName() const;
    void completeAtOnce(int code);
    // Listeners told, the answer parsed when `code` is 0, then self-deletion.
    void complete(int code, const QByteArray& body);
};

class MIVU_CORE_EXPORT ApiRequestGET : public ApiRequest {
    Q_OBJECT
public:
    ApiRequestGET();

protected:
    ~ApiRequestGET() override;
    QString generatePostData() override { return QString(); }
    QByteArray generateMultipartData() override { return QByteArray(); }
};

class MIVU_CORE_EXPORT ApiRequestPOST : public ApiRequest {
    Q_OBJECT
public:
    ApiRequestPOST();

protected:
    ~ApiRequestPOST() override;
    QByteArray generateMultipartData() override { return QByteArray(); }
};

// Multipart requests are not supported by the service form: Handle completes
// them at once with ERROR_INVALID_SUBMIT_DATA, so their listeners are told.
class MIVU_CORE_EXPORT ApiRequestMULTIPART : public ApiRequest {
    Q_OBJECT
public:
    ApiRequestMULTIPART();

protected:
    ~ApiRequestMULTIPART() override;
    QString generatePostData() override { return QString(); }
};

} // namespace Request
} // namespace MivuCore
