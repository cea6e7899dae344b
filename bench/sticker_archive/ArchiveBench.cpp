// A folder package of 100 stickers of 20 frames (and their "metadata") unpacked
// through the checked extraction (every entry checked, unpacked one by one into
// a staging folder, moved into place) against QuaZip's plain extraction of the
// same archive into a folder of its own, in the same run. Both replace the
// files of the previous iteration.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <quazip5/JlCompress.h>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>

#include "core/stickers/StickerArchive.h"

namespace {

constexpr int kStickers = 100;
constexpr int kFrames = 20;
constexpr int kFrameBytes = 1500;

struct Package {
    QTemporaryDir dir;
    QString archive;
    Package() {
        archive = dir.filePath("package.zip");
        QuaZip zip(archive);
        zip.open(QuaZip::mdCreate);
        QByteArray frame(kFrameBytes, '\0');
        auto add = [&zip](const QString& name, const QByteArray& bytes) {
            QuaZipFile f(&zip);
            f.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
            f.write(bytes);
            f.close();
        };
        for (int s = 0; s < kStickers; ++s) {
            for (int i = 1; i <= kFrames; ++i) {
                for (int b = 0; b < kFrameBytes; ++b)
                    frame[b] = char((b * 31 + s * 7 + i) ^ (b >> 3)); // compresses like a small picture
                add(QStringLiteral("%1/%2.png").arg(1000 + s).arg(i), frame);
            }
            add(QStringLiteral("%1/metadata").arg(1000 + s), "{\"duration\":[100,120],\"fkey\":0}");
        }
        zip.close();
    }
};

Package& package() {
    static Package p;
    return p;
}

void Checked(benchmark::State& state) {
    const QString folder = package().dir.filePath("sticker/77");
    for (auto _ : state) {
        const QStringList files = stickers::unpackChecked(package().archive, folder);
        if (files.size() != kStickers * (kFrames + 1))
            state.SkipWithError("checked extraction failed");
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kStickers * (kFrames + 1));
}

void Plain(benchmark::State& state) {
    const QString folder = package().dir.filePath("plain/77");
    for (auto _ : state) {
        const QStringList files = JlCompress::extractDir(package().archive, folder);
        if (files.isEmpty())
            state.SkipWithError("plain extraction failed");
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kStickers * (kFrames + 1));
}

BENCHMARK(Checked)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
