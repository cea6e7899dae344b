// Request objects, the pool, the wire forms and the retry rules against the
// fake service over HTTP and HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Logger/Logger.h"
#include "core/protocol/ProtocolCodes.h"
#include "fakeservice/FakeService.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/protocol/MvProtocol.h"
#include "TransportFixture.h"
#include "support/EngineState.h"
#include "config/Config.h"
#include "support/Wait.h"

using namespace transporttest;

namespace {

const QString kSms = QStringLiteral("/api/message/sms");

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        services();
        services().https->clearRequests();
        services().http->clearRequests();
        services().https->setSignatureRequired(true);
        MvProtocolConfig::instance()->setExiting(false);
        MvProtocolConfig::instance()->resetFailures();
        drainNotices();
        p_.reset(new MvProtocol(-1, 0));
    }
    std::unique_ptr<MvProtocol> p_;
};

TEST(CommonQuery, PercentEncodesTheSessionKeyAndAddsParamsOnlyWhenGiven) {
    services();
    const QString q = buildCommonQuery(QString());
    EXPECT_EQ(q.count(QLatin1Char('&')), 2);
    EXPECT_TRUE(q.startsWith(QStringLiteral("?mvpw_type=20&mvpw_ver="))) << q.toStdString();
    EXPECT_TRUE(q.endsWith(QStringLiteral("&mvpw_sek=se%2Bss%2Fion%3D1"))) << q.toStdString();
    EXPECT_TRUE(buildCommonQuery(QStringLiteral("a+b/=")).endsWith(QStringLiteral("&params=a%2Bb%2F%3D")));
}

TEST(CommonQuery, ApiPathFromUrl) {
    EXPECT_EQ(apiPathFromUrl(QStringLiteral("https://h/api/message/sms?x=1")), kSms);
    EXPECT_TRUE(apiPathFromUrl(QStringLiteral("https://h/api/message/sms")).isEmpty());
    EXPECT_TRUE(apiPathFromUrl(QStringLiteral("https://h/keepalive?x=1")).isEmpty());
}

TEST_F(Transport, SignedRequestWithParamsMovesThemIntoThePostBody) {
    const QString params = QString::fromStdString(fakeservice::seal(kCipherKey, "{\"to\":7}"));
    const int r = sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(params), kSms, 0, false);
    ASSERT_EQ(r, 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,")) << p_->body().constData();
    const auto reqs = services().https->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& q = reqs[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.body.rfind("params=", 0), 0u);
    EXPECT_EQ(q.target.find("mvpw_sek"), std::string::npos);
    EXPECT_EQ(q.header("Cookie"), std::string("mvpw_sek=") + kSession); // as the server decodes it
    const size_t sign = q.target.find("&&signkey=");
    ASSERT_NE(sign, std::string::npos) << q.target;
    EXPECT_EQ(q.target.size() - sign - 10, 32u);
    EXPECT_EQ(q.header("User-Agent"), "MivuTest");
    // The answer's data opens under the request key and echoes the parameters.
    const QByteArray body = p_->body();
    const int d = body.indexOf("\"data\":\"") + 8;
    EXPECT_EQ(fakeservice::open(kCipherKey, body.mid(d, body.lastIndexOf('"') - d).toStdString()),
              "{\"echo\":\"{\"to\":7}\"}");
}

TEST_F(Transport, RequestWithoutParamsKeepsTheSessionInQueryAndCookie) {
    ASSERT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,"));
    const auto q = services().https->requests().at(0);
    EXPECT_EQ(q.method, "GET");
    EXPECT_NE(q.target.find("mvpw_sek=se%2Bss%2Fion%3D1&signkey="), std::string::npos) << q.target;
    EXPECT_EQ(q.header("Cookie"), std::string("mvpw_sek=") + kSession); // as the server decodes it
}

TEST_F(Transport, UnsignedAndRawRequests) {
    // Off the API bases: no signature; the URL stops after the version pair.
    Mivu::Config::setOverride("service/api_base_dev", QStringLiteral("http://dev.invalid"));
    services().http->setSignatureRequired(false);
    const QString params = QString::fromStdString(fakeservice::seal(kCipherKey, "x"));
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpBase() + kSms + buildCommonQuery(params), kSms, 0, false), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,"));
    auto q = services().http->requests().at(0);
    EXPECT_EQ(q.target.find("signkey"), std::string::npos);
    EXPECT_TRUE(QString::fromStdString(q.target).endsWith(QStringLiteral("=60"))) << q.target;
    // A signkey-requiring service refuses the unsigned request with its error.
    services().http->setSignatureRequired(true);
    p_->reset();
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":-102,")) << p_->body().constData();
    Mivu::Config::setOverride("service/api_base_dev", httpBase());

    // Raw URL: sent exactly as given, without cookie or signature.
    services().http->clearRequests();
    p_->reset();
    p_->setRawUrl(true);
    const QString raw = httpBase() + QStringLiteral("/plain?mvpw_sek=a&params=b");
    p_->setUrl(raw);
    EXPECT_EQ(p_->perform(0), 404);
    q = services().http->requests().at(0);
    EXPECT_EQ(q.target, "/plain?mvpw_sek=a&params=b");
    EXPECT_TRUE(q.header("Cookie").empty());
    EXPECT_EQ(q.method, "GET");
}

TEST_F(Transport, DirectPerformSignsWithItsOwnPath) {
    // The previous request of the object set another path; a direct caller
    // that sets none is signed with its own URL's path and accepted.
    ASSERT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + QStringLiteral("/api/login/getLoginInfo") +
                                                  buildCommonQuery(QString()), QString(), 0, false), 200);
    p_->reset();
    p_->setUrl(httpsBase() + kSms + buildCommonQuery(QString()));
    EXPECT_EQ(p_->perform(0), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,")) << p_->body().constData();
}

TEST_F(Transport, EveryExchangeStartsFromACleanRequestState) {
    // A POST with parameters, then on the same object (no reset) a request
    // without parameters: a GET without a body, never the freed old body.
    const QString params = QString::fromStdString(fakeservice::seal(kCipherKey, "{\"to\":7}"));
    ASSERT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(params), kSms, 0, false), 200);
    ASSERT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,")) << p_->body().constData();
    auto reqs = services().https->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_TRUE(reqs[1].body.empty());

    // A raw URL after an API request (still no reset) carries no session cookie.
    p_->setRawUrl(true);
    p_->setUrl(httpsBase() + QStringLiteral("/plain"));
    EXPECT_EQ(p_->perform(0), 404);
    reqs = services().https->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_TRUE(reqs[2].header("Cookie").empty());
    EXPECT_EQ(reqs[2].method, "GET");

    // A direct perform after a request with another path, without reset, is
    // signed with its own URL's path (the service checks the signature).
    p_->setRawUrl(false);
    ASSERT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + QStringLiteral("/api/login/getLoginInfo") +
                                                  buildCommonQuery(QString()), QString(), 0, false), 200);
    p_->setUrl(httpsBase() + kSms + buildCommonQuery(QString()));
    EXPECT_EQ(p_->perform(0), 200);
    EXPECT_TRUE(p_->body().startsWith("{\"error_code\":0,")) << p_->body().constData();
}

TEST_F(Transport, TheSessionCookieNeverFollowsARedirect) {
    // "localhost" is another host name for the second fake service.
    const std::string elsewhere =
        "http://localhost:" + std::to_string(services().http->port()) + "/api/message/sms?x=1";
    fakeservice::Script redirect{302};
    redirect.redirect = elsewhere;
    services().https->script(kSms.toStdString(), redirect);
    // An API request is not redirected: its answer is the 302 itself.
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 302);
    EXPECT_TRUE(services().http->requests().empty());
    // A raw-URL request (no cookie) follows it, and still sends no cookie.
    p_->reset();
    p_->setRawUrl(true);
    p_->setUrl(httpsBase() + kSms);
    p_->perform(0);
    const auto reqs = services().http->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].header("Cookie").empty());
    services().https->clearScript(kSms.toStdString());
}

// A certificate of an authority other than the configured one is refused,
// and the log names what the trusted certificates lacked: the error, the
// certificate it was found at, each trusted certificate named as its issuer
// and why it was not taken, and the configured file at that moment.
TEST_F(Transport, CertificateOfAnotherAuthorityIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An authority of the service's authority's name, with a key of its own.
    const QString namesake = dir.filePath(QStringLiteral("namesake.pem"));
    {
        QFile f(namesake);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(fakeservice::TestAuthority::generate("Transport test CA").caPem));
    }
    struct Row {
        const char* name;
        QString caFile;
        std::vector<std::string> logged; // parts of the log line
    };
    const Row rows[] = {
        {"another name", services().strangerFile, {"0 named as its issuer", "a fresh look-up finds none"}},
        {"the same name, another key",
         namesake,
         {"1 named as its issuer; candidate 1: key present, authority and subject key identifier mismatch",
          "a fresh look-up finds none"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mivu::Config::setOverride("tls/ca_file", row.caFile);
        MvProtocol fresh(-1, 0);
        fresh.setUrl(httpsBase() + kSms + buildCommonQuery(QString()));
        EXPECT_EQ(fresh.perform(0), 60); // peer certificate could not be verified
        EXPECT_TRUE(services().https->requests().empty());
        std::string line;
        for (const std::string& l : Mivu::Log::Logger_p::getInstance()->recentLines())
            if (l.find("[TLS] verification failed") != std::string::npos)
                line = l;
        EXPECT_NE(line.find("unable to get local issuer certificate (error 20) at depth 0: subject CN = 127.0.0.1, "
                            "issuer CN = Transport test CA"),
                  std::string::npos)
            << line;
        for (const std::string& part : row.logged)
            EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
        EXPECT_NE(line.find("configured authority file '" + row.caFile.toStdString() + "'"), std::string::npos)
            << line;
    }
    Mivu::Config::setOverride("tls/ca_file", services().caFile);
}

// The configured authority is trusted by every connection from the first,
// with several connections verifying at once: a trust store that would not
// trust it (here: its certificate as read carries another key, as when the
// TLS library read its key wrong) is built again, not kept for the life of
// the process; one that never would is refused and built anew at the next
// connection. Each row reads its own copy of the authority's file, so each
// builds a store of its own.
TEST_F(Transport, ConfiguredAuthorityIsTrustedByEveryConnectionFromTheFirst) {
    struct Row {
        const char* name;
        int unusableReads; // reads of the file whose certificate is unusable
        int expected;      // every first connection's result
    };
    const Row rows[] = {
        {"usable as read", 0, 200},
        {"unusable at the first read", 1, 200},
        {"unusable at every read", 1000, 77}, // no store: the context hook refuses (bad CA file)
    };
    constexpr int kConnections = 4;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString copy = dir.filePath(QString("ca-%1.pem").arg(++n));
        ASSERT_TRUE(QFile::copy(services().caFile, copy));
        std::atomic<int> reads{0};
        ::Transport::setConfiguredCertificateHookForTests([&reads, &row](X509* x) {
            if (reads++ >= row.unusableReads)
                return;
            EVP_PKEY* other = EVP_EC_gen("P-256");
            X509_set_pubkey(x, other);
            EVP_PKEY_free(other);
        });
        Mivu::Config::setOverride("tls/ca_file", copy);
        std::atomic<int> started{0};
        std::vector<int> results(kConnections, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i)
            threads.emplace_back([&, i] {
                MvProtocol p(-1, 0);
                p.setUrl(httpsBase() + kSms + buildCommonQuery(QString()));
                ++started;
                mivutest::waitUntil([&] { return started.load() == kConnections; }, 10000);
                results[size_t(i)] = p.perform(0);
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(results, std::vector<int>(kConnections, row.expected));
        // Once the file reads well, the next connection is trusted.
        ::Transport::setConfiguredCertificateHookForTests({});
        MvProtocol later(-1, 0);
        later.setUrl(httpsBase() + kSms + buildCommonQuery(QString()));
        EXPECT_EQ(later.perform(0), 200);
    }
    Mivu::Config::setOverride("tls/ca_file", services().caFile);
}

TEST_F(Transport, RetryTable) {
    struct Case {
        const char* name;
        int status;  // scripted answer; 0: the normal answer
        int maxTries;
        int result;
        size_t attempts;
    };
    const Case cases[] = {
        {"200 stops", 0, 3, 200, 1},
        {"404 is retried", 404, 2, 404, 3},
        {"503 stops", 503, 3, 503, 1},
        {"500 stops", 500, 3, 500, 1},
        {"one attempt with maxTries 0", 404, 0, 404, 1},
    };
    for (const Case& c : cases) {
        services().https->clearRequests();
        if (c.status)
            services().https->script(kSms.toStdString(), fakeservice::Script{c.status});
        else
            services().https->clearScript(kSms.toStdString());
        const int pendingBefore = MivuQoSThread::instance()->pendingCount();
        EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms,
                                       c.maxTries, false), c.result) << c.name;
        EXPECT_EQ(services().https->requests().size(), c.attempts) << c.name;
        const int records = MivuQoSThread::instance()->pendingCount() - pendingBefore;
        EXPECT_EQ(records, c.maxTries == 0 ? 0 : int(c.attempts)) << c.name;
    }
    services().https->clearScript(kSms.toStdString());

    // "/keepalive" retries at once while no message waits.
    services().https->clearRequests();
    services().https->script("/keepalive", fakeservice::Script{404});
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + "/keepalive" + buildCommonQuery(QString()),
                                   QStringLiteral("/keepalive"), 3, false), 404);
    EXPECT_EQ(services().https->requests().size(), 4u);
    MivuCache::instance()->IncreaseMsg();
    services().https->clearRequests();
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + "/keepalive" + buildCommonQuery(QString()),
                                   QStringLiteral("/keepalive"), 3, false), 404);
    EXPECT_EQ(services().https->requests().size(), 1u);
    MivuCache::instance()->DecreaseMsg();
    services().https->clearScript("/keepalive");

    // Exiting: no attempt at all.
    MvProtocolConfig::instance()->setExiting(true);
    services().https->clearRequests();
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms, kSms, 3, false), 0);
    EXPECT_TRUE(services().https->requests().empty());
    MvProtocolConfig::instance()->setExiting(false);
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, QString(), kSms, 3, false), -1);
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, QStringLiteral("ftp://x"), kSms, 0, false), -1);
}

TEST_F(Transport, StoppedOrCancelledUploadAbortsWith42) {
    for (bool stopped : {true, false}) {
        const qint64 id = stopped ? 9001 : 9002;
        if (stopped)
            MvProtocolConfig::instance()->markTransferStopped(id);
        else
            MvProtocolConfig::instance()->markTransferCancelled(id);
        // The answer waits behind the server's delay: a stopped transfer is
        // aborted by its progress call, a cancelled one by the time-out.
        services().https->script(kSms.toStdString(), fakeservice::Script{0, 3000});
        p_->reset();
        p_->setUploadChunkId(id);
        const int pendingBefore = MivuQoSThread::instance()->pendingCount();
        EXPECT_EQ(sendRequestWithRetry(p_.get(), 1, httpsBase() + kSms +
                                                         buildCommonQuery(QStringLiteral("abc")),
                                       kSms, 3, false), 42) << stopped;
        // 42 is not retried: one attempt, one quality record.
        EXPECT_EQ(MivuQoSThread::instance()->pendingCount() - pendingBefore, 1) << stopped;
        MvProtocolConfig::instance()->clearTransferStopped(id);
        MvProtocolConfig::instance()->clearTransferCancelled(id);
    }
    services().https->clearScript(kSms.toStdString());
}

TEST_F(Transport, NetworkFailureNoticesAreSentOncePerPeriod) {
    const QString dead = QStringLiteral("http://127.0.0.1:%1/api/message/sms?x=1").arg(closedPort());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, dead, kSms, 0, false), 7);
    EXPECT_EQ(drainNotices(), QList<int>{NoticeCode::NetworkDown});
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 200);
    EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, httpsBase() + kSms + buildCommonQuery(QString()), kSms, 0, false), 200);
    EXPECT_EQ(drainNotices(), QList<int>{NoticeCode::NetworkBack});
}

// While the network-down notice stands, only a real answer of the service says
// the network is back: a request that times out without a word does not, one
// whose answer began and was then cut short does.
TEST_F(Transport, NetworkBackNoticeNeedsAnAnswer) {
    struct Case {
        const char* name;
        fakeservice::Script script;
        int timeoutSeconds;
        int result;
        QList<int> notices;
    } cases[] = {
        {"held past the time-out", fakeservice::Script{0, 3000}, 1, 28, {}},
        {"answer cut short", [] {
             fakeservice::Script s;
             s.dropConnection = true;
             return s;
         }(), 5, 18, {NoticeCode::NetworkBack}},
    };
    const QString dead = QStringLiteral("http://127.0.0.1:%1/api/message/sms?x=1").arg(closedPort());
    const QString live = httpsBase() + kSms + buildCommonQuery(QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvProtocolConfig::instance()->resetFailures();
        for (int i = 0; i < 10; ++i)
            sendRequestWithRetry(p_.get(), 0, dead, kSms, 0, false);
        EXPECT_EQ(drainNotices(), QList<int>{NoticeCode::NetworkDown});
        services().https->script(kSms.toStdString(), c.script);
        p_->reset();
        EXPECT_EQ(sendRequestWithRetry(p_.get(), c.timeoutSeconds, live, kSms, 0, false), c.result);
        services().https->clearScript(kSms.toStdString());
        EXPECT_EQ(drainNotices(), c.notices);
        // The next real answer says it, once.
        p_->reset();
        EXPECT_EQ(sendRequestWithRetry(p_.get(), 0, live, kSms, 0, false), 200);
        EXPECT_EQ(drainNotices(), c.notices.isEmpty() ? QList<int>{NoticeCode::NetworkBack} : QList<int>{});
    }
}

TEST_F(Transport, OneConnectionCarriesManyRequests) {
    for (auto* svc : {services().http.get(), services().https.get()}) {
        svc->clearRequests();
        MvProtocol p(-1, 0);
        for (int i = 0; i < 20; ++i) {
            p.reset();
            ASSERT_EQ(sendRequestWithRetry(&p, 0, QString::fromStdString(svc->baseUrl()) + kSms +
                                                      buildCommonQuery(QString()), kSms, 0, false), 200);
        }
        EXPECT_EQ(svc->requests().size(), 20u);
        EXPECT_EQ(svc->connectionCount(), 1);
    }
}

// The pool is process-wide and closes for good: one test walks its life.
TEST(Pool, LendsGrowsRebuildsAndCloses) {
    MIVU_IN_OWN_PROCESS();
    services();
    MvProtocolPool* pool = MvProtocolPool::instance();
    MvProtocol* shared = pool->acquire(true);
    EXPECT_EQ(shared->index(), 0);
    std::vector<MvProtocol*> lent;
    for (int i = 0; i < 10; ++i)
        lent.push_back(pool->acquire(false));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(lent[i]->index(), i + 1);
    EXPECT_EQ(lent[9]->index(), 10);
    EXPECT_EQ(pool->entryCount(), 11);

    // Release resets; an object lent again starts clean.
    lent[0]->setUrl(QStringLiteral("http://x"));
    pool->release(lent[0], false);
    MvProtocol* again = pool->acquire(false);
    EXPECT_EQ(again, lent[0]);
    EXPECT_TRUE(again->url().isEmpty());

    // Exiting: a released object stays busy (close frees it all the same).
    MvProtocolConfig::instance()->setExiting(true);
    pool->release(lent[1], false);
    MvProtocolConfig::instance()->setExiting(false);
    lent.push_back(pool->acquire(false));
    EXPECT_EQ(lent.back()->index(), 11);
    EXPECT_EQ(pool->lentCount(), 10);

    // Shared object: rebuilt after exactly three resolve failures.
    MivuCache* cache = MivuCache::instance();
    cache->resetCouldntResolveHost();
    for (int n : {2, 4, 3}) {
        cache->resetCouldntResolveHost();
        for (int i = 0; i < n; ++i)
            cache->increaseCouldntResolveHost();
        shared->setUrl(QStringLiteral("http://x"));
        pool->release(shared, true);
        MvProtocol* now = pool->acquire(true);
        if (n == 3) {
            EXPECT_EQ(cache->countCouldntResolveHostReachable(), 0);
        } else {
            EXPECT_EQ(now, shared) << n;
            EXPECT_TRUE(now->url().isEmpty());
        }
        shared = now;
    }

    // Objects still lent at close stay usable and are freed when given back.
    pool->close();
    EXPECT_EQ(pool->entryCount(), 0);
    EXPECT_EQ(pool->lentCount(), 10);
    MvProtocol* temp = pool->acquire(false);
    EXPECT_EQ(temp->index(), -100);
    pool->release(temp, false);
    for (MvProtocol* p : lent) {
        if (p == lent[1])
            continue; // given back while exiting: freed by close
        p->setUrl(QStringLiteral("http://x"));
        pool->release(p, false);
    }
    EXPECT_EQ(pool->lentCount(), 0);
}

} // namespace
