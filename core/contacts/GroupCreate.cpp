/*
 * Asks the group service to create a group and turns its answer into stored data, view events and
 * notices. Handle builds the request, waits for the result and sorts it: failed calls, refusals
 * and unusable answers end there with a notice, and a readable answer is dispatched on its inner
 * code to created, oneToOne or another failure notice. created stores the group before it shows
 * it, has noteRefused write the note on users left out, and starts the picture upload last. The
 * fields set by the constructor are only read, so each step works from what the user asked for.
 */
#include "core/contacts/GroupCreate.h"
#include "core/contacts/ContactsContext.h"

#include <QStringList>

#include <rapidjson/document.h>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/contacts/GroupEvents.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/contacts/AvatarUpload.h"
#include "core/contacts/GroupChanges.h"
#include "core/protocol/ServiceCall.h"
#include "core/state/ChatMessage.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"

using namespace GroupServiceCode;

namespace {

// The note written into a new group naming the users it could not invite.
const char kRefusedNote[] = "Bạn không thể mời %1 vào nhóm";
// Goes into the cardId field of the note's ChatMessage, next to the content type Note.
constexpr int kNoteStatus = -100;

void reportFailure(int text) {
    contactsContext().show(-1, false, ViewEvent::Notice,
                           new text_event_st(-1, StringHelper::noticeText(text)));
}

void pushResult(int apiIndex, int code) {
    contactsContext().show(-1, false, ViewEvent::GroupCreateResult, new api_result_event_st(apiIndex, code));
}

void pushOpen(qint64 id, bool isGroup, const char* note) {
    contactsContext().show(id, isGroup, ViewEvent::OpenConversation,
                           new flag_text_event_st(false, QString::fromLatin1(note)));
}

// Ids above 0 of an array (arrays inside it walked into), each once, in order.
void collectIds(const rapidjson::Value& v, QList<qint64>& out) {
    // Nested arrays are flattened into the same list: [5,[7,5],0] gives 5, 7, as the second 5 is
    // already in `out` and 0 is not above 0.
    if (v.IsArray()) {
        for (const rapidjson::Value& e : v.GetArray())
            collectIds(e, out);
        return;
    }
    const qint64 id = jsonInt64(v);
    if (id > 0 && !out.contains(id))
        out << id;
}

} // namespace

MivuCreateGroup::MivuCreateGroup(const QString& name, const QString& description, const QList<qint64>& memberIds,
                                 const QString& avatar, const QString& avatarLink)
    : name_(name), description_(description), memberIds_(memberIds), avatar_(avatar), avatarLink_(avatarLink) {}

void MivuCreateGroup::Handle() {
    // Without members no request is made and nothing is shown, neither a notice nor a result
    // event.
    if (memberIds_.isEmpty())
        return;
    const qint64 me = MivuMisc::instance()->getMyId();
    rapidjson::Document p(rapidjson::kObjectType);
    auto& a = p.GetAllocator();
    // Copies the bytes into the document's allocator: `u` is gone when the lambda returns, so a
    // value that merely pointed at it would dangle before jsonWrite runs.
    const auto text = [&a](const QString& s) {
        const QByteArray u = s.toUtf8();
        return rapidjson::Value(u.constData(), rapidjson::SizeType(u.size()), a);
    };
    p.AddMember("clientId", text(QString::number(me)), a);
    p.AddMember("gname", text(name_), a);
    p.AddMember("gdesc", text(description_), a);
    p.AddMember("nameChanged", "1", a);
    rapidjson::Value members(rapidjson::kArrayType);
    for (qint64 id : memberIds_)
        members.PushBack(text(QString::number(id)), a);
    // AddMember moves the array into `p` and leaves `members` null, so ids have to be pushed
    // before this.
    p.AddMember("members", members, a);

    // Taken before the first exit, so each result event below names the same API entry.
    const int apiIndex = ApiCommandTable::indexForPath(ApiPath::GROUP_CREATE);
    const QString key = Core::instance()->getKey();
    ServiceRequest req = ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getChatGroupUrl(),
                                             ApiPath::GROUP_CREATE, jsonWrite(p), key);
    // An empty key counts as a failed seal. Both are tested before callService, so such a request
    // is never sent, and the result event carries -1 in place of a service code.
    if (req.sealFailed || key.isEmpty()) {
        reportFailure(GroupText::kNotSealed);
        pushResult(apiIndex, -1);
        return;
    }
    // The opened data's own code decides; an answer read in order up to its
    // "data" without a code before it, or whose data has no code, is logged as -1.
    req.innerEnvelope = true;
    req.innerMissing = InnerMissing::Always;
    req.codeBeforeData = true;
    const ServiceResult r = callService(req, key); // writes the failure line of every refusal
    // No answer came back in these three cases, so the result event carries the transport status
    // instead of a service code.
    if (r.outcome == ServiceOutcome::RetryLater || r.outcome == ServiceOutcome::NoConnection ||
        r.outcome == ServiceOutcome::NotSent) {
        reportFailure(GroupText::kNoAnswer);
        pushResult(apiIndex, r.transport);
        return;
    }
    // Decided by errorCode: 173 gets the text about too many groups, any other code the general
    // one. The inner code is handled further down, once the data is known to be usable.
    if (r.outcome == ServiceOutcome::Refused || r.outcome == ServiceOutcome::SessionEnded) {
        reportFailure(r.errorCode == kTooManyGroups ? GroupText::kTooManyGroups : GroupText::kCreateFailed);
        return;
    }
    // Not an answer, data that does not open, or no code before the data.
    if (r.outcome != ServiceOutcome::Ok || r.data.isEmpty() || r.dataBeforeCode || !r.json.IsObject()) {
        reportFailure(GroupText::kCreateFailed);
        return;
    }
    const int error = r.innerResult();
    // Sent before the code is acted on, so it comes ahead of the group's own events. A 0 here says
    // only that the service agreed: created can still report a failure when the group cannot be
    // stored.
    pushResult(apiIndex, error);

    qint64 groupId = 0;
    QList<qint64> accepted, refused;
    // Read whatever the code is, because oneToOne needs the refused ids of an answer with code
    // 181. Fields left out keep group id 0 and empty lists.
    const rapidjson::Value& d = r.innerData();
    if (d.IsObject()) {
        if (d.HasMember("groupId"))
            groupId = jsonInt64(d["groupId"]);
        if (d.HasMember("sucessMembers")) // the service's spelling
            collectIds(d["sucessMembers"], accepted);
        if (d.HasMember("errorMembers"))
            collectIds(d["errorMembers"], refused);
    }
    switch (error) {
    case 0:
        created(groupId, accepted, refused);
        return;
    // Code 160 stands for a refused name as well as for too many members, and both share this one
    // text.
    case kNameRefused:
        reportFailure(GroupText::kTooManyMembers);
        return;
    case kTooManyGroups:
    case kTooManyGroupsToday:
        reportFailure(GroupText::kTooManyGroups);
        return;
    case kOneToOne:
        oneToOne(refused);
        return;
    default:
        reportFailure(GroupText::kCreateFailed);
        return;
    }
}

void MivuCreateGroup::created(qint64 groupId, const QList<qint64>& accepted, const QList<qint64>& refused) {
    const qint64 me = MivuMisc::instance()->getMyId();
    // With accepted ids {me, 7} the conversation with 7 opens and no group is stored or added to
    // the model. Any other count takes the group branch.
    if (accepted.size() == 2) {
        // The user and one other: their conversation, not a group.
        for (qint64 id : accepted)
            if (id != me) {
                pushOpen(id, false, "Handle mivu create group #1");
                break;
            }
    } else {
        QStringList joined;
        for (qint64 id : accepted)
            joined << QString::number(id);
        // A group without an id would be stored under 0: the answer is refused.
        if (groupId <= 0 ||
            !mivu::DbUtils::instance()->AddNewGroup(groupId, me, joined.join(QLatin1Char(',')), name_, QString(), QString())) {
            reportFailure(GroupText::kCreateFailed);
            return;
        }
        // Used for the database copy of the refusal note, while the model and the view go by
        // groupId.
        const int chatId = MivuMisc::instance()->getChatId(groupId, true);
        // Has to come before GroupAdded: that event has no payload, so its receiver has just the
        // id with which to find the group.
        MivuModel::instance()->addGroup(groupId, name_, me, accepted, description_, 0, avatar_, avatarLink_);
        contactsContext().show(groupId, true, ViewEvent::GroupAdded, nullptr);
        pushOpen(groupId, true, "Handle mivu create group #2");
        if (!refused.isEmpty())
            noteRefused(groupId, chatId, refused);
    }
    // Runs by a direct call within this task, after the events above have been sent. It takes the
    // picture's path, whereas the model was given the path and the link.
    if (!avatar_.isEmpty()) {
        MivuChangeAvatarGroup upload(groupId, avatar_);
        upload.Handle();
    }
}

// Writes one note twice, to the model for display and to the database. An id without a profile
// adds no name, so the note may list fewer users than were refused.
void MivuCreateGroup::noteRefused(qint64 groupId, int chatId, const QList<qint64>& refused) {
    auto* profiles = Mivu::Controls::ProfileControl::instance();
    QStringList names;
    for (qint64 id : refused) {
        QString name;
        if (profiles && profiles->getData(id, &name, nullptr, nullptr, nullptr, nullptr, nullptr))
            names << name;
    }
    const QString note = QString::fromUtf8(kRefusedNote).arg(names.join(QStringLiteral(", ")));
    MivuModel* model = MivuModel::instance();
    // The same local id and time go into the model record and the database row, which keeps the
    // two copies recognisable as one message.
    const qint64 localId = model->getLocalId();
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    ChatMessage shown;
    shown.contentType = ContentType::Note;
    shown.localId = localId;
    // No user wrote the note, so no member's id is given as its sender.
    shown.senderId = -1;
    shown.time = now;
    shown.body = note;
    shown.cardId = kNoteStatus;
    // Added before the event, which carries no payload and names just the group.
    model->addMessage(groupId, true, shown.modelRecord(), false);
    contactsContext().show(groupId, true, ViewEvent::MessageAdded, nullptr);
    MivuDbUtils::InsertInfoGroup(note, now, localId, chatId);
}

// Works out the other user from the request, not from the answer: with {me, 7, 9} asked for and 9
// refused, 7 is left and that conversation opens.
void MivuCreateGroup::oneToOne(const QList<qint64>& refused) {
    QList<qint64> left = memberIds_;
    left.removeAll(MivuMisc::instance()->getMyId());
    for (qint64 id : refused)
        left.removeAll(id);
    // Everyone but the user was refused, so there is no conversation to open.
    if (left.isEmpty())
        return;
    const qint64 other = left.first();
    pushOpen(other, false, "Handle mivu create group #3");
    QString name;
    auto* profiles = Mivu::Controls::ProfileControl::instance();
    // The notice needs a name to fill its %1. Without a profile the conversation still opens, but
    // no notice follows.
    if (profiles && profiles->getData(other, &name, nullptr, nullptr, nullptr, nullptr, nullptr))
        contactsContext().show(
            other, false, ViewEvent::Notice,
            new text_event_st(-1, StringHelper::noticeText(GroupText::kOneToOne).arg(name)));
}
