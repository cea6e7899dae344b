// How far the process's peak resident memory rises while a 300 MB body, sent
// chunked without a length, is downloaded into a file:
// - the voice-link download (the received-media download of one file, with
//   the voice cap raised above the body) against bare libcurl writing each
//   piece to a file;
// - the download service (a picture request with a file, as the image cache
//   makes it, the picture cap raised above the body) against a plain
//   QNetworkAccessManager GET whose body is read whole at its end.
// - the update download of the same body (its cap raised above it);
// - hostile bodies that must fail without being held: a gzip body inflating
//   to 4 GiB (about 4 MB sent) as a picture of the download service and as
//   the update archive.
// Counters: peak_MB, the rise of the peak over the resident size at the start
// of the run; MB/s (of a whole body taken; none for the bombs, which fail). The bodies are made as they are sent,
// so the fake service in this process holds none of them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "bench/support/ProcessMemory.h"
#include "config/Config.h"
#include "core/files/MvDownloadManager.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuUpdateSilent.h"
#include "core/protocol/DownloadPolicy.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace {

constexpr qint64 kBodyBytes = 300LL * 1000 * 1000;
constexpr int kCapMb = 400; // above the body: the whole of it is taken
constexpr qint64 kBombBytes = 4LL << 30;

struct Setup {
    mivutest::TempHome home;
    Setup() {
        testsupport::services();
        Mivu::Config::setOverride(QStringLiteral("download/cap_voice_mb"), kCapMb);
        Mivu::Config::setOverride(QStringLiteral("download/cap_picture_mb"), kCapMb);
        Mivu::Config::setOverride(QStringLiteral("download/cap_update_mb"), kCapMb);
        fakeservice::Script endless;
        endless.unsizedBytes = kBodyBytes;
        http().script("/bench/body.amr", endless);
        http().script("/bench/body.jpg", endless);
        http().script("/bench/update/body.zip", endless);
        http().script("/bench/bomb.jpg", fakeservice::Script::bomb(kBombBytes));
        http().script("/bench/update/bomb.zip", fakeservice::Script::bomb(kBombBytes));
    }
    static fakeservice::FakeService& http() { return *testsupport::services().http; }
    static std::string url(const std::string& path) { return http().baseUrl() + path; }
    QString path(const QString& name) const { return home.path() + "/" + name; }
};

Setup& setup() {
    static Setup* s = new Setup; // kept until exit
    return *s;
}

// The rise of the process's peak resident memory over one run.
class PeakMeter {
public:
    explicit PeakMeter(qint64 bytes = kBodyBytes) : bytes_(bytes) { wall_.start(); }
    void report(benchmark::State& state) const {
        state.counters["peak_MB"] = peak_.megabytes();
        if (bytes_ > 0)
            state.counters["MB/s"] =
                double(bytes_) * double(state.iterations()) / 1e6 / (double(wall_.nsecsElapsed()) / 1e9);
    }

private:
    qint64 bytes_;
    benchsupport::PeakRise peak_;
    QElapsedTimer wall_;
};

void checkFile(benchmark::State& state, const QString& path) {
    if (QFileInfo(path).size() != kBodyBytes)
        state.SkipWithError("the file does not hold the whole body");
    QFile::remove(path);
}

// Runs the event loop until `done`, for at most five minutes.
void waitFor(const bool& done, benchmark::State& state) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(50);
    while (!done) {
        if (clock.hasExpired(300000)) {
            state.SkipWithError("the download did not end within five minutes");
            return;
        }
        QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void BM_VoiceLink_Engine(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.path("voice.amr");
    const QString link = QString::fromStdString(Setup::url("/bench/body.amr"));
    PeakMeter meter;
    for (auto _ : state) {
        if (receivedmedia::download(target, link, DownloadPolicy::Kind::Voice) != 0)
            state.SkipWithError("download failed");
        checkFile(state, target);
    }
    meter.report(state);
}

size_t writePiece(char* data, size_t size, size_t n, void* file) {
    return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

void BM_VoiceLink_BareCurl(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.path("bare.amr");
    const std::string link = Setup::url("/bench/body.amr");
    PeakMeter meter;
    for (auto _ : state) {
        FILE* f = std::fopen(QFile::encodeName(target).constData(), "wb");
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, link.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writePiece);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
        if (!f || curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("download failed");
        curl_easy_cleanup(h);
        if (f)
            std::fclose(f);
        checkFile(state, target);
    }
    meter.report(state);
}

void BM_Picture_DownloadService(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.path("picture.jpg");
    const QString link = QString::fromStdString(Setup::url("/bench/body.jpg"));
    PeakMeter meter;
    for (auto _ : state) {
        bool done = false;
        QObject scope;
        MvDownloadResponse* r = MvDownloadManager::instance()->doDownloadFile(
            MvDownloadRequest(link, target, MvDownloadRequest::High, false, -1));
        QObject::connect(r, &MvDownloadResponse::downloadCompleted, &scope, [&done] { done = true; });
        QObject::connect(r, &MvDownloadResponse::downloadFailed, &scope, [&done, &state] {
            done = true;
            state.SkipWithError("download failed");
        });
        waitFor(done, state);
        checkFile(state, target);
    }
    meter.report(state);
}

void BM_Picture_PlainQtReadWhole(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.path("plain.jpg");
    const QUrl link(QString::fromStdString(Setup::url("/bench/body.jpg")));
    QNetworkAccessManager nam;
    PeakMeter meter;
    for (auto _ : state) {
        bool done = false;
        QObject scope;
        QNetworkReply* reply = nam.get(QNetworkRequest(link));
        QObject::connect(reply, &QNetworkReply::finished, &scope, [reply, &done, &state, &target] {
            QFile f(target);
            if (reply->error() != QNetworkReply::NoError || !f.open(QIODevice::WriteOnly) ||
                f.write(reply->readAll()) != kBodyBytes)
                state.SkipWithError("download failed");
            reply->deleteLater();
            done = true;
        });
        waitFor(done, state);
        checkFile(state, target);
    }
    meter.report(state);
}

// A picture of the download service whose body is a gzip bomb: it fails, and
// nothing is left.
void BM_Picture_DownloadService_GzipBomb(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.path("bomb.jpg");
    const QString link = QString::fromStdString(Setup::url("/bench/bomb.jpg"));
    PeakMeter meter(0);
    for (auto _ : state) {
        bool done = false;
        QObject scope;
        MvDownloadResponse* r = MvDownloadManager::instance()->doDownloadFile(
            MvDownloadRequest(link, target, MvDownloadRequest::High, false, -1));
        QObject::connect(r, &MvDownloadResponse::downloadCompleted, &scope, [&done, &state] {
            done = true;
            state.SkipWithError("the bomb was taken");
        });
        QObject::connect(r, &MvDownloadResponse::downloadFailed, &scope, [&done] { done = true; });
        waitFor(done, state);
        if (QFile::exists(target))
            state.SkipWithError("a file was left");
    }
    meter.report(state);
}

// The update download of `path` into a folder of its own; true when the job
// reported success.
bool runUpdate(Setup& s, const std::string& path, benchmark::State& state) {
    const QString folder = s.path("update");
    QDir(folder).removeRecursively();
    auto* job = new MivuUpdateSilent(1, 2, 77, QString::fromStdString(Setup::url(path)), QStringLiteral("0"),
                                     QStringLiteral("text"), folder);
    bool done = false;
    QObject::connect(job, &QObject::destroyed, [&done] { done = true; });
    MivuUpdateSilent::start(job);
    waitFor(done, state);
    const bool left = QFile::exists(MivuUpdateSilent::archivePath(folder));
    QDir(folder).removeRecursively();
    return left;
}

void BM_Update_Plain(benchmark::State& state) {
    Setup& s = setup();
    PeakMeter meter;
    for (auto _ : state)
        runUpdate(s, "/bench/update/body.zip", state); // its checksum does not match: the archive goes
    meter.report(state);
}

void BM_Update_GzipBomb(benchmark::State& state) {
    Setup& s = setup();
    PeakMeter meter(0);
    for (auto _ : state)
        if (runUpdate(s, "/bench/update/bomb.zip", state))
            state.SkipWithError("an archive was left");
    meter.report(state);
}

} // namespace

BENCHMARK(BM_VoiceLink_BareCurl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoiceLink_Engine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picture_PlainQtReadWhole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picture_DownloadService)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picture_DownloadService_GzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update_Plain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update_GzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
