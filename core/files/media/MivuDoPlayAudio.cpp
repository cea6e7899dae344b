/*
 * Turns a play or stop command into player requests and waits for the player's answer, so the
 * queue it runs on handles the next command only once the state has settled or the wait has run
 * out. A play first looks up the clip's path, and without one shows a notice and leaves the
 * current clip alone.
 */
#include "core/files/FilesContext.h"
#include "core/files/media/MivuDoPlayAudio.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/state/Core.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/media/MivuAudioThread.h"

namespace {
// "The voice message is not available": the clip of a message is not on disk.
constexpr int kClipMissingText = 865;

bool finishedOrIdle(int state) { return state == MivuAudioThread::Finished || state == MivuAudioThread::Idle; }
} // namespace

void MivuDoPlayAudio::Handle() {
    MivuAudioThread* player = MivuAudioThread::instance();
    if (!play_) {
        player->stopPlaying();
        player->waitForState(finishedOrIdle, MivuAudioThread::kWaitMs);
        return;
    }
    const QString path = MivuCache::instance()->getAudioPathFromLocalId(localId_);
    if (path.isEmpty()) {
        filesContext()->show(-1, false, ViewEvent::Notice,
                            new text_event_st(-1, StringHelper::noticeText(kClipMissingText)));
        return;
    }
    // One clip at a time: the one playing ends first.
    const int state = player->getState();
    if (state == MivuAudioThread::Playing)
        player->stopPlaying();
    // Tests the state read before the stop, so a clip just told to stop is waited for too, as is a
    // request not yet playing.
    if (!finishedOrIdle(state))
        player->waitForState(finishedOrIdle, MivuAudioThread::kWaitMs);
    player->requestPlay(path, Core::instance()->getDbKey());
    // Finished and Idle count as answers as well, so a clip that fails to open does not hold the
    // queue for the full ten seconds.
    player->waitForState([](int s) { return s == MivuAudioThread::Playing || finishedOrIdle(s); },
                         MivuAudioThread::kWaitMs);
}
