// Voice clips. Scrambling: a 1 MB clip scrambled in place through its marker
// file (voiceclip::scrambleFile) against a plain copy of the same file
// (QFile::copy to a fresh name), in bytes a second. Playback: a play task
// (MivuDoPlayAudio, as command 1085 queues it) to the first samples the null
// audio device is given, against reading the same scrambled clip, opening it
// and decoding every frame with a fresh decoder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "cachemodel/MivuCache.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/media/MivuDoPlayAudio.h"
#include "core/files/media/VoiceClip.h"
#include "support/AmrFixture.h"
#include "os/Audio.h"

namespace {
// Used both as the size of the buffer written and as the bytes counted per iteration, so the
// reported rate follows any change made here.
constexpr int kClipBytes = 1 << 20;
// An array rather than a pointer, so sizeof gives its length plus the ending NUL; the XOR loop
// below subtracts that one and cycles over 24 characters.
constexpr char kKey[] = "clip-key-of-the-database";
constexpr qint64 kLocalId = 9001;

QTemporaryDir& dir() {
    static QTemporaryDir d;
    return d;
}

// The file is closed and flushed when f goes out of scope, so the path handed back can be opened
// at once.
QString writeClip(const QString& name, const QByteArray& bytes) {
    const QString path = dir().filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

void BM_ScrambleClip(benchmark::State& state) {
    // Written once, outside the timed loop; each iteration then works on the file as the previous
    // call left it.
    const QString path = writeClip(QStringLiteral("scramble.amr"), QByteArray(kClipBytes, 'a'));
    for (auto _ : state)
        benchmark::DoNotOptimize(voiceclip::scrambleFile(path, kKey));
    state.SetBytesProcessed(state.iterations() * kClipBytes);
}
BENCHMARK(BM_ScrambleClip);

void BM_CopyClipBaseline(benchmark::State& state) {
    const QString path = writeClip(QStringLiteral("copy.amr"), QByteArray(kClipBytes, 'a'));
    const QString target = dir().filePath(QStringLiteral("copy.out"));
    for (auto _ : state) {
        // QFile::copy refuses to overwrite an existing target, so without this only the first
        // iteration would copy anything. The removal is part of the measured time.
        QFile::remove(target);
        benchmark::DoNotOptimize(QFile::copy(path, target));
    }
    state.SetBytesProcessed(state.iterations() * kClipBytes);
}
BENCHMARK(BM_CopyClipBaseline);

// A 10 s clip, stored scrambled as a received one is.
const QByteArray& clearClip() {
    // AMR frames last 20 ms, so 500 of them make the 10 seconds.
    static const QByteArray clip = amrfixture::clip(500);
    return clip;
}

QString storedClip() {
    // The static initialiser runs once, so both playback benchmarks read one file that has been
    // through scrambleFile a single time.
    static const QString path = [] {
        const QString p = writeClip(QStringLiteral("play.amr"), clearClip());
        voiceclip::scrambleFile(p, kKey);
        return p;
    }();
    return path;
}

void BM_PlayToFirstSamples(benchmark::State& state) {
    // Static because the player thread keeps running after this function returns, until main
    // destroys it.
    static Mivu::Os::NullAudioBackend audio;
    Mivu::Os::setAudioBackendForTests(&audio);
    Core::instance()->setDbKey(QString::fromLatin1(kKey));
    MivuCache::instance()->setLocalIdWithAudioPath(kLocalId, storedClip());
    MivuAudioThread* player = MivuAudioThread::instance();
    if (!player->isStarted()) {
        player->init(MivuMisc::instance()->getLocalEncryptKey());
        player->doStart();
    }
    auto record = audio.record();
    for (auto _ : state) {
        {
            // The record is shared with the audio side, hence the lock. Emptying it first means
            // that samples found later belong to this iteration.
            std::lock_guard<std::mutex> hold(record->lock);
            record->samples.clear();
        }
        const auto start = std::chrono::steady_clock::now();
        MivuDoPlayAudio(kLocalId, true).Handle();
        std::chrono::steady_clock::time_point first{};
        // A zero time point stands for "nothing heard yet". The wait is bounded at 2000 rounds of
        // 100 microseconds, about 0.2 s of sleeping.
        for (int i = 0; i < 2000 && first == std::chrono::steady_clock::time_point{}; ++i) {
            {
                std::lock_guard<std::mutex> hold(record->lock);
                // The time is the one stored in the record, not the moment of this check, so the
                // polling step does not add to the result.
                if (!record->samples.isEmpty())
                    first = record->firstWrite;
            }
            if (first == std::chrono::steady_clock::time_point{})
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // With UseManualTime only this value is reported; clearing the record and stopping
        // playback stay out of it.
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        MivuDoPlayAudio(kLocalId, false).Handle();
    }
}
BENCHMARK(BM_PlayToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DecodeClipBaseline(benchmark::State& state) {
    const QString path = storedClip();
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QByteArray bytes = f.readAll();
        // The key position restarts with each block: offset 25 in a block uses key character 25 %
        // 24 = 1, and the first byte of the next block uses character 0 again.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(bytes[i] ^ kKey[(i % voiceclip::kBlockBytes) % int(sizeof kKey - 1)]);
        benchmark::DoNotOptimize(amrfixture::decode(bytes));
    }
}
BENCHMARK(BM_DecodeClipBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The player is shared by all runs, so it is taken down once, while the application object and
    // the static audio backend still exist.
    MivuAudioThread::instance()->Destroy();
    return 0;
}
