#pragma once
// What the answer and metadata readers ask of the rest of the engine. The
// engine's own answers come from defaultReceiveEnv(); tests give their own.
#include <QString>
#include <QtGlobal>

class ReceiveEnv {
public:
    virtual ~ReceiveEnv() = default;

    // The signed-in user's id.
    virtual qint64 myId() const = 0;
    // The server's GIF switch: "chat.gif" is a GIF only while it is on.
    virtual bool gifEnabled() const = 0;
    // True when a message with (sender, client id) is stored (or was sent
    // from here): the message task marks it once the row is written.
    virtual bool isCliMsgIdSeen(qint64 senderId, qint64 cliMsgId) const = 0;
    // Display name of a user, empty when unknown.
    virtual QString displayName(qint64 userId) const = 0;
    // Local path of a sticker, empty when it is not on disk.
    virtual QString stickerPath(int stickerId, int categoryId) const = 0;
    // The session key the answers are encrypted under.
    virtual QString sessionKey() const = 0;
    // Ends a session the server rejected (error code 600).
    virtual void kickOut() = 0;
};

// The engine's environment: core state, caches and model of this process.
ReceiveEnv& defaultReceiveEnv();
