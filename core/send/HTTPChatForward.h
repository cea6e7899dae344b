#pragma once
// Forwards a file already on the file service into another conversation
// (command 1018, payload type 208, content type 201), run once on
// HTTPTextThread: the file's descriptor goes to "/api/message/forward" or
// "/api/group/forward" instead of its bytes.
//
// Body {"grid"|"toId", "msgType", "clientId", "msgInfo"}: "toId" with a capital
// I (unlike the other sends), numbers as numbers and "msgInfo" the descriptor
// {"url","fileName","extension","checksum","size"} as a JSON text. Outcome -6
// (forwarded) or -5 (failed) goes out in event 1094, in the share-file progress
// and in the stored row's second status column; an answer adds the list event
// 1266. Sizes stay 64-bit everywhere. A body that cannot be sealed gives 1049
// -5 and nothing else.
#include <QString>

#include "core/state/ChatMessage.h"
#include "core/send/SendQueue.h"

class HTTPChatForward : public SendTask {
public:
    HTTPChatForward(qint64 targetId, bool isGroup, int contentType, const QString& url, qint64 size,
                    const QString& fileName, const QString& extension, const QString& checksum, qint64 localId,
                    bool updateRow);
    ~HTTPChatForward() override;

    // A forwarded file at SendStatus::Sending; none for another content type
    // (only files are kept).
    ChatMessage takenRow() override;
    void Handle() override;

    // The "msgType" of a content type: 1 file, 2 photo, 3 voice clip, 4 GIF, else -1.
    static int forwardType(int contentType);

private:
    // The forwarded file with its message status and file status (-6 sent, -5 failed).
    ChatMessage message(int status, int fileStatus, int chatId) const;
    void pushList(int status, int chatId) const;
    void storeRow(int status, int fileStatus, int chatId) const;

    int contentType_;
    qint64 targetId_;
    bool isGroup_;
    QString url_;
    qint64 size_;
    QString messageInfo_;
    QString fileName_;
    QString extension_;
    QString checksum_;
    qint64 serverId_ = 0;
    qint64 localId_;
    int errorCode_ = -1;
    bool updateRow_;
    QString errorMessage_;
};
