/*
 * Builds, copies and tears down the message, conversation and group records, and settles who frees
 * what. A message deletes its mentions and actions, while a conversation passes its messages to
 * retireMessage and deletes its containers and fragments itself. A group puts its creator first
 * when constructed; a later setData keeps the member order it is given.
 */
#include "cachemodel/DataRecords.h"

#include <QMutexLocker>

#include "cachemodel/model/MessageKeeper.h"
#include "cachemodel/model/MessageKeyIndex_p.h"

// Only the lists are copied, not the objects they point to. The message takes those over and
// deletes them, so the caller must neither free them nor give them to a second message.
DataMessage::DataMessage(qint64 localId, qint64 senderId, qint64 value64, int type, const QString& text,
                         const QString& previewText, const QString& thumbPath, const QString& text4, int extra,
                         bool isLocal, const QString& text5, const QString& text6, const QString& text7,
                         const QString& text8, const QString& checksum, const QString& text10, int value1,
                         int value2, const QList<_mention_info_*>& mentions, int value3, int width, int height,
                         const QString& fileLink, const QList<_contentAct*>& actions)
    : isLocal(isLocal), type(type), flags(0), extra(extra), localId(localId), senderId(senderId),
      value64(value64), value1(value1), value2(value2), text(text), previewText(previewText),
      thumbPath(thumbPath), text4(text4), text5(text5), text6(text6), text7(text7), text8(text8),
      checksum(checksum), text10(text10), mentions(mentions), actions(actions), value3(value3), width(width),
      height(height), fileLink(fileLink) {}

// Mentions are cloned because both messages delete their own; null entries are kept so that
// indexes still agree. The actions aren't copied, so the new message starts with none.
DataMessage::DataMessage(const DataMessage& o)
    : isLocal(o.isLocal), type(o.type), flags(o.flags), extra(o.extra), localId(o.localId),
      senderId(o.senderId), value64(o.value64), value1(o.value1), value2(o.value2), text(o.text),
      previewText(o.previewText), thumbPath(o.thumbPath), text4(o.text4), text5(o.text5), text6(o.text6),
      text7(o.text7), text8(o.text8), checksum(o.checksum), text10(o.text10), value3(o.value3),
      width(o.width), height(o.height), fileLink(o.fileLink) {
    mentions.reserve(o.mentions.size());
    for (const _mention_info_* m : o.mentions)
        mentions.append(m ? new _mention_info_(*m) : nullptr);
}

DataMessage::~DataMessage() {
    qDeleteAll(mentions);
    qDeleteAll(actions);
}

// Taking the mutex waits for a holder on another thread to finish. The guard is released at the
// end of this body, before the mutex member itself is destroyed.
DataConversation::~DataConversation() {
    std::lock_guard<mivu::model::Mutex> lock(mutex);
    if (messages) {
        for (DataMessage* m : *messages)
            mivu::model::retireMessage(m);
        delete messages;
        messages = nullptr;
    }
    delete byKey;
    byKey = nullptr;
    if (fragments) {
        qDeleteAll(*fragments);
        delete fragments;
        fragments = nullptr;
    }
}

DataGroup::DataGroup(const QString& name, qint64 creatorId, const QList<qint64>& members,
                     const QString& description, int type, const QString& avatarLocal, const QString& avatarLink) {
    setData(name, creatorId, members, description, type, avatarLocal, avatarLink);
    // Must follow setData, since it reads the creator and the members set there.
    creatorFirst();
}

DataGroup::~DataGroup() = default;

void DataGroup::setData(const QString& name, qint64 creatorId, const QList<qint64>& members,
                        const QString& description, int type, const QString& avatarLocal,
                        const QString& avatarLink) {
    this->name = name;
    this->creatorId = creatorId;
    // The comparison includes order, so passing the original order again undoes an earlier move of
    // the creator.
    if (this->members != members)
        this->members = members;
    this->description = description;
    this->type = type;
    // An empty avatar argument means unchanged, so setData can't clear a stored one.
    if (!avatarLocal.isEmpty())
        this->avatarLocal = avatarLocal;
    if (!avatarLink.isEmpty())
        this->avatarLink = avatarLink;
}

// With creator 9, members 7, 3, 9 become 9, 7, 3. A negative creator, or one who isn't a member,
// changes nothing.
void DataGroup::creatorFirst() {
    if (creatorId < 0)
        return;
    const int at = members.indexOf(creatorId);
    if (at >= 1)
        members.move(at, 0);
}
