#include "os/Audio.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>
#include <numeric>
#include <thread>
#include <vector>

using namespace Mivu::Os;

namespace {

std::vector<qint16> ramp(int count) {
    std::vector<qint16> samples(static_cast<size_t>(count));
    std::iota(samples.begin(), samples.end(), qint16(1));
    return samples;
}

// Waits, bounded, until the stream's queue has drained.
bool drains(AudioOutputStream& stream, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (stream.queuedFrames() > 0) {
        if (timer.elapsed() > limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
    ASSERT_TRUE(stream->write(samples.data(), 1000));
    EXPECT_LE(stream->queuedFrames(), 400);
    EXPECT_TRUE(drains(*stream, 2000));

    const auto record = backend.record();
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
    auto writer = std::async(std::launch::async, [&] { return stream->write(samples.data(), 80000); });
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
    EXPECT_FALSE(backend.openOutput(1, format, error));
    EXPECT_FALSE(error.isEmpty());
    format.channels = 0;
    EXPECT_FALSE(backend.openOutput(-1, format, error));

    auto stream = backend.openOutput(-1, AudioStreamFormat{}, error);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->write(nullptr, 10));
    EXPECT_FALSE(stream->write(ramp(1).data(), -1));
    EXPECT_TRUE(stream->write(nullptr, 0));

    QStringList names;
    ASSERT_TRUE(backend.deviceNames(false, names));
    EXPECT_EQ(names, QStringList{QStringLiteral("Null audio")});
    ASSERT_TRUE(backend.deviceNames(true, names));
    EXPECT_TRUE(names.isEmpty());
}
