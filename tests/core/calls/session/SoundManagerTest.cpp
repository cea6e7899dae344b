// The sound manager as Core runs it: started and stopped on its row of the
// component table, fed by addRequest, playing on the null audio device.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <thread>

#include "core/commands/ContactCommandPayloads.h"
#include "core/calls/session/MivuSoundManager.h"
#include "core/state/CoreComponents.h"
#include "os/Audio.h"
#include "support/EngineState.h"
#include "support/AudioSignals.h"
#include "support/Wait.h"

using Mivu::Os::NullAudioBackend;

namespace {

constexpr int kRate = 16000;

const CoreComponent& soundRow() {
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "MivuSoundManager")
            return c;
    throw std::runtime_error("no sound manager row");
}

// One manager for the whole program, as in the engine: started once by its
// row, stopped by it in the last test.
class SoundManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        backend = new NullAudioBackend;
        Mivu::Os::setAudioBackendForTests(backend);
        ASSERT_TRUE(soundRow().start && soundRow().start());
    }
    static void TearDownTestSuite() {
        Mivu::Os::setAudioBackendForTests(nullptr);
        delete backend;
    }
    // A WAV file of `seconds` of a tone whose samples never repeat a value
    // in a row, named `name` in the test's folder.
    QString wav(const QString& name, double seconds) {
        std::vector<std::int16_t> samples(size_t(seconds * kRate));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(int(i % 2000) - 1000);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testaudio::writeWav16(path.toStdString(), kRate, samples));
        return path;
    }
    static void request(bool play, const QString& path, bool loop = false) {
        MivuSoundManager::instance()->addRequest(new sound_request_st{play, loop, -1, path});
    }
    // Waits, bounded, until the manager has handled every request added so
    // far: a marker queued behind them has run.
    static bool settled() {
        struct Marker : mivu::mt::Message {
            std::promise<void> done;
            void Handle() override { done.set_value(); }
        };
        auto* marker = new Marker;
        auto handled = marker->done.get_future();
        MivuSoundManager::instance()->PushMessage(marker);
        return handled.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    static bool playing(const QString& path) { return MivuSoundManager::instance()->isPlaying(path); }
    // Waits, bounded, until `path` is (not) playing.
    static bool becomes(const QString& path, bool wanted, int limitMs = 3000) {
        return mivutest::waitUntil([&] { return playing(path) == wanted; }, mivutest::ExactMs{limitMs});
    }
    static int streams() {
        std::lock_guard<std::mutex> hold(backend->record()->lock);
        return backend->record()->streamsOpened;
    }
    static int samples() {
        std::lock_guard<std::mutex> hold(backend->record()->lock);
        return backend->record()->samples.size();
    }

    static NullAudioBackend* backend;
    QTemporaryDir dir;
};
NullAudioBackend* SoundManagerTest::backend = nullptr;

} // namespace

TEST_F(SoundManagerTest, PlaysAFileOnceAndIgnoresARepeatWhilePlaying) {
    const QString a = wav("a.wav", 0.6);
    const int before = streams();
    const int samplesBefore = samples();
    request(true, a);
    ASSERT_TRUE(becomes(a, true));
    request(true, a, true); // ignored, loop flag and all
    ASSERT_TRUE(becomes(a, false)) << "the file ends by itself";
    EXPECT_EQ(streams(), before + 1);
    // Every sample of the file reached the device, in order.
    {
        std::lock_guard<std::mutex> hold(backend->record()->lock);
        const auto& got = backend->record()->samples;
        ASSERT_GE(got.size() - samplesBefore, int(0.6 * kRate));
        for (int i = 0; i < int(0.6 * kRate); ++i)
            ASSERT_EQ(got[samplesBefore + i], std::int16_t(i % 2000 - 1000)) << i;
    }
    // Played again after it ended, on the same entry.
    request(true, a);
    ASSERT_TRUE(becomes(a, true));
    EXPECT_EQ(streams(), before + 2);
    ASSERT_TRUE(becomes(a, false));
}

TEST_F(SoundManagerTest, LoopsUntilStoppedAndPlaysTwoFilesAtOnce) {
    const QString ring = wav("ring.wav", 0.1);
    const QString beep = wav("beep.wav", 0.5);
    request(true, ring, true);
    request(true, beep);
    ASSERT_TRUE(becomes(ring, true));
    ASSERT_TRUE(becomes(beep, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // three times the ring's length
    EXPECT_TRUE(playing(ring));
    request(false, ring);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playing(ring));
    ASSERT_TRUE(becomes(beep, false));
    // Stopped, the loop can be played again.
    request(true, ring, true);
    ASSERT_TRUE(becomes(ring, true));
    request(false, ring);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playing(ring));
}

TEST_F(SoundManagerTest, PlayAndStopInOneBatchAndAMissingFile) {
    const QString a = wav("short.wav", 1.0);
    const int before = streams();
    request(true, a);
    request(false, a);
    const QString missing = dir.filePath("missing.wav");
    request(true, missing);
    request(false, missing);
    request(false, dir.filePath("never-played.wav"));
    // Handled, nothing plays; the first file was opened and released.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playing(a));
    EXPECT_FALSE(playing(missing));
    EXPECT_EQ(streams(), before + 1);
    request(true, missing);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playing(missing));
}

// Last: the manager stops with Core, while a loop plays; its chains end and
// later requests are dropped.
TEST_F(SoundManagerTest, StopsWithCoreAndReleasesEveryChain) {
    MIVU_IN_OWN_PROCESS(); // the manager ends for good
    const QString ring = wav("last.wav", 0.1);
    request(true, ring, true);
    ASSERT_TRUE(becomes(ring, true));
    ASSERT_TRUE(soundRow().stop);
    soundRow().stop();
    EXPECT_FALSE(playing(ring));
    const int after = samples();
    request(true, ring);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(playing(ring));
    EXPECT_EQ(samples(), after);
}
