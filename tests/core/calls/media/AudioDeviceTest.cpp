// The call's capture and playback components on the file audio backend with
// a manual clock: blocks and their sampling instants, the newest block kept,
// mute, the automatic microphone volume, the playback queue control, what
// noise suppression and echo cancellation do to a noisy and an echoing
// capture, and the order of the capture's stages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <thread>

#include "cachemodel/MivuSetting.h"
#include "core/calls/media/MIPWinMMInput.h"
#include "core/calls/media/MIPWinMMOutput.h"
#include "core/calls/media/VoiceProcessing.h"
#include "media/MIPComponentChain.h"
#include "media/MIPMessages.h"
#include "os/Audio.h"
#include "support/AudioSignals.h"

using namespace Mivu::Os;

namespace {
constexpr int kRate = 16000;
constexpr double kInterval = 0.04;
constexpr int kFrames = 640;

// The file backend with one mixer, "File", whose capture volume it keeps
// (-1: the volume cannot be read).
class MixerBackend : public FileAudioBackend {
public:
    std::mutex lock;
    int volume = 50;           // 0..100
    std::vector<int> written;  // every volume set, 0..100
    QStringList mixerNames() override { return {QStringLiteral("File")}; }
    bool captureVolume(int mixer, quint32& value, quint32& minimum, quint32& maximum) override {
        std::lock_guard<std::mutex> hold(lock);
        if (mixer != 0 || volume < 0)
            return false;
        value = quint32(volume * 65535 / 100);
        minimum = 0;
        maximum = 65535;
        return true;
    }
    bool setCaptureVolume(int mixer, quint32 value) override {
        std::lock_guard<std::mutex> hold(lock);
        if (mixer != 0)
            return false;
        volume = int(std::lround(value * 100.0 / 65535.0));
        written.push_back(volume);
        return true;
    }
};

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend.useManualClock();
        setAudioBackendForTests(&backend);
    }
    void TearDown() override { setAudioBackendForTests(nullptr); }
    // Moves the backend and the components' clock on together.
    void advance(double seconds) {
        clock->advance(seconds);
        backend.advance(std::chrono::microseconds(std::llround(seconds * 1e6)));
    }
    bool tick(MIPComponent& c) { return c.push(chain, 1, &timer); }
    std::vector<std::int16_t> take(MIPWinMMInput& input) {
        MIPMessage* m = nullptr;
        EXPECT_TRUE(input.pull(chain, 1, &m));
        EXPECT_TRUE(m);
        if (!m)
            return {};
        EXPECT_EQ(m->getMessageType(), MIPKind::AudioRaw);
        EXPECT_EQ(m->getMessageSubtype(), MIPSubtype::Raw16LittleEndian);
        last = static_cast<MIPRaw16bitAudioMessage*>(m)->getTime();
        MIPMessage* none = &timer;
        EXPECT_TRUE(input.pull(chain, 1, &none));
        EXPECT_EQ(none, nullptr);
        return static_cast<MIPRaw16bitAudioMessage*>(m)->samples();
    }
    MIPRaw16bitAudioMessage frame(std::vector<std::int16_t> samples, int rate = kRate, int channels = 1) {
        return MIPRaw16bitAudioMessage(rate, channels, std::move(samples), false);
    }

    MixerBackend backend;
    std::shared_ptr<MIPVirtualClock> clock = std::make_shared<MIPVirtualClock>(100.0);
    MIPComponentChain chain{"test"};
    MIPSystemMessage timer{MIPSubtype::SystemTimer};
    double last = 0;
};

// Frame n of the capture signal is n (mod 2^15).
qint16 ramp(qint64 frame, int) {
    return qint16(frame % 32768);
}

// The components' clock, counting its readings: the capture's wait reads it
// each time it wakes, so a test sees that the wait went on without timing it.
class ReadCountingClock : public MIPClock {
public:
    explicit ReadCountingClock(std::shared_ptr<MIPVirtualClock> clock) : clock_(std::move(clock)) {}
    double now() override {
        ++reads;
        return clock_->now();
    }
    bool waitUntil(double t) override { return clock_->waitUntil(t); }
    void interrupt() override {}
    void resume() override {}
    // Waits until the clock was read again after `from` readings (at most 10 s).
    bool readAfter(int from) const {
        for (int i = 0; i < 10000 && reads <= from; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reads > from;
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<MIPVirtualClock> clock_;
};

} // namespace

TEST_F(AudioDeviceTest, CaptureHandsOutTheNewestBlockWithItsSamplingInstant) {
    backend.setCaptureSignal(ramp);
    MIPWinMMInput input(clock);
    ASSERT_TRUE(input.open(kRate, 1, kInterval, 10.0, false, -1)) << input.getErrorString();
    EXPECT_EQ(input.getFramesPerBlock(), 640);
    EXPECT_EQ(input.getBlockCount(), 250);

    // A push before any block waits for the next one.
    auto waiting = std::async(std::launch::async, [&] { return tick(input); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    advance(kInterval);
    ASSERT_TRUE(waiting.get()) << input.getErrorString();
    auto block = take(input);
    ASSERT_EQ(block.size(), size_t(kFrames));
    EXPECT_EQ(block.front(), 0);
    EXPECT_EQ(block.back(), kFrames - 1);
    EXPECT_DOUBLE_EQ(last, 100.0);

    // Two blocks between pushes: the older is lost.
    advance(2 * kInterval);
    ASSERT_TRUE(tick(input));
    block = take(input);
    EXPECT_EQ(block.front(), 2 * kFrames);
    EXPECT_NEAR(last, 100.08, 1e-9);

    // Muted: silence with the usual instants.
    input.setMute(true);
    advance(kInterval);
    ASSERT_TRUE(tick(input));
    block = take(input);
    EXPECT_EQ(block, std::vector<std::int16_t>(kFrames, 0));
    EXPECT_NEAR(last, 100.12, 1e-9);
    EXPECT_TRUE(input.close());
}

TEST_F(AudioDeviceTest, ComponentsRefuseWhatTheyCannotDoWithTheirTexts) {
    MIPWinMMInput input(clock);
    MIPWinMMOutput output(clock);
    MIPMessage* m = nullptr;
    auto fails = [](bool ok, const MIPErrorBase& c, const std::string& text) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.getErrorString(), text);
    };
    auto pcm = frame(std::vector<std::int16_t>(kFrames));
    fails(tick(input), input, "No device was opened");
    fails(input.close(), input, "No device was opened");
    fails(input.open(kRate, 1, kInterval, 10.0, false, 3), input, "Can't open device");
    fails(output.push(chain, 1, &pcm), output, "Device is not opened");
    fails(output.close(), output, "Device is not opened");
    fails(output.open(kRate, 1, kInterval, 10.0, false, 5), output, "Error opening device");

    ASSERT_TRUE(input.open(kRate, 1, kInterval));
    fails(input.open(kRate, 1, kInterval), input, "A device was already opened");
    fails(input.push(chain, 1, &pcm), input, "Can't understand message");
    ASSERT_TRUE(output.open(kRate, 1, kInterval));
    fails(output.open(kRate, 1, kInterval), output, "Device already opened");
    fails(output.push(chain, 1, &timer), output, "Only raw audio messages are supported");
    auto host = MIPRaw16bitAudioMessage(kRate, 1, std::vector<std::int16_t>(kFrames), true);
    fails(output.push(chain, 1, &host), output, "Only raw audio messages are supported");
    auto narrow = frame(std::vector<std::int16_t>(320), 8000);
    fails(output.push(chain, 1, &narrow), output, "Incompatible sampling rate");
    auto stereo = frame(std::vector<std::int16_t>(2 * kFrames), kRate, 2);
    fails(output.push(chain, 1, &stereo), output, "Incompatible number of channels");
    auto shorter = frame(std::vector<std::int16_t>(kFrames - 1));
    fails(output.push(chain, 1, &shorter), output, "Incompatible number of frames");
    EXPECT_TRUE(output.pull(chain, 1, &m));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(output.getErrorString(), "No pull available for this component");
    // A muted output drops every frame without looking at it.
    output.setMute(true);
    EXPECT_TRUE(output.push(chain, 1, &narrow));
    EXPECT_TRUE(input.close());
    EXPECT_TRUE(output.close());
}

TEST(PlaybackQueueControl, HoldsTheQueueNearTheDepthOfTheFirstSecond) {
    using W = PlaybackQueueControl::Write;
    PlaybackQueueControl q;
    // (queued blocks, seconds since the first push, what is written)
    const struct {
        int queued;
        double at;
        W write;
    } steps[] = {
        {0, 0.0, W::Once},  {2, 0.5, W::Once},  {4, 0.96, W::Once}, // baseline 4
        {5, 1.0, W::Once},  {6, 1.04, W::Once}, {7, 1.08, W::Drop}, // 3 above: skip
        {6, 1.12, W::Drop}, {5, 1.16, W::Drop}, {4, 1.20, W::Once}, // at the baseline: skipping ends
        {4, 1.24, W::Twice}, {3, 1.28, W::Twice}, {5, 1.32, W::Once},
    };
    for (const auto& s : steps)
        EXPECT_EQ(q.decide(s.queued, 10.0 + s.at), s.write) << s.queued << " at " << s.at;
    EXPECT_EQ(q.baseline(), 4);
}

TEST_F(AudioDeviceTest, PlaybackWritesDropsAndDoublesFramesOnTheDevice) {
    std::string error;
    std::shared_ptr<EchoCanceller> canceller = EchoCanceller::create(kRate, error);
    ASSERT_TRUE(canceller) << error;
    MIPWinMMOutput output(clock);
    output.disableFilters();
    output.setEchoCancellerFarEnd(canceller);
    ASSERT_TRUE(output.open(kRate, 1, kInterval, 10.0, false, -1));
    EXPECT_EQ(output.getBlockCount(), 250);
    const auto record = backend.record();
    auto written = [&] {
        std::lock_guard<std::mutex> hold(record->lock);
        return int(record->samples.size()) / kFrames;
    };
    auto pushFrame = [&](int n) {
        auto f = frame(std::vector<std::int16_t>(kFrames, std::int16_t(n)));
        return output.push(chain, 1, &f);
    };
    // First second: five frames queued without the device taking any; the
    // baseline is the 4 queued at the last of them.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pushFrame(i));
    EXPECT_EQ(written(), 5);
    clock->advance(1.0);
    ASSERT_TRUE(pushFrame(5)); // 5 queued: once
    ASSERT_TRUE(pushFrame(6)); // 6 queued: once
    ASSERT_TRUE(pushFrame(7)); // 7 queued: skipping starts, dropped
    EXPECT_EQ(written(), 7);
    advance(3 * kInterval); // the device takes three blocks: 4 queued
    ASSERT_TRUE(pushFrame(8)); // skipping ends: once
    advance(kInterval);        // 4 queued
    ASSERT_TRUE(pushFrame(9)); // at the baseline: twice
    EXPECT_EQ(written(), 10);
    {
        std::lock_guard<std::mutex> hold(record->lock);
        const int expected[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 9};
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(record->samples[i * kFrames], expected[i]) << i;
    }
    // Muted: frames are dropped and the queue drains.
    output.setMute(true);
    ASSERT_TRUE(pushFrame(10));
    advance(10 * kInterval);
    EXPECT_EQ(written(), 10);
    // The far end got every frame that was written once: nine of eleven
    // (7 dropped, 10 muted; 9 written twice), four 10 ms blocks each.
    EXPECT_EQ(canceller->farEndBlocks(), 9 * 4);
    EXPECT_TRUE(output.close());
}

TEST_F(AudioDeviceTest, AutomaticVolumeMovesTheCaptureMixerWithinItsBounds) {
    MIPWinMMInput input(clock);
    ASSERT_TRUE(input.open(kRate, 1, kInterval));
    // (volume before, direction, volume written; -1: nothing written)
    const struct {
        int before, direction, after;
    } cases[] = {{50, 1, 55}, {98, 1, 100}, {12, 0, 10}, {50, 0, 45}, {-1, 1, -1}};
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> hold(backend.lock);
            backend.volume = c.before;
            backend.written.clear();
        }
        input.adjustMicrophoneVolume(c.direction, 0.05);
        std::lock_guard<std::mutex> hold(backend.lock);
        if (c.after < 0)
            EXPECT_TRUE(backend.written.empty()) << c.before;
        else
            EXPECT_EQ(backend.written, std::vector<int>{c.after}) << c.before;
    }
    // A clipping voice through the switched-on monitor lowers it every 5 frames.
    backend.volume = 50;
    backend.written.clear();
    input.close();
    backend.setCaptureSignal([](qint64 frame, int) {
        return qint16(std::lround(0.9 * 32767 * std::sin(2 * M_PI * 1000 * double(frame) / kRate)));
    });
    ASSERT_TRUE(input.open(kRate, 1, kInterval));
    input.setAutoVolume(true);
    ASSERT_TRUE(MivuSetting::instance()->isAutoAdjustVolMic()); // the default
    for (int i = 0; i < 10; ++i) {
        advance(kInterval);
        ASSERT_TRUE(tick(input)) << input.getErrorString();
    }
    std::lock_guard<std::mutex> hold(backend.lock);
    EXPECT_EQ(backend.written, (std::vector<int>{45, 40}));
}

namespace {

// Noise-like far-end speech: white noise under a 4 Hz swell, repeatable by frame.
double farSignal(qint64 frame) {
    std::uint64_t x = std::uint64_t(frame) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = double(x % 20001) / 10000.0 - 1.0;
    const double t = double(frame) / kRate;
    return 0.3 * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) * noise;
}

} // namespace

TEST_F(AudioDeviceTest, EchoOfThePlayedSignalIsCancelledInTheCapture) {
    constexpr int kDelay = 480; // 30 ms from the speaker to the microphone
    backend.setCaptureSignal([](qint64 frame, int) {
        return frame < kDelay ? qint16(0) : qint16(std::lround(0.5 * 32767 * farSignal(frame - kDelay)));
    });
    // Captured energy of the last two seconds of six, with and without the
    // far end reaching the canceller.
    auto run = [&](bool farEnd) {
        std::string error;
        std::shared_ptr<EchoCanceller> canceller = EchoCanceller::create(kRate, error);
        EXPECT_TRUE(canceller) << error;
        MIPWinMMInput input(clock);
        MIPWinMMOutput output(clock);
        EXPECT_TRUE(input.open(kRate, 1, kInterval));
        EXPECT_TRUE(output.open(kRate, 1, kInterval));
        input.setEchoCanceller(canceller, true);
        if (farEnd)
            output.setEchoCancellerFarEnd(canceller);
        double energy = 0;
        for (int n = 0; n < 150; ++n) {
            std::vector<std::int16_t> played(kFrames);
            for (int i = 0; i < kFrames; ++i)
                played[size_t(i)] = std::int16_t(std::lround(32767 * farSignal(qint64(n) * kFrames + i)));
            auto f = frame(played);
            EXPECT_TRUE(output.push(chain, 1, &f));
            advance(kInterval);
            EXPECT_TRUE(tick(input));
            const auto block = take(input);
            if (n >= 100)
                energy += std::pow(testaudio::rms(block, 32768.0), 2);
        }
        return energy;
    };
    const double with = run(true);
    const double without = run(false);
    const double attenuationDb = 10 * std::log10(without / std::max(with, 1e-12));
    RecordProperty("echo_attenuation_db", std::to_string(attenuationDb));
    EXPECT_GT(attenuationDb, 10.0);
}

TEST_F(AudioDeviceTest, NoiseSuppressionLowersStationaryNoise) {
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 0.03 * 32767);
    std::vector<qint16> noise(kRate * 4);
    for (auto& s : noise)
        s = qint16(std::lround(gauss(random)));
    backend.setCaptureSignal([&noise](qint64 frame, int) { return noise[size_t(frame) % noise.size()]; });
    // Captured energy of the last two seconds of four with the given switches.
    auto run = [&](bool suppress) {
        MIPWinMMInput input(clock);
        EXPECT_TRUE(input.open(kRate, 1, kInterval));
        if (suppress)
            input.setEchoCanceller(nullptr, true); // suppression without a canceller
        else
            input.setAutoVolume(true); // the same path without suppression
        double energy = 0;
        for (int n = 0; n < 100; ++n) {
            advance(kInterval);
            EXPECT_TRUE(tick(input));
            if (n >= 50)
                energy += std::pow(testaudio::rms(take(input), 32768.0), 2);
        }
        return energy;
    };
    const double suppressed = run(true);
    const double plain = run(false);
    const double loweredDb = 10 * std::log10(plain / std::max(suppressed, 1e-12));
    RecordProperty("noise_lowered_db", std::to_string(loweredDb));
    EXPECT_GT(loweredDb, 6.0);
}

namespace {

// The capture's signal stages, run outside the component on fresh objects.
enum class Stage { Suppress, Soften, Cancel, Equalise };

struct Stages {
    std::unique_ptr<NoiseSuppressor> suppressor;
    std::unique_ptr<PeakSoftener> softener;
    std::shared_ptr<EchoCanceller> canceller;
    VoiceEqualizer equalizer{kRate};
    std::vector<Stage> order;

    explicit Stages(std::vector<Stage> o) : order(std::move(o)) {
        std::string error;
        suppressor = NoiseSuppressor::create(kRate, error);
        canceller = EchoCanceller::create(kRate, error);
        PeakSoftenerSettings peaks;
        peakSoftenerDefaults(peaks);
        softener = peakSoftenerCreate(kRate, peaks, size_t(kFrames));
    }
    std::vector<std::int16_t> run(const std::vector<std::int16_t>& block) {
        std::vector<float> mono(kFrames), cancelled(kFrames);
        voiceToMono(block.data(), kFrames, 1, mono.data());
        for (Stage s : order) {
            switch (s) {
            case Stage::Suppress:
                for (int at = 0; at < kFrames; at += suppressor->blockSize())
                    suppressor->process(mono.data() + at);
                break;
            case Stage::Soften:
                peakSoftenerProcess(*softener, mono.data(), mono.data(), size_t(kFrames));
                break;
            case Stage::Cancel: {
                bool ok = true;
                for (int at = 0; at < kFrames; at += canceller->blockSize())
                    ok = canceller->nearEnd(mono.data() + at, cancelled.data() + at) && ok;
                if (ok)
                    mono = cancelled;
                break;
            }
            case Stage::Equalise:
                equalizer.process(mono.data(), size_t(kFrames));
                break;
            }
        }
        std::vector<std::int16_t> out(kFrames);
        voiceFromMono(mono.data(), kFrames, 1, out.data());
        return out;
    }
};

// Microphone signal: steady noise, the far end's echo 30 ms late and, every
// other 200 ms, a loud 1 kHz voice above the softener's threshold.
double nearSignal(qint64 frame) {
    std::uint64_t x = std::uint64_t(frame + 977) * 0xD1B54A32D192ED03ull;
    x ^= x >> 31;
    const double noise = 0.05 * (double(x % 20001) / 10000.0 - 1.0);
    const double echo = frame < 480 ? 0.0 : 0.4 * farSignal(frame - 480);
    const double voice =
        (frame / 3200) % 2 == 1 ? 0.95 * std::sin(2 * M_PI * 1000 * double(frame) / kRate) : 0.0;
    return std::max(-1.0, std::min(1.0, noise + echo + voice));
}

int maxDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

} // namespace

// The captured block goes through suppression, softening, the canceller's
// near end and the equaliser in that order: the component's output is what
// those stages give in that order, and not what any other order gives.
TEST_F(AudioDeviceTest, CaptureStagesRunInTheirOrder) {
    backend.setCaptureSignal(
        [](qint64 frame, int) { return qint16(std::lround(32767 * nearSignal(frame))); });
    const std::vector<Stage> inOrder = {Stage::Suppress, Stage::Soften, Stage::Cancel, Stage::Equalise};
    struct Order {
        const char* name;
        std::vector<Stage> stages;
    };
    const Order others[] = {
        {"softened before suppression", {Stage::Soften, Stage::Suppress, Stage::Cancel, Stage::Equalise}},
        {"cancelled before suppression", {Stage::Cancel, Stage::Suppress, Stage::Soften, Stage::Equalise}},
        {"cancelled before softening", {Stage::Suppress, Stage::Cancel, Stage::Soften, Stage::Equalise}},
        {"equalised before cancelling", {Stage::Suppress, Stage::Soften, Stage::Equalise, Stage::Cancel}},
    };
    std::vector<std::unique_ptr<Stages>> references;
    references.push_back(std::make_unique<Stages>(inOrder));
    for (const Order& o : others)
        references.push_back(std::make_unique<Stages>(o.stages));

    std::string error;
    std::shared_ptr<EchoCanceller> canceller = EchoCanceller::create(kRate, error);
    ASSERT_TRUE(canceller) << error;
    MIPWinMMInput input(clock);
    ASSERT_TRUE(input.open(kRate, 1, kInterval));
    input.setEchoCanceller(canceller, true);
    std::vector<int> differences(references.size(), 0);
    for (int n = 0; n < 50; ++n) {
        // Every canceller hears the same far end before the block.
        for (int at = 0; at < kFrames; at += canceller->blockSize()) {
            std::vector<float> far(size_t(canceller->blockSize()));
            for (size_t i = 0; i < far.size(); ++i)
                far[i] = float(farSignal(qint64(n) * kFrames + at + qint64(i)));
            ASSERT_TRUE(canceller->farEnd(far.data()));
            for (auto& r : references)
                ASSERT_TRUE(r->canceller->farEnd(far.data()));
        }
        advance(kInterval);
        ASSERT_TRUE(tick(input)) << input.getErrorString();
        const auto out = take(input);
        std::vector<std::int16_t> captured(kFrames);
        for (int i = 0; i < kFrames; ++i)
            captured[size_t(i)] = qint16(std::lround(32767 * nearSignal(qint64(n) * kFrames + i)));
        for (size_t r = 0; r < references.size(); ++r)
            differences[r] = std::max(differences[r], maxDifference(out, references[r]->run(captured)));
    }
    EXPECT_EQ(differences[0], 0);
    for (size_t r = 1; r < references.size(); ++r)
        EXPECT_GT(differences[r], 100) << others[r - 1].name;
    EXPECT_TRUE(input.close());
}

// The level monitor hears the suppressed signal: steady noise in the
// monitor's speech band before suppression and in its quiet band after it
// raises the microphone volume only when suppression is on.
TEST_F(AudioDeviceTest, LevelMonitorHearsTheSuppressedSignal) {
    backend.setCaptureSignal([](qint64 frame, int) {
        std::uint64_t x = std::uint64_t(frame + 31) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 29;
        return qint16(std::lround(32767 * 0.2 * (double(x % 20001) / 10000.0 - 1.0)));
    });
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress ? "suppressed" : "as captured");
        {
            std::lock_guard<std::mutex> hold(backend.lock);
            backend.volume = 50;
            backend.written.clear();
        }
        MIPWinMMInput input(clock);
        ASSERT_TRUE(input.open(kRate, 1, kInterval));
        input.setAutoVolume(true);
        if (suppress)
            input.setEchoCanceller(nullptr, true);
        for (int n = 0; n < 100; ++n) {
            advance(kInterval);
            ASSERT_TRUE(tick(input)) << input.getErrorString();
            take(input);
        }
        std::lock_guard<std::mutex> hold(backend.lock);
        if (suppress) {
            ASSERT_FALSE(backend.written.empty());
            EXPECT_GT(backend.written.front(), 50); // raised
        } else {
            EXPECT_TRUE(backend.written.empty());
        }
    }
}

// The capture device is judged by what it delivered while the engine waited
// on time for it: a process held up for seconds (its clock jumps while
// neither the device's thread nor the waiting one ran) goes on with the block
// that comes once it runs again, however long the hold; a device that stays
// silent while the engine waits on time fails the chain after two seconds.
TEST_F(AudioDeviceTest, ACaptureHeldWithTheWholeProcessGoesOnAndOnlyASilentDeviceFails) {
    backend.setCaptureSignal(ramp);
    for (const double held : {3.0, 5.0, 40.0, 0.0}) {
        SCOPED_TRACE(held > 0 ? "held " + std::to_string(held) + " s" : std::string("a silent device"));
        auto counting = std::make_shared<ReadCountingClock>(clock);
        MIPWinMMInput input(counting);
        ASSERT_TRUE(input.open(kRate, 1, kInterval, 10.0, false, -1)) << input.getErrorString();
        advance(kInterval);
        ASSERT_TRUE(tick(input)) << input.getErrorString();
        take(input);
        EXPECT_EQ(input.heldUpSeconds(), 0.0);
        const double from = clock->now();
        // The next push waits: no block since the last one was taken.
        const int readBefore = counting->reads;
        auto waiting = std::async(std::launch::async, [&] { return tick(input); });
        ASSERT_TRUE(counting->readAfter(readBefore));
        if (held > 0) {
            // The whole process held: the clock jumps, the device delivers nothing meanwhile.
            int reads = counting->reads;
            clock->advance(held);
            ASSERT_TRUE(counting->readAfter(reads)) << "the wait never looked at the clock again";
            // It waits on (reads the clock for its next slice) rather than giving up.
            reads = counting->reads;
            counting->readAfter(reads);
            // Running again, the device delivers its next block.
            backend.advance(std::chrono::microseconds(std::llround(kInterval * 1e6)));
            ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_TRUE(waiting.get()) << "a held process was taken for a stopped device: "
                                       << input.getErrorString();
            // The chain it starts is told the time its blocks missed.
            EXPECT_NEAR(input.heldUpSeconds(), held, kInterval + 1e-6);
            take(input);
            advance(kInterval);
            ASSERT_TRUE(tick(input)) << input.getErrorString();
            EXPECT_EQ(input.heldUpSeconds(), 0.0) << "the next block came on time";
            take(input);
        } else {
            // The engine waits on time, one block after another, and nothing comes.
            for (int i = 0; i < 1000 && waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
                const int reads = counting->reads;
                clock->advance(kInterval);
                counting->readAfter(reads);
            }
            ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_FALSE(waiting.get()) << "a silent device was not taken for a stopped one";
            EXPECT_NE(input.getErrorString().find("no audio was captured"), std::string::npos);
            EXPECT_GE(clock->now() - from, 2.0 - 1e-9) << "failed before two seconds of waiting";
        }
        input.close();
        advance(1.0);
    }
}
