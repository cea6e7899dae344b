// Loaded history runs: which stretches of a conversation's in-memory list are
// unbroken history, how pages and single messages are placed in the list (by
// key, so the list stays in the order the messages happened), and page reads
// relative to an anchor that tell the caller what memory lacks.
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <climits>
#include <iterator>
#include <limits>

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

// A run's first and last key.
using Stretch = QPair<qint64, qint64>;

bool byKey(const DataMessage* a, const DataMessage* b) { return a->localId < b->localId; }

} // namespace

namespace mivu::model {

int indexOfKey(const DataConversation* conv, qint64 localId) {
    if (!conv->messages || !conv->byKey)
        return -1;
    return conv->byKey->position(*conv->messages, localId);
}

bool mergePage(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, QList<DataMessage*> page,
               mivu::model::Mutex* keyLock, KeyRegister* keys, qint64 targetId, const QSet<qint64>* present,
               QList<DataMessage*>* inserted, bool reachesNewest) {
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
    // Every message goes where its key places it, whichever order the page
    // came in and whatever the list already holds around it.
    std::sort(unique.begin(), unique.end(), byKey);
    const qint64 oldest = unique.first()->localId;
    const qint64 newest = unique.last()->localId;
    // The page is one unbroken stretch of the stored history; the newest
    // page also joins every message held after it (they came live).
    const qint64 reach = reachesNewest ? std::numeric_limits<qint64>::max() : newest;

    QList<Stretch> stretches;
    bool inside = false;
    for (const fragment_messages_st* r : *runs) {
        const Stretch s{messages->at(r->start)->localId, messages->at(r->start + r->count - 1)->localId};
        inside = inside || (!reachesNewest && s.first <= oldest && newest < s.second);
        stretches.append(s);
    }

    Messages taken;
    {
        std::unique_lock<mivu::model::Mutex> lock;
        if (keyLock)
            lock = std::unique_lock<mivu::model::Mutex>(*keyLock);
        for (DataMessage* m : unique) {
            // Held already, or stored once and removed since: never again.
            if ((present && present->contains(m->localId)) || keys->known(m->localId))
                continue;
            keys->add(m->localId, targetId);
            taken.append(m);
        }
    }
    if (!taken.isEmpty()) {
        Messages merged;
        merged.reserve(messages->size() + taken.size());
        std::merge(messages->cbegin(), messages->cend(), taken.cbegin(), taken.cend(), std::back_inserter(merged),
                   byKey);
        messages->swap(merged);
        if (inserted)
            inserted->append(taken);
    }

    // The runs again: the page joins every run it shares a key with.
    QList<Stretch> next;
    Stretch joined{oldest, reach};
    for (const Stretch& s : stretches) {
        if (s.first <= joined.second && s.second >= joined.first)
            joined = {std::min(joined.first, s.first), std::max(joined.second, s.second)};
        else
            next.append(s);
    }
    next.append(joined);
    std::sort(next.begin(), next.end());
    qDeleteAll(*runs);
    runs->clear();
    int at = 0;
    for (const Stretch& s : next) {
        const int start = at;
        while (at < messages->size() && messages->at(at)->localId <= s.second)
            ++at;
        if (at > start) // a stretch the page added nothing to holds no message
            runs->append(new fragment_messages_st{start, at - start});
    }
    return !taken.isEmpty() || !inside;
}

int insertByKey(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages, DataMessage* message) {
    const auto pos = std::lower_bound(messages->begin(), messages->end(), message, byKey);
    const int at = int(pos - messages->begin());
    const bool last = at == messages->size();
    messages->insert(at, message);
    if (runs->isEmpty()) {
        runs->append(new fragment_messages_st{0, 1});
    } else if (last) {
        runs->last()->count += 1;
    } else {
        // It joins the run of the message after it (at `at` before the insert).
        const int r = runHolding(*runs, at);
        (*runs)[r]->count += 1;
        for (int i = r + 1; i < runs->size(); ++i)
            (*runs)[i]->start += 1;
    }
    return at;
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
    Q_UNUSED(newestFirst) // a page is placed by its keys, in whichever order it comes
    mivu::model::MapKeys keys(keyMap);
    // The caller's lock guards its key map for the whole merge.
    QMutexLocker hold(keyLock);
    return mivu::model::mergePage(runs, messages, page, nullptr, &keys, targetId, nullptr, nullptr, false);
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
