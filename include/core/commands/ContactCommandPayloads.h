#pragma once
// Payload records of the call, sound, contact, group, GIF and update commands
// the front end (or the call manager) pushes. Single values use the records
// of core/CommandPayloads.h; the call-manager record is call_command_st
// (core/calls/CallCommand.h), the end of a call call_end_cmd_st and the sound
// request sound_request_st (core/calls/CallRecords.h), the default group
// pictures to fetch (1234) the cache model's avatar_download_event_st. Records holding a list of records own
// its elements.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/calls/CallRecords.h"
#include "core/core_export.h"

// 1157 (play) and 1158 (stop): a notification sound file.
struct MIVU_CORE_EXPORT sound_cmd_st : base_event_st {
    ~sound_cmd_st() override;
    bool loop = false;
    int output = 0;
    QString path;
};

// 1180: an action on a contact. The linked-account fields serve linking or
// unlinking an outside account; the token and e-mail are secrets.
struct MIVU_CORE_EXPORT contact_action_cmd_st : base_event_st {
    ~contact_action_cmd_st() override;
    int extra = 0;
    int action = 0;
    int unused = 0;
    qint64 linkedId = 0;
    QString message;
    QString linkedToken;
    QString linkedName;
    QString linkedEmail;
};

// 1150: users and groups whose profile or information to refresh, in order.
struct MIVU_CORE_EXPORT profile_refresh_item_st {
    bool isGroup = false;
    qint64 id = 0;
};
struct MIVU_CORE_EXPORT profile_refresh_cmd_st : base_event_st {
    profile_refresh_cmd_st() = default;
    profile_refresh_cmd_st(const profile_refresh_cmd_st&) = delete;
    profile_refresh_cmd_st& operator=(const profile_refresh_cmd_st&) = delete;
    ~profile_refresh_cmd_st() override;
    QList<profile_refresh_item_st*> items;
};

// 1019: a new group; the third and fourth texts are the picture path and link.
struct MIVU_CORE_EXPORT create_group_cmd_st : base_event_st {
    ~create_group_cmd_st() override;
    QString name;
    QString description;
    QString picturePath;
    QString pictureLink;
    QList<qint64> memberIds;
};

// 1020: a group's new name; the first field is not read.
struct MIVU_CORE_EXPORT group_name_cmd_st : base_event_st {
    ~group_name_cmd_st() override;
    int unused = 0;
    QString name;
};

// 1176: mute a conversation for durationMs; the first field is not read.
struct MIVU_CORE_EXPORT mute_cmd_st : base_event_st {
    ~mute_cmd_st() override;
    int unused = 0;
    qint64 durationMs = 0;
};

// 1208: the GIFs kept on disk, of one category (-1: none) and keyword.
struct MIVU_CORE_EXPORT gif_local_cmd_st : base_event_st {
    ~gif_local_cmd_st() override;
    bool flag = false;
    int unusedA = 0;
    int unusedB = 0;
    int categoryId = -1;
    QString keyword;
};

// 1249: GIFs of one category to download.
struct MIVU_CORE_EXPORT gif_download_item_st {
    QString gifId;
    QString link;
};
struct MIVU_CORE_EXPORT gif_download_cmd_st : base_event_st {
    gif_download_cmd_st() = default;
    gif_download_cmd_st(const gif_download_cmd_st&) = delete;
    gif_download_cmd_st& operator=(const gif_download_cmd_st&) = delete;
    ~gif_download_cmd_st() override;
    int categoryId = 0;
    QString categoryName;
    QList<gif_download_item_st*> items;
};

// 1255: the silent update download; every field goes to the job unchanged.
struct MIVU_CORE_EXPORT silent_update_cmd_st : base_event_st {
    ~silent_update_cmd_st() override;
    int first = 0;
    int second = 0;
    int third = 0;
    QString link;
    QString checksum;
    QString sixth;
    QString folder;
};
