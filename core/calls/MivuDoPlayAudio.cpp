/*
 * Answers play and stop alike by reporting that playback is unavailable.
 */
#include "core/calls/MivuDoPlayAudio.h"

#include "core/files/StandIn.h"

void MivuDoPlayAudio::Handle() { standin::notAvailable("Voice-clip playback", "the clip is not played"); }
