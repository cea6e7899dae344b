// Uploads of 1, 10 and 100 MiB and downloads of 30 and 300 MB through the
// engine's transfer queues (512 KiB chunks posted in parallel; ranges fetched
// in parallel into a side file, checked by MD5 and renamed), against what a
// user would do with bare libcurl in the same run: one multipart POST of the
// whole file (on a new connection, and on one connection kept for the run),
// one GET into a file. Both talk TLS to the same fake file host on 127.0.0.1.
// Counters: MB/s; peak_MB, how far the process's peak resident memory rose
// during the run; cpu_pct, the process's CPU time per wall time.
// BM_WaitingDownloads measures what downloads waiting on a stalled host cost:
// the whole process, and each of the engine's pool threads (the jobs and their
// ranges) on its own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>

#include <curl/curl.h>
#include <sys/resource.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "bench/support/ProcessMemory.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ServiceMap.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/send/SendRecords.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace {

constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
constexpr qint64 kMiB = 1048576;
constexpr int kWaitMs = 300000;

QByteArray pattern(qint64 n) {
    QByteArray b(int(n), Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[int(i)] = char((i * 131 + i / 4093) & 0xff);
    return b;
}

struct Setup {
    mivutest::TempHome home;
    std::unique_ptr<fakeservice::FakeService> host;
    Setup() {
        testsupport::services();
        host = testsupport::httpsSessionHost(kMe);
        fakeservice::World& w = host->world();
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend}, {}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {}});
        fakeservice::addFileEndpoints(*host);
        // Where the bare uploads go: the body is read whole and answered.
        host->route("/bench/upload", fakeservice::Rule{fakeservice::SessionFrom::None, fakeservice::Signing::IfPresent, true},
                    [](const fakeservice::Call&) { return fakeservice::Reply{200, "{}"}; });
        MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(host->baseUrl()));
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        Core::instance()->setMaxSizeShareFile(200);
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->getDataDir(kMe);
        if (!testsupport::openUserDatabases(home.path(), kMe))
            std::fprintf(stderr, "databases did not open\n");
        MivuSendFileManager::instance()->start();
        MivuDownloadFileManager::instance()->start();
    }
    QString path(const QString& name) const { return home.path() + "/" + name; }
    QString write(const QString& name, qint64 size) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(pattern(size));
        return f.fileName();
    }
    std::string url(const std::string& p) const { return host->baseUrl() + p; }
};

Setup& setup() {
    static Setup* s = new Setup; // kept until exit
    return *s;
}

// Peak resident memory and CPU time over one benchmark run.
class Meter {
public:
    Meter() {
        startCpu_ = cpuSeconds();
        wall_.start();
    }
    void report(benchmark::State& state, qint64 bytesPerIteration) const {
        const double seconds = wall_.nsecsElapsed() / 1e9;
        state.counters["MB/s"] = double(bytesPerIteration) * double(state.iterations()) / 1e6 / seconds;
        state.counters["peak_MB"] = peak_.megabytes();
        state.counters["cpu_pct"] = 100.0 * (cpuSeconds() - startCpu_) / seconds;
    }

private:
    static double cpuSeconds() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    benchsupport::PeakRise peak_;
    double startCpu_;
    QElapsedTimer wall_;
};

// Processor time in nanoseconds of each thread of this process named `name`
// (the engine's pool threads carry Qt's name; the fake host's keep the
// program's), by thread id.
std::map<int, long long> threadTimes(const std::string& name) {
    std::map<int, long long> out;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (dirent* e = readdir(tasks)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0)
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        long long ns = 0;
        if (comm == name && (std::ifstream(dir + "/schedstat") >> ns))
            out[tid] = ns;
    }
    closedir(tasks);
    return out;
}

// Waits for the final 1094 status of each of `localIds`; 1 for one that did
// not come in time.
QHash<qint64, int> outcomes(const QList<qint64>& localIds) {
    QHash<qint64, int> codes;
    QElapsedTimer t;
    t.start();
    while (codes.size() < localIds.size() && t.elapsed() < kWaitMs) {
        MivuViewEvent::instance()->WaitForEvent(100);
        QList<MivuEvent*> events;
        MivuViewEvent::instance()->GetAllEvent(&events);
        for (MivuEvent* e : events) {
            if (e->getCommand() == 1094)
                if (auto* s = dynamic_cast<message_status_st*>(e->getEvent());
                    s && localIds.contains(s->localId) && s->status < 0)
                    codes.insert(s->localId, s->status);
            delete e;
        }
    }
    for (qint64 id : localIds)
        if (!codes.contains(id))
            codes.insert(id, 1);
    return codes;
}

int outcome(qint64 localId) {
    return outcomes({localId}).value(localId);
}

CURL* bareHandle(const std::string& url) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, testsupport::services().caFile.toLocal8Bit().constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    return h;
}

size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}
size_t toFile(char* data, size_t size, size_t n, void* file) {
    return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

qint64 nextLocalId = 70000;

// One upload through the queue; false unless it ended as sent.
bool engineUpload(const QString& file) {
    auto* job = new send_file_request_st;
    job->path = file;
    job->targetId = kFriend;
    job->localId = ++nextLocalId;
    MivuSendFileManager::instance()->addSendFile(job);
    return outcome(nextLocalId) == FileStatus::Sent;
}

// One multipart POST of `local` on `h`, which keeps its connection.
bool bareUpload(CURL* h, const std::string& local) {
    curl_mime* form = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "chunkContent");
    curl_mime_filedata(part, local.c_str());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    long status = 0;
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_mime_free(form);
    return ok;
}

// What an upload run does before it is timed: one upload of eight chunks'
// bytes (as many chunks as the engine posts at once). The engine's pool
// threads (which end after a second idle, while other benchmarks run) start
// again and its chunk connections are there, as in a messenger that has been
// talking to its file host; the kept bare handle has its connection. Without
// it, the first of a run's iterations paid those starts on one side only.
QString warmUpFile(Setup& s) {
    static const QString file = s.write(QStringLiteral("warm-up.bin"), 8 * MivuSendFileManager::kChunkSize);
    return file;
}

void BM_Upload_Engine(benchmark::State& state) {
    Setup& s = setup();
    const qint64 size = state.range(0) * kMiB;
    const QString file = s.write(QStringLiteral("up-%1.bin").arg(size), size);
    if (!engineUpload(warmUpFile(s)))
        state.SkipWithError("warm-up upload did not end as sent");
    Meter meter;
    for (auto _ : state)
        if (!engineUpload(file))
            state.SkipWithError("upload did not end as sent");
    meter.report(state, size);
    s.host->clearRequests(); // the host's record of every body, not needed here
}

// One file sent with bare libcurl: a handle, and so a connection and TLS
// handshake, of its own.
void BM_Upload_BareCurl(benchmark::State& state) {
    Setup& s = setup();
    const qint64 size = state.range(0) * kMiB;
    const std::string local = s.write(QStringLiteral("up-%1.bin").arg(size), size).toStdString();
    Meter meter;
    for (auto _ : state) {
        CURL* h = bareHandle(s.url("/bench/upload"));
        if (!bareUpload(h, local))
            state.SkipWithError("bare upload failed");
        curl_easy_cleanup(h);
    }
    meter.report(state, size);
    s.host->clearRequests();
}

// A loop of bare uploads to one host on one handle: every POST goes out on
// the connection and TLS session already set up, as the engine's chunks do.
void BM_Upload_BareCurlKept(benchmark::State& state) {
    Setup& s = setup();
    const qint64 size = state.range(0) * kMiB;
    const std::string local = s.write(QStringLiteral("up-%1.bin").arg(size), size).toStdString();
    CURL* h = bareHandle(s.url("/bench/upload"));
    if (!bareUpload(h, warmUpFile(s).toStdString()))
        state.SkipWithError("warm-up upload failed");
    Meter meter;
    for (auto _ : state)
        if (!bareUpload(h, local))
            state.SkipWithError("bare upload failed");
    meter.report(state, size);
    curl_easy_cleanup(h);
    s.host->clearRequests();
}

// The file at "/bench/<size>" and its MD5.
QString serveDownload(Setup& s, qint64 size) {
    static QHash<qint64, QString> sums;
    if (!sums.contains(size)) {
        const QByteArray bytes = pattern(size);
        s.host->file("/bench/" + std::to_string(size), bytes.toStdString());
        sums.insert(size, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }
    return sums.value(size);
}

void BM_Download_Engine(benchmark::State& state) {
    Setup& s = setup();
    const qint64 size = state.range(0) * 1000000;
    const QString sum = serveDownload(s, size);
    Meter meter;
    for (auto _ : state) {
        auto* job = new download_file_request_st;
        job->link = QString::fromStdString(s.url("/bench/" + std::to_string(size)));
        job->targetId = kFriend;
        job->localId = ++nextLocalId;
        job->localPath = s.path(QStringLiteral("down-engine-%1.bin").arg(size));
        job->size = size;
        job->checksum = sum;
        MivuDownloadFileManager::instance()->addDownload(job);
        if (outcome(nextLocalId) != FileStatus::Downloaded)
            state.SkipWithError("download did not end as downloaded");
    }
    meter.report(state, size);
}

void BM_Download_BareCurl(benchmark::State& state) {
    Setup& s = setup();
    const qint64 size = state.range(0) * 1000000;
    serveDownload(s, size);
    const std::string local = s.path(QStringLiteral("down-bare-%1.bin").arg(size)).toStdString();
    Meter meter;
    for (auto _ : state) {
        FILE* out = std::fopen(local.c_str(), "wb");
        CURL* h = bareHandle(s.url("/bench/" + std::to_string(size)));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &toFile);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
        long status = 0;
        if (!out || curl_easy_perform(h) != CURLE_OK ||
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            state.SkipWithError("bare download failed");
        curl_easy_cleanup(h);
        if (out)
            std::fclose(out);
    }
    meter.report(state, size);
}

// Four downloads whose host sends nothing: the jobs and their ranges only
// wait. cpu_pct is what the whole process spends meanwhile.
void BM_WaitingDownloads(benchmark::State& state) {
    Setup& s = setup();
    const std::string path = "/bench/stalled";
    s.host->file(path, pattern(4 * kMiB).toStdString());
    fakeservice::Script stall;
    stall.stallAfterBytes = 0;
    s.host->script(path, stall);
    for (auto _ : state) {
        state.PauseTiming();
        s.host->clearRequests();
        QList<qint64> ids;
        for (int i = 0; i < 4; ++i) {
            auto* job = new download_file_request_st;
            job->link = QString::fromStdString(s.url(path));
            job->localId = ++nextLocalId;
            job->localPath = s.path(QStringLiteral("stalled-%1.bin").arg(i));
            job->size = 4 * kMiB;
            job->checksum = QStringLiteral("0");
            ids << job->localId;
            MivuDownloadFileManager::instance()->addDownload(job);
        }
        // Every range is asked for (its connection set up) and waits: the
        // host holds a stalled answer for 10 s.
        const size_t ranges = size_t(4 * MivuDownloadFileManager::instance()->rangeCount());
        QElapsedTimer settle;
        settle.start();
        auto asked = [&] {
            size_t n = 0;
            for (const auto& r : s.host->requests())
                n += r.path == path;
            return n;
        };
        while (asked() < ranges && settle.elapsed() < 5000)
            QThread::msleep(20);
        QThread::msleep(500);
        state.ResumeTiming();
        Meter meter;
        const auto before = threadTimes("Thread (pooled)");
        QElapsedTimer window;
        window.start();
        QThread::msleep(2000);
        const auto after = threadTimes("Thread (pooled)");
        const double windowNs = double(window.nsecsElapsed());
        meter.report(state, 0);
        double busiest = 0, all = 0;
        for (const auto& [tid, ns] : after) {
            const auto was = before.find(tid);
            const double pct = 100.0 * double(ns - (was == before.end() ? 0 : was->second)) / windowNs;
            busiest = std::max(busiest, pct);
            all += pct;
        }
        state.counters["thread_max_cpu_pct"] = busiest;
        state.counters["threads_cpu_pct"] = all;
        state.counters["threads"] = double(after.size());
        state.PauseTiming();
        for (qint64 id : ids)
            MivuDownloadFileManager::instance()->cancelDownload(id);
        for (int code : outcomes(ids))
            if (code != FileStatus::DownloadCancelled)
                state.SkipWithError("a waiting download did not end as cancelled");
        state.ResumeTiming();
    }
    s.host->clearScript(path);
}

} // namespace

// A 1 MiB upload takes 10 to 50 ms: twenty of them make a run, so that one
// stall of a loaded machine does not decide it (with two, one stall of 150 ms
// did).
BENCHMARK(BM_Upload_BareCurl)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_BareCurl)->Arg(10)->Arg(100)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_BareCurlKept)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_BareCurlKept)->Arg(10)->Arg(100)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Engine)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Engine)->Arg(10)->Arg(100)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_BareCurl)->Arg(30)->Arg(300)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Engine)->Arg(30)->Arg(300)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitingDownloads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    MivuSendFileManager::instance()->stopAndWait();
    MivuDownloadFileManager::instance()->stop();
    return 0;
}
