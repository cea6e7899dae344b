#pragma once
// Payloads of the view events raised by control actions (contacts, typing,
// mutes, notifications, media store). The pusher allocates, the front end
// frees the event with its payload.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// Event 1203: a notice for the front end to show.
struct MIVU_CORE_EXPORT notify_event_st : base_event_st {
    static constexpr int kOpenChat = 100000;   // open a chat with `userId`
    static constexpr int kFriendOnline = 100001;
    static constexpr int kOpenLink = 100002;   // open `link` outside
    static constexpr int kCategory = 200000;

    notify_event_st(qint64 userId, const QString& link, int type, int category, const QString& title,
                    const QString& avatar, const QString& description, const QString& notifier)
        : type(type), category(category), userId(userId), link(link), title(title), avatar(avatar),
          description(description), notifier(notifier) {}
    int type;
    int category;
    qint64 userId;
    QString link;
    QString title;
    QString avatar;      // a local path, the default avatar resource, or empty
    QString description;
    QString notifier;
};

// Event 1275: someone asks to be a friend.
struct MIVU_CORE_EXPORT friend_request_event_st : base_event_st {
    friend_request_event_st(int source, qint64 userId, const QString& message)
        : source(source), userId(userId), message(message) {}
    int source;    // -1 when absent
    qint64 userId; // -1 when absent
    QString message;
};

// Event 1032: three switches; the friend-list refresh sends false, false, true.
struct MIVU_CORE_EXPORT three_flags_event_st : base_event_st {
    three_flags_event_st(bool first, bool second, bool third) : first(first), second(second), third(third) {}
    bool first;
    bool second;
    bool third;
};

// Event 1095 in a group: the member who types.
struct MIVU_CORE_EXPORT typing_event_st : base_event_st {
    explicit typing_event_st(qint64 memberId) : memberId(memberId) {}
    qint64 memberId;
};

// Event 1152: a conversation's mute changed.
struct MIVU_CORE_EXPORT mute_event_st : base_event_st {
    mute_event_st(bool flag, qint64 remainingSeconds) : flag(flag), remainingSeconds(remainingSeconds) {}
    bool flag;
    qint64 remainingSeconds; // -1 muted without end, 0 unmuted
};

// Control event 1180 (a contact action asked for) and view event 1181 (its
// outcome, id = the contact's user id): 0 block, 1 unblock, 3 add close
// friend, 4 remove close friend, ... `result` is 0 for a done action, the
// service's or a negative code for a failed one, 1 for a state the service
// reported (close friends, control actions). `tag` is the front end's number
// handed back; `fbid` -1 when no linked account is involved.
struct MIVU_CORE_EXPORT contact_action_st : base_event_st {
    contact_action_st(int action, int result, const QString& message = QString(), qint64 fbid = -1,
                      const QString& fbToken = QString(), const QString& fbName = QString(),
                      const QString& fbEmail = QString(), int tag = 0)
        : tag(tag), action(action), result(result), fbid(fbid), message(message), fbToken(fbToken),
          fbName(fbName), fbEmail(fbEmail) {}
    int tag;
    int action;
    int result;
    qint64 fbid;
    QString message;
    QString fbToken;
    QString fbName;
    QString fbEmail;
};

// Events 1261 and 1262: a group's shared media changed.
struct MIVU_CORE_EXPORT media_store_event_st : base_event_st {
    media_store_event_st(qint64 firstId, qint64 secondId, const QString& text, const QString& data)
        : firstId(firstId), secondId(secondId), text(text), data(data) {}
    qint64 firstId;
    qint64 secondId;
    QString text;
    QString data;
};
