#include "core/send/SendQueue.h"

#include <QList>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Logger/Logger.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"

namespace {

// The send tasks taken and not yet deleted.
struct TakenCount {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

TakenCount& takenCount() {
    static TakenCount* const count = new TakenCount; // used by queue threads until exit
    return *count;
}

// A kept send into the model. When it is the first message the model holds
// of its conversation, the model is told whether older messages are stored
// (no page has said it yet).
void toModel(qint64 targetId, bool isGroup, const ChatMessage& row) {
    MivuModel* model = MivuModel::instance();
    const bool first = model->getCountMessage(targetId, isGroup) <= 0;
    model->addMessage(targetId, isGroup, row.modelRecord());
    if (!first)
        return;
    QList<QStringList> older;
    const bool more = mivu::DbUtils::instance()->GetChatMessage(row.chatId, 1, row.localId, true, older, false);
    model->setHasMoreDB(targetId, ConversationIsGroup(isGroup), MoreInDatabase(more));
}

} // namespace

SendTask::~SendTask() {
    if (!counted_)
        return;
    TakenCount& taken = takenCount();
    std::lock_guard<std::mutex> g(taken.lock);
    --taken.count;
    taken.changed.notify_all();
}

qint64 SendTask::clientId() const {
    if (clientId_ <= 0)
        clientId_ = sendsteps::nextClientId();
    return clientId_;
}

TakenSend takenTask(SendTask* task, std::function<void(SendTask*)> push) {
    {
        TakenCount& taken = takenCount();
        std::lock_guard<std::mutex> g(taken.lock);
        ++taken.count;
    }
    task->counted_ = true;
    TakenSend send;
    send.row = task->takenRow();
    send.start = [task, push = std::move(push)](bool kept) {
        task->rowKept_ = kept;
        push(task);
    };
    send.drop = [task] { delete task; };
    return send;
}

namespace sendqueue {

void take(qint64 targetId, bool isGroup, std::vector<TakenSend> sends) {
    QList<MessageRow> rows;
    bool unkept = false; // a row that names no conversation it could be kept in
    for (const TakenSend& send : sends) {
        if (send.row.chatId > 0)
            rows.append(send.row.row());
        unkept = unkept || send.row.chatId < 0;
    }
    if (!mivu::DbUtils::instance()->isOpen()) {
        // Signed out: each send stores its own row when it runs, as it would have.
        for (TakenSend& send : sends)
            if (send.start)
                send.start(false);
        return;
    }
    const bool kept = !unkept && (rows.isEmpty() || sendsteps::storeTaken(rows));
    for (TakenSend& send : sends) {
        // A kept send is a message of the conversation from now on, in the
        // model as in the store: placed there by its local id, so the model
        // lists it where it happened among the messages it holds.
        if (kept && send.row.chatId > 0)
            toModel(targetId, isGroup, send.row);
        if (kept || send.row.chatId == 0) {
            if (send.start)
                send.start(kept && send.row.chatId > 0);
            continue;
        }
        // Sent, it would be a message the user keeps no trace of.
        Mivu::Log::Logger_p::getInstance()->log(4, "[Send] send {0} is not sent: its row could not be stored",
                                                send.row.localId);
        sendsteps::reportStatus(targetId, isGroup, send.row.localId, SendStatus::Failed);
        if (send.drop)
            send.drop();
    }
}

bool waitForSends(int ms) {
    TakenCount& taken = takenCount();
    std::unique_lock<std::mutex> g(taken.lock);
    return taken.changed.wait_for(g, std::chrono::milliseconds(ms), [&taken] { return taken.count <= 0; });
}

} // namespace sendqueue
