// Loaded history runs: which stretches of a conversation's in-memory list are
// unbroken history, how pages merge into them, and page reads relative to an
// anchor that tell the caller what memory lacks.
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <climits>

#include "cachemodel/model/ConversationLock.h"
#include "cachemodel/model/MessageIndex_p.h"
#include "cachemodel/model/MessageKeeper.h"
#include "cachemodel/MivuModel.h"

namespace {

using Runs = QList<fragment_messages_st*>;
using Messages = QList<DataMessage*>;

// Index of the first run holding `index`, or -1.
int runHolding(const Runs& runs, int index) {
    for (int i = 0; i < runs.size(); ++i)
        if (runs[i]->start <= index && index <= runs[i]->start + runs[i]->count - 1)
            return i;
    return -1;
}

// One merge of a page into a conversation's list and runs.
struct PageMerge {
    Runs* runs;
    Messages* messages;
    Messages page; // oldest first
    mivu::model::Mutex* keyLock; // or null
    mivu::model::KeyRegister* keys;
    qint64 targetId;
    const QSet<qint64>* present; // keys the conversation held before the merge, or null
    Messages* inserted;                         // collects what was inserted, or null

    std::unique_lock<mivu::model::Mutex> lockKeys() const {
        return keyLock ? std::unique_lock<mivu::model::Mutex>(*keyLock) : std::unique_lock<mivu::model::Mutex>();
    }

    bool isPresent(const DataMessage* m) const { return present && present->contains(m->localId); }

    qint64 first(const fragment_messages_st* r) const { return messages->at(r->start)->localId; }
    qint64 last(const fragment_messages_st* r) const { return messages->at(r->start + r->count - 1)->localId; }

    void insertAt(int pos, const Messages& batch) {
        for (int i = 0; i < batch.size(); ++i)
            messages->insert(pos + i, batch[i]);
        if (inserted)
            inserted->append(batch);
    }

    // Inserts the messages not yet known at `pos`; returns how many.
    int takeEach(int pos) {
        Messages batch;
        for (DataMessage* m : page) {
            if (isPresent(m))
                continue;
            const auto lock = lockKeys();
            if (keys->target(m->localId) > 0)
                continue;
            keys->add(m->localId, targetId);
            batch.append(m);
        }
        insertAt(pos, batch);
        return batch.size();
    }

    // Inserts the whole page at `pos` and registers every key.
    int takeWhole(int pos) {
        Messages batch;
        for (DataMessage* m : page)
            if (!isPresent(m))
                batch.append(m);
        {
            const auto lock = lockKeys();
            for (DataMessage* m : batch)
                keys->add(m->localId, targetId);
        }
        insertAt(pos, batch);
        return batch.size();
    }

    void shiftAfter(int runIndex, int n) {
        for (int i = runIndex + 1; i < runs->size(); ++i)
            (*runs)[i]->start += n;
    }

    // A run of `count` messages; none when nothing was inserted.
    void newRun(int runIndex, int start, int count) {
        if (count <= 0)
            return;
        runs->insert(runIndex, new fragment_messages_st{start, count});
        shiftAfter(runIndex, count);
    }

    void grow(int runIndex, int n) {
        (*runs)[runIndex]->count += n;
        shiftAfter(runIndex, n);
    }

    bool run() {
        qint64 oldest = page.first()->localId, newest = oldest;
        for (const DataMessage* m : page) {
            oldest = std::min(oldest, m->localId);
            newest = std::max(newest, m->localId);
        }
        const int end = messages->size();

        if (runs->isEmpty()) {
            newRun(0, 0, takeWhole(end));
            return true;
        }
        if (runs->size() == 1)
            return mergeLast(0, oldest, newest, true);

        for (int i = 0; i + 1 < runs->size(); ++i) {
            fragment_messages_st* a = (*runs)[i];
            fragment_messages_st* b = (*runs)[i + 1];
            const qint64 aFirst = first(a), aLast = last(a), bFirst = first(b);
            if (i == 0 && newest < aFirst) {
                newRun(0, a->start, takeWhole(a->start));
                return true;
            }
            if (i == 0 && oldest < aFirst && aFirst <= newest) {
                grow(0, takeEach(a->start));
                return true;
            }
            if (aFirst <= oldest && oldest <= aLast && newest >= bFirst) {
                const int n = takeEach(b->start);
                a->count += n + b->count;
                delete runs->takeAt(i + 1);
                shiftAfter(i, n);
                return true;
            }
            if (aFirst <= oldest && oldest <= aLast && aLast <= newest && newest < bFirst) {
                grow(i, takeEach(b->start));
                return true;
            }
            if (aFirst <= oldest && newest < aLast)
                return false;
            if (aLast < oldest && newest < bFirst) {
                const int start = b->start;
                newRun(i + 1, start, takeWhole(start));
                return true;
            }
            if (aLast < oldest && oldest < bFirst && bFirst <= newest) {
                grow(i + 1, takeEach(b->start));
                return true;
            }
            if (bFirst <= oldest && i + 2 == runs->size())
                return mergeLast(i + 1, oldest, newest, false);
        }
        return false;
    }

    // The page meets the last run R (the only one when `only`).
    bool mergeLast(int r, qint64 oldest, qint64 newest, bool only) {
        fragment_messages_st* run = (*runs)[r];
        const qint64 rFirst = first(run), rLast = last(run);
        if (only && newest < rFirst) {
            newRun(r, 0, takeWhole(0));
            return true;
        }
        if (only && oldest < rFirst && rFirst <= newest) {
            grow(r, takeEach(0));
            return true;
        }
        if (oldest > rLast) {
            newRun(r + 1, run->start + run->count, takeWhole(messages->size()));
            return true;
        }
        if (newest < rLast)
            return false;
        grow(r, takeEach(messages->size()));
        return true;
    }
};

} // namespace

namespace mivu::model {

int indexOfKey(const DataConversation* conv, qint64 localId) {
    if (!conv->messages || !conv->byKey)
        return -1;
    return conv->byKey->position(*conv->messages, localId);
}

bool mergePage(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, QList<DataMessage*> page,
               bool newestFirst, mivu::model::Mutex* keyLock, KeyRegister* keys, qint64 targetId,
               const QSet<qint64>* present, QList<DataMessage*>* inserted) {
    if (!runs || !messages)
        return false;
    // One record per key: a repeated key would be inserted twice.
    QSet<qint64> seen;
    Messages unique;
    unique.reserve(page.size());
    for (DataMessage* m : page)
        if (m && !seen.contains(m->localId)) {
            seen.insert(m->localId);
            unique.append(m);
        }
    if (unique.isEmpty())
        return false;
    if (newestFirst)
        std::reverse(unique.begin(), unique.end());
    PageMerge merge{runs, messages, unique, keyLock, keys, targetId, present, inserted};
    return merge.run();
}

} // namespace mivu::model

bool MivuModel::updateFragmentMessagesNotIndex(QList<fragment_messages_st*>* runs, int n) {
    if (runs->isEmpty())
        runs->append(new fragment_messages_st{0, n});
    else
        runs->last()->count += n;
    return true;
}

bool MivuModel::updateFragmentDeleteMessage(QList<fragment_messages_st*>* runs, int index) {
    const int r = runHolding(*runs, index);
    if (r < 0)
        return false;
    for (int i = r + 1; i < runs->size(); ++i)
        (*runs)[i]->start -= 1;
    if ((*runs)[r]->count == 1)
        delete runs->takeAt(r);
    else
        (*runs)[r]->count -= 1;
    return true;
}

bool MivuModel::updateFragmentMessages(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages,
                                       QList<DataMessage*> page, bool newestFirst, QMutex* keyLock,
                                       QMap<qint64, qint64>* keyMap, qint64 targetId) {
    mivu::model::MapKeys keys(keyMap);
    // The caller's lock guards its key map for the whole merge.
    QMutexLocker hold(keyLock);
    return mivu::model::mergePage(runs, messages, page, newestFirst, nullptr, &keys, targetId, nullptr, nullptr);
}

QList<DataMessage*> MivuModel::getMessages(qint64 targetId, bool isGroup, bool older, qint64 anchor, int count,
                                           bool* moreOlder, bool* moreNewer, bool includeAnchor) {
    bool olderFlag = false, newerFlag = false;
    QList<DataMessage*> page;
    DataConversation* conv = lockConversation(targetId, isGroup, false);
    if (conv) {
        Messages* list = conv->messages;
        const Runs* runs = conv->fragments;
        if (list && runs && !list->isEmpty() && count != 0) {
            const int limit = count < 0 ? INT_MAX : count;
            const int size = list->size();
            const int index = anchor >= 0 ? mivu::model::indexOfKey(conv, anchor) : -1;
            const int r = anchor >= 0 ? (index >= 0 ? runHolding(*runs, index) : -1) : runs->size() - 1;
            // No anchor and no limit: every message in memory, across the gaps
            // between runs, not only the newest run.
            const fragment_messages_st whole{0, size};
            const fragment_messages_st* run = anchor < 0 && count < 0 ? &whole : r >= 0 ? runs->at(r) : nullptr;
            if (older || anchor < 0) {
                if (run) {
                    int firstIdx, n;
                    if (anchor >= 0) {
                        firstIdx = std::max(run->start, index - std::min(limit, index));
                        n = index - firstIdx;
                    } else {
                        n = std::min(run->count, limit);
                        firstIdx = run->start + run->count - n;
                    }
                    if (n > 0) {
                        for (int i = firstIdx + n - 1; i >= firstIdx; --i)
                            page.append(list->at(i));
                        if (older) {
                            olderFlag = !(firstIdx == 0 && !conv->hasMoreDB);
                            newerFlag = size > firstIdx + n;
                        } else {
                            olderFlag = firstIdx != 0 || conv->hasMoreDB;
                        }
                    }
                } else if (!older) {
                    olderFlag = conv->hasMoreDB;
                }
            } else {
                olderFlag = conv->hasMoreDB;
                if (run) {
                    const int h = includeAnchor ? index : index + 1;
                    const int n = std::min<qint64>(limit, qint64(run->start) + run->count - h);
                    if (n > 0) {
                        for (int i = h; i < h + n; ++i)
                            page.append(list->at(i));
                        olderFlag = !(h == 0 && !conv->hasMoreDB);
                        newerFlag = size > h + n;
                    }
                }
            }
        }
        // Pinned before the conversation is released: removal cannot slip in.
        mivu::model::holdPage(page);
        conv->mutex.unlock();
    }
    if (moreOlder)
        *moreOlder = olderFlag;
    if (moreNewer)
        *moreNewer = newerFlag;
    return page;
}

qint64 MivuModel::getMessageIdJumpMem(qint64 targetId, bool isGroup, qint64 localId) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup, false));
    if (!conv || !conv->messages || !conv->fragments)
        return -1;
    const int index = mivu::model::indexOfKey(conv.conv, localId);
    const int r = index >= 0 ? runHolding(*conv->fragments, index) : -1;
    if (r < 0)
        return -1;
    // A group shows 12 messages before the target, a user conversation 13.
    const int back = isGroup ? 12 : 13;
    return conv->messages->at(std::max(conv->fragments->at(r)->start, index - back))->localId;
}

bool MivuModel::getHasMoreDB(qint64 targetId, bool isGroup) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup, false));
    return conv && conv->messages && !conv->messages->isEmpty() && conv->hasMoreDB;
}

void MivuModel::setHasMoreDB(qint64 targetId, ConversationIsGroup isGroup, MoreInDatabase hasMore) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup.value, false));
    if (conv && conv->messages && !conv->messages->isEmpty())
        conv->hasMoreDB = hasMore.value;
}
