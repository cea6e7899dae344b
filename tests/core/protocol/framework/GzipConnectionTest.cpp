// gzip helpers and single exchanges of HttpConnection.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimer>
#include <gtest/gtest.h>

#include "FrameworkFixture.h"
#include "core/protocol/HTTPRequestHelper.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/HttpConnection.h"

using MivuCore::Net::HttpConnection;
using MivuCore::Net::gzipCompress;
using MivuCore::Net::gzipDecompress;
using namespace frameworktest;

namespace {
// The fixed seed gives the same bytes on every run. Such bytes hardly compress, so the packed size
// stays close to n.
QByteArray randomBytes(int n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(21);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

// Runs one exchange on this thread's event loop (bounded).
void runExchange(HttpConnection& c, const std::function<void()>& start, int boundMs = 15000) {
    QEventLoop loop;
    QObject::connect(&c, &HttpConnection::notifyRequestComplete, &loop, &QEventLoop::quit);
    // When the bound passes first, the loop just ends and the caller's check of the result code
    // has to notice. With the loop as context, a timer still pending dies with it.
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    // Started from inside the loop: a finish emitted at once still ends it.
    QTimer::singleShot(0, &loop, start);
    loop.exec();
}
} // namespace

TEST(Gzip, RoundTripsAnyInputAndClampsLevels) {
    // 9 bytes x 20000 make 180000 bytes, between five and six pieces, so state must carry over
    // from one piece to the next.
    const QByteArray text = QByteArray("xin chao ").repeated(20000); // several 32 KiB pieces
    struct Case {
        const char* name;
        QByteArray input;
        int level;
    } cases[] = {
        {"empty", QByteArray(), 6},         {"one byte", QByteArray("a"), 6},
        {"text, default level", text, -5}, {"random, above 9", randomBytes(100000), 12},
        {"text, no compression", text, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray packed, unpacked;
        ASSERT_TRUE(gzipCompress(c.input, packed, c.level));
        // Empty input packs to nothing at all, not to an empty gzip stream, and unpacking nothing
        // succeeds too.
        EXPECT_EQ(c.input.isEmpty(), packed.isEmpty());
        ASSERT_TRUE(gzipDecompress(packed, unpacked));
        EXPECT_EQ(c.input, unpacked);
    }
    QByteArray at9, at12;
    gzipCompress(text, at9, 9);
    gzipCompress(text, at12, 12);
    // Equal output shows that 12 is treated as 9; the round trip alone would not tell.
    EXPECT_EQ(at9, at12);
}

TEST(Gzip, RefusesCutOrForeignStreams) {
    QByteArray packed, out;
    ASSERT_TRUE(gzipCompress(QByteArray("payload ").repeated(5000), packed, 6));
    // The first half inflates without a data error, so only the missing end of the stream can give
    // it away.
    EXPECT_FALSE(gzipDecompress(packed.left(packed.size() / 2), out)) << "cut short";
    EXPECT_FALSE(gzipDecompress(QByteArray("{\"error_code\":0}"), out)) << "not gzip";
    // qCompress puts a four-byte length before the zlib stream; mid(4) drops it.
    QByteArray zlibOnly = qCompress(QByteArray("abc")).mid(4); // zlib wrapper, not gzip
    EXPECT_FALSE(gzipDecompress(zlibOnly, out));
    // Bytes after the end of the stream are ignored, not taken for damage.
    QByteArray trailing = packed + "garbage after the end";
    ASSERT_TRUE(gzipDecompress(trailing, out));
    EXPECT_EQ(QByteArray("payload ").repeated(5000), out);
}

TEST(HttpConnection, ResultCodesOfAnswers) {
    QByteArray json = "{\"error_code\":0,\"data\":\"\"}";
    QByteArray packed;
    ASSERT_TRUE(gzipCompress(json, packed, 6));
    cannedAnswer("/gz", {200, packed.toStdString(), "gzip"});
    // Plain JSON announced as gzip: the exchange itself works, but inflating fails and gives -612.
    cannedAnswer("/badgz", {200, json.toStdString(), "gzip"});
    cannedAnswer("/upper", {200, packed.toStdString(), "GZIP"}); // not the exact marker: left as is
    cannedAnswer("/plain", {200, json.toStdString(), ""});
    cannedAnswer("/fail", {500, "oops", ""});
    struct Case {
        const char* path;
        int result;
        QByteArray body;
    } cases[] = {
        {"/gz", 0, json},     {"/badgz", -612, QByteArray()}, {"/upper", 0, packed},
        {"/plain", 0, json},  {"/fail", 500, QByteArray()},   {"/missing", 404, QByteArray()},
    };
    QNetworkAccessManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpConnection conn;
        // The code a connection holds before its first exchange.
        EXPECT_EQ(-600, conn.resultCode());
        runExchange(conn, [&] { conn.get(&manager, cannedBaseUrl() + c.path, {}, 0); });
        EXPECT_EQ(c.result, conn.resultCode());
        if (c.result == 0) {
            EXPECT_EQ(c.body, conn.responseData());
        }
    }
}

// A body that packs beyond the size limit is refused, nothing of it kept, and
// the compressor's own state is freed (a leak checker sees it otherwise).
TEST(Gzip, PackingBeyondTheSizeLimitIsRefused) {
    // Filled beforehand, so that an empty result proves the refusal cleared it.
    QByteArray packed("left over");
    // Level 0 stores without compressing, so the output is at least as long as the input and
    // passes the limit by 1 MiB or more.
    EXPECT_FALSE(gzipCompress(randomBytes(MvProtocol::kMaxAnswerBytes + (1 << 20)), packed, 0));
    EXPECT_TRUE(packed.isEmpty());
}

// Answers beyond the size limit are refused, whether they arrive that large
// or inflate to it, and nothing of them is kept.
TEST(HttpConnection, AnswersBeyondTheSizeLimitAreRefused) {
    QByteArray bomb, out("left over");
    ASSERT_TRUE(gzipCompress(QByteArray(MvProtocol::kMaxAnswerBytes + 1, '{'), bomb, 9));
    // The packed form must stay small: it then arrives well within the limit, and only its
    // inflated size, one byte too many, can cause the refusal.
    ASSERT_LT(bomb.size(), 1 << 20);
    EXPECT_FALSE(gzipDecompress(bomb, out));
    EXPECT_TRUE(out.isEmpty());
    cannedAnswer("/gzbomb", {200, bomb.toStdString(), "gzip"});

    fakeservice::Script huge;
    // The two cases differ in where they stop: -613 while the answer arrives, -612 while it
    // inflates.
    huge.hugeBytes = 60LL * 1024 * 1024;
    huge.times = 1;
    service().script("/api/message/typing", huge);
    struct Case {
        const char* name;
        QString url;
        int result;
    } cases[] = {
        {"60 MB answer", baseUrl() + "/api/message/typing", -613},
        {"gzip answer inflating beyond the limit", cannedBaseUrl() + "/gzbomb", -612},
    };
    QNetworkAccessManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection conn;
        // The loop's bound is longer than the exchange's 30 s time-out, so a stalled transfer
        // would end with its own code first.
        runExchange(conn, [&] { conn.get(&manager, c.url, {}, 30000); }, 60000);
        EXPECT_EQ(c.result, conn.resultCode());
        EXPECT_TRUE(conn.responseData().isEmpty());
    }
    service().clearScript("/api/message/typing");
}

TEST(HttpConnection, TimeOutAndCancel) {
    fakeservice::Script slow;
    // Longer than the 200 ms time-out and the 100 ms cancel below, so neither exchange can finish
    // with an answer.
    slow.delayMs = 3000;
    service().script("/api/message/typing", slow);
    const QString url = baseUrl() + "/api/message/typing";
    QNetworkAccessManager manager;
    {
        HttpConnection conn;
        runExchange(conn, [&] { conn.get(&manager, url, {}, 200); });
        EXPECT_EQ(-602, conn.resultCode()) << "the abort after a time-out stays a time-out";
        // A cancellation on the same connection after that time-out reads as one.
        runExchange(conn, [&] {
            conn.post(&manager, url, "a=1", {}, 0);
            QTimer::singleShot(100, &conn, [&] { conn.cancel(); });
        });
        EXPECT_EQ(-5, conn.resultCode());
        // The 0 given to post() armed the default, replacing the 200 ms of the exchange before.
        EXPECT_EQ(5000, conn.armedTimeout());
    }
    struct Arm {
        int given, armed;
    } arms[] = {{0, 5000}, {-1, 5000}, {1, 1}, {7000, 7000}};
    for (const Arm& a : arms) {
        HttpConnection conn;
        // Started outside the loop, so the armed value is read before any event is handled. The
        // cancel then ends the exchange; its code is not checked, as the 1 ms time-out may win.
        conn.get(&manager, url, {}, a.given);
        EXPECT_EQ(a.armed, conn.armedTimeout()) << a.given;
        runExchange(conn, [&] { conn.cancel(); });
    }
    service().clearScript("/api/message/typing");
}

TEST(HttpConnection, SendsFixedHeadersAndLastCookie) {
    service().clearRequests();
    HttpConnection conn;
    // Only the last cookie of the list goes out: the header checked below holds no "first".
    QList<QNetworkCookie> cookies{QNetworkCookie("first", "1"), QNetworkCookie("mvpw_sek", kSession)};
    // No manager is passed here, and the exchange must still go through. Its result does not
    // matter, only the request the service recorded.
    runExchange(conn, [&] { conn.post(nullptr, baseUrl() + "/api/message/sms", "params=x", cookies, 0); });
    // Requests the previous test cancelled may still reach the service late.
    std::vector<fakeservice::RecordedRequest> reqs;
    for (const auto& r : service().requests())
        if (r.path == "/api/message/sms")
            reqs.push_back(r);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ("gzip", reqs[0].header("Accept-Encoding"));
    EXPECT_EQ("application/x-www-form-urlencoded", reqs[0].header("Content-Type"));
    EXPECT_NE(std::string::npos, reqs[0].header("User-Agent").find("Chrome/56.0.2924.87"));
    EXPECT_EQ(std::string("mvpw_sek=") + kSession, reqs[0].header("Cookie"));
}

// The helper deletes itself after reporting, so its destroyed signal ends the loop and the test
// never frees it. Success is reported as 0, not as the HTTP status 200; a failure gives its status
// and an empty body.
TEST(HTTPRequestHelper, OneShotGetReportsCodeAndInflatedBody) {
    struct Listener : IHTTPResponse {
        QList<std::pair<int, QString>> got;
        void OnHTTPResponse(int code, const QString& body) override { got.append({code, body}); }
    } listener;
    QByteArray packed;
    // The accented letter shows that the inflated bytes are read as UTF-8.
    ASSERT_TRUE(gzipCompress("xin chào", packed, 6));
    cannedAnswer("/helper", {200, packed.toStdString(), "gzip"});
    for (const char* path : {"/helper", "/missing"}) {
        QEventLoop loop;
        auto* helper = new HTTPRequestHelper(cannedBaseUrl() + path, &listener);
        QObject::connect(helper, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        // Queued to run inside the loop; if the helper were destroyed before exec(), the quit
        // would be lost and the loop would wait for its bound.
        QTimer::singleShot(0, helper, &HTTPRequestHelper::Start);
        loop.exec();
    }
    // The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ((QList<std::pair<int, QString>>{{0, QStringLiteral("xin chào")}, {404, QString()}}), listener.got);
}
