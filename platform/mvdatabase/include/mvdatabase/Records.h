#pragma once
// Plain records exchanged with the database layer.
#include <QString>
#include <QtGlobal>

// One stored message, in the order of the 25 values of MivuDbUtils::InsertMessage.
struct MessageRow {
    int contentType = 0;
    int status = 0;
    QString senderName;      // for a shared file: its checksum
    QString body;            // text, file name, caption
    int itemStatus = 0;      // transfer status of a shared file
    int isMine = 0;          // 1 for a message sent from this device
    int chatId = 0;
    qint64 senderId = 0;
    QString filePath;
    QString thumbnailPath;   // for a shared file: its URL
    int stickerId = 0;
    qint64 time = 0;
    int stickerCategory = 0;
    qint64 msgId = 0;        // server message id
    qint64 localId = 0;
    qint64 extraNumber = 0;  // voice or video duration, file size (64-bit)
    qint64 actionId = 0;
    QString link;            // stored in column Url
    QString mediaTitle;
    QString description;
    qint64 cliMsgId = 0;
    QString metadata;
    QString contentUrl;
    qint64 quoteCliMsgId = 0;
    int flags = 0;
};

// Positions in the text rows that DbUtils::GetChatMessage returns for one message.
namespace MessageColumn {
enum : int {
    ContentType = 0,
    SenderName = 1,
    Body = 2,
    SenderId = 3,
    FilePath = 4,
    ThumbnailPath = 5,
    StickerId = 6,
    Time = 7,
    StickerCategory = 8,
    Status = 9,
    MsgId = 10,
    LocalId = 11,
    ExtraNumber = 12,
    Url = 13,
    ItemStatus = 14,
    IsMine = 15,
    MediaTitle = 16,
    Description = 17,
    ActionId = 18,
    CliMsgId = 19,
    Metadata = 20,
    ContentUrl = 21,
    QuoteCliMsgId = 22,
    Flags = 23,
    ChatId = 24,
    SubType = 25,
    SubLink = 26,
    SubPath = 27,
    SubSize = 28,
    Count = 29
};
}

// A contact as the engine and the database exchange it.
struct _base_contact {
    qint64 userId = 0;
    qint64 lastActionTime = 0;
    qint64 lastUpdateTime = 0;
    int dbUserType = 0;
    int gender = 0;
    int isFriend = 0;
    int blockType = 0;
    int isActive = 0;
    int usePC = 1;
    QString birthday;
    QString userName;
    QString displayName;
    QString mivuName;
    QString avatar;
    QString cover;
    QString feed;
    QString status;

    // Virtual so that a record handed over as a base pointer is destroyed whole.
    virtual ~_base_contact() = default;
    virtual void copyFrom(const _base_contact& other) { *this = other; }
};

struct _friend : _base_contact {
    _friend() { isFriend = 1; }
    void copyFrom(const _base_contact& other) override { _base_contact::copyFrom(other); }
};

struct _not_friend : _base_contact {
};

// One stored mute: duration -1 means without end; times are server seconds.
struct _mute_conver {
    qint64 conversationId = 0;
    bool isGroup = false;
    qint64 duration = 0;
    qint64 startTime = 0;
    qint64 endTime = 0;
};
