#pragma once
// The message store's keyed look-up and page merge, shared by the message
// store and the history runs. Every function here is called with the
// conversation's mutex held.
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>

#include "cachemodel/DataRecords.h"

namespace mivu::model {

// Position of `localId` in the conversation's list, or -1. An absent key is
// answered from the key index alone; a present one by a binary search over the
// sorted list, or, for a list that is not sorted after all, by its record.
int indexOfKey(const DataConversation* conv, qint64 localId);

// Merges `page` into `messages` and `runs` by the history rules. A key repeated
// inside the page counts once (its first record), and keys in `present` (when
// given) are known messages that are never inserted again. The records the
// merge inserted are appended to `inserted` (when given); the others are not
// the merge's to keep. False when nothing changed.
bool mergePage(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, QList<DataMessage*> page,
               bool newestFirst, QMutex* keyLock, QMap<qint64, qint64>* keyMap, qint64 targetId,
               const QHash<qint64, DataMessage*>* present, QList<DataMessage*>* inserted);

} // namespace mivu::model
