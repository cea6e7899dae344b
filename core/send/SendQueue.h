#pragma once
// The one way into sending: every message the user sends passes through
// sendqueue::take when its command is taken, before anything of it runs. The
// rows of the sends taken together are stored in one transaction at
// SendStatus::Sending (a file upload keeps the files area's own waiting row),
// then each send is started (handed to its queue or to its manager). A run
// that ends while a send waits behind another (a request the service holds)
// leaves its row, which the next start shows as failed, so nothing the user
// sent is lost with the run.
//
// A send whose row cannot be stored while the user's databases are open (a
// full disk, a damaged file; or no chat number could be made for its
// conversation) is not started, whatever its kind: it is shown not sent
// (SendStatus::Failed) and dropped, so the service never gets a message the
// user keeps no trace of; the database layer names the failing file in a
// notice. Without the user's databases (signed out) nothing is kept: each
// send is started and stores its row when it runs, as it would have.
//
// Sends run as tasks derive from SendTask, whose row is a pure virtual: a kind
// of send cannot be added without saying what it is kept as.
#include <functional>
#include <vector>

#include <QtGlobal>

#include "core/state/ChatMessage.h"
#include "mvutils/mt.h"

// A send as it is taken: the row it is kept as (none when row.chatId is 0:
// the send is stored nowhere; a negative chatId: its conversation has no chat
// number, which could not be made), its start, told whether that row was
// stored, and its drop, which frees what the start would have taken over
// when the send is not started.
struct TakenSend {
    ChatMessage row;
    std::function<void(bool kept)> start;
    std::function<void()> drop;
};

// A message send run as a task. Once taken it counts among the sends the exit
// lets finish (sendqueue::waitForSends) until it is deleted: after its run, or
// unrun when its queue stops.
class SendTask : public mivu::mt::Message {
public:
    ~SendTask() override;

    // The send's row as it is kept from the moment its command is taken: at
    // SendStatus::Sending, with what is known before the send runs. Called once,
    // on the thread that takes the command; a row without a chat number
    // (chatId <= 0) is not kept.
    virtual ChatMessage takenRow() = 0;

    // Whether the taken row was stored.
    bool rowKept() const { return rowKept_; }

protected:
    // The client id of the send: the one taken with its row, else one taken
    // now; the same from the first call on. The one client id of a send task.
    qint64 clientId() const;

private:
    friend TakenSend takenTask(SendTask* task, std::function<void(SendTask*)> push);
    mutable qint64 clientId_ = 0; // taken at the first clientId()
    bool rowKept_ = false;
    bool counted_ = false;
};

// A task's TakenSend: its taken row, started by `push` (which hands the task
// to its queue and with it the task's ownership), dropped by deleting it.
TakenSend takenTask(SendTask* task, std::function<void(SendTask*)> push);

namespace sendqueue {

// Stores the rows of `sends`, all to the conversation (targetId, isGroup),
// then starts each, in order; or, when their rows could not be stored, shows
// each kept one not sent and drops it (see above).
void take(qint64 targetId, bool isGroup, std::vector<TakenSend> sends);

// Waits at most `ms` for every send task taken to have run; true when none
// is left. The exit calls it before it ends the transport, so a send whose
// request went out is answered instead of being cut off and shown failed.
bool waitForSends(int ms);

} // namespace sendqueue
