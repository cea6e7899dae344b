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
    // Whether `localId` was stored once (it may have been removed since).
    virtual bool known(qint64 localId) const = 0;
    virtual void add(qint64 localId, qint64 targetId) = 0;

protected:
    ~KeyRegister() = default;
};

class MapKeys final : public KeyRegister {
public:
    explicit MapKeys(QMap<qint64, qint64>* map) : map_(map) {}
    qint64 target(qint64 localId) const override { return map_->value(localId, 0); }
    bool known(qint64 localId) const override { return target(localId) > 0; }
    void add(qint64 localId, qint64 targetId) override { map_->insert(localId, targetId); }

private:
    QMap<qint64, qint64>* map_;
};

class TableKeys final : public KeyRegister {
public:
    TableKeys(LocalIdFacts* facts, bool isGroup) : facts_(facts), isGroup_(isGroup) {}
    qint64 target(qint64 localId) const override { return facts_->target(localId, isGroup_, 0); }
    bool known(qint64 localId) const override { return facts_->registered(localId, isGroup_); }
    void add(qint64 localId, qint64 targetId) override { facts_->setTarget(localId, isGroup_, targetId); }

private:
    LocalIdFacts* facts_;
    bool isGroup_;
};

// Merges `page` into `messages` and `runs`: each message not yet known goes
// where its key places it (the list stays sorted by key whatever order the
// page came in), and the page, one unbroken stretch of the stored history,
// joins every run it shares a key with, else it is a run of its own; with
// `reachesNewest` (the conversation's newest page) the stretch also reaches
// every message held after it. A key repeated inside the page counts once
// (its first record); keys in `present` (when given) and keys the register
// knows (stored once, maybe removed since) are never inserted again. The
// records the merge inserted are appended to `inserted` (when given); the
// others are not the merge's to keep. False when the page lay inside a run
// and nothing changed.
bool mergePage(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, QList<DataMessage*> page,
               mivu::model::Mutex* keyLock, KeyRegister* keys, qint64 targetId, const QSet<qint64>* present,
               QList<DataMessage*>* inserted, bool reachesNewest);

// Inserts one message where its key places it; it joins the run of the
// message after it, or the last run when it is the newest. Its position.
int insertByKey(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, DataMessage* message);

} // namespace mivu::model
