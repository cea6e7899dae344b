/*
 * Starts and stops the protector's worker queue as a core component and scrambles finished voice
 * clips on it, one queued job per clip. A job opens the clip key, scrambles the file in place and
 * then calls back whoever queued it, so the caller learns when the clip can be reported.
 */
#include "core/files/media/MivuAudioProtector.h"

#include "Logger/Logger.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/files/media/VoiceClip.h"
#include "core/files/FilesContext.h"
#include "core/state/CoreComponents.h"
#include "mvutils/Steps.h"

MivuAudioProtector* MivuAudioProtector::instance() { return mivu::mt::WorkerQueueAccess::local<MivuAudioProtector>(); }

namespace {
const bool g_installed = installCoreComponent(
    "MivuAudioProtector",
    [] {
        MivuAudioProtector::instance()->doStart();
        return true;
    },
    [] { MivuAudioProtector::instance()->Destroy(); });
} // namespace

void MivuProtectorMsg::Handle() {
    const QByteArray key = voiceclip::clipKey(storedKey_, keyText_);
    if (key.isEmpty())
        Mivu::Log::Logger_p::getInstance()->logText(3, "[VoiceClip] no clip key: the clip stays clear");
    else
        voiceclip::scrambleFile(path_, key);
    // An empty callback is allowed and has to be tested, since calling an empty std::function
    // throws.
    if (ready_)
        ready_();
    mivu::steps::pass("clip stored");
}

void receivedmedia::protectClip(const QString& path, std::function<void()> ready) {
    // Both keys are read here, at queueing, not when the job runs.
    filesContext()->queue<MivuProtectorMsg>(MivuAudioProtector::instance(), path, Core::instance()->getDbKey(),
                                           MivuMisc::instance()->getLocalEncryptKey(), std::move(ready));
}
