#pragma once
// The message store's keyed look-up and page merge, shared by the message
// store and the history runs. Every function here is called with the
// conversation's mutex held.
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <mutex>

#include "cachemodel/DataRecords.h"
#include "cachemodel/model/LocalIdFacts_p.h"
#include "cachemodel/model/MessageKeyIndex_p.h"

namespace mivu::model {

// Position of `localId` in the conversation's list, or -1, from its key index:
// a binary search while the list is sorted, the index's table once it is not,
// so an absent key never costs a scan.
int indexOfKey(const DataConversation* conv, qint64 localId);

// The register of every key the model stored (local id -> conversation), as
// a merge reads and extends it: the model's own compact table, or a map handed
// in by a caller of MivuModel::updateFragmentMessages.
class KeyRegister {
public:
    // The conversation of `localId`, 0 when absent.
    virtual qint64 target(qint64 localId) const = 0;
    virtual void add(qint64 localId, qint64 targetId) = 0;

protected:
    ~KeyRegister() = default;
};

class MapKeys final : public KeyRegister {
public:
    explicit MapKeys(QMap<qint64, qint64>* map) : map_(map) {}
    qint64 target(qint64 localId) const override { return map_->value(localId, 0); }
    void add(qint64 localId, qint64 targetId) override { map_->insert(localId, targetId); }

private:
    QMap<qint64, qint64>* map_;
};

class TableKeys final : public KeyRegister {
public:
    TableKeys(LocalIdFacts* facts, bool isGroup) : facts_(facts), isGroup_(isGroup) {}
    qint64 target(qint64 localId) const override { return facts_->target(localId, isGroup_, 0); }
    void add(qint64 localId, qint64 targetId) override { facts_->setTarget(localId, isGroup_, targetId); }

private:
    LocalIdFacts* facts_;
    bool isGroup_;
};

// Merges `page` into `messages` and `runs` by the history rules. A key repeated
// inside the page counts once (its first record), and keys in `present` (when
// given) are known messages that are never inserted again. The records the
// merge inserted are appended to `inserted` (when given); the others are not
// the merge's to keep. False when nothing changed.
bool mergePage(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, QList<DataMessage*> page,
               bool newestFirst, mivu::model::Mutex* keyLock, KeyRegister* keys, qint64 targetId,
               const QSet<qint64>* present, QList<DataMessage*>* inserted);

} // namespace mivu::model
