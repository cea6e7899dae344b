// Link previews: the parse-link body and the two-pass answer, the cache
// rules, and the 1153 / 1179 tasks against the fake service.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/send/RichLinkRecords.h"
#include "core/send/MivuGetRichMessage.h"
#include "core/send/ParseLink.h"
#include "fakeservice/LinkEndpoints.h"
#include "LinkTestHome.h"
#include "support/FakeFrontEnd.h"

using namespace testsupport;

namespace {

// Follows a link from the request body that asks about it, through the answer with its encrypted
// data, to the cached record and the card pushed to the front end. The ParseLink tests call the
// body builder, the answer parser and the expiry check directly. The Previews tests run the show
// and warming tasks against a fake HTTPS service, and count the requests it recorded to tell a
// fetch from a cache hit. They share one cache instance, so tests that count requests use links of
// their own.
const char kParseLink[] = "/api/message/parselink";

// Encrypts with the key that linktest::home() gives to Core, so a test that parses sealed data
// must call home() first.
QString sealed(const QString& inner) {
    return Mivu::Utility::AESUtils::encryptData(QString::fromLatin1(kCipherKey), inner);
}
// The inner JSON travels as a string inside the outer one. The data goes in unescaped, so it must
// hold no quotes or backslashes.
QString answer(int code, const QString& data) {
    return QStringLiteral("{\"error_code\":%1,\"error_message\":\"m\",\"data\":\"%2\"}").arg(code).arg(data);
}

TEST(ParseLink, BodyKeepsAnyLinkOneString) {
    // The first link holds quotes and a backslash. The second would close the string and the
    // object if pasted in unescaped. The third has non-ASCII letters, a line break and a %1 that a
    // later arg() call would replace.
    const QString links[] = {QStringLiteral("http://a.test/x?q=\"1\"&b=\\"),
                             QStringLiteral("http://a.test/\"}, \"link\": \"evil"),
                             QStringLiteral("http://b.test/\xe4\xf6\n%1")};
    for (const QString& link : links) {
        rapidjson::Document d;
        const QByteArray body = ParseLinkRequest::body(link).toUtf8();
        d.Parse(body.constData());
        ASSERT_TRUE(d.IsObject()) << body.constData();
        // A count of one shows that no part of the link became a member of its own.
        EXPECT_EQ(d.MemberCount(), 1u) << body.constData();
        EXPECT_EQ(QString::fromUtf8(d["link"].GetString()), link);
    }
}

TEST(ParseLink, AnswerPasses) {
    linktest::home();
    const QString card = QStringLiteral(
        "{\"error_code\":0,\"title\":\"T\",\"desc\":\"D\",\"src\":\"S\",\"href\":\"H\",\"thumb\":\"TH\","
        "\"url\":\"U\",\"message\":\"M\",\"media\":{\"type\":%1,\"count\":\"3\",\"mediaTitle\":\"MT\","
        "\"artist\":\"A\",\"streamUrl\":\"SU\"}}");
    struct Case {
        const char* name;
        QString answer;
        int code;
        QString title;
        int type;
    };
    // Media types 1, 0 and 2 give content types 203, 204 and 205. Code -1 marks an answer that
    // cannot be read: broken JSON, data that is absent or does not open, or inner JSON without a
    // code. A title beside an inner error is still read, but outer error 7 leaves it empty
    // although the sealed card is valid.
    const Case cases[] = {
        {"not JSON", "{nope", -1, "", 0},
        {"outer error skips the data", answer(7, sealed(card.arg(1))), 7, "", 0},
        {"media type 1", answer(0, sealed(card.arg(1))), 0, "T", 203},
        {"media type 0", answer(0, sealed(card.arg(0))), 0, "T", 204},
        {"media type 2", answer(0, sealed(card.arg(2))), 0, "T", 205},
        {"inner without a code", answer(0, sealed("{\"title\":\"T\"}")), -1, "T", 0},
        {"inner error", answer(0, sealed("{\"error_code\":3,\"title\":\"T\"}")), 3, "T", 0},
        {"data does not open", answer(0, "AAAA"), -1, "", 0},
        {"no data", "{\"error_code\":0}", -1, "", 0},
        {"code as text", answer(0, sealed("{\"error_code\":\"0\",\"title\":\"T\"}")), 0, "T", 0},
    };
    for (const Case& c : cases) {
        // The fetch time of 5 has to survive parsing, whether that succeeds or fails.
        RichContent r(5);
        ParseLinkAnswer a(c.answer);
        a.parse(&r);
        EXPECT_EQ(a.errorCode(), c.code) << c.name;
        EXPECT_EQ(r.title, c.title) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.fetchedAt, 5) << c.name;
    }
    RichContent r;
    ParseLinkAnswer a(answer(0, sealed(card.arg(1))));
    a.parse(&r);
    EXPECT_EQ(QStringList({r.desc, r.src, r.href, r.thumb, r.url, r.message, r.mediaTitle, r.artist, r.streamUrl}),
              QStringList({"D", "S", "H", "TH", "U", "M", "MT", "A", "SU"}));
    // The card carries the count as the text "3", which must come out as a number.
    EXPECT_EQ(r.count, 3);
    // The media object is also kept whole as JSON text, where the count is still quoted.
    EXPECT_EQ(r.media, "{\"type\":1,\"count\":\"3\",\"mediaTitle\":\"MT\",\"artist\":\"A\",\"streamUrl\":\"SU\"}");
}

TEST(ParseLink, ExpiryBoundary) {
    const qint64 now = 10'000'000;
    struct Case {
        qint64 age;
        bool expired;
    };
    // A record lives for 1,000,000 ms, the limit included: with now at 10,000,000, a fetch at
    // 9,000,000 still counts and one at 8,999,999 does not. A negative age is a fetch time ahead
    // of the clock, which does not expire the record.
    for (const Case& c : {Case{1'000'000, false}, Case{1'000'001, true}, Case{-60'000, false}, Case{0, false}})
        EXPECT_EQ(richlink::expired(RichContent(now - c.age), now), c.expired) << c.age;
}

// The endpoints are registered once for the suite and share book_ with the tests, so a preview
// that a test adds later with set() is served too.
class Previews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        linktest::home();
        book_ = std::make_shared<fakeservice::LinkPreviewBook>();
        fakeservice::addLinkEndpoints(*services().https, book_);
        book_->set("http://news.test/a", "{\"title\":\"News\",\"desc\":\"d\",\"src\":\"news.test\",\"thumb\":\"t\","
                                         "\"media\":{\"type\":1,\"streamUrl\":\"s\"}}");
        book_->set("http://thumb.test/only", "{\"thumb\":\"t\"}");
    }

    // Runs 1153 for `link` and returns the 1154 it pushed.
    mivutest::RecordedEvent show(const QString& link, qint64 msgId, qint64 target = 9, bool isGroup = false) {
        // Dropping earlier events makes the count below cover this call alone. One event is
        // expected even when there is nothing to show; its payload is then null.
        front_.clear();
        MivuGetRichMessage(link, target, isGroup, msgId).Handle();
        front_.drain();
        const auto events = front_.eventsWith(ViewEvent::RichMessageCard);
        EXPECT_EQ(events.size(), 1);
        return events.value(0);
    }

    static std::shared_ptr<fakeservice::LinkPreviewBook> book_;
    mivutest::FakeFrontEnd front_;
};
std::shared_ptr<fakeservice::LinkPreviewBook> Previews::book_;

TEST_F(Previews, SecondShowComesFromTheCache) {
    const QString link = QStringLiteral("http://news.test/a");
    services().https->clearRequests();
    // The first round fetches and the second reads the cache. The card must carry the id of the
    // message that asked, not of the one that filled the cache.
    for (qint64 msgId : {71, 72}) {
        const auto e = show(link, msgId, 77, true);
        EXPECT_EQ(e.id, 77);
        EXPECT_TRUE(e.isGroup);
        auto* card = e.payloadAs<rich_message_event_st>();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->msgId, msgId);
        EXPECT_EQ(card->contentType, 203);
        EXPECT_EQ(QStringList({card->title, card->desc, card->src, card->thumb, card->streamUrl}),
                  QStringList({"News", "d", "news.test", "t", "s"}));
        EXPECT_EQ(card->media, "{\"type\":1,\"streamUrl\":\"s\"}");
        EXPECT_TRUE(card->reserved.isEmpty());
    }
    EXPECT_EQ(linktest::requestsTo(kParseLink), 1);
}

TEST_F(Previews, WarmingFillsTheCacheSilently) {
    const QString link = QStringLiteral("http://news.test/a?warm");
    book_->set(link.toStdString(), "{\"title\":\"Warm\"}");
    services().https->clearRequests();
    front_.clear();
    MvPreGetRichMsg(link, 5).Handle();
    front_.drain();
    EXPECT_TRUE(front_.events().isEmpty());
    auto* card = show(link, 6).payloadAs<rich_message_event_st>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title, "Warm");
    EXPECT_EQ(card->contentType, 0) << "no media part";
    // One request for the warming and the show together proves that the show used the warmed
    // record.
    EXPECT_EQ(linktest::requestsTo(kParseLink), 1);
}

TEST_F(Previews, FailuresGiveNoPayload) {
    struct Case {
        const char* name;
        QString link;
        int httpStatus;    // scripted on the path; 0 none
        bool firstHasCard; // a good answer shows whatever it holds
        bool cached;       // a second show asks nothing
    };
    const Case cases[] = {
        {"no preview: the failed answer is cached", "http://unknown.test/", 0, false, true},
        {"only a thumb: shown once, a cached one shows nothing", "http://thumb.test/only", 0, true, true},
        {"HTTP failure caches nothing", "http://news.test/a?500", 500, false, false},
    };
    book_->set("http://news.test/a?500", "{\"title\":\"x\"}");
    for (const Case& c : cases) {
        if (c.httpStatus)
            services().https->script(kParseLink, fakeservice::Script{c.httpStatus});
        services().https->clearRequests();
        EXPECT_EQ(show(c.link, 1).payload() != nullptr, c.firstHasCard) << c.name;
        const int first = linktest::requestsTo(kParseLink);
        // The number of requests a failing show makes is left open, so the repeat is compared with
        // this count and not with 1.
        EXPECT_GE(first, 1) << c.name;
        const auto again = show(c.link, 2);
        services().https->clearScript(kParseLink);
        EXPECT_EQ(linktest::requestsTo(kParseLink) == first, c.cached) << c.name;
        EXPECT_EQ(MivuCache::instance()->getRichContent(c.link) != nullptr, c.cached) << c.name;
        // The repeat has no payload in all three cases, even for the thumb link, whose first show
        // had one.
        EXPECT_EQ(again.payload(), nullptr) << c.name;
    }
}

TEST_F(Previews, WithoutKeyNothingIsAskedOrCached) {
    const QString link = QStringLiteral("http://news.test/a?nokey");
    book_->set(link.toStdString(), "{\"title\":\"x\"}");
    Core::instance()->setEncryptKey(QString());
    services().https->clearRequests();
    const auto e = show(link, 4);
    MvPreGetRichMsg(link, 4).Handle();
    // Later tests seal their answers with this key, so Core needs it back.
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    EXPECT_EQ(e.payload(), nullptr);
    EXPECT_EQ(linktest::requestsTo(kParseLink), 0);
    EXPECT_EQ(MivuCache::instance()->getRichContent(link), nullptr);
}

TEST_F(Previews, ExpiredRecordsAreFetchedAgain) {
    struct Case {
        const char* name;
        qint64 age;
        bool fetched;
    };
    // The first and last ages stay 1,000 ms away from the limit of 1,000,000, because the real
    // clock runs on between storing the record and showing it.
    const Case cases[] = {
        {"well inside the lifetime", 999'000, false},
        {"from the future", -50'000, false},
        {"past the lifetime", 1'001'000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString link = QStringLiteral("http://age.test/%1").arg(++n);
        book_->set(link.toStdString(), "{\"title\":\"fresh\"}");
        auto old = std::make_shared<RichContent>(MvTimeUtilities::currentMSecsSinceEpoch() - c.age);
        old->title = QStringLiteral("old");
        // Planting the record directly lets the title name its source: "old" from the cache,
        // "fresh" from the service.
        MivuCache::instance()->setRichContent(link, old);
        services().https->clearRequests();
        auto* card = show(link, 3).payloadAs<rich_message_event_st>();
        ASSERT_NE(card, nullptr) << c.name;
        EXPECT_EQ(card->title, c.fetched ? "fresh" : "old") << c.name;
        EXPECT_EQ(linktest::requestsTo(kParseLink), c.fetched ? 1 : 0) << c.name;
    }
}

} // namespace
