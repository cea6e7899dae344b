#include "core/engine/BatchIntake.h"

#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/ReceiveBatch.h"
#include "core/receive/ReceiveCursor.h"
#include "core/receive/StreamedPage.h"
#include "core/receive/UnreadTasks.h"
#include "core/session/SessionUpkeep.h"
#include "core/state/TaskFactory.h"
#include "core/state/WorkerQueues.h"

namespace {

// Reads the call's result into the page's reader; returns what the poll needs of it.
MessageIntake::Answer readAnswer(const ServiceResult& result, AnswerEntries& entries) {
    auto& page = static_cast<StreamedPage&>(entries); // made by newPage
    HTTPMsgRecv& answer = page.reader();
    answer.takeCallResult(result);
    MessageIntake::Answer a;
    a.partial = result.streamed && page.finish();
    a.resultCode = answer.resultCode;
    a.cursorReset = answer.resultCode == HTTPMsgRecv::kCursorReset;
    a.lastActionId = answer.lastActionId;
    a.lastActionIdOther = answer.lastActionIdOther;
    a.more = answer.more;
    a.noMessages = answer.userMessages.isEmpty() && answer.groupMessages.isEmpty();
    return a;
}

} // namespace

BatchIntake::BatchIntake(ReceiveBatch* batch) : batch_(batch) {}

void BatchIntake::flushSynced() { batch_->flushSynced(); }

std::unique_ptr<AnswerEntries> BatchIntake::newPage() {
    return std::make_unique<StreamedPage>();
}

MessageIntake::Answer BatchIntake::takeAnswer(const ServiceResult& result, AnswerEntries& page) {
    const Answer a = readAnswer(result, page);
    if (a.resultCode == 0) {
        batch_->mergeAnswer(static_cast<StreamedPage&>(page).reader());
        // Read in part: what was read goes on now, so no more than one
        // answer's budget is held before the rest is asked for.
        if (a.partial || batch_->dueForDispatch(a.more))
            batch_->dispatch(false);
    }
    return a;
}

MessageIntake::Answer BatchIntake::takeSyncPage(const ServiceResult& result, AnswerEntries& page) {
    const Answer a = readAnswer(result, page);
    if (a.resultCode == 0) {
        // Only the messages are kept; receipts and unread changes go with the reader.
        HTTPMsgRecv& answer = static_cast<StreamedPage&>(page).reader();
        batch_->addSyncedGroupMessages(answer.groupMessages);
        batch_->addSyncedUserMessages(answer.userMessages);
    }
    return a;
}

bool BatchIntake::holdsMessages() const { return batch_->holdsMessages(); }

void BatchIntake::queueCursor(qint64 actionId, qint64 actionIdOther, bool reset) {
    TaskFactory& tasks = batch_->tasks();
    tasks.push(MivuChatMsgThread::instance(), tasks.make<MivuUpdateActionId>(actionId, actionIdOther, reset));
}

void BatchIntake::queueShowFrontEnd() {
    TaskFactory& tasks = batch_->tasks();
    tasks.push(MivuChatMsgThread::instance(), tasks.make<MivuSetShowGUI>());
}

void BatchIntake::storeCursor(qint64 actionId, qint64 actionIdOther, bool reset) {
    if (reset)
        ReceiveCursor::instance().reset(actionId, actionIdOther);
    else
        ReceiveCursor::instance().allow(actionId, actionIdOther);
}

MessageIntake* defaultMessageIntake() {
    static BatchIntake intake(ReceiveBatch::instance());
    return &intake;
}
