#pragma once
// Hourly trimming of the local message store: the table of server message ids
// down to 5000 entries, then, for each registered conversation, the messages
// the database counts as due (all but the newest 5000), oldest first, in
// batches of 100, with their files. The front end starts the thread
// (instance()->start()) and stops it with setExit(true) and wait(); every
// pause of the thread ends at once when the exit flag is set.
#include <QList>
#include <QMutex>
#include <QThread>

#include "core/core_export.h"
#include "mvutils/StopToken.h"

class MIVU_CORE_EXPORT MivuAutoDelete : public QThread {
    Q_OBJECT
public:
    static constexpr int kMessageIdLimit = 5000;
    static constexpr int kThreshold = 10;
    static constexpr int kBatchSize = 100;

    // Pauses in milliseconds; tests shorten them.
    struct Pauses {
        int firstWaitMs = 300 * 1000;
        int cycleMs = 3600 * 1000;
        int belowThresholdMs = 10 * 1000;
        int afterBatchMs = 500;
    };

    static MivuAutoDelete* instance();
    // Registers a conversation (local chat number); safe during a cycle.
    void AddChatId(int chatId);
    // Wakes the thread; it returns without starting another step.
    void setExit(bool exit);
    void setPauses(const Pauses& pauses);
    // One trimming cycle on the calling thread; stops early when the exit flag is set.
    void runCycle();

protected:
    void run() override;

private:
    explicit MivuAutoDelete(QObject* parent = nullptr);
    // Waits up to `ms` or until the exit flag is set; true when it is.
    bool pause(int ms);
    void trimConversation(int chatId);

    static MivuAutoDelete* Instance;
    QMutex lock_;
    QList<int> chatIds_;
    mivu::mt::StopToken exit_; // every pause waits on it
    Pauses pauses_;
};
