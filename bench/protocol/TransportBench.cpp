// Requests per second: the engine's sender (common query, cookie, signature,
// retry bookkeeping, quality record), and the whole command path (control
// queue, dispatcher, handler, worker queue, task, service call with sealed
// parameters and answer reading), against a bare libcurl loop that reuses one
// handle, all against the fake service on 127.0.0.1 over kept-alive connections.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>

#include "fakeservice/FakeService.h"
#include "config/Config.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/protocol/MvProtocol.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/state/CommandTable.h"
#include "core/state/TaskFactory.h"

namespace {

// Starts a plain and a TLS service that answer alike, and points the engine's configuration at
// them.
struct Setup {
    QTemporaryDir dir;
    // The TLS service's options point to this member, so it is declared ahead of the services and
    // stays valid for as long as they do.
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Bench CA");
    std::unique_ptr<fakeservice::FakeService> http, https;
    QString caFile;
    Setup() {
        caFile = dir.filePath("ca.pem");
        QFile f(caFile);
        f.open(QIODevice::WriteOnly);
        f.write(authority.caPem.c_str());
        // Closing flushes the certificate to disk, since it is later read by path.
        f.close();
        fakeservice::FakeService::Options o;
        // These values must agree with the client side: the session key and signing constant are
        // set again below, and the cipher key is the one SmsTask uses. A change to one needs the
        // same change to the other.
        o.sessionKey = "bench-session";
        o.cipherKey = "k";
        o.signingConstant = "Bn7#q1z";
        http.reset(new fakeservice::FakeService(o));
        o.tls = true;
        o.authority = &authority;
        https.reset(new fakeservice::FakeService(o));
        // Both services give the default answer, which keeps the service's own work small next to
        // the client's.
        for (auto* s : {http.get(), https.get()})
            s->api("/api/message/sms", [](const fakeservice::ApiCall&) { return fakeservice::ApiAnswer{}; });
        Mivu::Config::setOverride("tls/ca_file", caFile);
        Mivu::Config::setOverride("service/api_base", QString::fromStdString(https->baseUrl()));
        Mivu::Config::setOverride("service/api_base_dev", QString::fromStdString(http->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QStringLiteral("Bn7#q1z"));
        MvProtocolConfig::instance()->setSessionKey(QStringLiteral("bench-session"));
        MvProtocolConfig::instance()->setCustomDns(false);
    }
    fakeservice::FakeService& service(bool tls) { return tls ? *https : *http; }
};

// Kept to the end (the services outlive every benchmark); its folder is
// removed by main.
Setup* g_setup = nullptr;

Setup& setup() {
    static Setup* s = g_setup = new Setup;
    return *s;
}

void BM_SendRequestWithRetry(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    // The query is built once before the loop, so its cost is not in the per-request time.
    const QString url =
        QString::fromStdString(setup().service(tls).baseUrl()) + "/api/message/sms" + buildCommonQuery(QString());
    MvProtocol p(-1, 0);
    for (auto _ : state) {
        // One protocol object serves all requests and is cleared before each.
        p.reset();
        if (sendRequestWithRetry(&p, 0, url, QString(), 0, false) != 200)
            state.SkipWithError("request failed");
    }
    // Each run leaves its pending quality records behind; they are taken out and deleted after
    // timing so that they do not pile up across runs.
    qDeleteAll(MivuQoSThread::instance()->takePending());
    state.SetItemsProcessed(state.iterations());
}

// Reports every byte as consumed; a smaller number would make libcurl abort the transfer. Without
// a callback the body would be printed to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareLibcurl(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const std::string url = setup().service(tls).baseUrl() + "/api/message/sms";
    const std::string ca = setup().caFile.toStdString();
    CURL* h = curl_easy_init();
    for (auto _ : state) {
        // Resetting clears the options but keeps open connections, so the handle is still reused
        // over one connection while all options have to be set again.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(h, CURLOPT_COOKIE, "mvpw_sek=bench-session");
        // The certificate authority is generated for this run, so the TLS service would fail
        // verification without it. Plain HTTP ignores the option.
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("request failed");
    }
    curl_easy_cleanup(h);
    state.SetItemsProcessed(state.iterations());
}

// Answers reported by the request tasks of the command-path benchmark.
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    int failed = 0;
    // Called from the worker thread. Both counters change under the same lock, so a waiter that
    // sees the new count also sees its failure.
    void add(bool ok) {
        std::lock_guard<std::mutex> g(lock);
        ++count;
        failed += ok ? 0 : 1;
        changed.notify_all();
    }
    // The count is tested before sleeping, so an answer that arrived earlier is not missed.
    // Returns false if the target is not reached within 10 seconds.
    bool waitFor(int target) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return count >= target; });
    }
};
Answers g_answers;

// A request task as every task is shaped: build the parameters, apply the answer.
struct SmsTask : mivu::mt::Message {
    explicit SmsTask(QString b) : base(std::move(b)) {}
    void Handle() override {
        // Used both to seal the parameters and to read the answer.
        const QString key = QStringLiteral("k");
        const ServiceResult r =
            callService(ServiceRequest::api(base, ApiPath::MESSAGE_SMS, QStringLiteral("{\"to\":7}"), key), key);
        g_answers.add(r.ok());
    }
    QString base;
};

void BM_CommandToServiceCall(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const QString base = QString::fromStdString(setup().service(tls).baseUrl());
    MivuProcessEvent* d = MivuProcessEvent::instance();
    // Registered anew on each run, before the dispatcher starts, so that it carries the address
    // for this argument. The address is captured by value because the handler outlives this
    // function.
    d->commands().set(1003, [base](const MivuEvent&, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<SmsTask>(base));
    });
    HTTPQueueSend::instance()->doStart();
    // Each run ends by stopping the dispatcher, so the next one has to start it again.
    if (!d->isRunning())
        d->start();
    // The answer count carries over between runs, so waiting starts from it: after 500 earlier
    // answers the first target is 501.
    int sent = g_answers.count;
    for (auto _ : state) {
        // One command is in flight at a time, so the figure reflects the full round trip through
        // both threads rather than queued throughput.
        MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, 1003, nullptr));
        if (!g_answers.waitFor(++sent)) {
            state.SkipWithError("no answer within 10 s");
            break;
        }
    }
    if (g_answers.failed)
        state.SkipWithError("a service call failed");
    d->stopAndWait(5000);
    qDeleteAll(MivuQoSThread::instance()->takePending());
    state.SetItemsProcessed(state.iterations());
}

// Argument 0 is plain HTTP and 1 is TLS. Wall time is used because much of a request is spent
// waiting or on other threads.
BENCHMARK(BM_BareLibcurl)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_SendRequestWithRetry)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_CommandToServiceCall)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The benchmark leaves this queue running between its runs, so it is stopped once here, while
    // the application object still exists.
    HTTPQueueSend::instance()->Destroy();
    // The Setup object is never deleted, so its temporary directory does not remove itself.
    if (g_setup)
        QDir(g_setup->dir.path()).removeRecursively();
    return 0;
}
