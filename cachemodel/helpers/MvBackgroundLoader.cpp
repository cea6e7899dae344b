#include "MvBackgroundLoader.h"

#include <chrono>
#include <thread>

MvBackgroundLoader* MvBackgroundLoader::instance() {
    static MvBackgroundLoader loader;
    return &loader;
}

void MvBackgroundLoader::doStart() {
    if (started_)
        return;
    started_ = true;
    Start(0);
}

void MvBackgroundLoader::Destroy() {
    PushMessage(new mivu::mt::QuitMessage(this));
    Join();
}

MvBackgroundLoader::~MvBackgroundLoader() {
    if (IsStarted() && !IsFinished()) {
        PushQuit();
        Join();
    }
}

void MvBackgroundLoader::Run() {
    while (!IsStopped()) {
        for (mivu::mt::Ptr task = queue_.PeekMsg(); task; task = queue_.PeekMsg())
            task->Handle(); // the holder deletes the task when it is replaced
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
