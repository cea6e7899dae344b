#pragma once
// A call's media on a time the tests drive, so that what they measure of it
// does not depend on the machine's speed. While it is on, the calls prepared
// run their playback chain's timer, their audio devices and their RTP
// decoder's playout on one stepped clock (MivuDoCall::setMediaClocksForTests),
// the file audio backend plays on its manual clock and the fake relay's
// partner on its manual beat. A metronome thread moves that time on one frame
// at a time, whenever a call's playback chain waits for it, never faster than
// the machine's clock (the RTP session stamps arrivals and sends its reports
// on that clock) and as much slower as the machine needs:
//   1. the relay's frame of the partner (and what a test asked to send in
//      that step),
//   2. once the engine's RTP sockets have taken what was sent (bounded),
//   3. the capture device's block, the playback device's frame and the
//      playback chain's iteration, whose end it waits for (bounded).
// So a stretch of playback holds the same frames of the partner however
// slowly the machine runs, and a packet a test sends in a step reaches the
// call in that step's iteration.
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fakeservice/MediaRelay.h"
#include "os/Audio.h"

namespace calle2e {

class MediaPacer {
public:
    // `wav`: what the capture device plays.
    MediaPacer(fakeservice::MediaRelay& relay, const QString& wav);
    ~MediaPacer();
    MediaPacer(const MediaPacer&) = delete;
    MediaPacer& operator=(const MediaPacer&) = delete;

    // On: calls prepared from now on run on the stepped time, and the relay's
    // partner sends only on its steps; off: the steady clock again. (The
    // audio backend is the caller's to install: `audio()`.)
    void setOn(bool on);
    bool isOn() const;
    // The paced audio backend (its record holds what paced calls played).
    Mivu::Os::FileAudioBackend& audio() { return audio_; }

    // Runs `action` on the metronome in the next step, right after the
    // relay's frame; returns the samples played before that step (-1 when no
    // paced call took a step within 15 s).
    int atNextStep(const std::function<void()>& action);
    // Runs `action` in every step from the next one on, until called again
    // with an empty one.
    void everyStep(std::function<void()> action);
    // The stepped time (seconds): it moves on only while a paced call's
    // playback chain runs, never faster than the machine's clock.
    double now() const;

    struct State;

private:
    void loop();
    void step(double due);
    // Waits (bounded) until the engine's sockets of the relay's parties have
    // nothing left to read.
    void waitDelivered();
    // Waits until the machine's clock has moved on as far since the anchor as
    // the call's time will have at `due`.
    void keepToRealTime(double due);
    int playedSamples();

    fakeservice::MediaRelay& relay_;
    Mivu::Os::FileAudioBackend audio_;
    std::shared_ptr<State> clock_;
    std::map<std::uint16_t, int> sockets_; // the engine's socket by local port
    bool anchored_ = false;
    std::chrono::steady_clock::time_point anchorWall_;
    double anchorTime_ = 0;

    mutable std::mutex lock_; // what follows
    std::condition_variable done_;
    bool on_ = false;
    std::deque<std::function<void()>> once_;
    std::function<void()> every_;
    long long stepsRun_ = 0;
    int playedAtStep_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace calle2e
