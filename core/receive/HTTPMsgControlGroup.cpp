// Group control actions: member, setting and name changes reach the front end
// as group changes (1252); a deleted group is marked in the model and the
// groups database; media-store changes are passed on.
#include "Logger/Logger.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/ControlEvents.h"
#include "core/contacts/GroupEvents.h"
#include "core/receive/HTTPMsgControl.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// One row ties an action's name to the change code its data is parsed with. A new group change
// needs only a row here, as handleGroup looks nothing else up by name for these acts.
struct GroupAct {
    const char* act;
    int code;
};
// Acts that become group changes, with their change codes.
constexpr GroupAct kGroupChangeActs[] = {
    {"update_setting", GroupType::kSetting},      {"add_admin", GroupType::kAdminsAdded},
    {"remove_admin", GroupType::kAdminsRemoved},  {"block_member", GroupType::kMembersBlocked},
    {"remove_member", GroupType::kMembersRemoved}, {"join", GroupType::kMembersJoined},
    {"leave", GroupType::kMemberLeft},             {"update", GroupType::kNameChanged},
    {"update_avatar", GroupType::kAvatarChanged},
};

} // namespace

// Tries the table first and returns at a match, so the common reader runs only for the acts
// handled below it.
void HTTPMsgControl::handleGroup() {
    for (const GroupAct& g : kGroupChangeActs) {
        if (act_ != QLatin1String(g.act))
            continue;
        // Without the service an empty change is made, whose null payload takes the same logged
        // way out as data that yields no change.
        GroupChange change = services_.parseGroupChange ? services_.parseGroupChange(g.code, data_) : GroupChange();
        if (!change.payload) {
            Mivu::Log::Logger_p::getInstance()->log(3, "Group action {0}: no group change in its data", g.code);
            return;
        }
        // release() gives the payload up to the event; otherwise it would be deleted with change
        // at the end of this block.
        push(ViewEvent::GroupChange, change.groupId, true, change.payload.release());
        return;
    }
    // Needed for the group id of "delete"; the media acts pass data_ on as it came.
    values_.parseData(data_);
    if (act_ == QLatin1String("delete"))
        deleteGroup();
    else if (act_ == QLatin1String("add_media"))
        notifyMediaAdded();
    else if (act_ == QLatin1String("remove_media"))
        notifyMediaRemoved();
}

void HTTPMsgControl::deleteGroup() {
    const qint64 groupId = values_.groupId;
    // An id the data does not carry reads 0, so this test stops it before the database and the
    // model are changed.
    if (groupId <= 0) {
        Mivu::Log::Logger_p::getInstance()->log(3, "Group deletion without a group id: ignored");
        return;
    }
    // The database and the model are marked before the event, so a view that reacts to it by
    // reading the group finds it already deleted.
    MivuDbUtils::UpdateGroupDeleted(groupId);
    MivuModel::instance()->setGroupType(groupId, 1);
    push(ViewEvent::GroupDeleted, groupId, true);
}

// The text goes out unparsed in the payload; the ids of -1 say that no conversation is named here.
void HTTPMsgControl::notifyMediaAdded() { push(ViewEvent::MediaAdded, -1, false, new media_store_event_st(-1, -1, QString(), data_)); }

void HTTPMsgControl::notifyMediaRemoved() {
    push(ViewEvent::MediaRemoved, -1, false, new media_store_event_st(-1, -1, QString(), data_));
}
