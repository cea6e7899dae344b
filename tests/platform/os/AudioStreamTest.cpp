/*
 * Exercises the null and file-backed audio backends through the streams they open, with the checks
 * resting on sample values that encode their own position. Output tests write known ramps, let the
 * clock consume the queue and then read what was played or count what is still queued. Capture
 * tests hand the backend a handler that copies each block, and compare the copies with the signal
 * or WAV data. Time is real in some tests and stepped by hand in one, where the expected counts
 * are exact.
 */
#include "os/Audio.h"
#include "support/AudioSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "support/Wait.h"

using namespace Mivu::Os;

namespace {

// Counts up from 1, so a lost, repeated or swapped sample shows up as a wrong value. Counts above
// 32767 do not fit qint16, so long ramps serve only as filler.
std::vector<qint16> ramp(int count) {
    std::vector<qint16> samples(static_cast<size_t>(count));
    std::iota(samples.begin(), samples.end(), qint16(1));
    return samples;
}

// Waits, bounded, until the stream's queue has drained.
bool drains(AudioOutputStream& stream, int limitMs) {
    return mivutest::waitUntil([&] { return stream.queuedFrames() == 0; }, mivutest::ExactMs{limitMs});
}

} // namespace

TEST(NullAudioOutput, TakesSamplesAtTheClockAndKeepsThemInOrder) {
    NullAudioBackend backend;
    QString error;
    AudioStreamFormat format;
    format.sampleRate = 8000;
    format.channels = 2;
    format.queueFrames = 400; // 50 ms
    auto stream = backend.openOutput(-1, format, error);
    ASSERT_TRUE(stream) << error.toStdString();

    // 1,000 frames do not fit the queue: the write waits for the clock.
    const auto samples = ramp(2000);
    // The call takes frames, not samples: 1,000 stereo frames are the 2,000 values of the ramp. It
    // can return only after at least 600 frames have left the 400-frame queue, about 75 ms at 8
    // kHz.
    ASSERT_TRUE(stream->write(samples.data(), 1000));
    EXPECT_LE(stream->queuedFrames(), 400);
    EXPECT_TRUE(drains(*stream, 2000));

    const auto record = backend.record();
    // The record is shared with the stream, so its lock is held for all the reads below.
    std::lock_guard<std::mutex> hold(record->lock);
    EXPECT_EQ(record->streamsOpened, 1);
    ASSERT_EQ(record->samples.size(), 2000);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), record->samples.begin()));
    EXPECT_NE(record->firstWrite, std::chrono::steady_clock::time_point{});
}

TEST(NullAudioOutput, CloseReleasesAWaitingWriterAndEndsTheStream) {
    NullAudioBackend backend;
    QString error;
    AudioStreamFormat format;
    format.sampleRate = 8000;
    format.queueFrames = 80;
    auto stream = backend.openOutput(0, format, error);
    ASSERT_TRUE(stream);

    // Ten seconds of sound: the writer waits on the queue until closed.
    const auto samples = ramp(80000);
    // The future is declared after the stream and the samples, so it is destroyed first, and its
    // destructor waits for the writer. The buffers therefore outlive the thread even when an
    // assertion returns early.
    auto writer = std::async(std::launch::async, [&] { return stream->write(samples.data(), 80000); });
    // A timeout here proves the writer is still blocked, so the close below really meets a waiting
    // write. The queue holds only 80 frames, 10 ms of sound.
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stream->close();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    EXPECT_EQ(stream->queuedFrames(), 0);
    EXPECT_FALSE(stream->write(samples.data(), 1));
    stream->close(); // twice is harmless
}

TEST(NullAudioOutput, RefusesWhatItCannotPlay) {
    NullAudioBackend backend;
    QString error;
    AudioStreamFormat format;
    // The backend lists a single output, so index 1 is out of range, while 0 and -1 open in the
    // tests above.
    EXPECT_FALSE(backend.openOutput(1, format, error));
    EXPECT_FALSE(error.isEmpty());
    format.channels = 0;
    EXPECT_FALSE(backend.openOutput(-1, format, error));

    // A fresh default format is needed because the one above now has zero channels.
    auto stream = backend.openOutput(-1, AudioStreamFormat{}, error);
    ASSERT_TRUE(stream);
    // A null pointer is refused only when frames are asked for; with a count of zero, below, it
    // succeeds.
    EXPECT_FALSE(stream->write(nullptr, 10));
    EXPECT_FALSE(stream->write(ramp(1).data(), -1));
    EXPECT_TRUE(stream->write(nullptr, 0));

    QStringList names;
    ASSERT_TRUE(backend.deviceNames(false, names));
    EXPECT_EQ(names, QStringList{QStringLiteral("Null audio")});
    // The list still holds the output name from the call before, so finding it empty shows that
    // the call replaces the contents.
    ASSERT_TRUE(backend.deviceNames(true, names));
    EXPECT_TRUE(names.isEmpty());
}

namespace {

// What a capture handler was given, block by block.
struct Captured {
    // Guards blocks, which the handler may fill from another thread while a test waits or counts.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<qint16>> blocks;
    // The returned handler keeps a pointer to this object, so the object must outlive the stream.
    // The tests declare it before the input for that reason.
    AudioInputStream::BlockHandler handler(int channels) {
        return [this, channels](const qint16* samples, int frames) {
            {
                // The inner scope drops the lock before the notification, so a woken waiter can
                // take it at once.
                std::lock_guard<std::mutex> hold(lock);
                blocks.emplace_back(samples, samples + frames * channels);
            }
            arrived.notify_all();
        };
    }
    // Takes the lock itself; calling it with the lock already held would deadlock, as the mutex is
    // not recursive.
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return blocks.size();
    }
};

} // namespace

TEST(FileAudioInput, ManualClockHandsOnTheBlocksDueInOrderAndPlaybackFollowsIt) {
    FileAudioBackend backend;
    backend.useManualClock();
    // Each value equals its interleaved index: frame 3, channel 1 gives 7. Block b of 320 samples
    // therefore starts at b * 320.
    backend.setCaptureSignal([](qint64 frame, int channel) { return qint16(frame * 2 + channel); });
    QStringList names;
    ASSERT_TRUE(backend.deviceNames(true, names));
    EXPECT_EQ(names, QStringList{QStringLiteral("File audio")});

    AudioStreamFormat format;
    format.sampleRate = 16000;
    format.channels = 2;
    format.framesPerBlock = 160; // 10 ms
    Captured got;
    QString error;
    auto input = backend.openInput(0, format, got.handler(2), error);
    ASSERT_TRUE(input) << error.toStdString();
    auto output = backend.openOutput(-1, format, error);
    ASSERT_TRUE(output);
    const auto samples = ramp(3200); // 100 ms of stereo
    ASSERT_TRUE(output->write(samples.data(), 1600));

    // 9.999 ms at 16 kHz is 159.98 frames, so 159 whole frames have played and the 160-frame block
    // is one short.
    backend.advance(std::chrono::microseconds(9999));
    EXPECT_EQ(got.count(), 0u);
    EXPECT_EQ(output->queuedFrames(), 1600 - 159);
    // The clock now stands at 34.999 ms, or 559 whole frames: three blocks end at frame 480 and
    // the fourth would need 640.
    backend.advance(std::chrono::milliseconds(25)); // 35 ms: three blocks
    ASSERT_EQ(got.count(), 3u);
    for (size_t b = 0; b < 3; ++b)
        for (size_t i = 0; i < 320; ++i)
            ASSERT_EQ(got.blocks[b][i], qint16(b * 320 + i)) << b << " " << i;
    EXPECT_EQ(output->queuedFrames(), 1600 - 559);

    input->close();
    // Ten more blocks would fall due in this time if the input were still open.
    backend.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(got.count(), 3u);
    EXPECT_TRUE(input->healthy());
}

TEST(FileAudioInput, SteadyClockDeliversAWavFileUntilClosed) {
    // The process id keeps test processes running side by side from sharing a file.
    const QString path = QDir::temp().filePath(QStringLiteral("mivu-capture-%1.wav").arg(QCoreApplication::applicationPid()));
    std::vector<qint16> mono(400);
    std::iota(mono.begin(), mono.end(), qint16(-200));
    ASSERT_TRUE(testaudio::writeWav16(path.toStdString(), 8000, mono));

    FileAudioBackend backend;
    QString error;
    ASSERT_TRUE(backend.setCaptureFile(path, error)) << error.toStdString();
    AudioStreamFormat format;
    format.sampleRate = 8000;
    format.framesPerBlock = 160; // 20 ms
    Captured got;
    auto input = backend.openInput(-1, format, got.handler(1), error);
    ASSERT_TRUE(input);
    {
        std::unique_lock<std::mutex> hold(got.lock);
        // The predicate runs with the lock held, so it reads blocks directly instead of calling
        // count().
        ASSERT_TRUE(got.arrived.wait_for(hold, std::chrono::seconds(5), [&] { return got.blocks.size() >= 3; }));
    }
    input->close();
    const size_t after = got.count();
    // The file loops: frame n is sample n mod 400.
    for (size_t b = 0; b < 3; ++b)
        for (size_t i = 0; i < 160; ++i)
            ASSERT_EQ(got.blocks[b][i], mono[(b * 160 + i) % 400]);
    // Three block periods of 20 ms, long enough for a stream still running to add blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(got.count(), after);

    // Not a 16-bit PCM file, a missing file, a device that is not there.
    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("RIFF....WAVEjunk");
    bad.close();
    EXPECT_FALSE(backend.setCaptureFile(path, error));
    QFile::remove(path);
    EXPECT_FALSE(backend.setCaptureFile(path, error));
    EXPECT_FALSE(backend.openInput(1, format, got.handler(1), error));
    EXPECT_FALSE(NullAudioBackend().openInput(-1, format, got.handler(1), error));
}
