#pragma once
// Plays (true) or stops (false) the voice clip of a message (commands 1085,
// 1086) on MivuMainQueue through the voice-clip player. Every wait for the
// player is bounded (MivuAudioThread::kWaitMs).
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuDoPlayAudio : public mivu::mt::Message {
public:
    MivuDoPlayAudio(qint64 localId, bool play) : localId_(localId), play_(play) {}
    void Handle() override;

    qint64 localId() const { return localId_; }
    bool play() const { return play_; }

private:
    qint64 localId_;
    bool play_;
};
