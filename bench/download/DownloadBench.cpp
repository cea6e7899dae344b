// Completion time and throughput of the download manager (a thread per
// transfer, 1 MiB ranges for the large file written at their offsets) against
// plain QNetworkAccessManager GETs on the benchmark's thread, both against the
// same fake service on 127.0.0.1 over kept-alive connections, in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QAbstractEventDispatcher>

#include "config/Config.h"
#include "core/files/MvDownloadManager.h"
#include "fakeservice/FakeService.h"

namespace {

// One iteration moves 500 x 24576 = 12,288,000 bytes, which is the figure handed to report.
constexpr int kPictures = 500;
constexpr int kPictureBytes = 24 * 1024;
constexpr qint64 kLargeBytes = 50LL * 1048576;

// Members are destroyed in reverse order, so the service stops before the temporary folder with
// the downloaded files is removed.
struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<fakeservice::FakeService> http;
    Setup() {
        http.reset(new fakeservice::FakeService(fakeservice::FakeService::Options{}));
        std::string picture(size_t(kPictureBytes), 'p');
        for (int i = 0; i < kPictures; ++i) {
            // Only the first byte differs between pictures, and it wraps after 256: pictures 0 and
            // 256 have equal bodies.
            picture[0] = char(i);
            http->file("/pic/" + std::to_string(i) + ".png", picture);
        }
        std::string large(size_t(kLargeBytes), '\0');
        // The conversion to char keeps the low eight bits: offset 37 gives 259, stored as 3.
        for (size_t i = 0; i < large.size(); ++i)
            large[i] = char(i * 7);
        http->file("/large.bin", large);
    }
    QString url(const std::string& path) const { return QString::fromStdString(http->baseUrl() + path); }
};

// The holder is reachable apart from setup() so that main can destroy the set-up while the
// application object still lives. A plain static object would go only after main had returned.
std::unique_ptr<Setup>& setupHolder() {
    static std::unique_ptr<Setup> s;
    return s;
}

// Built on first use. The call in main comes before any benchmark, which keeps the making of the
// 50 MiB body out of the measured times. A call after the reset would build everything again.
Setup& setup() {
    if (!setupHolder())
        setupHolder().reset(new Setup);
    return *setupHolder();
}

// Runs the event loop until `pending` reaches 0, for at most two minutes: a
// download that never ends fails the benchmark instead of holding it. The
// thread sleeps until an event comes (a tick every 50 ms at the latest), so
// waiting takes no processor time from the threads that do the work.
void waitAll(const int& pending, benchmark::State& state) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(50);
    // A plain int is enough for the count: the callbacks that lower it run on this thread, inside
    // processEvents, even when a transfer thread sent the signal, because their context object
    // lives here.
    while (pending > 0) {
        if (clock.hasExpired(120000)) {
            state.SkipWithError("downloads did not end within two minutes");
            return;
        }
        QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void report(benchmark::State& state, qint64 bytesPerIteration) {
    // The library divides a rate counter by the elapsed time. Three iterations of 12,288,000 bytes
    // make 36.864, and over 2 seconds that shows as 18.432 MB/s, in units of a million bytes.
    state.counters["MB/s"] = benchmark::Counter(double(bytesPerIteration) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_Pictures_Manager(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        int pending = kPictures;
        // Declared after the counter and so destroyed before it, which cuts the connections at the
        // end of the iteration. If waitAll gives up, a late signal can't reach a counter that no
        // longer exists.
        QObject scope;
        for (int i = 0; i < kPictures; ++i) {
            // The pictures are asked for with an empty target path and -1 in the place where the
            // large file passes its size.
            MvDownloadResponse* r = MvDownloadManager::instance()->doDownloadFile(MvDownloadRequest(
                s.url("/pic/" + std::to_string(i) + ".png"), QString(), MvDownloadRequest::High, false, -1));
            QObject::connect(r, &MvDownloadResponse::downloadCompleted, &scope, [&pending] { --pending; });
            QObject::connect(r, &MvDownloadResponse::downloadFailed, &scope, [&pending, &state] {
                // A failure lowers the count too; otherwise one failed picture would keep waitAll
                // running until its time limit.
                --pending;
                state.SkipWithError("download failed");
            });
        }
        waitAll(pending, state);
    }
    report(state, qint64(kPictures) * kPictureBytes);
}

void BM_Pictures_PlainQt(benchmark::State& state) {
    Setup& s = setup();
    // Kept across the iterations so that its open connections can be used again.
    QNetworkAccessManager nam;
    for (auto _ : state) {
        int pending = kPictures;
        QObject scope;
        for (int i = 0; i < kPictures; ++i) {
            QNetworkReply* reply =
                nam.get(QNetworkRequest(QUrl(s.url("/pic/" + std::to_string(i) + ".png"))));
            // The finished signal comes after success and failure alike, so one connection covers
            // both. The size check also catches a body that was cut short.
            QObject::connect(reply, &QNetworkReply::finished, &scope, [reply, &pending, &state] {
                if (reply->error() != QNetworkReply::NoError || reply->readAll().size() != kPictureBytes)
                    state.SkipWithError("download failed");
                // The reply is the sender of the signal being handled, so it must not be deleted
                // directly here; deleteLater waits for the event loop.
                reply->deleteLater();
                --pending;
            });
        }
        waitAll(pending, state);
    }
    report(state, qint64(kPictures) * kPictureBytes);
}

void BM_LargeFile_Manager(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.dir.filePath("large-manager.bin");
    for (auto _ : state) {
        int pending = 1;
        QObject scope;
        MvDownloadResponse* r = MvDownloadManager::instance()->doDownloadFile(
            MvDownloadRequest(s.url("/large.bin"), target, MvDownloadRequest::High, true, kLargeBytes));
        QObject::connect(r, &MvDownloadResponse::downloadCompleted, &scope, [&pending] { --pending; });
        QObject::connect(r, &MvDownloadResponse::downloadFailed, &scope, [&pending, &state, r] {
            --pending;
            // Static, so that the pointer given to SkipWithError stays valid after this callback
            // has returned.
            static std::string why;
            why = "download failed: error " + std::to_string(int(r->getError())) + ", status " +
                                    std::to_string(r->getHttpStatusCode());
            state.SkipWithError(why.c_str());
        });
        waitAll(pending, state);
    }
    report(state, kLargeBytes);
}

void BM_LargeFile_PlainQt(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.dir.filePath("large-plain.bin");
    QNetworkAccessManager nam;
    for (auto _ : state) {
        int pending = 1;
        QObject scope;
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(s.url("/large.bin"))));
        QObject::connect(reply, &QNetworkReply::finished, &scope, [reply, &pending, &state, &target] {
            // The body is held whole in memory and then written in one call, inside the measured
            // time. The file closes when the callback returns, before waitAll can see the count at
            // 0.
            QFile f(target);
            if (reply->error() != QNetworkReply::NoError || !f.open(QIODevice::WriteOnly) ||
                f.write(reply->readAll()) != kLargeBytes)
                state.SkipWithError("download failed");
            reply->deleteLater();
            --pending;
        });
        waitAll(pending, state);
    }
    report(state, kLargeBytes);
}

} // namespace

// Real time is what the rates must rest on: the manager's transfers run on their own threads, and
// this thread mostly sleeps in waitAll.
BENCHMARK(BM_Pictures_PlainQt)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pictures_Manager)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFile_PlainQt)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFile_Manager)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The served files' folder goes with the set-up.
    setupHolder().reset();
    return 0;
}
