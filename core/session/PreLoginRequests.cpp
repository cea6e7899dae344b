/*
 * Fetches what the sign-in screens need before a session exists: server information, the country
 * list and a captcha picture. Each task builds its own URL, sends it through the shared send(),
 * and stops if the transport result is not 200. It then walks the JSON answer into its members and
 * acts on them only when the answer's code is 0; any other code is logged with the request id.
 * What is accepted goes to Core (clock, captcha token), to MivuModel (country lists) or to a
 * picture file in the home folder.
 */
#include "core/session/PreLoginRequests.h"

#include <QFile>
#include <QSet>

#include "cachemodel/MivuSetting.h"
#include "cachemodel/SessionRecords.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUserAgent.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/session/SignInCommon.h"
#include "mvutils/Utilities.h"

using namespace SignInCommon;

namespace {
constexpr int kStatusOk = 200;
constexpr int kServerInfoIndex = 773;
constexpr int kCaptchaTimeout = 30;
constexpr int kCaptchaRetries = 2;

bool is(QLatin1String name, const char* key) { return name == QLatin1String(key); }

// A pre-login request: the URL as built (no session), the answer read whole
// by the call and walked by the task; the call logs a transport failure.
template <class Adjust>
ServiceResult send(const QString& url, const QString& path, Adjust adjust) {
    ServiceRequest req;
    req.url = url;
    req.path = path;
    req.answer = AnswerForm::Walked;
    // Runs after the common fields are set, so a task's own settings win over them.
    adjust(req);
    return callService(req, QString());
}
} // namespace

// ---- server information ----

MivuGetServerInfo::MivuGetServerInfo() = default;

MivuGetServerInfo::~MivuGetServerInfo() = default;

QString MivuGetServerInfo::requestUrl() const {
    // The five-string arg() fills all the places in one pass, so a "%2" inside one of the values
    // is not taken for a place and replaced again. The order of the arguments must follow the
    // numbers in the text.
    return MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrlV2(kServerInfoIndex) + ApiPath::LOGIN_GETSERVERINFO +
           QStringLiteral("?%1=%2&%3=%4&language=%5")
               .arg(Transport::clientTypeKey(), QString::number(clientType()), Transport::clientVersionKey(),
                    QString::number(clientVersion()), MivuSetting::instance()->getLanguageString());
}

void MivuGetServerInfo::Handle() {
    const ServiceResult r = send(requestUrl(), ApiPath::LOGIN_GETSERVERINFO, [](ServiceRequest& req) {
        req.forceGet = true;
    });
    if (r.transport != kStatusOk)
        return;
    parseResponse(r);
    if (result_ != 0) {
        logFailure(ApiPath::LOGIN_GETSERVERINFO, result_, r.requestId);
        return;
    }
    // An answer without a server time must not move the clock to 1970.
    if (serverTime_ > 0)
        Core::instance()->setTimeCurrent(serverTime_);
}

void MivuGetServerInfo::parseResponse(const ServiceResult& answer) {
    result_ = answerCode(answer, result_);
    walkAnswer(answer, [this](QLatin1String name, const rapidjson::Value& v) {
        if (is(name, "error_message"))
            message_ = text(v);
        else if (is(name, "server_time"))
            serverTime_ = int(textNumber(v));
        else if (is(name, "enable_passw_login"))
            passwordSignIn_ = integer(v);
        else if (is(name, "regex"))
            pendingPattern_ = text(v);
        else if (is(name, "msg"))
            pendingMessage_ = text(v);
        // "regex" and "msg" arrive as separate members, in either order, so a rule is stored only
        // once both halves are held. With "regex" first, that call finds no message and stores
        // nothing; the call for "msg" completes the pair and inserts it. Clearing both halves then
        // lets the next rule start empty; otherwise its first half would be paired with the old
        // other half.
        if (!pendingPattern_.isEmpty() && !pendingMessage_.isEmpty()) {
            rules_.insert(pendingPattern_, pendingMessage_);
            pendingPattern_.clear();
            pendingMessage_.clear();
        }
    });
}

// ---- country list ----

MivuGetSupportCountry::MivuGetSupportCountry() = default;

MivuGetSupportCountry::~MivuGetSupportCountry() = default;

QString MivuGetSupportCountry::requestUrl() const {
    // The language is fixed to VN here, whatever the user has set, unlike in the server
    // information request. The IMEI is encoded because it becomes part of a query.
    return MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + ApiPath::LOGIN_GETSUPPORTCOUNTRY +
           QStringLiteral("?imei=") + encoded(MivuProtect::instance()->getImei()) + QStringLiteral("&language=VN") +
           QStringLiteral("&type=") + QString::number(clientType()) + QStringLiteral("&client_version=") +
           QString::number(clientVersion());
}

void MivuGetSupportCountry::Handle() {
    const ServiceResult r = send(requestUrl(), ApiPath::LOGIN_GETSUPPORTCOUNTRY, [](ServiceRequest&) {});
    if (r.transport != kStatusOk)
        return;
    // Preset to a failure, because parseResponse() returns without setting a code when the answer
    // is not a JSON object. With the -1 kept, such an answer is logged and the lists in the model
    // stay as they were.
    result_ = -1;
    parseResponse(r);
    if (result_ != 0) {
        logFailure(ApiPath::LOGIN_GETSUPPORTCOUNTRY, result_, r.requestId);
        return;
    }
    MivuModel* model = MivuModel::instance();
    model->setListMostPupularCountryCode(popular_);
    // Countries already given as popular are taken out of the full list, so none is offered twice:
    // popular A with all A, B, C leaves B and C. This has to wait until the whole answer is read,
    // since the two arrays may come in either order. The match is by name, so both arrays must
    // spell it alike.
    for (const CountryCodeRef& c : popular_)
        all_.remove(c->name);
    model->setListCountryCode(all_.values());
}

void MivuGetSupportCountry::parseResponse(const ServiceResult& answer) {
    const rapidjson::Value& root = answer.json;
    if (!root.IsObject())
        return;
    result_ = answerCode(answer, result_);
    // Members are read depth-first; the two country arrays are read as lists.
    walkMembers(root, [this](QLatin1String name, const rapidjson::Value& v) {
        // The name also picks the target: "often_countries" passes true and fills popular_,
        // "countries" passes false and fills all_. A member of either name that is not an array is
        // ignored.
        if (v.IsArray() && (is(name, "often_countries") || is(name, "countries")))
            readList(v, is(name, "often_countries"));
        else if (is(name, "error_message"))
            message_ = text(v);
    });
}

void MivuGetSupportCountry::readList(const rapidjson::Value& array, bool popular) {
    for (const rapidjson::Value& element : array.GetArray()) {
        // A nested array ends the whole list but keeps the entries read so far, while any other
        // element that is not an object is merely skipped. So {A}, 5, {B}, [], {C} gives A and B.
        if (element.IsArray())
            return;
        if (!element.IsObject())
            continue;
        readEntry(element);
        // Filled by position, so the order here must follow the fields of country_code. Each entry
        // gets a record of its own, which the clearing for the next entry does not touch.
        auto record = std::make_shared<country_code>(country_code{pendingName_, pendingCallingCode_, pendingIso_});
        if (popular)
            popular_.append(record);
        else
            all_.insert(record->name, record); // a later entry of the same name replaces the earlier
    }
}

void MivuGetSupportCountry::readEntry(const rapidjson::Value& object) {
    // Each entry starts empty: a field it lacks is not taken from the entry before.
    pendingCallingCode_.clear();
    pendingName_.clear();
    pendingIso_.clear();
    walkMembers(object, [this](QLatin1String name, const rapidjson::Value& v) { readCountryField(name, v); });
}

// Tells whether the name was one of the three fields of an entry. The names are easy to mix up:
// "country_code" is the calling code, "iso_country_code" the ISO one.
bool MivuGetSupportCountry::readCountryField(QLatin1String name, const rapidjson::Value& v) {
    if (is(name, "country_code"))
        pendingCallingCode_ = text(v);
    else if (is(name, "iso_country_code"))
        pendingIso_ = text(v);
    else if (is(name, "country_name"))
        pendingName_ = text(v);
    else
        return false;
    return true;
}

// ---- captcha ----

MivuGetCapcha::MivuGetCapcha(bool left) : left_(left) {}

MivuGetCapcha::~MivuGetCapcha() = default;

QString MivuGetCapcha::requestUrl() const {
    return MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + ApiPath::LOGIN_GETCAPTCHA +
           QStringLiteral("?type=") + QString::number(clientType()) + QStringLiteral("&client_version=") +
           QString::number(clientVersion()) + QStringLiteral("&computer_name=") +
           encoded(MivuUserAgent::getComputerName()) + QStringLiteral("&User-Agent=") +
           encoded(MivuUserAgent::getUserAgent()) + QStringLiteral("&imei=") + encoded(MivuProtect::instance()->getImei());
}

void MivuGetCapcha::Handle() {
    MivuProtect* device = MivuProtect::instance();
    // Must come before requestUrl(), which puts the IMEI into the query.
    if (device->getImei().isEmpty())
        device->CreateImei();
    const ServiceResult r = send(requestUrl(), ApiPath::LOGIN_GETCAPTCHA, [](ServiceRequest& req) {
        req.timeoutSeconds = kCaptchaTimeout;
        req.maxTries = kCaptchaRetries;
    });
    if (r.transport != kStatusOk)
        return;
    parseResponse(r);
    if (result_ != 0) {
        logFailure(ApiPath::LOGIN_GETCAPTCHA, result_, r.requestId);
        return;
    }
    savePicture(r.requestId);
}

void MivuGetCapcha::parseResponse(const ServiceResult& answer) {
    result_ = answerCode(answer, result_);
    walkAnswer(answer, [this](QLatin1String name, const rapidjson::Value& v) {
        if (is(name, "captcha_img"))
            picture_ = text(v);
        else if (is(name, "token"))
            token_ = text(v);
        else if (is(name, "error_message"))
            message_ = text(v);
    });
}

void MivuGetCapcha::savePicture(int requestId) {
    // Base64 text is plain ASCII, so the conversion to Latin-1 loses nothing.
    const QByteArray bytes = mivu::Base64::Decode(picture_.toLatin1());
    // One file for each side, so the left and right pictures do not overwrite each other; a new
    // picture for the same side replaces the old one.
    path_ = MivuMisc::instance()->getHomeDir() + (left_ ? QStringLiteral("capcha_l.jpg") : QStringLiteral("capcha_r.jpg"));
    QFile file(path_);
    // A picture that does not decode is a failure like one that cannot be written.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        // The service had answered 0, so the code is changed here to make the task count as
        // failed. Returning now also leaves the token in Core unchanged.
        result_ = -1;
        logFailure(ApiPath::LOGIN_GETCAPTCHA, result_, requestId);
        return;
    }
    // Closing writes out what is still buffered, so the picture is complete on disk before its
    // token is handed to Core.
    file.close();
    Core::instance()->setTokenCapcha(token_);
}
