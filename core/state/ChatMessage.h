#pragma once
// One message as the engine holds it, and the three records made from it:
// the stored row, the model's record and the item of a message-list event.
// Whoever has a message fills one ChatMessage by field name and converts it;
// no record is copied from another field by field.
//
// Where each value goes (row column / model field / list item):
//   contentType     ContentType / type / type (37 is listed as 32, 203-205 as 204)
//   body            Body / text / title of a file
//   title           - / previewText (title or caption) / -
//   senderName      SenderName (a file's checksum instead) / - / -
//   filePath        FilePath / text4 / localPath of a picture or a file
//   thumbnailPath   ThumbnailPath / thumbPath / -
//   link            Url / text5 / link of a picture or a received link card,
//                   cardLink of a link card sent from here
//   mediaTitle      MediaTitle / text6 / mediaTitle of a received link card,
//                   title of a link card sent from here
//   source          - / text7 / cardSource of a link card
//   description     Description / text8 / -
//   contentUrl      ContentUrl / fileLink / thumbnail (link of a file)
//   checksum        SenderName of a file / checksum / checksum of a file
//   extraNumber     ExtraNumber (64-bit) / extra (low 32 bits) / fileSize of a file
//   itemStatus      ItemStatus / - / status of a file
//   cardId          - / value1 / -
//   width, height   (in Metadata) / width, height / width, height of a picture
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

#include "mvdatabase/Records.h"

class DataMessage;
struct message_item_st;
struct _mention_info_;
struct _contentAct;

struct ChatMessage {
    int contentType = 0;
    int status = 0;
    int itemStatus = 0;
    bool isMine = false; // sent from this device
    int chatId = 0;
    qint64 senderId = 0;
    QString senderName;
    qint64 time = 0;
    qint64 msgId = 0; // server message id
    qint64 cliMsgId = 0;
    qint64 localId = 0;
    qint64 actionId = 0;
    QString body;
    QString title;
    QString filePath;
    QString thumbnailPath;
    QString link;
    QString mediaTitle;
    QString source;
    QString description;
    QString contentUrl;
    QString checksum;
    QString metadata;
    qint64 extraNumber = 0;
    int stickerId = 0;
    int stickerCategory = 0;
    qint64 cardId = -100;
    int width = -1;
    int height = -1;
    qint64 quoteCliMsgId = 0;
    int flags = 0;

    // The message as the one stored in the messages database.
    static ChatMessage fromStoredRow(const QStringList& row);
    // The message stored under `localId` in the chat; false when there is none.
    static bool readStored(int chatId, qint64 localId, ChatMessage* out);
    // A message this device sends: the signed-in user as its sender, the
    // client id as its time and client message id. The caller adds the
    // content's own values.
    static ChatMessage own(int contentType, int status, int chatId, qint64 clientId, qint64 localId);

    MessageRow row() const;
    // A new model record; it takes over the mention and action records.
    DataMessage* modelRecord(const QList<_mention_info_*>& mentions = {},
                             const QList<_contentAct*>& actions = {}) const;
    // How a link card's item names its texts: a received card gives its media
    // title and its link in the item's own fields; a card sent from here gives
    // its title (kept as mediaTitle) as the item's title and its link as the
    // card's link.
    enum class CardItem { Received, SentHere };
    // A new list item of a picture (32, 37), a file (201) or a link card
    // (203-205); null for any other kind, which is not listed this way.
    message_item_st* viewItem(CardItem card = CardItem::Received) const;
};

// The stored messages that quote a recalled message, each with its metadata
// rewritten to show the quote as recalled. A quote is the recalled message's
// only when it names both its client id and its sender: client ids are chosen
// by each sending client, so another sender's message may carry the same one.
struct RecalledQuotes {
    QList<qint64> localIds;
    QStringList metadata;
    QList<int> chatIds;

    // Reads the messages quoting `recalled` (by its own stored client id and
    // sender, those with metadata) and rewrites their metadata with `rewrite`.
    static RecalledQuotes of(const ChatMessage& recalled, const std::function<QString(const QString&)>& rewrite);
    bool empty() const { return localIds.isEmpty(); }
    // The quoting messages of each conversation: its id, whether a group, their local ids.
    void forEachConversation(const std::function<void(qint64 id, bool isGroup, const QList<qint64>& localIds)>& f) const;
    // Writes the rewritten metadata to the stored rows.
    void store() const;
};
