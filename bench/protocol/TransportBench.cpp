// Requests per second: the engine's sender (common query, cookie, signature,
// retry bookkeeping, quality record) against a bare libcurl loop that reuses
// one handle, both against the fake service on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include "FakeService.h"
#include "config/Config.h"
#include "protocol/MivuQoSThread.h"
#include "protocol/MvProtocol.h"

namespace {

struct Setup {
    QTemporaryDir dir;
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Bench CA");
    std::unique_ptr<fakeservice::FakeService> http, https;
    QString caFile;
    Setup() {
        caFile = dir.filePath("ca.pem");
        QFile f(caFile);
        f.open(QIODevice::WriteOnly);
        f.write(authority.caPem.c_str());
        f.close();
        fakeservice::FakeService::Options o;
        o.sessionKey = "bench-session";
        o.cipherKey = "k";
        o.signingConstant = "Bn7#q1z";
        http.reset(new fakeservice::FakeService(o));
        o.tls = true;
        o.authority = &authority;
        https.reset(new fakeservice::FakeService(o));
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

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

void BM_SendRequestWithRetry(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const QString url =
        QString::fromStdString(setup().service(tls).baseUrl()) + "/api/message/sms" + buildCommonQuery(QString());
    MvProtocol p(-1, 0);
    for (auto _ : state) {
        p.reset();
        if (sendRequestWithRetry(&p, 0, url, QString(), 0, false) != 200)
            state.SkipWithError("request failed");
    }
    qDeleteAll(MivuQoSThread::instance()->takePending());
    state.SetItemsProcessed(state.iterations());
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareLibcurl(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const std::string url = setup().service(tls).baseUrl() + "/api/message/sms";
    const std::string ca = setup().caFile.toStdString();
    CURL* h = curl_easy_init();
    for (auto _ : state) {
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(h, CURLOPT_COOKIE, "mvpw_sek=bench-session");
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("request failed");
    }
    curl_easy_cleanup(h);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareLibcurl)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_SendRequestWithRetry)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
