// One job end to end through the manager: the request on the wire, ranges
// written at their offsets, early completion, redirects, time-outs and the
// target file, which only ever holds a whole body.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>

#include "DownloadTestSupport.h"
#include "bench/support/ProcessMemory.h"
#include "support/HostilePictures.h"
#include "support/SanitizerBuild.h"
#include "config/Config.h"
#include "core/protocol/DownloadPolicy.h"

using namespace dltest;

namespace {
// Body sizes are written as fractions of this, multiplied first so the division stays whole: 5 *
// kMiB / 2 is 2621440 bytes, two and a half of the ranges a chunked job asks for.
constexpr qint64 kMiB = 1048576;

// A missing or unreadable file reads the same as an empty one, so a test that must tell them apart
// asks QFile::exists as well.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files left beside the target ("<target>_<ms>.tmp").
QStringList tempFiles(const QString& folder) {
    // The result holds bare names, so a caller that needs the file itself joins them to the folder
    // again.
    return QDir(folder).entryList({"*.tmp"}, QDir::Files);
}

// A PNG of the size, padded behind its end to `total` bytes.
QByteArray png(int w, int h, int total) {
    // A PNG decoder stops at the end chunk, so the padding changes the size of the body but not
    // the picture. `total` must not be below the encoded size, or the padding length would turn
    // negative.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes + pattern(total - bytes.size());
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own. TearDown runs before dir_ is destroyed, so the service is expected to be at rest before the
// folder and its files are removed.
class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        home();
        MivuDownload::setTimings(testTimings());
        // A fatal failure in SetUp skips the test body, so no test writes to a folder that could
        // not be created.
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { EXPECT_TRUE(serviceIdle()) << "the service did not come back to rest"; }
    QString local(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};
} // namespace

TEST_F(Transfers, GetAndHeadCarryTheServiceHeaders) {
    const QByteArray body = pattern(5000);
    http().file("/dl/plain", str(body));
    http().clearRequests();

    // The GET is waited for before the HEAD is asked for, which is what lets the checks below take
    // sent[0] as the GET and sent[1] as the HEAD.
    Watch get(download(plain("/dl/plain")));
    ASSERT_TRUE(get.wait());
    EXPECT_EQ(get.completed, 1);
    EXPECT_EQ(get.response->getError(), MvDownloadResponse::NoError);
    EXPECT_EQ(get.response->getHttpStatusCode(), 200);
    EXPECT_EQ(*get.response->getContent(), body);
    EXPECT_EQ(get.response->getHeader(MvDownloadResponse::ContentLength).toByteArray(), QByteArray("5000"));
    EXPECT_EQ(get.response->getHeader(MvDownloadResponse::ContentType).toByteArray(),
              QByteArray("application/octet-stream"));

    // The link is the same as before but the local path differs, and the path is part of the
    // request id, so this is a job of its own.
    MvDownloadRequest headOnly = plain("/dl/plain", local("head.bin"));
    headOnly.setHeaderOnly(true);
    Watch head(download(headOnly));
    ASSERT_TRUE(head.wait());
    EXPECT_EQ(head.completed, 1);
    EXPECT_EQ(head.response->getHttpStatusCode(), 200);
    // isNull is stricter than isEmpty: it tells a body that was never filled from one that arrived
    // with no bytes.
    EXPECT_TRUE(head.response->getContent()->isNull());
    // A HEAD answer announces the length of the body it leaves out, so 5000 is expected here
    // although nothing was received.
    EXPECT_EQ(head.response->getHeader(MvDownloadResponse::ContentLength).toByteArray(), QByteArray("5000"));

    const auto sent = requestsTo("/dl/plain");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[1].method, "HEAD");
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*");
        EXPECT_EQ(r.header("User-Agent"),
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/56.0.2924.87 Safari/537.36");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.header("Range"), "");
    }
    // The header-only job wrote an empty file: the target holds what arrived.
    EXPECT_EQ(readAll(local("head.bin")), QByteArray());
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());
}

TEST_F(Transfers, HeaderNamesAreMatchedExactly) {
    http().file("/dl/lower", "abc");
    fakeservice::Script lower;
    // The server now sends "content-type". The lookup by that spelling finds it, while
    // "Content-Type" finds nothing, and the ContentType constant comes back empty as well because
    // it goes by the capitalised spelling.
    lower.lowerCaseHeaders = true;
    http().script("/dl/lower", lower);
    Watch w(download(plain("/dl/lower")));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.completed, 1);
    EXPECT_EQ(w.response->getHeader("content-type").toByteArray(), QByteArray("application/octet-stream"));
    EXPECT_EQ(w.response->getHeader("Content-Type").toByteArray(), QByteArray());
    EXPECT_EQ(w.response->getHeader(MvDownloadResponse::ContentType).toByteArray(), QByteArray());
    // The expected value is a QVariant that holds a null string, not an invalid QVariant.
    EXPECT_EQ(w.response->getHeader(MvDownloadResponse::Header(7)), QVariant(QString()));
}

TEST_F(Transfers, ChunkedJobWritesEachRangeAtItsOffset) {
    // 2621440 bytes give two full ranges of 1048576 and a last one of half that size, so both the
    // full and the shorter length are written.
    const QByteArray body = pattern(5 * kMiB / 2, 3);
    http().file("/dl/big", str(body));
    // The first range to arrive is held back, so the later ones finish first.
    fakeservice::Script late;
    late.delayMs = 400;
    late.times = 1;
    http().script("/dl/big", late);
    http().clearRequests();

    const QString target = local("big.bin");
    Watch w(download(MvDownloadRequest(url("/dl/big"), target, MvDownloadRequest::High, true, body.size())));
    ASSERT_TRUE(w.wait(30000));
    http().clearScript("/dl/big");
    EXPECT_EQ(w.completed, 1);
    EXPECT_EQ(w.response->getError(), MvDownloadResponse::NoError);
    // Three ranges give at least two reports: the range that finishes last ends the job instead.
    EXPECT_GE(w.progress, 2) << "each finished range but the last reports progress";
    EXPECT_TRUE(w.response->getContent()->isNull()) << "a chunked job keeps no body in memory";
    const QByteArray got = readAll(target);
    EXPECT_EQ(got.size(), body.size());
    // The body is compared in ten pieces of 262144 bytes, four to a full range, so a failure names
    // the offset where the file goes wrong. EXPECT_TRUE on the comparison keeps the bytes
    // themselves out of the failure message.
    for (qint64 at = 0; at < body.size(); at += kMiB / 4)
        EXPECT_TRUE(got.mid(int(at), int(kMiB / 4)) == body.mid(int(at), int(kMiB / 4))) << "at " << at;
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());

    QStringList ranges;
    for (const auto& r : requestsTo("/dl/big"))
        ranges << QString::fromStdString(r.header("Range"));
    // The ranges run side by side and arrive in no fixed order. Sorting them as text is enough
    // here, because their starts 0, 1048576 and 2097152 already differ in the first digit.
    ranges.sort();
    EXPECT_EQ(ranges, QStringList({"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2621440"}));

    // Without a known size a chunked job is one request for the whole body.
    http().clearRequests();
    // The size of -1 stands for unknown, so there is nothing to divide into ranges. The requests
    // were cleared just before, so the count of one below belongs to this job alone.
    Watch whole(
        download(MvDownloadRequest(url("/dl/big"), local("whole.bin"), MvDownloadRequest::High, true, -1)));
    ASSERT_TRUE(whole.wait(30000));
    EXPECT_EQ(whole.completed, 1);
    EXPECT_TRUE(readAll(local("whole.bin")) == body);
    const auto sent = requestsTo("/dl/big");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), "");
}

// A body with a file goes to it as it arrives: its temporary file grows
// while the transfer runs and the job keeps none of the body in memory.
TEST_F(Transfers, BodyWithAFileGoesToItAsItArrives) {
    const QByteArray body = pattern(3 * kMiB / 2, 7);
    http().file("/dl/stream", str(body));
    fakeservice::Script slow;
    // One and a half MiB at 2 MiB a second takes about three quarters of a second, which leaves
    // time to see the temporary file partly written.
    slow.bytesPerSecond = 2 * kMiB;
    http().script("/dl/stream", slow);
    const QString target = local("stream.bin");
    Watch w(download(plain("/dl/stream", target)));
    qint64 midway = 0;
    // The result is not checked here because the comparisons on midway decide. The wait also stops
    // when the job ends, so a body that never showed up in a temporary file fails soon and not
    // after 20 seconds.
    mivutest::waitUntil(
        [&] {
            for (const QString& name : tempFiles(dir_.path()))
                midway = qMax(midway, QFileInfo(dir_.filePath(name)).size());
            return midway > 0 || w.ended();
        },
        20000, mivutest::RunQtEvents{});
    EXPECT_GT(midway, 0) << "the temporary file grew before the end";
    // A size strictly between zero and the whole body shows that writing began before the transfer
    // was over.
    EXPECT_LT(midway, body.size());
    ASSERT_TRUE(w.wait(30000));
    http().clearScript("/dl/stream");
    EXPECT_EQ(w.completed, 1);
    EXPECT_TRUE(w.response->getContent()->isEmpty()) << "no body kept in memory";
    EXPECT_TRUE(readAll(target) == body);
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());
}

TEST_F(Transfers, FirstBytesEndTheTransferEarly) {
    // The server sends 20000 bytes and then nothing: the job ends with what
    // was buffered, enough for the picture header.
    http().file("/dl/stalled.png", str(png(40, 30, 300000)));
    fakeservice::Script stall;
    stall.stallAfterBytes = 20000;
    http().script("/dl/stalled.png", stall);
    // The first value is the time-out for a transfer without progress and the third the watchdog's
    // inactivity limit. At a minute each, neither is meant to end the stalled transfer, so the
    // early end has to come from the byte count.
    Timings t({60000, 100, 60000});

    MvDownloadRequest request = plain("/dl/stalled.png", local("first.png"));
    // This also sets the first-bytes count to 16384, which is the figure checked below.
    request.setTryGetImageSize(true);
    Watch w(download(request));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.completed, 1);
    EXPECT_EQ(w.response->getImageSize(), QSize(40, 30));
    EXPECT_EQ(w.response->getFirstBytesCount(), 16384);
    // The job ends once 16384 bytes are there but keeps whatever else had arrived by then, so the
    // size is a range: at least the count, at most the 20000 bytes the server sends before it
    // stalls.
    const qint64 got = w.response->getContent()->size();
    EXPECT_GE(got, 16384);
    EXPECT_LE(got, 20000);
    EXPECT_EQ(QFileInfo(local("first.png")).size(), got) << "the file holds the first bytes only";

    // A body that is no picture gives an invalid size.
    http().file("/dl/text", "not a picture");
    MvDownloadRequest text = plain("/dl/text");
    text.setTryGetImageSize(true);
    Watch other(download(text));
    ASSERT_TRUE(other.wait());
    // A size that cannot be read does not fail the download: the job completes and only the image
    // size is invalid.
    EXPECT_EQ(other.completed, 1);
    EXPECT_FALSE(other.response->getImageSize().isValid());

    // Nor does a header whose reading is past its bound: a drawing, whose
    // size would decode the picture it embeds (a GIF with a 16000 x 16000
    // screen, 1 GB), or a 1 x 1 PNG whose text chunks inflate to 25 MB before
    // its pixels or after them (the first bytes read hold about 50 of them):
    // nothing of it is decoded or inflated.
    struct Hostile {
        const char* name;
        QByteArray bytes;
    };
    const Hostile hostile[] = {
        {"drawing", hostilepictures::drawing(hostilepictures::gif(16000, 16000))},
        {"zTXt", hostilepictures::pngWithText("zTXt", 100, 256 * 1024, false)},
        {"iTXt", hostilepictures::pngWithText("iTXt", 100, 256 * 1024, true)},
    };
    for (const Hostile& h : hostile) {
        const std::string at = std::string("/dl/hostile-") + h.name;
        http().file(at, str(h.bytes));
        MvDownloadRequest request = plain(at);
        request.setTryGetImageSize(true);
        // The measurement starts before the job does, so the memory taken by both the transfer and
        // the reading of the header counts towards the rise.
        benchsupport::PeakRise peak;
        Watch watch(download(request));
        ASSERT_TRUE(watch.wait()) << h.name;
        EXPECT_EQ(watch.completed, 1) << h.name;
        EXPECT_FALSE(watch.response->getImageSize().isValid()) << h.name;
        // A sanitizer build gets 256 MB on top, 320 in all, for the memory its instrumentation
        // takes. Decoding the 16000 x 16000 screen would take about 1 GB and break either bound.
        EXPECT_LT(peak.megabytes(), mivutest::kSanitizerBuild ? 64 + 256 : 64) << h.name;
    }
}

TEST_F(Transfers, RedirectsAreFollowedByTheJob) {
    const QByteArray body = pattern(3000, 9);
    http().file("/dl/target", str(body));
    struct Case {
        const char* name;
        int status;
        // An absent optional sends no Location header at all, while an empty string sends one
        // without a value. Both have to fail, so both are cases.
        std::optional<std::string> location;
        MvDownloadResponse::Error error;
        MvDownloadResponse::RedirectType redirect;
    };
    const std::string absolute = url("/dl/target").toStdString();
    const Case cases[] = {
        {"relative 301", 301, std::string("target"), MvDownloadResponse::NoError,
         MvDownloadResponse::PermanentRedirect},
        {"absolute 302", 302, absolute, MvDownloadResponse::NoError, MvDownloadResponse::TemporaryRedirect},
        {"empty Location", 302, std::string(), MvDownloadResponse::RequestError,
         MvDownloadResponse::TemporaryRedirect},
        {"no Location", 301, std::nullopt, MvDownloadResponse::RequestError,
         MvDownloadResponse::PermanentRedirect},
        // Redirects stay on http and https.
        {"to ftp", 302, std::string("ftp://127.0.0.1:1/target"), MvDownloadResponse::RequestError,
         MvDownloadResponse::TemporaryRedirect},
        {"to file", 301, std::string("file:///etc/hostname"), MvDownloadResponse::RequestError,
         MvDownloadResponse::PermanentRedirect},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path for each case keeps its script, its request id and its target file apart from
        // those of the other cases.
        const std::string from = "/dl/from" + std::to_string(++n);
        fakeservice::Script s;
        s.status = c.status;
        s.location = c.location;
        http().script(from, s);
        const QString target = local(QString("redirected%1.bin").arg(n));
        Watch w(download(plain(from, target)));
        ASSERT_TRUE(w.wait()) << c.name;
        EXPECT_EQ(w.response->getError(), c.error) << c.name;
        // The kind of redirect is reported for failed jobs too: 301 gives PermanentRedirect and
        // 302 gives TemporaryRedirect, whether or not the location could be followed.
        EXPECT_EQ(w.response->getRedirect(), c.redirect) << c.name;
        EXPECT_EQ(w.response->getUrl(), url(from)) << c.name << ": the response keeps the link asked for";
        if (c.error == MvDownloadResponse::NoError) {
            EXPECT_EQ(w.completed, 1) << c.name;
            EXPECT_TRUE(readAll(target) == body) << c.name;
            // The status is that of the final answer, not the 301 or 302 that led to it.
            EXPECT_EQ(w.response->getHttpStatusCode(), 200) << c.name;
        } else {
            EXPECT_EQ(w.failed, 1) << c.name;
            EXPECT_FALSE(QFile::exists(target)) << c.name;
        }
    }
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());
}

TEST_F(Transfers, EndlessRedirectsEndAtTheirBound) {
    fakeservice::Script loop;
    loop.status = 302;
    // The link redirects to itself, so only the job's own bound can end the chain.
    loop.location = "/dl/loop";
    http().script("/dl/loop", loop);
    Timings t({60000, 100, 60000});
    const size_t before = requestsTo("/dl/loop").size();
    Watch w(download(plain("/dl/loop", local("loop.bin"))));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(w.failed, 1);
    EXPECT_EQ(w.response->getError(), MvDownloadResponse::RequestError);
    // The first request is no redirect, hence the one added to kMaxRedirects. The count taken
    // before the download is subtracted because the request log is not cleared in this test.
    EXPECT_EQ(requestsTo("/dl/loop").size() - before, size_t(DownloadPolicy::kMaxRedirects + 1));
    http().clearScript("/dl/loop");
    EXPECT_TRUE(serviceIdle());
    EXPECT_FALSE(QFile::exists(local("loop.bin")));
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());
}

// A link of another scheme is never fetched; a body past its cap (sent with
// or without its length) fails and leaves nothing; a body longer than its
// length is cut at it.
TEST_F(Transfers, OtherSchemesAndBodiesPastTheCapFail) {
    for (const char* link : {"ftp://127.0.0.1:1/x.png", "gopher://127.0.0.1:1/_x", "file:///etc/hostname"}) {
        Watch w(download(MvDownloadRequest(QString::fromLatin1(link), local("scheme.bin"), MvDownloadRequest::High,
                                           false, -1)));
        ASSERT_TRUE(w.wait()) << link;
        EXPECT_EQ(w.failed, 1) << link;
        EXPECT_EQ(w.response->getError(), MvDownloadResponse::RequestError) << link;
        EXPECT_FALSE(QFile::exists(local("scheme.bin"))) << link;
    }
    const qint64 cap = DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture);
    // Both bodies go 4096 bytes past the cap. This one announces its length, so it can be judged
    // from the headers, while the endless one shows its size only as the bytes are counted.
    http().file("/dl/big", std::string(size_t(cap + 4096), 'p'));
    fakeservice::Script endless;
    endless.unsizedBytes = cap + 4096;
    http().script("/dl/endless", endless);
    for (const char* path : {"/dl/big", "/dl/endless"}) {
        // The two links share one target path but still have different request ids, since the id
        // is made from link and path together.
        Watch w(download(plain(path, local("big.bin"))));
        ASSERT_TRUE(w.wait(30000)) << path;
        EXPECT_EQ(w.failed, 1) << path;
        EXPECT_FALSE(QFile::exists(local("big.bin"))) << path;
    }
    http().clearScript("/dl/endless");
    EXPECT_TRUE(serviceIdle());
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());


    // A body that runs on past its Content-Length: the announced bytes are
    // the body, nothing after them reaches the file.
    const QByteArray announced = pattern(4000, 2);
    http().file("/dl/excess", str(announced));
    fakeservice::Script excess;
    excess.excessBytes = 65536;
    http().script("/dl/excess", excess);
    Watch w(download(plain("/dl/excess", local("excess.bin"))));
    ASSERT_TRUE(w.wait());
    http().clearScript("/dl/excess");
    EXPECT_EQ(w.completed, 1);
    EXPECT_TRUE(readAll(local("excess.bin")) == announced);
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());
}

TEST_F(Transfers, TargetIsReplacedOnlyByAWholeBody) {
    const QString target = local("kept.bin");
    mivutest::writeFile(dir_, "kept.bin", "old content");
    http().file("/dl/new", str(pattern(4000, 5)));
    // Only the time-out for missing progress is short here. The watchdog's limit stays at a
    // minute, so the TimeoutError of the stalled case comes from the transfer's own 300 ms.
    Timings t({300, 100, 60000});

    struct Case {
        const char* name;
        fakeservice::Script script;
        MvDownloadResponse::Error error;
    };
    fakeservice::Script missing;
    missing.status = 404;
    fakeservice::Script dropped;
    dropped.dropConnection = true;
    fakeservice::Script stalled;
    // The server sends 100 of the 4000 bytes before it goes quiet, so this case fails with part of
    // the body already received.
    stalled.stallAfterBytes = 100;
    const Case cases[] = {
        {"404", missing, MvDownloadResponse::RequestError},
        {"dropped connection", dropped, MvDownloadResponse::RequestError},
        {"stalled: no progress within the time-out", stalled, MvDownloadResponse::TimeoutError},
    };
    for (const Case& c : cases) {
        http().script("/dl/new", c.script);
        // Each pass asks for the same link and path and so has the same request id. The earlier
        // job must be over by then, as a repeat of a running request would get that job's response
        // back; the serviceIdle at the end of the loop waits for this.
        Watch w(download(plain("/dl/new", target)));
        ASSERT_TRUE(w.wait()) << c.name;
        EXPECT_EQ(w.failed, 1) << c.name;
        EXPECT_EQ(w.completed, 0) << c.name;
        EXPECT_EQ(w.response->getError(), c.error) << c.name;
        EXPECT_EQ(readAll(target), QByteArray("old content")) << c.name;
        EXPECT_TRUE(tempFiles(dir_.path()).isEmpty()) << c.name;
        EXPECT_TRUE(serviceIdle()) << c.name;
    }
    http().clearScript("/dl/new");
    // The same request succeeds once the script is gone, so the failures before it have not
    // spoiled the target or the id for later use.
    Watch ok(download(plain("/dl/new", target)));
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(ok.completed, 1);
    EXPECT_TRUE(readAll(target) == pattern(4000, 5));
    EXPECT_TRUE(tempFiles(dir_.path()).isEmpty());

    // A folder that does not exist: the temporary file cannot be opened.
    Watch open(download(plain("/dl/new", local("missing/dir/x.bin"))));
    ASSERT_TRUE(open.wait());
    EXPECT_EQ(open.failed, 1);
    EXPECT_EQ(open.response->getError(), MvDownloadResponse::OpenFileError);
}

TEST_F(Transfers, RangesThatDoNotFitFailTheChunkedJob) {
    // Written at their offsets, a whole body in place of a range or a range
    // cut short would leave a wrong file behind a success.
    const QByteArray body = pattern(5 * kMiB / 2, 6);
    http().file("/dl/ranges", str(body));
    const QString target = local("ranges.bin");
    mivutest::writeFile(dir_, "ranges.bin", "old content");
    struct Case {
        const char* name;
        bool ignoreRange, shortRange;
    };
    for (const Case& c : {Case{"Range ignored: 200 with the whole body", true, false},
                          Case{"short 206", false, true}}) {
        fakeservice::Script s;
        // With the range ignored, each of the three requests is answered with all 2621440 bytes.
        // Written at offset 1048576, such an answer would put the start of the body in the middle
        // of the file.
        s.ignoreRange = c.ignoreRange;
        s.shortRange = c.shortRange;
        http().script("/dl/ranges", s);
        Watch w(download(MvDownloadRequest(url("/dl/ranges"), target, MvDownloadRequest::High, true, body.size())));
        ASSERT_TRUE(w.wait(30000)) << c.name;
        EXPECT_EQ(w.failed, 1) << c.name;
        EXPECT_EQ(w.response->getError(), MvDownloadResponse::RequestError) << c.name;
        // The ranges are written to a temporary file that replaces the target only after all have
        // succeeded, so the old content has to survive a failed one.
        EXPECT_EQ(readAll(target), QByteArray("old content")) << c.name;
        EXPECT_TRUE(tempFiles(dir_.path()).isEmpty()) << c.name;
        EXPECT_TRUE(serviceIdle()) << c.name;
    }
    http().clearScript("/dl/ranges");
}

TEST_F(Transfers, EncodedAndTricklingBodiesFailWithoutBeingHeld) {
    // The body is asked for as it is: a compressed one (which the network
    // stack would inflate whole before any cap counted it) fails at once, and
    // so does one that brings too little in a window of the rate rule.
    Mivu::Config::setOverride("download/stall_seconds", 1);
    // 1LL << 30 is 1073741824 bytes, far above the 64 MB rise allowed below, so a job that
    // inflated the body whole would be noticed. The second argument selects deflate in place of
    // gzip.
    const fakeservice::Script gzip = fakeservice::Script::bomb(1LL << 30);
    const fakeservice::Script deflate = fakeservice::Script::bomb(1LL << 30, true);
    const fakeservice::Script trickle = fakeservice::Script::trickle();
    struct Case {
        const char* name;
        fakeservice::Script script;
        bool probe; // a link probe (its first bytes in memory), else a picture
        bool file;
    };
    const Case cases[] = {
        {"gzip bomb into a file", gzip, false, true},
        {"deflate bomb in memory", deflate, false, false},
        {"gzip bomb probed", gzip, true, false},
        {"trickle into a file", trickle, false, true},
        {"trickle probed", trickle, true, false},
    };
    http().file("/dl/hostile", std::string(64 * 1024, 'h'));
    for (const Case& c : cases) {
        http().script("/dl/hostile", c.script);
        http().clearRequests();
        MvDownloadRequest request = plain("/dl/hostile", c.file ? local("hostile.bin") : QString());
        // The probe flag is not part of the request id, so the three in-memory cases share one id.
        // They are separate jobs only because each pass waits for the service to be idle before
        // the next one asks.
        request.setTryGetImageSize(c.probe);
        // A probe and a picture have caps of their own, so the bound on the held bytes must follow
        // the kind of request made above.
        const qint64 cap = DownloadPolicy::capBytes(c.probe ? DownloadPolicy::Kind::Probe : DownloadPolicy::Kind::Picture);
        benchsupport::PeakRise peak;
        Watch w(download(request));
        ASSERT_TRUE(w.wait(30000)) << c.name;
        EXPECT_EQ(w.failed, 1) << c.name;
        EXPECT_LT(peak.megabytes(), 64) << c.name;
        // The shared pointer may be null for a failed job, so it is tested before its size is
        // read. The copy keeps the bytes alive while they are checked.
        const std::shared_ptr<QByteArray> held = w.response->getContent();
        EXPECT_TRUE(!held || held->size() <= cap) << c.name;
        EXPECT_FALSE(QFile::exists(local("hostile.bin"))) << c.name;
        EXPECT_TRUE(tempFiles(dir_.path()).isEmpty()) << c.name;
        const auto sent = requestsTo("/dl/hostile");
        // Exactly one request means that a refused body is not asked for again.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // Qt's network stack inflates a body by itself only when it chose Accept-Encoding itself.
        // Setting the header to "identity" switches that off, so a compressed body reaches the job
        // as it was sent.
        EXPECT_EQ(sent[0].header("Accept-Encoding"), "identity") << c.name;
        EXPECT_TRUE(serviceIdle()) << c.name;
    }
    http().clearScript("/dl/hostile");
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
}
