#pragma once
// Records read from a message long-poll answer and from stored message
// metadata (mentions and list actions are the model's records). Every record that holds pointers owns them and frees them with
// itself; a caller that takes pointers over clears the list first.
#include "cachemodel/DataRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/QuoteInfo.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>

// Content of a received message; the meaning of the fourteen texts depends on
// the content type (see MessageTexts).
struct received_content_st {
    int stickerId = -1;
    int stickerCategory = -1;
    int type = -1;           // sticker type (36) or media type of a link card (38)
    qint64 cardId = 0;       // user, page or sticker-set id of a recommendation card (38)
    std::array<QString, 14> texts;
    int width = -1;          // photo width
    int height = -1;         // photo height
    QList<_mention_info_*> mentions; // ascending by position
    _quote_info_* quote = nullptr;

    received_content_st() = default;
    received_content_st(const received_content_st&) = delete;
    received_content_st& operator=(const received_content_st&) = delete;
    ~received_content_st() {
        qDeleteAll(mentions);
        delete quote;
    }
};

// Indexes of received_content_st::texts.
namespace MessageTexts {
enum : int {
    Main = 0,        // text (1), duration (34), recalled global id (44), file size (201)
    Href = 1,        // link (31, 32, 34, 37, 47, 201), recalled client id (44)
    Thumb = 2,       // thumbnail (32, 34, 37, 47), checksum (201)
    CardAction = 3,  // 38
    Title = 4,
    MediaTitle = 5,  // 38 link card
    Description = 6,
    CardLink = 7,    // 38
    CardThumb = 8,   // 38 thumbnail or sticker-set icon
    StreamUrl = 9,   // 38 link card
    Artist = 10,     // 38 link card
    Source = 11,     // 38 link card
    Longitude = 12,  // 43
    Latitude = 13,   // 43
};
}

// Which array of the answer a message came from.
namespace MessageKind {
enum : int { Page = 0, User = 1, Group = 2 };
}

// One received message.
struct received_msg_st {
    int kind = MessageKind::User;
    qint64 msgId = -1;
    qint64 cliMsgId = -1;
    qint64 uidFrom = -1;  // 0: the signed-in user on another device
    qint64 idTo = -1;     // user, group or page the message was sent to
    qint64 ts = 0;
    qint64 actionId = 0;
    QString dName;        // sender's display name
    QString msgType;
    int status = 1;
    received_content_st content;
    QList<_contentAct*> actions;     // content type 50
    // Content type 45: five parallel lists, entry i of each describes one deleted message.
    QList<int> deletionTypes;
    QList<qint64> deletionSenders;
    QList<qint64> deletionTargets;
    QList<qint64> deletedCliMsgIds;
    QList<qint64> deletedGlobalMsgIds;

    explicit received_msg_st(int k) : kind(k) {}
    received_msg_st(const received_msg_st&) = delete;
    received_msg_st& operator=(const received_msg_st&) = delete;
    ~received_msg_st() { qDeleteAll(actions); }
};

// One delivered (or seen) receipt of an own message.
struct delivered_receipt_st {
    int seen = 0;
    qint64 msgId = 0;
    qint64 actionId = 0;
};
