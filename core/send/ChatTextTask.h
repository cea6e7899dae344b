#pragma once
// What the text-like sends (plain text, mention, quote) hold in common: the
// target, the text, the local and server ids, the answer's code and message,
// the sub-type (1: not stored locally) and the queued-message count kept while
// the task exists. Each send adds its own body and metadata.
#include <QList>
#include <QPair>
#include <QString>

#include "mvutils/mt.h"

struct _mention_info_;
struct media_info_st;
struct send_response_st;

class ChatTextTask : public mivu::mt::Message {
public:
    ChatTextTask();
    ~ChatTextTask() override;

    void setMessage(const QString& text) { text_ = text; }
    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLocalId(qint64 localId) { localId_ = localId; }
    void setToId(qint64 toId) { toId_ = toId; }
    void setType(int type) { type_ = type; }

    // Stores the send's row at SendStatus::Sending when the command is taken,
    // before the task waits on its queue, so that a run ending while it waits
    // (behind a send the service holds) leaves the send failed, not lost. The
    // client id is taken now and kept for the request. Nothing when the user's
    // databases are not open or the send is not stored locally (type 1): the
    // task stores the row itself when it runs.
    void storeWhenTaken();

protected:
    // The first steps of every send: the client id (now, in milliseconds, or
    // the one taken with the command), kept as the user's latest, and the
    // conversation's chat id; the row at SendStatus::Sending is stored unless
    // it was when the command was taken (then what earlier answers changed and
    // still waits is written now, before this request). A send whose row
    // cannot be stored is not sent: sendMembers answers failed.
    struct Start {
        qint64 clientId;
        int chatId;
    };
    Start begin();

    // The quoted message's client id, stored with the row (0: no quote).
    virtual qint64 quotedClientId() const { return 0; }

    // Posts the string members to base + path, keeps the answer's code,
    // message and id, and applies the answer table. Returns the new status:
    // -5 when nothing was sent or the send failed. `sealed`, when given, tells
    // whether a request went out at all.
    int sendMembers(const QString& base, const QString& path, const QList<QPair<QString, QString>>& members,
                    int chatId, qint64 clientId, bool* sealed = nullptr);

    qint64 toId_ = 0;
    QString text_;
    qint64 localId_ = 0;
    qint64 serverId_ = -1;
    QString errorMessage_;
    int type_ = 0;
    int errorCode_ = -1;
    bool isGroup_ = false;

private:
    qint64 takenClientId_ = 0; // > 0: taken with the command
    int takenChatId_ = -1;
    bool storedWhenTaken_ = false;
    bool rowLost_ = false; // the row could not be stored: nothing is sent
};
