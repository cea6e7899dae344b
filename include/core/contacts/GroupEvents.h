#pragma once
// Group records: one head (`group_event_st`) and one record per kind of group
// event, told apart by the type code. They travel as the payload of view event
// 1252 (one group event, id = the group id), inside view event 1253 (the
// user's groups) and as control event 1252 (a change the user asks for).
// The pusher allocates; a record owns the member records in its lists and
// frees them with itself, so deleting the event releases everything.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

namespace GroupType {
constexpr int kListItem = 0;        // an element of the group list (1253)
constexpr int kResult = 1000;       // result of a group request
constexpr int kSetting = 1001;
constexpr int kAdminsAdded = 1002;
constexpr int kAdminsRemoved = 1003;
constexpr int kMembersBlocked = 1004;
constexpr int kMembersUnblocked = 1005;
constexpr int kMembersRemoved = 1006;
constexpr int kMembersInvited = 1007;
constexpr int kMembersJoined = 1008;
constexpr int kMemberLeft = 1009;
constexpr int kNameChanged = 1010;
constexpr int kInfo = 1011;
constexpr int kBlockList = 1012;
constexpr int kAvatarChanged = 1013;
constexpr int kGroupList = 1014;    // only as the action of a result
} // namespace GroupType

// One member of a group.
struct MIVU_CORE_EXPORT group_member_st {
    group_member_st(qint64 id, const QString& dName, const QString& avatar) : id(id), dName(dName), avatar(avatar) {}
    qint64 id;      // always above 0 in records the core builds
    QString dName;
    QString avatar;
};

// Members owned by a record; copying a record would free them twice.
using GroupMemberList = QList<group_member_st*>;

struct MIVU_CORE_EXPORT group_event_st : base_event_st {
    group_event_st(qint64 groupId, qint64 sourceId, int type) : groupId(groupId), sourceId(sourceId), type(type) {}
    group_event_st(const group_event_st&) = delete;
    group_event_st& operator=(const group_event_st&) = delete;
    qint64 groupId;
    qint64 sourceId;       // -1 where the core itself is the source
    qint64 creatorId = 0;  // set by the system-message parser only
    int type;
};

// 1000: a group request ended.
struct MIVU_CORE_EXPORT group_result_event_st : group_event_st {
    group_result_event_st(qint64 groupId, qint64 sourceId, int errorCode, const QString& message, int action)
        : group_event_st(groupId, sourceId, GroupType::kResult), errorCode(errorCode), message(message),
          action(action) {}
    int errorCode; // 0 success
    QString message;
    int action;    // the type code of the request that ended
};

// 1001: the group's settings (note the field order differs from the setting text).
struct MIVU_CORE_EXPORT group_setting_event_st : group_event_st {
    group_setting_event_st(qint64 groupId, qint64 sourceId, int blockName, int signAdminMsg, int addMemberOnly)
        : group_event_st(groupId, sourceId, GroupType::kSetting), blockName(blockName), signAdminMsg(signAdminMsg),
          addMemberOnly(addMemberOnly) {}
    int blockName;
    int signAdminMsg;
    int addMemberOnly;
};

// 1002-1009, 1012: members with their names.
struct MIVU_CORE_EXPORT group_member_event_st : group_event_st {
    group_member_event_st(qint64 groupId, qint64 sourceId, int type) : group_event_st(groupId, sourceId, type) {}
    ~group_member_event_st() override { qDeleteAll(members); }
    GroupMemberList members;
};

// 1002-1004, 1006, 1007 from the user's own request: the users it failed to change.
struct MIVU_CORE_EXPORT group_member_id_event_st : group_event_st {
    group_member_id_event_st(qint64 groupId, qint64 sourceId, int type) : group_event_st(groupId, sourceId, type) {}
    QList<qint64> memberIds;
};

// 1010, 1013: name (or avatar) changed.
struct MIVU_CORE_EXPORT group_name_event_st : group_event_st {
    group_name_event_st(qint64 groupId, qint64 sourceId, int type, const QString& name)
        : group_event_st(groupId, sourceId, type), name(name) {}
    QString name;
    QString extra; // empty in every record the core builds
};

// 1011 (one group) and 0 (an element of the group list).
struct MIVU_CORE_EXPORT group_info_st : group_event_st {
    group_info_st(qint64 groupId, int type) : group_event_st(groupId, -1, type) {}
    ~group_info_st() override {
        qDeleteAll(members);
        qDeleteAll(admins);
    }
    qint64 groupCreatorId = 0;
    QString name;
    QString avatar;
    QString fullAvatar;
    int groupType = 0;
    int subType = 0;
    int totalMember = 0;
    int maxMember = 0;
    // Four digits: block name, add member only, sign admin message, media store.
    QString setting = QStringLiteral("0000");
    GroupMemberList members;
    GroupMemberList admins;
};

// View event 1084: a conversation for the front end to open (the event's id
// and isGroup), with a note of who asked.
struct MIVU_CORE_EXPORT flag_text_event_st : base_event_st {
    flag_text_event_st(bool flag, const QString& text) : flag(flag), text(text) {}
    bool flag;
    QString text;
};

// View event 1254: how a request of the API index ended (0 success, else the
// service's code, the HTTP status, or -1 when nothing could be sent).
struct MIVU_CORE_EXPORT api_result_event_st : base_event_st {
    api_result_event_st(int apiIndex, int code) : apiIndex(apiIndex), code(code) {}
    int apiIndex;
    int code;
};

// View event 1253: the user's groups, each of type 0, owned by the record.
struct MIVU_CORE_EXPORT group_list_event_st : base_event_st {
    group_list_event_st() = default;
    group_list_event_st(const group_list_event_st&) = delete;
    group_list_event_st& operator=(const group_list_event_st&) = delete;
    ~group_list_event_st() override { qDeleteAll(groups); }
    QList<group_info_st*> groups;
};

// One conversation of a status list (event 1151, command 1150).
struct MIVU_CORE_EXPORT status_item_st {
    status_item_st(int isGroup, qint64 id) : isGroup(isGroup), id(id) {}
    int isGroup; // 1 group, 0 user
    qint64 id;
};

struct MIVU_CORE_EXPORT status_list_event_st : base_event_st {
    status_list_event_st() = default;
    status_list_event_st(const status_list_event_st&) = delete;
    status_list_event_st& operator=(const status_list_event_st&) = delete;
    ~status_list_event_st() override { qDeleteAll(items); }
    QList<status_item_st*> items;
};

// View event 1260: one page of a group's media store (the opened answer text, unparsed).
struct MIVU_CORE_EXPORT media_store_list_event_st : base_event_st {
    media_store_list_event_st(int tag, qint64 groupId, const QString& mediaType, int errorCode, const QString& answer,
                              bool flag)
        : tag(tag), groupId(groupId), mediaType(mediaType), errorCode(errorCode), answer(answer), flag(flag) {}
    int tag;           // the caller's, returned unchanged
    qint64 groupId;
    QString mediaType;
    int errorCode;     // 0 success, -1 no answer, else the service's code
    QString spare;     // always empty
    QString answer;    // empty unless the request succeeded
    bool flag;         // the caller's, returned unchanged
};

// View event 1238: who has seen and who has received a group message.
struct MIVU_CORE_EXPORT member_chat_detail_event_st : base_event_st {
    member_chat_detail_event_st(qint64 localId, const QList<qint64>& seenIds, const QList<qint64>& deliveredIds)
        : localId(localId), seenIds(seenIds), deliveredIds(deliveredIds) {}
    qint64 localId; // -1 when the message is not known
    QList<qint64> seenIds;
    QList<qint64> deliveredIds;
};
