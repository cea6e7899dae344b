#pragma once
// Where the message long poll and the polling sync hand what they receive:
// the receive area reads each answer, merges it into its batch and turns it
// into tasks; the cursor pair is written by the receive area's cursor. The
// session context carries it (MivuSignIn::Services::messages); the engine's
// default is the process-wide receive batch, and a test hands a batch of its
// own (core/engine/BatchIntake.h).
#include <QtGlobal>

#include <memory>

class AnswerEntries;
struct ServiceResult;

class MessageIntake {
public:
    // What a poll needs of one answer it handed over.
    struct Answer {
        // 0 a good answer; anything else refused (logged by the reader, the
        // session ended on 600), a cursor reset among them.
        int resultCode = -1;
        bool cursorReset = false;
        qint64 lastActionId = 0;
        qint64 lastActionIdOther = 0;
        int more = 0;
        // The answer carried no message (read before the merge).
        bool noMessages = true;
        // A long answer read in part: the cursors stand below what was left,
        // `more` is set, and what was read is dispatched at once.
        bool partial = false;
    };

    virtual ~MessageIntake() = default;

    // Messages a polling sync parked go first: the long poll's start.
    virtual void flushSynced() = 0;
    // The reader of one answer's entries, for a long answer the service call
    // reads one entry at a time (ServiceRequest::entries); handed back with
    // the call's result to takeAnswer or takeSyncPage.
    virtual std::unique_ptr<AnswerEntries> newPage() = 0;
    // Reads a long-poll answer as the service call read it (AnswerForm::Sealed,
    // cut for depth; `page` the call's reader of entries, from newPage); a
    // good one is merged into the batch, which is dispatched when the answer
    // says no more follow, enough are merged, or it was read in part.
    virtual Answer takeAnswer(const ServiceResult& answer, AnswerEntries& page) = 0;
    // Reads a page of the polling sync, read alike; a good page's messages are
    // parked until the long poll starts (receipts and unread changes are dropped).
    virtual Answer takeSyncPage(const ServiceResult& answer, AnswerEntries& page) = 0;
    // True while merged messages, receipts or unread changes wait for their dispatch.
    virtual bool holdsMessages() const = 0;
    // Queues the cursor pair behind the message tasks already queued
    // (MivuUpdateActionId); a reset is written as given.
    virtual void queueCursor(qint64 actionId, qint64 actionIdOther, bool reset) = 0;
    // Queues the first show of the front end behind them.
    virtual void queueShowFrontEnd() = 0;
    // Hands the cursor pair to the cursor's writer (run by MivuUpdateActionId).
    virtual void storeCursor(qint64 actionId, qint64 actionIdOther, bool reset) = 0;
};

// The engine's own: the process-wide receive batch (core/engine/BatchIntake.cpp).
MessageIntake* defaultMessageIntake();
