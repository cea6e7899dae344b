// A GIF file of 10 MB (20 chunks of 512 KiB) sent through the engine's GIF
// send: the copy into the conversation folder, the MD5, the thumbnail upload
// and the chunks posted together by the sending thread. Baseline in the same
// run: the same 20 chunks posted at once as bare libcurl multipart requests
// driven by one thread (one multi handle kept across iterations, as the
// engine keeps its connections) to the same GIF endpoint of the same fake
// file host (TLS, 127.0.0.1), with the same sealed description in the query,
// so the host puts the file together, checks its MD5 and routes the message
// for both; the baseline neither hashes the file (its checksum is computed
// once, before timing) nor reads the answers beyond their status.
// BM_GifSend_BareCurlThreadEach posts the same requests from a thread each,
// with a connection each. Counters: MB/s; peak_MB, how far the process's
// peak resident memory rose; sender_cpu_pct, the CPU time of the thread that
// runs the send (engine: it reads and hashes the file and stores the message,
// while a pool thread drives the chunks), drives the transfers (baseline) or
// waits for the threads (thread each) per wall time.
// BM_GifSend_Waiting measures the waiting while the host holds every chunk:
// the sending thread's CPU time per wall time (thread_cpu_pct), and that of
// every thread started after set-up together (started_threads_cpu_pct: the
// pool's, the one driving the held chunks among them, and the host's
// connections).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <curl/curl.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcessMemory.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/send/MivuChatGif.h"
#include "core/send/SendRecords.h"
#include "core/send/GifUpload.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace {

constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
constexpr qint64 kSize = 10 * 1048576;

// A one-pixel GIF padded after its trailer to `size` bytes.
QByteArray gifFile(qint64 size) {
    QByteArray b("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02"
                 "\x02\x44\x01\x00;",
                 35);
    QByteArray pad(int(size - b.size()), Qt::Uninitialized);
    for (int i = 0; i < pad.size(); ++i)
        pad[i] = char((i * 131 + i / 4093) & 0xff);
    return b + pad;
}

// The ids of this process's threads.
std::vector<std::string> threadIds() {
    std::vector<std::string> out;
    for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        out.push_back(id.toStdString());
    return out;
}

// The threads that are not among `earlier`.
std::vector<std::string> threadsStartedSince(const std::vector<std::string>& earlier) {
    std::vector<std::string> out;
    for (const std::string& id : threadIds())
        if (std::find(earlier.begin(), earlier.end(), id) == earlier.end())
            out.push_back(id);
    return out;
}

// The CPU time each of `threads` has used so far (its scheduler statistics).
std::map<std::string, double> threadCpuSeconds(const std::vector<std::string>& threads) {
    std::map<std::string, double> out;
    for (const std::string& id : threads) {
        std::ifstream in("/proc/self/task/" + id + "/schedstat");
        double ns = 0;
        if (in >> ns)
            out[id] = ns / 1e9;
    }
    return out;
}

struct Setup {
    mivutest::TempHome home;
    std::unique_ptr<fakeservice::FakeService> host;
    QString file;
    QByteArray bytes;
    QByteArray checksum;
    std::vector<std::string> setUpThreads; // the engine's and the host's own, started by set-up
    Setup() {
        testsupport::services();
        // The chunks run on the global pool, sized as Core sizes it when it starts.
        QThreadPool::globalInstance()->setMaxThreadCount(Core::kPoolMaxThreads);
        host = testsupport::httpsSessionHost(kMe);
        fakeservice::World& w = host->world();
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend}, {}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {}});
        fakeservice::addGifSendEndpoints(*host);
        MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(host->baseUrl()));
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        Core::instance()->setMaxSizeGif(20480);
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->getDataDir(kMe);
        if (!testsupport::openUserDatabases(home.path(), kMe))
            std::fprintf(stderr, "databases did not open\n");
        bytes = gifFile(kSize);
        checksum = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        file = home.path() + "/big.gif";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        setUpThreads = threadIds();
    }
};

Setup& setup() {
    static Setup* s = new Setup; // kept until exit
    return *s;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Meter {
public:
    Meter() {
        startCpu_ = threadCpuSeconds();
        wall_.start();
    }
    void report(benchmark::State& state) const {
        const double seconds = wall_.nsecsElapsed() / 1e9;
        state.counters["MB/s"] = double(kSize) * double(state.iterations()) / 1e6 / seconds;
        state.counters["peak_MB"] = peak_.megabytes();
        state.counters["sender_cpu_pct"] = 100.0 * (threadCpuSeconds() - startCpu_) / seconds;
    }

private:
    benchsupport::PeakRise peak_;
    double startCpu_;
    QElapsedTimer wall_;
};

// The final status (1049) of `localId` among the queued view events.
int finalStatus(qint64 localId) {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    int status = 0;
    for (MivuEvent* e : events) {
        if (e->getCommand() == ViewEvent::MessageStatus)
            if (auto* s = dynamic_cast<message_status_st*>(e->getEvent()); s && s->localId == localId)
                status = s->status;
        delete e;
    }
    return status;
}

qint64 nextLocalId = 90000;

void BM_GifSend_Engine(benchmark::State& state) {
    Setup& s = setup();
    Meter meter;
    for (auto _ : state) {
        MivuChatGif send(ContentType::Gif, QString(), QString(), ++nextLocalId, kFriend, false, s.file, false);
        send.Handle();
        if (finalStatus(nextLocalId) != SendStatus::Sent)
            state.SkipWithError("the GIF was not sent");
    }
    meter.report(state);
}

// The host holds every chunk's answer for 3 s; meanwhile the send has started
// its chunks and only waits. thread_cpu_pct is the sending thread's CPU time
// per wall time over 1.5 s of the wait; started_threads_cpu_pct that of the
// threads started after set-up, the one driving the chunks among them.
void BM_GifSend_Waiting(benchmark::State& state) {
    Setup& s = setup();
    const std::string path = "/api/message/gif";
    const int chunks = gifChunkCount(kSize);
    for (auto _ : state) {
        state.PauseTiming();
        fakeservice::Script hold;
        hold.delayMs = 3000;
        hold.times = chunks;
        s.host->script(path, hold);
        s.host->clearRequests();
        const qint64 localId = ++nextLocalId;
        std::thread sender([&] {
            MivuChatGif send(ContentType::Gif, QString(), QString(), localId, kFriend, false, s.file, false);
            send.Handle();
        });
        clockid_t clock{};
        pthread_getcpuclockid(sender.native_handle(), &clock);
        auto cpu = [&] {
            timespec t{};
            clock_gettime(clock, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        auto asked = [&] {
            int n = 0;
            for (const auto& r : s.host->requests())
                n += r.path == path;
            return n;
        };
        QElapsedTimer settle;
        settle.start();
        while (asked() < chunks && settle.elapsed() < 2000)
            QThread::msleep(10);
        QThread::msleep(200);
        state.ResumeTiming();
        const std::vector<std::string> started = threadsStartedSince(s.setUpThreads);
        const double before = cpu();
        const std::map<std::string, double> startedBefore = threadCpuSeconds(started);
        QElapsedTimer window;
        window.start();
        QThread::msleep(1500);
        const double used = cpu() - before;
        const double wall = double(window.nsecsElapsed()) / 1e9;
        double startedUsed = 0;
        for (const auto& [thread, seconds] : threadCpuSeconds(started))
            if (auto it = startedBefore.find(thread); it != startedBefore.end())
                startedUsed += seconds - it->second;
        state.counters["thread_cpu_pct"] = 100.0 * used / wall;
        state.counters["started_threads_cpu_pct"] = 100.0 * startedUsed / wall;
        state.counters["chunks_held"] = asked();
        state.PauseTiming();
        sender.join();
        s.host->clearScript(path);
        if (finalStatus(localId) != SendStatus::Sent)
            state.SkipWithError("the held GIF was not sent");
        state.ResumeTiming();
    }
}

size_t keepBody(char* data, size_t size, size_t n, void* into) {
    static_cast<std::string*>(into)->append(data, size * n);
    return size * n;
}

qint64 nextClientId = 7000000;

// A request of chunk `i` of one send: the GIF endpoint with the description
// of the send sealed in the query and the session in a cookie, as the engine
// sends them.
struct ChunkRequest {
    std::string url;
    std::string cookie;
};

ChunkRequest chunkRequest(const Setup& s, qint64 clientId, int i) {
    const QString params =
        QStringLiteral("{\"toid\":\"%1\",\"clientId\":\"%2\",\"msg\":\"\",\"type\":\"1\",\"fileName\":\"big.gif\","
                       "\"totalSize\":\"%3\",\"checksum\":\"%4\",\"totalChunk\":\"%5\",\"chunkId\":\"%6\","
                       "\"width\":\"1\",\"height\":\"1\",\"thumb\":\"\"}")
            .arg(kFriend)
            .arg(clientId)
            .arg(kSize)
            .arg(QString::fromLatin1(s.checksum))
            .arg(gifChunkCount(kSize))
            .arg(i + 1);
    const QString key = QString::fromLatin1(testsupport::kCipherKey);
    QString url =
        ServiceRequest::api(QString::fromStdString(s.host->baseUrl()), QStringLiteral("/api/message/gif"), params, key)
            .url;
    const QString session = Transport::sessionQueryKey() + QLatin1Char('=');
    const int start = url.indexOf(session);
    const int end = url.indexOf(QLatin1Char('&'), start);
    ChunkRequest out;
    out.cookie = url.mid(start, end - start).toStdString();
    url.remove(start, end - start + 1);
    out.url = url.toStdString();
    return out;
}

// One bare multipart post of chunk `i` of the file (its form in `form`, its
// answer into `body`).
CURL* bareChunk(Setup& s, const ChunkRequest& request, int i, curl_mime** form, std::string* body) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_COOKIE, request.cookie.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, testsupport::services().caFile.toLocal8Bit().constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    *form = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(*form);
    curl_mime_name(part, "chunkContent");
    curl_mime_filename(part, "big.gif");
    curl_mime_type(part, "application/gzip");
    const qint64 at = qint64(i) * kGifChunkBytes;
    curl_mime_data(part, s.bytes.constData() + at, size_t(qMin<qint64>(kGifChunkBytes, kSize - at)));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, *form);
    return h;
}

// Answered 200 with the service's error_code 0 (the data is not opened).
bool bareChunkOk(CURL* h, CURLcode result, const std::string& body) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return result == CURLE_OK && status == 200 && body.find("\"error_code\":0") != std::string::npos;
}

void BM_GifSend_BareCurl(benchmark::State& state) {
    Setup& s = setup();
    const int chunks = gifChunkCount(kSize);
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
    Meter meter;
    for (auto _ : state) {
        const qint64 clientId = ++nextClientId;
        std::vector<CURL*> handles;
        std::vector<curl_mime*> forms(std::size_t(chunks), nullptr);
        std::vector<ChunkRequest> requests;
        std::vector<std::string> bodies(static_cast<std::size_t>(chunks));
        for (int i = 0; i < chunks; ++i) {
            requests.push_back(chunkRequest(s, clientId, i));
            handles.push_back(bareChunk(s, requests.back(), i, &forms[std::size_t(i)], &bodies[std::size_t(i)]));
            curl_multi_add_handle(multi, handles.back());
        }
        int running = 0;
        do {
            curl_multi_perform(multi, &running);
            if (running)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        } while (running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            std::size_t i = 0;
            while (i < handles.size() && handles[i] != m->easy_handle)
                ++i;
            if (!bareChunkOk(m->easy_handle, m->data.result, bodies[i]))
                state.SkipWithError("a bare chunk failed");
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            curl_multi_remove_handle(multi, handles[i]);
            curl_mime_free(forms[i]);
            curl_easy_cleanup(handles[i]);
        }
    }
    meter.report(state);
    curl_multi_cleanup(multi);
}

// The same requests from a thread each, each with a connection of its own:
// not the goal's baseline; it shows what a blocking transfer per thread costs
// on this machine against one thread driving them all.
void BM_GifSend_BareCurlThreadEach(benchmark::State& state) {
    Setup& s = setup();
    const int chunks = gifChunkCount(kSize);
    Meter meter;
    for (auto _ : state) {
        const qint64 clientId = ++nextClientId;
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        for (int i = 0; i < chunks; ++i)
            threads.emplace_back([&, i] {
                const ChunkRequest request = chunkRequest(s, clientId, i);
                std::string body;
                curl_mime* form = nullptr;
                CURL* h = bareChunk(s, request, i, &form, &body);
                if (!bareChunkOk(h, curl_easy_perform(h), body))
                    ++failed;
                curl_mime_free(form);
                curl_easy_cleanup(h);
            });
        for (std::thread& t : threads)
            t.join();
        if (failed > 0)
            state.SkipWithError("a bare chunk failed");
    }
    meter.report(state);
}

} // namespace

BENCHMARK(BM_GifSend_BareCurl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifSend_BareCurlThreadEach)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifSend_Engine)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifSend_Waiting)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
