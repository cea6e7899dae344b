/*
 * Carries one API request from its parameters to its listeners. For GET and POST, Handle gathers
 * and signs the parameters and sends them through a connection kept between calls; that
 * connection's completion signal leads to complete, which parses the answer and reports success or
 * failure. A POST also carries a sealed text, and the answer's data may be sealed with the same
 * key. Each request moves to a thread of its own on construction, so events queued to it wait
 * until Start.
 */
#include "core/protocol/TransportHooks.h"
#include "core/protocol/ApiRequest.h"

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/HttpConnection.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"

namespace MivuCore {

namespace DataItem {
AbstractDataItem::~AbstractDataItem() = default;
AbstractDataItemFactory::~AbstractDataItemFactory() = default;

DataItemParser* DataItemParser::getInstance() {
    static DataItemParser parser;
    return &parser;
}

DataItemParser::~DataItemParser() { delete factory_.loadAcquire(); }

// The parser owns the factory from here on and deletes it in its destructor. The release store
// pairs with the acquire load in parseData, so a thread that sees the pointer also sees a fully
// built factory.
void DataItemParser::InitParser(AbstractDataItemFactory* factory) { factory_.storeRelease(factory); }

// Only the type picks the item; the caller fills it through parse. Without a factory the result is
// null, which the request accepts as an answer without an item.
AbstractDataItem* DataItemParser::parseData(int requestType, const rapidjson::Value&) {
    AbstractDataItemFactory* f = factory_.loadAcquire();
    return f ? f->createDataItem(requestType) : nullptr;
}
} // namespace DataItem

namespace Request {

namespace {
const QString kSessionCookie = QStringLiteral("mvpw_sek");
const QString kParams = QStringLiteral("params");
const QString kSignKey = QStringLiteral("signkey");
constexpr int kGet = 0;
constexpr int kPost = 1;
constexpr int kMultipart = 2;

QString percent(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

IApiFinishListener::~IApiFinishListener() = default;
IApiResponseListener::~IApiResponseListener() = default;

ApiRequest::ApiRequest() : thread(new QThread), requestId(nextApiRequestId()) {
    // The request's destruction ends the thread's loop, and finished then releases the thread
    // object. The QThread object itself stays with the creating thread; only the request moves
    // over.
    connect(this, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    moveToThread(thread);
}

ApiRequest::~ApiRequest() {
    if (connection) {
        connection->disconnect(this);
        connection->deleteLater();
    }
    delete dataItem;
    // A thread never started sends no finished signal to release it.
    if (!thread->isRunning())
        thread->deleteLater();
}

void ApiRequest::Start() { thread->start(QThread::InheritPriority); }

Net::HttpConnection* ApiRequest::ensureConnection() {
    if (!connection) {
        connection = new Net::HttpConnection();
        // Connected once per connection; connecting again on each Handle would run complete
        // several times for one exchange.
        connect(connection.data(), &Net::HttpConnection::notifyRequestComplete, this,
                &ApiRequest::onHttpConnectionComplete);
    }
    return connection.data();
}

void ApiRequest::Handle(QNetworkAccessManager* manager) {
    errorCode = 0;
    Net::HttpConnection* conn = ensureConnection();
    // Has to be set before the parameters are prepared, because the signature takes in the last
    // part of this path.
    methodPath = ApiCommandTable::pathForIndex(requestType);
    QList<QNetworkCookie> cookies;
    const QString session = Session::SessionManager::getInstance()->getSessionKey();
    if (!session.isEmpty())
        cookies.append(QNetworkCookie(kSessionCookie.toUtf8(), session.toUtf8()));

    QHash<QString, QString> params;
    switch (requestKind) {
    case kGet: {
        generateParams(params);
        // The session travels only as the cookie.
        params.remove(kSessionCookie);
        const QString query = prepareGETParams(params);
        QString url = baseUrl + methodPath;
        if (!query.isEmpty())
            url += QLatin1Char('?') + query;
        conn->get(manager, url, cookies, timeout);
        break;
    }
    case kPost: {
        const QString url = baseUrl + methodPath;
        generateParams(params);
        params.remove(kSessionCookie);
        const QString data = generatePostData();
        const QByteArray cipher = sealRequestText(MivuRun::engineRequestKey(), data).toUtf8();
        // The cipher has to exist by now because the signature covers it. It is hashed as it
        // stands, while the body carries it percent-encoded.
        QByteArray body = preparePOSTParams(params, cipher).toUtf8();
        if (!cipher.isEmpty()) {
            if (!body.isEmpty())
                body += '&';
            body += kParams.toUtf8() + '=' + QUrl::toPercentEncoding(QString::fromUtf8(cipher));
        }
        conn->post(manager, url, body, cookies, timeout);
        break;
    }
    case kMultipart:
        // The service defines no multipart form for these requests: report the
        // request as unsendable instead of leaving its listeners waiting.
        generateMultipartData();
        generateParams(params);
        completeAtOnce(Error::MivuErrorBase::ERROR_INVALID_SUBMIT_DATA);
        break;
    default:
        break;
    }
}

void ApiRequest::completeAtOnce(int code) {
    // Queued, so the listeners hear of it only after Handle has returned, and the call is dropped
    // if the request is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, code] { complete(code, QByteArray()); }, Qt::QueuedConnection);
}

// Builds a signed GET address without sending anything. Unlike Handle, it leaves a session
// parameter in the query when generateParams supplies one.
QString ApiRequest::BuildUrl() {
    errorCode = 0;
    if (connection) {
        // A running exchange of the dropped connection must not report here.
        connection->disconnect(this);
        connection->deleteLater();
        connection = nullptr;
    }
    methodPath = ApiCommandTable::pathForIndex(requestType);
    QHash<QString, QString> params;
    generateParams(params);
    return baseUrl + methodPath + QLatin1Char('?') + prepareGETParams(params);
}

void ApiRequest::cancelRequest() {
    if (connection)
        connection->cancel();
}

// Gives "login" for "/user/login" and an empty string for a path without a slash.
QString ApiRequest::getMethodName() const {
    const int slash = methodPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : methodPath.mid(slash + 1);
}

QString ApiRequest::prepareGETParams(const QHash<QString, QString>& params) {
    return preparePOSTParams(params, QByteArray());
}

// Without parameters there is no signature either. Otherwise a value "x y" under key a is sent as
// a=x%20y, while the signature is computed over the raw "x y".
QString ApiRequest::preparePOSTParams(const QHash<QString, QString>& params, const QByteArray& cipher) {
    if (params.isEmpty())
        return QString();
    QString out;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        out += it.key() + QLatin1Char('=') + percent(it.value()) + QLatin1Char('&');
    return out + kSignKey + QLatin1Char('=') + generateSignature(params, cipher);
}

// Digests the values only, in key order, since QHash yields its keys in no fixed order. With b=2,
// a=1, cipher C and a path ending in /Foo, the input is the signing constant, then foo, 1, 2 and
// C, because the keys sort as a, b, params. An empty cipher, as in a GET, adds nothing.
QString ApiRequest::generateSignature(const QHash<QString, QString>& params, const QByteArray& cipher) {
    QStringList keys = params.keys();
    keys.append(kParams);
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a < b; });
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData((Transport::signingConstant() + getMethodName().toLower()).toUtf8());
    for (const QString& key : keys)
        md5.addData(key == kParams ? cipher : params.value(key).toUtf8());
    return QString::fromLatin1(md5.result().toHex());
}

void ApiRequest::onHttpConnectionComplete() {
    auto* conn = qobject_cast<Net::HttpConnection*>(sender());
    if (conn)
        complete(conn->resultCode(), conn->responseData());
}

// The finish listener hears first, whatever the outcome. Code 0 means only that the exchange
// worked: parseData can still set an error, so a malformed body that arrived with code 0 ends in
// OnApiFailure.
void ApiRequest::complete(int code, const QByteArray& body) {
    if (finishListener)
        finishListener->OnApiFinish(requestId);
    errorCode = code;
    if (errorCode == 0)
        parseData(body);
    if (errorCode == 0) {
        if (responseListener)
            responseListener->OnApiSuccess(this);
    } else {
        Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", requestId, requestType, errorCode);
        if (responseListener)
            responseListener->OnApiFailure(this);
    }
    // Deletion is only posted here, so the object still exists for the call below.
    if (autoDelete)
        deleteLater();
    DoCompletedApiRequest();
}

void ApiRequest::parseData(const QByteArray& body) {
    using Error::MivuErrorBase;
    errorCode = MivuErrorBase::ERROR_NONE;
    try {
        rapidjson::Document answer;
        Mivu::Utility::JsonUtils::parseJsonUtf8(answer, body);
        if (!answer.IsObject())
            throw Mivu::Utility::JsonException("the answer is no object");
        errorCode = parseErrorCode(answer);
        if (errorCode != MivuErrorBase::ERROR_NONE) {
            parseErrorData(body);
            return;
        }
        // The plain form hands the item the whole answer; the sealed form the
        // object its data opens to, whose own code decides when it names one.
        ServiceResult opened;
        const rapidjson::Value* content = &answer;
        if (encryptedData) {
            const rapidjson::Value* data = Mivu::Utility::JsonUtils::findMember(answer, "data");
            if (!data || !data->IsString())
                throw Mivu::Utility::JsonException("the answer has no data text");
            const QString plain = Mivu::Utility::AESUtils::decryptData(
                MivuRun::engineRequestKey(), QString::fromUtf8(data->GetString(), int(data->GetStringLength())));
            if (plain.isEmpty()) {
                errorCode = MivuErrorBase::ERROR_INVALID_RESPONSE_DATA;
                return;
            }
            readOpenedData(plain.toUtf8(), opened, false);
            if (!opened.json.IsObject())
                throw Mivu::Utility::JsonException("the opened data is no object");
            // The inner code is optional. If the outer code is clear but the opened object names
            // 7, the request fails with 7 and builds no item.
            if (codeMember(opened.json))
                errorCode = parseErrorCode(opened.json);
            if (errorCode != MivuErrorBase::ERROR_NONE)
                return;
            content = &opened.json;
        }
        DataItem::AbstractDataItem* item = DataItem::DataItemParser::getInstance()->parseData(requestType, *content);
        if (!item)
            return;
        // If parse throws, the new item is freed and the previous dataItem stays; the old one is
        // deleted only once the new one is filled.
        std::unique_ptr<DataItem::AbstractDataItem> owned(item);
        item->parse(*content);
        delete dataItem;
        dataItem = owned.release();
    } catch (const std::exception&) {
        // no answer, no data, data that opens to no object, a code that is
        // none, or an item that refused the answer
        errorCode = MivuErrorBase::ERROR_PARSE_JSON;
    }
}

// An unreadable code throws, which parseData turns into a parse error. The message is stored on
// success too, and a sealed answer with its own code replaces the outer message.
int ApiRequest::parseErrorCode(const rapidjson::Value& value) {
    int code = 0;
    if (!envelopeCode(value, &code))
        throw Mivu::Utility::JsonException("error_code");
    errorMessage = envelopeMessage(value);
    return code;
}

// The kind set by these constructors selects the branch Handle takes.
ApiRequestGET::ApiRequestGET() { requestKind = kGet; }
ApiRequestGET::~ApiRequestGET() = default;
ApiRequestPOST::ApiRequestPOST() { requestKind = kPost; }
ApiRequestPOST::~ApiRequestPOST() = default;
ApiRequestMULTIPART::ApiRequestMULTIPART() { requestKind = kMultipart; }
ApiRequestMULTIPART::~ApiRequestMULTIPART() = default;

} // namespace Request
} // namespace MivuCore
