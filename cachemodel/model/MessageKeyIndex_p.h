#pragma once
// A conversation's records by local id (DataConversation::byKey). The model
// places every message by its local id, so a conversation's list is sorted by
// them: then the index keeps nothing and a look-up bisects the list. A list
// out of order (only a direct caller of updateFragmentMessages can hand one)
// turns it into a table of every key (one open-addressed slot per message),
// kept until the list is cleared, so a look-up of an absent key never scans
// the list.
#include <QList>

#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/model/IdTable_p.h"

namespace mivu::model {

class MessageKeyIndex {
public:
    using List = QList<DataMessage*>;

    // Position of `localId` in `list`, or -1.
    int position(const List& list, qint64 localId) const {
        if (sorted_)
            return bisect(list, localId);
        const DataMessage* record = table_.value(localId, nullptr);
        if (!record)
            return -1;
        const int at = bisect(list, localId); // right in the ordered stretches
        return at >= 0 ? at : list.indexOf(const_cast<DataMessage*>(record));
    }
    // The record of `localId` in `list`, or null.
    DataMessage* find(const List& list, qint64 localId) const {
        if (!sorted_)
            return table_.value(localId, nullptr);
        const int at = bisect(list, localId);
        return at >= 0 ? list.at(at) : nullptr;
    }
    bool contains(const List& list, qint64 localId) const { return find(list, localId) != nullptr; }

    // After `record` was appended to the end of `list`.
    void appended(const List& list, DataMessage* record) {
        if (!sorted_)
            table_.insert(record->localId, record);
        else if (list.size() >= 2 && list.at(list.size() - 2)->localId >= record->localId)
            indexAll(list);
    }
    // After `records` were inserted anywhere in `list`.
    void inserted(const List& list, const List& records) {
        if (records.isEmpty())
            return;
        if (!sorted_) {
            for (DataMessage* m : records)
                table_.insert(m->localId, m);
            return;
        }
        for (int i = 1; i < list.size(); ++i)
            if (list.at(i - 1)->localId >= list.at(i)->localId) {
                indexAll(list);
                return;
            }
    }
    void removed(qint64 localId) {
        if (!sorted_)
            table_.remove(localId);
    }
    // Forgets every key and gives the table's memory back.
    void clear() {
        sorted_ = true;
        table_ = mivu::cachemodel::IdTable<DataMessage*>();
    }
    // True while look-ups bisect the list (nothing kept per message).
    bool bisects() const { return sorted_; }

private:
    static int bisect(const List& list, qint64 localId) {
        return MivuModel::getIndexInList(const_cast<List*>(&list), localId, true);
    }
    void indexAll(const List& list) {
        sorted_ = false;
        table_ = mivu::cachemodel::IdTable<DataMessage*>();
        for (DataMessage* m : list)
            table_.insert(m->localId, m);
    }

    bool sorted_ = true;
    mivu::cachemodel::IdTable<DataMessage*> table_;
};

} // namespace mivu::model
