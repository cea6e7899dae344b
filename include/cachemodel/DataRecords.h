#pragma once
// The model's records of conversations and messages: a message with its
// mentions and actions, a one-to-one conversation, a group, and one loaded run
// of a conversation's in-memory history. Records are touched only while the
// owning conversation's mutex is held; a copy handed out is the caller's alone.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <mutex>
#include <QtGlobal>

#include "cachemodel/ModelMutex.h"
#include "cachemodel/cachemodel_export.h"

namespace mivu::model {
class MessageKeyIndex;
}

// One mention inside a message text.
struct MIVU_CACHEMODEL_EXPORT _mention_info_ {
    int pos = 0;
    int len = 0;
    qint64 uid = 0;
    QString name;
};

// One action of a list-action message, filled by the core's content reader
// ("type", "title", "description", "href", "thumb" and the element's JSON).
// The message holding it destroys it; a copy of a message carries none.
struct MIVU_CACHEMODEL_EXPORT _contentAct {
    QString type;
    QString title;
    QString description;
    QString href;
    QString thumb;
    QString json;
};

// One unbroken run of a conversation's in-memory history: `count` messages
// (at least one) starting at index `start` of the conversation's list.
struct MIVU_CACHEMODEL_EXPORT fragment_messages_st {
    int start = 0;
    int count = 0;
};

// Arguments of the model that would otherwise be two values of one type side
// by side; each is made explicitly, so that a swap does not compile.
struct MIVU_CACHEMODEL_EXPORT ConversationIsGroup {
    explicit constexpr ConversationIsGroup(bool value) : value(value) {}
    bool value;
};
struct MIVU_CACHEMODEL_EXPORT MoreInDatabase {
    explicit constexpr MoreInDatabase(bool value) : value(value) {}
    bool value;
};
struct MIVU_CACHEMODEL_EXPORT FileChecksum {
    explicit FileChecksum(const QString& value) : value(value) {}
    QString value;
};
struct MIVU_CACHEMODEL_EXPORT FileLink {
    explicit FileLink(const QString& value) : value(value) {}
    QString value;
};

// Sub-type bits a stored message can be marked with.
enum MessageSubType {
    MessageSubTypeNone = 0,
    MessageSubTypePhoto = 2,
    MessageSubTypeGif = 4,
};

// One message. Owns its mention and action records.
class MIVU_CACHEMODEL_EXPORT DataMessage {
public:
    DataMessage() = default;
    DataMessage(qint64 localId, qint64 senderId, qint64 value64, int type, const QString& text,
                const QString& previewText, const QString& thumbPath, const QString& text4, int extra,
                bool isLocal, const QString& text5, const QString& text6, const QString& text7,
                const QString& text8, const QString& checksum, const QString& text10, int value1,
                int value2, const QList<_mention_info_*>& mentions, int value3, int width, int height,
                const QString& fileLink, const QList<_contentAct*>& actions);
    // Copies every field and makes new mention records; the copy has no actions.
    DataMessage(const DataMessage& other);
    DataMessage& operator=(const DataMessage&) = delete;
    ~DataMessage();

    void setFileLink(const QString& link) { fileLink = link; }
    void setChecksum(const QString& sum) { checksum = sum; }
    // Keeps the low 32 bits of the size.
    void setFileSize(qint64 size) { extra = static_cast<int>(static_cast<quint32>(size & 0xffffffffu)); }

    bool isLocal = false;
    int type = 0;
    int flags = 0;
    int extra = 0;
    qint64 localId = 0;
    qint64 senderId = 0;
    qint64 value64 = 0;
    int value1 = 0;
    int value2 = 0;
    QString text;
    QString previewText;
    QString thumbPath;
    QString text4;
    QString text5;
    QString text6;
    QString text7;
    QString text8;
    QString checksum;
    QString text10;
    QList<_mention_info_*> mentions;
    QList<_contentAct*> actions;
    int value3 = 0;
    int width = -1;
    int height = -1;
    QString fileLink;
};

// Shared by both conversation kinds: the message list sorted by `localId`, its
// runs (created together with the first message) and the more-in-database flag.
struct MIVU_CACHEMODEL_EXPORT DataConversation {
    DataConversation() = default;
    DataConversation(const DataConversation&) = delete;
    DataConversation& operator=(const DataConversation&) = delete;
    // Destroys every message and run.
    virtual ~DataConversation();

    QList<DataMessage*>* messages = nullptr;
    QList<fragment_messages_st*>* fragments = nullptr;
    // The records of `messages` by key, kept by the model beside the list
    // (created with it), so a look-up of an absent key costs no scan: it
    // bisects the list while that is sorted and holds a table once it is not.
    mivu::model::MessageKeyIndex* byKey = nullptr;
    // The model lock (cachemodel/ModelMutex.h).
    mivu::model::Mutex mutex;
    bool hasMoreDB = false;
};

// A one-to-one conversation partner. The plain fields are kept for the front end.
class MIVU_CACHEMODEL_EXPORT DataUser : public DataConversation {
public:
    explicit DataUser(qint64 userId) : userId(userId) {}

    qint64 userId;
    QString text1;
    int int1 = 0, int2 = 0, int3 = 1, int4 = 0, int5 = 0, int6 = 0, int7 = 0;
    int int8 = -999;
    int int9 = -1;
    QString text2;
    QVariantMap map;
    QString text3, text4, text5, text6, text7, text8;
    int int10 = 0;
};

// A group. Every field is guarded by the group's mutex after construction.
class MIVU_CACHEMODEL_EXPORT DataGroup : public DataConversation {
public:
    DataGroup(const QString& name, qint64 creatorId, const QList<qint64>& members,
              const QString& description, int type, const QString& avatarLocal, const QString& avatarLink);
    ~DataGroup() override;

    // Replaces name, creator, members, description and type; the avatars only
    // with non-empty texts.
    void setData(const QString& name, qint64 creatorId, const QList<qint64>& members,
                 const QString& description, int type, const QString& avatarLocal, const QString& avatarLink);
    // Moves the creator to the front of `members` when it stands further back.
    void creatorFirst();

    int type = 0;
    qint64 creatorId = -1;
    qint64 firstMentionId = -1;
    qint64 lastMentionId = -1;
    QString name;
    QString description;
    QString avatarLocal;
    QString avatarLink;
    QMap<int, QByteArray> avatarData;
    QList<qint64> members;
};
