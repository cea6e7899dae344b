// Link probing against picture targets of the fake service, through a
// stand-in for the download service that fetches the target and reports it
// with the download response's signals.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <thread>
#include <curl/curl.h>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "core/send/AutoParseMsgControl.h"
#include "core/state/MivuUtil.h"
#include "core/send/RichLinkRecords.h"
#include "core/send/HTTPChatSend.h"
#include "core/send/SendRecords.h"
#include "fakeservice/LinkEndpoints.h"
#include "mvdatabase/MivuDbUtils.h"
#include "LinkTestHome.h"
#include "support/FakeFrontEnd.h"

using Mivu::Controls::AutoParseMsgControl;
using Mivu::Controls::LinkProbeAnswer;
using namespace testsupport;

// Drives the link prober with a download service whose transfers end when the test says so. The
// prober calls FakeDownloads::start() and gets a response object; finishAll() later fetches the
// target, fills in the answer and emits a signal, after which the prober classifies the link and
// notifies the waiting messages through events that front_ collects. Holding transfers back lets a
// test look at the state before a probe ends, or let several messages wait for one. The services
// must be installed before a link is requested and removed before the fixture goes away.
class FakeProbeResponse : public QObject {
    Q_OBJECT
public:
    explicit FakeProbeResponse(const QString& url) : url(url) {}
    QString url;
    // Must be filled before a signal is emitted, because the reader installed in SetUp() copies it
    // as it stands.
    LinkProbeAnswer answer;
signals:
    void downloadCompleted();
    void downloadFailed();
};

namespace {

constexpr long long kMiB = 1048576;

// Serves as the libcurl callback for headers and body alike. It has to return the number of bytes
// it was given, since another value makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Starts nothing by itself: finishAll() fetches every started probe and
// reports it, as the download service would once its transfer ends.
struct FakeDownloads {
    QMutex lock; // probes start on the callers' threads
    QList<FakeProbeResponse*> started;
    // Keeps the link of each start even after take() has emptied the other list, so tests can
    // count probes with it.
    QStringList links;

    // The caller gets a plain pointer; the object stays owned here and is deleted once its result
    // has been reported.
    QObject* start(const QString& link) {
        QMutexLocker hold(&lock);
        links << link;
        started << new FakeProbeResponse(link);
        return started.last();
    }

    // Empties the list under the lock but lets the callers emit without it, so a slot that starts
    // another probe does not deadlock on this non-recursive mutex. Such a probe waits for the next
    // call.
    QList<FakeProbeResponse*> take() {
        QMutexLocker hold(&lock);
        QList<FakeProbeResponse*> now = started;
        started.clear();
        return now;
    }

    // Reports every started probe as a finished picture of `size`, without a transfer.
    void completeAllAsPictures(const QSize& size) {
        for (FakeProbeResponse* r : take()) {
            r->answer = {r->url, size, QStringLiteral("image/png"), QStringLiteral("100")};
            emit r->downloadCompleted();
            delete r;
        }
    }

    void finishAll() {
        for (FakeProbeResponse* r : take()) {
            std::string headers, body;
            // Stays 0 when the transfer itself fails, which then ends in downloadFailed() just as
            // a 404 does.
            long status = 0;
            CURL* curl = curl_easy_init();
            const QByteArray url = r->url.toUtf8();
            curl_easy_setopt(curl, CURLOPT_URL, url.constData());
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
            if (curl_easy_perform(curl) == CURLE_OK)
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_cleanup(curl);
            r->answer.url = r->url;
            // The status line, such as "HTTP/1.1 200 OK", has no colon: indexOf() gives -1,
            // left(-1) returns the whole line, and neither name matches.
            for (const QString& line : QString::fromLatin1(headers.c_str()).split("\r\n")) {
                const int colon = line.indexOf(':');
                // Only the name is lowered. The value keeps its case, so "IMAGE/JPEG" reaches the
                // prober as it was sent.
                const QString name = line.left(colon).trimmed().toLower();
                if (name == "content-type")
                    r->answer.contentType = line.mid(colon + 1).trimmed();
                else if (name == "content-length")
                    r->answer.contentLength = line.mid(colon + 1).trimmed();
            }
            QByteArray bytes(body.data(), int(body.size()));
            QBuffer buffer(&bytes);
            // QImageReader opens the buffer itself. For a body that is no readable picture the
            // size is the invalid (-1, -1).
            r->answer.imageSize = QImageReader(&buffer).size();
            if (status == 200)
                emit r->downloadCompleted();
            else
                emit r->downloadFailed();
            // A directly connected slot has finished by the time emit returns, so the response is
            // no longer needed by it.
            delete r;
        }
    }
};

// The prober is one shared instance that remembers classified links, so the tests keep to links
// and conversation ids of their own (51 to 56). The downloads and the front end are new for each
// test.
class Probes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        linktest::home();
        using fakeservice::ProbeTarget;
        struct Target {
            const char* path;
            ProbeTarget target;
        };
        // The sizes sit around the limits that Classification checks: a png of exactly 3 MiB
        // (3,145,728 bytes) is still a photo and one byte more is not, while a gif may have 9 MiB
        // but not 10 MiB and a byte. The two nolength targets differ only in their dimensions: 100
        // by 100 passes and 1000 by 1000 does not.
        const Target targets[] = {
            {"/p/png3", {"image/png", false, 40, 30, 3 * kMiB}},
            {"/p/png3plus", {"image/png", false, 40, 30, 3 * kMiB + 1}},
            {"/p/jpegcaps", {"IMAGE/JPEG", false, 8, 6, 2000}},
            {"/p/gif9", {"image/gif", true, 20, 10, 9 * kMiB}},
            {"/p/gif10plus", {"Image/Gif", true, 20, 10, 10 * kMiB + 1}},
            {"/p/jpeg9", {"image/jpeg", false, 8, 6, 9 * kMiB}},
            {"/p/nolength", {"image/png", false, 100, 100, 5000, true}},
            {"/p/nolengthbig", {"image/png", false, 1000, 1000, 5000, true}},
            {"/p/html", {"text/html", false, 8, 6, 100}},
            {"/p/shared", {"image/png", false, 12, 9, 500}},
            {"/p/again", {"image/gif", true, 5, 4, 500}},
            {"/p/later", {"image/jpg", false, 3, 2, 500}},
        };
        for (const Target& t : targets)
            fakeservice::addProbeTarget(*services().http, t.path, t.target);
    }

    // The first function starts a probe and the second copies its answer out. The first captures
    // this fixture, so it must not stay installed after the test.
    void SetUp() override {
        AutoParseMsgControl::setServices(
            {[this](const QString& link) { return downloads_.start(link); },
             [](QObject* o, LinkProbeAnswer* out) {
                 // The cast gives null for an object of another class; the answer is then left
                 // untouched and the result is false.
                 auto* r = qobject_cast<FakeProbeResponse*>(o);
                 if (r)
                     *out = r->answer;
                 return r != nullptr;
             }});
        // Events an earlier test left in the view queue are not this test's.
        front_.drain();
        front_.clear();
    }
    void TearDown() override {
        // Ends probes that a test left running, such as the one in SentTextsAskTheProber, while
        // the reader is still installed, and frees their responses.
        downloads_.finishAll();
        AutoParseMsgControl::setServices({});
    }

    static QString url(const char* path) { return httpBase() + path; }

    // The probe events (1273) for the conversation, in order.
    QList<link_probe_event_st> probes(qint64 target) {
        // Collects new events without clearing the old ones, so a second call returns the earlier
        // probes again unless front_ was cleared in between.
        front_.drain();
        QList<link_probe_event_st> out;
        for (const auto& e : front_.eventsWith(ViewEvent::LinkChecked))
            if (e.id == target)
                out << *e.payloadAs<link_probe_event_st>();
        return out;
    }

    FakeDownloads downloads_;
    mivutest::FakeFrontEnd front_;
};

TEST_F(Probes, Classification) {
    struct Case {
        const char* path;
        int kind; // 0: another link
        QSize size;
    };
    // Kind 100 is a photo and 200 a gif. The type is matched whatever its case, and the 9 MiB jpeg
    // fails where the 9 MiB gif passes, since photos have the lower limit.
    const Case cases[] = {
        {"/p/png3", 100, {40, 30}},       {"/p/png3plus", 0, {}},      {"/p/jpegcaps", 100, {8, 6}},
        {"/p/gif9", 200, {20, 10}},       {"/p/gif10plus", 0, {}},     {"/p/jpeg9", 0, {}},
        {"/p/nolength", 100, {100, 100}}, {"/p/nolengthbig", 0, {}},   {"/p/html", 0, {}},
    };
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    qint64 localId = 2000;
    for (const Case& c : cases) {
        ++localId;
        front_.clear();
        probe->requestGetLinkInfo(url(c.path), 51, false, localId, 7, 1234);
        EXPECT_TRUE(probes(51).isEmpty()) << c.path << ": nothing before the probe ends";
        downloads_.finishAll();
        const auto got = probes(51);
        EXPECT_EQ(got.size(), c.kind ? 1 : 0) << c.path;
        if (c.kind && !got.isEmpty()) {
            EXPECT_EQ(got[0].kind, c.kind) << c.path;
            EXPECT_EQ(got[0].localId, localId) << c.path;
            EXPECT_EQ(got[0].size, c.size) << c.path;
        }
        EXPECT_EQ(probe->isPhotoURL(url(c.path)), c.kind == 100) << c.path;
        EXPECT_EQ(probe->isGifURL(url(c.path)), c.kind == 200) << c.path;
        // Each getter answers for its own kind, so a gif has no photo size and the reverse; the
        // answer is then Qt's invalid size.
        EXPECT_EQ(probe->getPhotoSize(url(c.path)), c.kind == 100 ? c.size : QSize(-1, -1)) << c.path;
        EXPECT_EQ(probe->getGifSize(url(c.path)), c.kind == 200 ? c.size : QSize(-1, -1)) << c.path;
        // Photos also show as a picture message.
        const auto lists = front_.eventsWith(ViewEvent::MessageList);
        EXPECT_EQ(lists.size(), c.kind == 100 ? 1 : 0) << c.path;
        if (c.kind == 100 && !lists.isEmpty()) {
            const message_item_st* item = lists[0].payloadAs<message_list_event_st>()->items.value(0);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->type, 32);
            EXPECT_EQ(item->senderId, 7);
            EXPECT_EQ(item->localId, localId);
            EXPECT_EQ(item->link, url(c.path));
            // The path is built from the conversation, the message id and the link, so it can be
            // computed here without asking the prober.
            EXPECT_EQ(item->localPath, MivuUtil::genaratePathImg(51, false, localId, url(c.path)));
            // The message's time in the time field, no ids from the service,
            // the link again as the thumbnail, the measured size.
            EXPECT_EQ(QList<qint64>({item->time, item->serverId, item->clientId, item->fileSize, item->status}),
                      QList<qint64>({1234, -1, -1, 0, 0}))
                << c.path;
            EXPECT_EQ(item->thumbnail, url(c.path));
            EXPECT_EQ(QSize(item->width, item->height), c.size) << c.path;
            EXPECT_EQ(QStringList({item->title, item->mediaTitle, item->extraText, item->cardLink, item->cardSource}),
                      QStringList({"", "", "", "", ""}))
                << c.path;
        }
    }

    // Classified links are answered at once and never probed again.
    downloads_.links.clear();
    front_.clear();
    probe->requestGetLinkInfo(url("/p/png3"), 51, false, 2100, 7, 1);
    probe->requestGetLinkInfo(url("/p/png3plus"), 51, false, 2101, 7, 1);
    probe->requestGetLinkInfo(url("/p/gif9"), 51, false, 2102, 7, 1);
    EXPECT_TRUE(downloads_.links.isEmpty());
    const auto got = probes(51);
    // Three requests give two events, because png3plus is known as another kind of link and
    // message 2101 hears nothing.
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(QList<int>({got[0].kind, got[1].kind}), QList<int>({100, 200}));
    EXPECT_EQ(QList<qint64>({got[0].localId, got[1].localId}), QList<qint64>({2100, 2102}));
}

TEST_F(Probes, WaitingMessagesShareOneProbe) {
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    const QString link = url("/p/shared");
    // The ids are out of order on purpose: the check below expects the messages to be told in the
    // order they asked, not sorted by id.
    for (qint64 localId : {2203, 2201, 2202})
        probe->requestGetLinkInfo(link, 52, true, localId, 7, 1);
    probe->requestGetLinkInfo(link, 0, true, 2204, 7, 1); // no conversation: does not wait
    EXPECT_EQ(downloads_.links, QStringList{link});
    downloads_.finishAll();
    QList<qint64> order;
    for (const auto& p : probes(52))
        order << p.localId;
    EXPECT_EQ(order, (QList<qint64>{2203, 2201, 2202}));
    for (const auto& e : front_.eventsWith(ViewEvent::LinkChecked))
        EXPECT_TRUE(e.isGroup);
}

TEST_F(Probes, FailedOrUnstartedProbesLeaveTheLinkOpen) {
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    // The service answers 404: nobody is told, the next message probes again.
    const QString missing = url("/p/none");
    probe->requestGetLinkInfo(missing, 53, false, 2301, 7, 1);
    downloads_.finishAll();
    probe->requestGetLinkInfo(missing, 53, false, 2302, 7, 1);
    // The second request came after the first probe had failed, so it starts a new one instead of
    // joining it.
    EXPECT_EQ(downloads_.links, (QStringList{missing, missing}));
    downloads_.finishAll();
    EXPECT_TRUE(probes(53).isEmpty());

    // Without a download service nothing starts and nothing is marked.
    const QString later = url("/p/later");
    AutoParseMsgControl::setServices({});
    probe->requestGetLinkInfo(later, 53, false, 2303, 7, 1);
    EXPECT_FALSE(probe->isPhotoURL(later));
    // Puts the fake service back in the middle of the test, and also drops the events collected so
    // far.
    SetUp();
    probe->requestGetLinkInfo(later, 53, false, 2304, 7, 1);
    downloads_.finishAll();
    const auto got = probes(53);
    ASSERT_EQ(got.size(), 1);
    // Message 2303 asked while there was no service. It was not kept waiting, so the later probe
    // tells 2304 alone.
    EXPECT_EQ(got[0].localId, 2304);
    EXPECT_EQ(got[0].size, QSize(3, 2));
}

TEST_F(Probes, MessageWithoutIdsStillClassifiesTheLink) {
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    const QString link = url("/p/again");
    // With local id 0 there is no message to notify, but the probe still runs and its result is
    // kept for the link.
    probe->requestGetLinkInfo(link, 54, false, 0, 7, 1);
    downloads_.finishAll();
    EXPECT_TRUE(probes(54).isEmpty());
    EXPECT_TRUE(probe->isGifURL(link));

    // A stored message later gets its sub-type, link, path and size at once.
    const int chatId = MivuMisc::instance()->getChatId(54, false);
    // The row has to exist before the request below, which is expected to fill in its sub-type,
    // link, path and size.
    MivuDbUtils::InsertMessage(1, -3, QString(), link, 0, 0, chatId, 54, QString(), QString(), 0, 5, 0, 99, 2401, 0, 0,
                               QString(), QString(), QString(), 5, QString(), QString(), 0, 0);
    probe->requestGetLinkInfo(link, 54, false, 2401, 54, 5);
    // Still the one start from the first request, so the second was answered from the stored
    // result.
    EXPECT_TRUE(downloads_.links.size() == 1);
    ASSERT_EQ(probes(54).size(), 1);
    const QStringList r = linktest::row(2401, 54, false);
    EXPECT_EQ(r.value(MessageColumn::SubType), "2");
    EXPECT_EQ(r.value(MessageColumn::SubLink), link);
    EXPECT_TRUE(r.value(MessageColumn::SubPath).endsWith("_2401.gif")) << r.value(MessageColumn::SubPath).toStdString();
    // The size is packed into one number, width in the upper 32 bits and height in the lower: 5 by
    // 4 gives 5 * 4294967296 + 4 = 21474836484.
    EXPECT_EQ(r.value(MessageColumn::SubSize).toLongLong(), (5LL << 32) | 4);
}

TEST_F(Probes, CallersOnManyThreadsEachGetOneNotification) {
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    constexpr int kThreads = 4;
    constexpr int kLinks = 25;
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            // All four threads ask for the same 25 links, but each request has its own message id:
            // thread 2 with link 3 uses 3000 + 50 + 3 = 3053, and the ids run from 3000 to 3099.
            for (int i = 0; i < kLinks; ++i)
                probe->requestGetLinkInfo(QStringLiteral("http://many.test/%1").arg(i), 56, false,
                                          3000 + t * kLinks + i, 7, 1);
            ++done;
        });
    // The probes end on this thread while the callers still ask (bounded).
    // Probes asked from the callers' threads start here, on the object's thread.
    for (int round = 0; round < 10000 && done < kThreads; ++round) {
        QCoreApplication::processEvents();
        downloads_.completeAllAsPictures(QSize(2, 2));
    }
    // Joining must come before the checks, which read the list of links without its lock, and
    // before the vector goes away, since destroying a joinable thread ends the program.
    for (std::thread& c : callers)
        c.join();
    QCoreApplication::processEvents();
    // Picks up probes that were asked for after the last round of the loop.
    downloads_.completeAllAsPictures(QSize(2, 2));

    QMap<qint64, int> perMessage;
    for (const auto& p : probes(56))
        ++perMessage[p.localId];
    // A lost notification would make this less than 100; a doubled one shows as a count of 2 in
    // the loop below.
    EXPECT_EQ(perMessage.size(), kThreads * kLinks);
    for (auto it = perMessage.cbegin(); it != perMessage.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key();
    EXPECT_EQ(QSet<QString>(downloads_.links.begin(), downloads_.links.end()).size(), kLinks);
    // The set above proves that all 25 links were started, and the list's length that none was
    // started twice, even with four threads asking for it.
    EXPECT_EQ(downloads_.links.size(), kLinks) << "one probe per link";
}

TEST_F(Probes, SentTextsAskTheProber) {
    // Answers the send request with a message id, so that Handle() gets a reply without a real
    // chat service.
    services().https->api("/api/message/sms",
                          [](const fakeservice::ApiCall&) { return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"88\"}"}; });
    const QString link = url("/p/sent-text");
    HTTPChatSend t;
    t.setToId(55);
    t.setMessage("have a look: " + link + " ok");
    t.setLocalId(2501);
    t.Handle();
    // The link is cut out of the text without the words around it, and sending starts its probe
    // with no further call from the test.
    EXPECT_EQ(downloads_.links, QStringList{link});
}

} // namespace

#include "ProbeTest.moc"
