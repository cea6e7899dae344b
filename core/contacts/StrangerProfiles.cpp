/*
 * Asks the profile service for a list of users in one request and hands the answer on. Handle
 * turns the id texts into numbers, sends them through callService and reads the records into
 * profiles_, with the outcome kept in errorCode_ and errorMessage_. When needProcess_ is set,
 * accepted records also go to the user model, the profile directory and the contact table, in that
 * order.
 */
#include "core/contacts/ProfileFetches.h"

#include "Logger/Logger.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/Records.h"

namespace friendrecords {
// Ids are written as JSON numbers, not strings: 5 and 7 give
// {"avatar_size":240,"friend_ids":[5,7]}.
QString profileIdsParams(const QList<qint64>& ids) {
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (qint64 id : ids)
        list.PushBack(rapidjson::Value(int64_t(id)), a);
    doc.AddMember("avatar_size", 240, a);
    doc.AddMember("friend_ids", list, a);
    return jsonWrite(doc);
}
} // namespace friendrecords

// The task owns the records in profiles_ and frees them with itself.
HTTPGetListNotFriend::~HTTPGetListNotFriend() {
    qDeleteAll(profiles_);
}

void HTTPGetListNotFriend::Handle() {
    QList<qint64> ids;
    for (const QString& text : userIds_) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        if (ok)
            ids << id;
        else
            Mivu::Log::Logger_p::getInstance()->log(
                3, "[Profiles] a user id that is not a number is not asked for");
    }
    // With no usable id left nothing is sent, and the error fields keep their earlier values.
    if (ids.isEmpty())
        return;
    const QString key = Core::instance()->getKey();
    ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
                            ApiPath::SOCIAL_FRIEND_GETPROFILES, friendrecords::profileIdsParams(ids), key);
    // The call logs the opened data's refusal: -1 without a code, or without data.
    request.innerEnvelope = true;
    request.innerMissing = InnerMissing::Always;
    const ServiceResult result = callService(request, key);
    if (!result.ok()) {
        // The code is taken over only when the transport got its 200: kNoAnswer and anything below
        // it become -1, a higher code is kept. For another transport result errorCode_ stays
        // unchanged and only the message tells of the failure.
        if (result.transport == 200)
            errorCode_ = result.errorCode <= ServiceResult::kNoAnswer ? -1 : result.errorCode;
        errorMessage_ = result.errorMessage;
        return; // callService wrote the failure line
    }
    friendrecords::readStrangers(result.json, &profiles_);
    // The opened envelope's own code and message, as the call read them.
    errorCode_ = result.innerResult();
    errorMessage_ = result.innerMessage;
    // A refusal ends here with its code and message already stored, so its records never reach the
    // model, the directory or the database.
    if (!result.accepted())
        return;
    // Without this flag the records simply stay in profiles_.
    if (!needProcess_)
        return;
    Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
    for (const _not_friend* p : profiles_) {
        MivuModel::instance()->addUser(p->userId);
        directory->addValidStranger(p->userId, p->userName, p->displayName, p->mivuName, p->avatar, p->cover,
                                    p->feed, p->birthday, p->gender, 0);
    }
    if (!profiles_.isEmpty())
        MivuDbUtils::InsertOrUpdateContactListAsync(profiles_);
}
