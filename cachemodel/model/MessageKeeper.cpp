#include "cachemodel/model/MessageKeeper.h"

#include <QHash>
#include <QSet>
#include <mutex>

#include "cachemodel/DataRecords.h"

namespace mivu::model {
namespace {

struct Keeper {
    mivu::model::Mutex lock;
    QHash<const DataMessage*, int> pins;
    QSet<DataMessage*> retired; // removed by the model, waiting for their last pin
};

// Lives until the process ends: threads may drop their pages during exit.
Keeper& keeper() {
    static Keeper* const k = new Keeper;
    return *k;
}

void unpin(const QList<DataMessage*>& page) {
    if (page.isEmpty())
        return;
    QList<DataMessage*> dead;
    {
        Keeper& k = keeper();
        std::lock_guard<mivu::model::Mutex> lock(k.lock);
        for (DataMessage* m : page) {
            auto it = k.pins.find(m);
            if (it == k.pins.end())
                continue;
            if (--it.value() == 0) {
                k.pins.erase(it);
                if (k.retired.remove(m))
                    dead.append(m);
            }
        }
    }
    qDeleteAll(dead);
}

// The page a thread holds; dropped when the thread ends.
struct ThreadPage {
    QList<DataMessage*> page;
    ~ThreadPage() { unpin(page); }
};

thread_local ThreadPage threadPage;

} // namespace

void retireMessage(DataMessage* message) {
    if (!message)
        return;
    {
        Keeper& k = keeper();
        std::lock_guard<mivu::model::Mutex> lock(k.lock);
        if (k.pins.contains(message)) {
            k.retired.insert(message);
            return;
        }
    }
    delete message;
}

void holdPage(const QList<DataMessage*>& page) {
    if (!page.isEmpty()) {
        Keeper& k = keeper();
        std::lock_guard<mivu::model::Mutex> lock(k.lock);
        for (DataMessage* m : page)
            ++k.pins[m];
    }
    QList<DataMessage*> previous;
    previous.swap(threadPage.page);
    threadPage.page = page;
    unpin(previous);
}

} // namespace mivu::model
