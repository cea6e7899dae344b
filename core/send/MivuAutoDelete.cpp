/*
 * Trims old messages and their files from the registered conversations on a background thread.
 * run() waits once, then repeats runCycle(), which hands each conversation over the threshold to
 * trimConversation(). lock_ guards the list and the pauses and is held only while they are copied,
 * so other threads never wait for database work. Every pause ends early on a stop request, which
 * is how the loops get out.
 */
#include "core/send/MivuAutoDelete.h"

#include <QMutexLocker>

#include "core/send/MivuDeleteFile.h"
#include "mvdatabase/DbUtils.h"

MivuAutoDelete* MivuAutoDelete::Instance = nullptr;

MivuAutoDelete::MivuAutoDelete(QObject* parent) : QThread(parent) {}

MivuAutoDelete* MivuAutoDelete::instance() {
    // Created once, even when several threads ask first; kept until exit.
    static MivuAutoDelete* const created = [] {
        Instance = new MivuAutoDelete;
        return Instance;
    }();
    return created;
}

void MivuAutoDelete::AddChatId(int chatId) {
    QMutexLocker l(&lock_);
    chatIds_.append(chatId);
}

// Passing false rearms the stop signal; without that, a thread started again after a stop would
// end at its first pause.
void MivuAutoDelete::setExit(bool exit) {
    if (exit)
        exit_.stop();
    else
        exit_.rearm();
}

void MivuAutoDelete::setPauses(const Pauses& pauses) {
    QMutexLocker l(&lock_);
    pauses_ = pauses;
}

bool MivuAutoDelete::pause(int ms) { return exit_.waitFor(ms); }

void MivuAutoDelete::run() {
    // These two waits are read once, so a later setPauses does not change them for a running
    // thread; the other two are read again as the work goes on.
    int firstWait, cycle;
    {
        QMutexLocker l(&lock_);
        firstWait = pauses_.firstWaitMs;
        cycle = pauses_.cycleMs;
    }
    if (pause(firstWait))
        return;
    for (;;) {
        runCycle();
        if (pause(cycle))
            return;
    }
}

void MivuAutoDelete::runCycle() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (db->getCountMessageId() > kMessageIdLimit)
        db->ReduceMessageIdSize(db->getLastIdInTableMessageId() - kMessageIdLimit);
    QList<int> chats;
    int belowThreshold;
    if (exit_.stopRequested())
        return;
    {
        QMutexLocker l(&lock_);
        // Works on a copy: a conversation added during the round waits for the next one, and one
        // added twice is visited twice.
        chats = chatIds_;
        belowThreshold = pauses_.belowThresholdMs;
    }
    for (const int chatId : chats) {
        if (db->GetTotalMsgDelete(chatId) <= kThreshold) {
            if (pause(belowThreshold))
                return;
            continue;
        }
        trimConversation(chatId);
        if (exit_.stopRequested())
            return;
    }
}

// Batches of 100, the last one holding the rest; files go without a retry.
void MivuAutoDelete::trimConversation(int chatId) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int due = db->GetTotalMsgDelete(chatId);
    const int batches = (due + kBatchSize - 1) / kBatchSize;
    int afterBatch;
    {
        QMutexLocker l(&lock_);
        afterBatch = pauses_.afterBatchMs;
    }
    for (int k = 0; k < batches; ++k) {
        // With 250 messages due and batches of 100, batches is 3 and the sizes are 100, 100 and
        // 50; with 200 due it is 2 and the last batch is a full 100.
        const int size = k < batches - 1 ? kBatchSize : due - (batches - 1) * kBatchSize;
        const qint64 bound = db->GetLocalIdToDelete(chatId, size);
        if (bound < 0)
            return;
        // The paths come from the rows, so they are collected before the rows are deleted; the
        // files go last.
        QStringList files;
        for (const QStringList& row : db->GetFilePathLessThanLocalId(chatId, bound))
            files << row.value(0) << row.value(1);
        db->DeleteMsgLessThanId(chatId, bound);
        MivuDeleteFile::DeleteUnusedFiles(files, false);
        if (pause(afterBatch))
            return;
    }
}
