#pragma once
// The sticker start-up thread: once the user is signed in (MivuMain::InitMivu,
// through MivuMain::Services::startStickerLoad) it starts the GIF category and
// keyword dictionary threads when GIFs are on for the account, then loads the
// sticker catalogue once and ends. It starts at most once per process; Core
// closes it at exit (its catalogue pauses end when the engine stops).
#include <mutex>

#include "mvutils/mt.h"

class MivuGetStickerThread : public mivu::mt::Thread {
public:
    static MivuGetStickerThread* instance();

    // Starts the thread the first time; later calls, and calls after `close`,
    // do nothing.
    void doStart();
    // Waits for the thread when it was started.
    void join();
    // The engine's stop: no start from now on (a sign-in finishing while the
    // engine exits must not start it after this), then `join`.
    void close();
    void Run() override;

    // The thread's work on the caller's thread.
    static void runStartUp();

private:
    MivuGetStickerThread() = default;
    std::mutex startMutex_; // a start and `close` never interleave
    bool closed_ = false;
    std::atomic<bool> started_{false};
};
