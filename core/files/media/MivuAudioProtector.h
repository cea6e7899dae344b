#pragma once
// The voice-clip protector: one worker queue that scrambles finished clips in
// place (VoiceClip.h). The download and retry tasks queue one job per clip,
// after they have measured it; the queue runs the jobs waiting at its stop
// before it ends.
#include <QString>

#include <functional>

#include "core/state/WorkerQueues.h"

class MivuProtectorMsg : public mivu::mt::Message {
public:
    // The clip, the database key as stored, and the per-run key text that opens it.
    // `ready` runs once the clip is in its stored form (scrambled, or left
    // clear when there is no key).
    MivuProtectorMsg(const QString& path, const QString& storedKey, const QString& keyText,
                     std::function<void()> ready = {})
        : path_(path), storedKey_(storedKey), keyText_(keyText), ready_(std::move(ready)) {}
    void Handle() override;

    const QString& path() const { return path_; }

private:
    QString path_;
    QString storedKey_;
    QString keyText_;
    std::function<void()> ready_;
};

MIVU_WORKER_QUEUE(MivuAudioProtector, , Polling, mivu::mt::kIdleWaitMs);

namespace receivedmedia {
// Queues the protection of a measured clip with the engine's current keys;
// `ready` runs on the protector's queue once the clip is playable.
void protectClip(const QString& path, std::function<void()> ready);
} // namespace receivedmedia
