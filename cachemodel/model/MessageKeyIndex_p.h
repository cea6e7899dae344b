#pragma once
// A conversation's records by local id (DataConversation::byKey): one slot of
// an open-addressed id table per message instead of a hash node and bucket.
#include "cachemodel/DataRecords.h"
#include "cachemodel/model/IdTable_p.h"

namespace mivu::model {

class MessageKeyIndex {
public:
    DataMessage* value(qint64 localId, DataMessage* absent) const { return table_.value(localId, absent); }
    bool contains(qint64 localId) const { return table_.contains(localId); }
    void insert(qint64 localId, DataMessage* record) { table_.insert(localId, record); }
    void remove(qint64 localId) { table_.remove(localId); }
    // Forgets every key and gives the table's memory back.
    void clear() { table_ = mivu::cachemodel::IdTable<DataMessage*>(); }

private:
    mivu::cachemodel::IdTable<DataMessage*> table_;
};

} // namespace mivu::model
