#include "core/contacts/UpdateInfoTasks.h"

#include "cachemodel/MivuModel.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"

namespace {
QString profileUrl() { return MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(); }
} // namespace

void MivuFollowPage::Handle() {
    const QString key = Core::instance()->getKey();
    // The service reads these parameters as they are: not a JSON object.
    ServiceRequest req = ServiceRequest::api(profileUrl(), ApiPath::SOCIAL_PAGE_FOLLOW,
                                             QStringLiteral("page_ids:[%1]").arg(pageId_), key);
    if (req.sealFailed || key.isEmpty())
        return;
    req.innerEnvelope = true;
    const ServiceResult r = callService(req, key); // logs its own failures, the opened data's included
    if (!r.accepted())
        return;
    // The opened answer: {"error_code":0, "data":{"<page id>":<n>, ...}};
    // a page listed with a value of 0 or more is followed.
    bool followed = false;
    const rapidjson::Value& data = r.innerData();
    if (data.IsObject())
        for (auto it = data.MemberBegin(); it != data.MemberEnd(); ++it)
            if (QString::fromUtf8(it->name.GetString(), int(it->name.GetStringLength())).toLongLong() == pageId_)
                followed = jsonInt64(it->value) >= 0;
    MivuModel::instance()->setFollowPage(pageId_, followed);
}

void MivuSetLang::Handle() {
    const QString code = languageId_ == kEnglish ? QStringLiteral("en") : QStringLiteral("vi");
    const QString key = Core::instance()->getKey();
    ServiceRequest req = ServiceRequest::api(profileUrl(), ApiPath::SOCIAL_PROFILE_UPDATELANG,
                                             QStringLiteral("{\"lang\": \"%1\"}").arg(code), key);
    // Only logged: the opened data's own code; data without one is accepted
    // when it is a JSON document, logged as -1 when it is not.
    req.innerEnvelope = true;
    req.innerMissing = InnerMissing::NoDocument;
    callService(req, key); // nothing is sent unsealed
}
