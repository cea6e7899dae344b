#pragma once
// The voice-clip protector: one worker queue that scrambles finished clips in
// place (VoiceClip.h). The download and retry tasks queue one job per clip,
// after they have measured it; the queue runs the jobs waiting at its stop
// before it ends.
#include <QString>

#include "core/WorkerQueues.h"

class MivuProtectorMsg : public mivu::mt::Message {
public:
    // The clip, the database key as stored, and the per-run key text that opens it.
    MivuProtectorMsg(const QString& path, const QString& storedKey, const QString& keyText)
        : path_(path), storedKey_(storedKey), keyText_(keyText) {}
    void Handle() override;

    const QString& path() const { return path_; }

private:
    QString path_;
    QString storedKey_;
    QString keyText_;
};

MIVU_WORKER_QUEUE(MivuAudioProtector, , Polling, mivu::mt::kIdleWaitMs);

namespace receivedmedia {
// Queues the protection of a measured clip with the engine's current keys.
void protectClip(const QString& path);
} // namespace receivedmedia
