// Chains: components run once per iteration in connection order, connections
// pass only the message kinds they allow, feedback goes from the end of each
// feedback path back to its start, and a failing component stops the chain
// with its error text (on the caller's thread and on the chain's own).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "media/MIPComponentChain.h"
#include "media/MIPTimer.h"

namespace {

// Hands out, per timer tick, one float, one 16-bit and one Opus message.
class Emitter : public MIPComponent {
public:
    // Each Emitter takes the same component name, which is enough here because the tests tell
    // emitters apart by object and expect error text from sinks only.
    Emitter() : MIPComponent("Emitter") {}
    bool push(const MIPComponentChain&, std::int64_t it, MIPMessage* m) override {
        out_.beginIteration(it);
        // Only the timer's tick produces output. Any other message makes push fail, which would
        // stop the chain.
        if (m->getMessageSubtype() != MIPSubtype::SystemTimer)
            return fail("Bad message");
        // The tests count on exactly these three messages per tick: an unfiltered sink gets 9 in
        // three iterations and 12 in four.
        out_.add(std::make_unique<MIPRawFloatAudioMessage>(8000, 1, std::vector<float>(4)));
        out_.add(std::make_unique<MIPRaw16bitAudioMessage>(8000, 1, std::vector<std::int16_t>(4)));
        out_.add(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, 8000, 1, 4,
                                                          std::vector<std::uint8_t>{1}));
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t it, MIPMessage** m) override {
        out_.beginIteration(it);
        *m = out_.next();
        return true;
    }
    bool processFeedback(const MIPComponentChain&, std::int64_t, MIPFeedback* f) override {
        seenPlayback = f->hasPlaybackStreamTime() ? f->getPlaybackStreamTime() : -1;
        return true;
    }
    // Holds -2 until processFeedback runs, then -1 if the feedback carried no playback time, else
    // that time. A call that never came and a call that came too early thus give different values.
    double seenPlayback = -2;

private:
    MIPOutputQueue out_;
};

// Records the kinds pushed into it; sets a playback time in the feedback;
// fails on a chosen iteration.
class Sink : public MIPComponent {
public:
    explicit Sink(std::string name) : MIPComponent(std::move(name)) {}
    bool push(const MIPComponentChain&, std::int64_t it, MIPMessage* m) override {
        // The check comes before the recording, so a failing iteration adds nothing to kinds.
        // Iterations count from 1, so the default failOn of -1 never matches.
        if (it == failOn)
            return fail("broken on purpose");
        // Type first, subtype second: the filter test compares whole pairs such as {2, 64}.
        kinds.push_back({m->getMessageType(), m->getMessageSubtype()});
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t, MIPMessage** m) override {
        *m = nullptr;
        return true;
    }
    bool processFeedback(const MIPComponentChain&, std::int64_t, MIPFeedback* f) override {
        f->setPlaybackStreamTime(1.25);
        return true;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kinds;
    std::int64_t failOn = -1;
};

// Keeps what the chain reports when its thread ends, so that the test's thread can wait for it.
// The mutex guards the four result fields while the hook fills them in; a test reads them once
// waitExit() or stop() has returned.
class ExitRecorder : public MIPComponentChain {
public:
    using MIPComponentChain::MIPComponentChain;
    // All fields are set under one lock before the notify, so a woken waiter sees the whole result
    // and not just the flag.
    void onThreadExit(bool error, const std::string& component, const std::string& text) override {
        std::lock_guard<std::mutex> lk(m);
        exited = true;
        failed = error;
        who = component;
        what = text;
        cv.notify_all();
    }
    bool waitExit() {
        std::unique_lock<std::mutex> lk(m);
        // The predicate covers an exit that happened before the wait began as well as spurious
        // wake-ups. The result is false if 5 s pass without an exit, so a chain that hangs fails
        // the test instead of blocking it.
        return cv.wait_for(lk, std::chrono::seconds(5), [this] { return exited; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool exited = false, failed = false;
    std::string who, what;
};

} // namespace

// One emitter feeds four sinks through different masks, so each sink's record shows what its
// connection let through.
TEST(MediaChain, FiltersByTypeAndSubtypeMask) {
    auto clock = std::make_shared<MIPVirtualClock>();
    MIPAverageTimer timer(0.02, clock);
    Emitter emitter;
    Sink all("All"), raw16("Raw16"), audio("Audio"), encoded("Encoded");
    MIPComponentChain chain("test");
    ASSERT_TRUE(chain.setChainStart(&timer));
    ASSERT_TRUE(chain.addConnection(&timer, &emitter));
    ASSERT_TRUE(chain.addConnection(&emitter, &all));
    // Both masks have to match. Raw 16-bit and Opus messages share the subtype number 64 and
    // differ only in type (2 and 4), so a filter on the subtype alone would let Opus through here.
    ASSERT_TRUE(chain.addConnection(&emitter, &raw16, false, MIPKind::AudioRaw, MIPSubtype::Raw16Host));
    ASSERT_TRUE(chain.addConnection(&emitter, &audio, false, MIPKind::AudioRaw,
                                    MIPSubtype::RawFloat | MIPSubtype::Raw16Host));
    // A mask may name kinds that never come: no Speex is emitted, so only the Opus messages
    // arrive.
    ASSERT_TRUE(chain.addConnection(&emitter, &encoded, false, MIPKind::AudioEncoded,
                                    MIPSubtype::EncodedOpus | MIPSubtype::EncodedSpeex));
    ASSERT_TRUE(chain.runIterations(3)) << chain.getErrorString();
    EXPECT_EQ(all.kinds.size(), 9u);
    EXPECT_EQ(raw16.kinds, (std::vector<std::pair<std::uint32_t, std::uint32_t>>(3, {2, 64})));
    // Two of the three messages pass in each iteration: 3 * 2 = 6.
    EXPECT_EQ(audio.kinds.size(), 6u);
    EXPECT_EQ(encoded.kinds, (std::vector<std::pair<std::uint32_t, std::uint32_t>>(3, {4, 64})));
    // Three iterations of 20 ms on the virtual clock.
    EXPECT_NEAR(clock->now(), 0.06, 1e-9);
}

// Two parallel branches differ only in the feedback flag of their last connection, so the second
// one is the control for the first.
TEST(MediaChain, FeedbackRunsFromTheEndOfAFeedbackPathToItsStart) {
    auto clock = std::make_shared<MIPVirtualClock>();
    MIPAverageTimer timer(0.02, clock);
    Emitter withFeedback, without;
    Sink end1("End1"), end2("End2");
    MIPComponentChain chain("test");
    chain.setChainStart(&timer);
    chain.addConnection(&timer, &withFeedback);
    chain.addConnection(&timer, &without);
    chain.addConnection(&withFeedback, &end1, true);
    chain.addConnection(&without, &end2, false);
    ASSERT_TRUE(chain.runIterations(1)) << chain.getErrorString();
    // End1 writes 1.25 and the emitter reads it from the same feedback afterwards. In the opposite
    // order the emitter would have found no time and stored -1.
    EXPECT_DOUBLE_EQ(withFeedback.seenPlayback, 1.25);
    EXPECT_DOUBLE_EQ(without.seenPlayback, -2); // on no feedback path
}

TEST(MediaChain, AFailingComponentStopsTheChainWithItsText) {
    auto clock = std::make_shared<MIPVirtualClock>();
    MIPAverageTimer timer(0.02, clock);
    Emitter emitter;
    Sink sink("Sink");
    sink.failOn = 3;
    {
        // The inner scope ends this chain before the second one takes over the same timer and
        // emitter.
        MIPComponentChain chain("caller");
        chain.setChainStart(&timer);
        chain.addConnection(&timer, &emitter);
        chain.addConnection(&emitter, &sink);
        EXPECT_FALSE(chain.runIterations(10));
        EXPECT_EQ(chain.getErrorString(), "Sink: broken on purpose");
        // Iterations 1 and 2 pass and the third fails. The counter stays at the failing one,
        // although 10 were asked for.
        EXPECT_EQ(chain.getIteration(), 3);
    }
    Sink threaded("Sink");
    threaded.failOn = 5;
    ExitRecorder chain("thread");
    chain.setChainStart(&timer);
    chain.addConnection(&timer, &emitter);
    chain.addConnection(&emitter, &threaded);
    ASSERT_TRUE(chain.start());
    ASSERT_TRUE(chain.waitExit());
    EXPECT_TRUE(chain.failed);
    // The hook gets the bare component name apart from the text, while the text carries the name
    // as a prefix too.
    EXPECT_EQ(chain.who, "Sink");
    EXPECT_EQ(chain.what, "Sink: broken on purpose");
    EXPECT_FALSE(chain.isRunning());
    // Iterations 1 to 4 record three messages each, 4 * 3 = 12. The fifth fails on its first
    // message, before anything is recorded.
    EXPECT_EQ(threaded.kinds.size(), 12u); // four whole iterations
}

TEST(MediaChain, StopEndsTheTimersWaitAtOnce) {
    MIPAverageTimer timer(30.0); // the system clock: the first tick would be 30 s away
    Sink sink("Sink");
    ExitRecorder chain("slow");
    chain.setChainStart(&timer);
    chain.addConnection(&timer, &sink);
    ASSERT_TRUE(chain.start());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(chain.stop());
    // The limit lies far above what a prompt stop takes and far below the 30 s tick, so it fails
    // only if stop() sits out the timer's wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(chain.exited);
    // A requested stop is reported through the same hook as a failure, but without the error flag.
    EXPECT_FALSE(chain.failed);
    EXPECT_TRUE(sink.kinds.empty());
}

// Both refusals come from runIterations, when the chain is about to run. The sinks serve only as
// nodes, and no message reaches them.
TEST(MediaChain, RefusesLoopsAndAMissingStart) {
    Sink a("A"), b("B");
    MIPComponentChain chain("bad");
    EXPECT_FALSE(chain.runIterations(1));
    EXPECT_EQ(chain.getErrorString(), "No chain start");
    // The same chain object is used again: the refused run above does not keep it from being set
    // up further.
    chain.setChainStart(&a);
    chain.addConnection(&a, &b);
    // This closes the loop A to B to A. It shows up as a connection leading into the start, which
    // is what the error text names.
    chain.addConnection(&b, &a);
    EXPECT_FALSE(chain.runIterations(1));
    EXPECT_EQ(chain.getErrorString(), "The chain start has an incoming connection");
}
