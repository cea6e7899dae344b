#pragma once
// Stand-in: plays (true) or stops (false) the voice clip of a message
// (commands 1085, 1086) on MivuMainQueue. Until the voice-clip player lands it
// only logs that playback is not available.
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
