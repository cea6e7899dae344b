#pragma once
// One plain text from the signed-in user to a user or a group (command 1018,
// content type 1, no quote, no mentions), run once on HTTPTextThread.
//
// Handle: build {"toid"|"message"... "clientId","type"} with the JSON writer,
// send it on the shared request object, read the send answer, link the server
// id, store the message and its preview (unless the type is 1), ask for the
// preview of the first link, and report the status (1049) when it rises or
// failed. While the task exists it counts as a queued message.
#include <QString>

#include "mvutils/mt.h"

struct media_info_st;

class HTTPChatSend : public mivu::mt::Message {
public:
    HTTPChatSend();
    ~HTTPChatSend() override;

    void setMessage(const QString& text) { text_ = text; }
    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLocalId(qint64 localId) { localId_ = localId; }
    void setToId(qint64 toId) { toId_ = toId; }
    void setType(int type) { type_ = type; }
    void setMediaInfo(media_info_st* media) { media_ = media; }

    void Handle() override;

private:
    qint64 toId_ = 0;
    QString text_;
    qint64 serverId_ = -1;
    int errorCode_ = -1;
    QString errorMessage_;
    qint64 localId_ = 0;
    media_info_st* media_ = nullptr;
    bool isGroup_ = false;
    int type_ = 0;
};
