/*
 * Fetches who is online and hands the result to the profile directory, the local notice thread,
 * the model and the front end; a second task sends the user's own status text. The fetch first
 * collects the whole answer in its own members and only then publishes it. Each store is updated
 * before the event that announces it, so a receiver that reads back finds the new values.
 */
#include "core/contacts/OnlinePresence.h"
#include "core/contacts/ContactsContext.h"

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceTask.h"

using Mivu::Utility::JsonUtils;

namespace {

// Each row ties a member name to a field; the column holding the pointer follows the field's type,
// text in the second and qint64 in the fourth.
const contactwalk::Column<OnlineEntry> kOnlineTable[] = {
    {"userId", nullptr, nullptr, &OnlineEntry::userId},
    {"status", &OnlineEntry::status},
};

QString profileUrl() { return MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(); }

// These events concern no single conversation, so they go out with the id -1.
void push(int event, base_event_st* payload = nullptr) {
    contactsContext().show(-1, false, event, payload);
}

} // namespace

void MivuGetOnlineFriend::Handle() {
    // Leaving here keeps error_ at -1, and neither the notice thread's list nor the directory is
    // touched.
    if (!MivuCache::instance()->isNeedGetOnlineList())
        return; // asked a moment ago
    const TaskAnswer call = callTask(TaskRequest(profileUrl(), ApiPath::SOCIAL_FRIEND_ONLINES, QString(), -1));
    error_ = call.answeredCode();
    if (!call.accepted())
        return;

    // The code was decided by the call: one inside an entry ends nothing.
    contactwalk::Options elements;
    elements.itemsInArraysOnly = true;
    elements.stopOnError = false;
    walkMembers(call.result.json, [this, &elements](QLatin1String name, const rapidjson::Value& value) {
        if (name == QLatin1String("onlines") && value.IsArray()) {
            contactwalk::walkRecords(value, kOnlineTable, elements, [this](OnlineEntry& e) {
                if (e.userId > 0)
                    onlines_ << e;
            });
        } else if (name == QLatin1String("predefine") && value.IsArray()) {
            // Nested objects and arrays are skipped, since a choice is a single text; other values
            // are taken as their text.
            for (auto it = value.Begin(); it != value.End(); ++it)
                if (!it->IsObject() && !it->IsArray())
                    predefined_ << jsonText(*it);
        } else if (name == QLatin1String("ownerStatus") && !value.IsObject() && !value.IsArray()) {
            ownStatus_ = jsonText(value);
        }
    });

    Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
    QList<qint64> ids;
    for (const OnlineEntry& e : onlines_) {
        // The directory is filled in the same pass that builds the id list, so both describe the
        // same friends in the same order.
        directory->setFeed(e.userId, e.status);
        ids << e.userId;
    }
    MivuNotificationLocal::instance()->setOnlineList(ids);
    push(ViewEvent::OnlineFriends, new id_list_event_st(ids));
    // When the answer carried no "ownerStatus", ownStatus_ is still empty and that empty text is
    // what gets set.
    directory->setFeed(MivuMisc::instance()->getMyId(), ownStatus_);
    push(ViewEvent::OwnStatus);
    MivuModel::instance()->setListStatusFromServer(predefined_);
    push(ViewEvent::StatusChoices);
}

// Success and failure meet in the one event at the end, which carries the code and the matching
// text. The new status is not written to the directory here.
void MivuSetStatus::Handle() {
    rapidjson::Document params;
    JsonUtils::addMember(params, "status", status_);
    const TaskAnswer call = callTask(TaskRequest(profileUrl(), ApiPath::SOCIAL_PROFILE_STATUS, JsonUtils::toString(params), -1));
    error_ = call.answeredCode();
    push(ViewEvent::OwnStatusSet,
         new text_event_st(error_, StringHelper::getAppString(call.accepted() ? kDoneText : kFailedText)));
}
