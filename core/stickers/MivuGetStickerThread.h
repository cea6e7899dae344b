#pragma once
// The sticker start-up thread: once the user is signed in (MivuMain::InitMivu,
// through MivuMain::Services::startStickerLoad) it starts the GIF category and
// keyword dictionary threads when GIFs are on for the account, then loads the
// sticker catalogue once and ends. It starts at most once per process; Core
// joins it at exit (its catalogue pauses end when the engine stops).
#include "mvutils/mt.h"

class MivuGetStickerThread : public mivu::mt::Thread {
public:
    static MivuGetStickerThread* instance();

    // Starts the thread the first time; later calls do nothing.
    void doStart();
    // Waits for the thread when it was started.
    void join();
    void Run() override;

    // The thread's work on the caller's thread.
    static void runStartUp();

private:
    MivuGetStickerThread() = default;
    std::atomic<bool> started_{false};
};
