#include "core/session/SessionUpkeep.h"

#include <QString>

#include <MivuUtils/JsonUtils.h>
#include <rapidjson/document.h>

#include "Logger/Logger.h"
#include "cachemodel/MivuVersion.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/MivuUserAgent.h"
#include "core/MivuUtil.h"
#include "core/ServiceMap.h"
#include "core/SessionSetting.h"
#include "core/WorkerQueues.h"
#include "core/ApiCommandTable.h"
#include "core/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace {

// One attempt of the sign-out, seconds.
constexpr int kLogoutTimeout = 5;

void queueCursorWrite(const char* title, qint64 value) {
    auto* q = new MivuUpdateQuery(QStringLiteral("Settings"), QStringLiteral("mivu_settings.db"));
    q->setData({CreateData::doCreate(1, QStringLiteral("SettingValue"), value)},
               {CreateData::doCreate(2, QStringLiteral("SettingTitle"), title)});
    MivuDatabaseThread::instance()->PushMessage(q);
}

void logFailure(int requestId, const QString& path, int result) {
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", requestId, ApiCommandTable::indexForPath(path),
                                    result);
}

// Every "error_code" member below `v`, in document order; the last one wins.
void findErrorCode(const rapidjson::Value& v, int& code) {
    if (v.IsObject()) {
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            if (QLatin1String(m->name.GetString()) == QLatin1String("error_code")) {
                if (m->value.IsInt64())
                    code = static_cast<int>(m->value.GetInt64());
                else if (m->value.IsString())
                    code = QString::fromUtf8(m->value.GetString()).toInt();
                else if (m->value.IsNumber())
                    code = static_cast<int>(m->value.GetDouble());
            }
            findErrorCode(m->value, code);
        }
    } else if (v.IsArray()) {
        for (const rapidjson::Value& item : v.GetArray())
            findErrorCode(item, code);
    }
}

} // namespace

void MivuUpdateActionId::Handle() {
    Core* core = Core::instance();
    queueCursorWrite("actionId", actionId_);
    core->setLastActionInsert(actionId_);
    queueCursorWrite("actionIdOther", actionIdOther_);
    core->setLastActionOtherInsert(actionIdOther_);
}

void MivuMsgPing::Handle() {
    const QString path = active_ ? QStringLiteral("/api/social/profile/ping")
                                 : QStringLiteral("/api/social/profile/deactive");
    const QString url =
        MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl() + path + buildCommonQuery(QString());
    const int requestId = nextApiRequestId();
    ProtocolLease lease(false);
    const int result = sendRequestWithRetry(lease.get(), 0, url, path, 1, false);
    if (result != 200)
        logFailure(requestId, path, result);
}

void MivuInactiveDevice::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    const bool started = Mivu::Setting::getInstance()->started.load();
    bool active;
    if (locked_ != 0) {
        if (misc->isScreenLocked())
            return;
        misc->setScreenLocked(true);
        misc->setActiveDevice(false);
        active = false;
    } else {
        misc->setScreenLocked(false);
        if (misc->isActiveDevice())
            return;
        misc->setActiveDevice(true);
        active = true;
    }
    if (started)
        HTTPQueueSend::instance()->PushMessage(new MivuMsgPing(active));
}

int HTTPLogout::readErrorCode(const QByteArray& body) {
    rapidjson::Document doc;
    Mivu::Utility::JsonUtils::parseJson(doc, QString::fromUtf8(body));
    int code = 0;
    if (!doc.HasParseError())
        findErrorCode(doc, code);
    return code;
}

void HTTPLogout::Handle() {
    const QString path = QStringLiteral("/api/login/logOut");
    const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + path +
                        QStringLiteral("?mvpw_sek=%1").arg(MivuUtil::urlEncode(Core::instance()->getSession().toStdString())) +
                        QStringLiteral("&type=%1").arg(MivuUserAgent::getTypeClient()) +
                        QStringLiteral("&client_version=%1").arg(Mivu::MivuVersion::getClientVersion());
    const int requestId = nextApiRequestId();
    ProtocolLease lease(false);
    lease->setUrl(url);
    lease->setPath(path);
    const int result = lease->perform(kLogoutTimeout);
    if (result != 200) {
        logFailure(requestId, path, result);
        return;
    }
    errorCode_ = readErrorCode(lease->body());
    if (errorCode_ != 0)
        logFailure(requestId, path, errorCode_);
}
