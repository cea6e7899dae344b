// The own GIF service's answers: the list parser's table of answers and the
// dictionary pages, on bodies sealed as the service seals them, answered by
// the fake service and read by the service call as the GIF tasks read them.
#include "GifFixture.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/stickers/GifReply.h"

using namespace giftest;

namespace {

const std::string kKey = testsupport::kCipherKey;

std::string item(const std::string& id, const std::string& original = "o", bool normal = true) {
    std::string o = "{\"id\":" + fakeservice::jsonText(id);
    if (normal)
        o += ",\"normal\":{\"width\":10,\"height\":20,\"url\":\"http://n/" + id + ".gif\"}";
    if (!original.empty())
        o += ",\"original\":{\"width\":300,\"height\":200,\"url\":\"http://o/" + id + "/" + original + ".gif\"}";
    return o + "}";
}

// An envelope with `code` whose data is `document` sealed under the request key.
QByteArray sealed(const std::string& document, int code = 0, const std::string& extra = std::string()) {
    std::string body = fakeservice::FakeService::envelope(code, "m", fakeservice::jsonText(fakeservice::seal(kKey, document)));
    if (!extra.empty())
        body.insert(body.size() - 1, "," + extra);
    return QByteArray::fromStdString(body);
}

// `body` answered on `path` and read by the call the GIF tasks make.
ServiceResult answered(const QString& path, const QByteArray& body) {
    fakeservice::Script script;
    script.body = body.toStdString();
    hosts().own->script(path.toStdString(), script);
    const QString key = QString::fromStdString(kKey);
    ServiceResult r = callService(gifreply::gifRequest(path, R"({"cate_id":"1","offset":"0","limit":"25"})", key), key);
    hosts().own->clearScript(path.toStdString());
    return r;
}

ServiceResult listAnswer(const QByteArray& body) { return answered(ApiPath::MESSAGE_GIPHY_GIFS, body); }

QStringList ids(const gifreply::GifListParser& p) {
    QStringList out;
    for (const GifDetailRef& d : p.items())
        out << d->gifId;
    return out;
}

} // namespace

TEST_F(GifTest, ListParserAnswers) {
    struct Case {
        const char* name;
        QByteArray body;
        int rc;
        QStringList ids;
        const char* message;
        int more = 0;
        const char* translation = "";
    };
    const std::string two = "[" + item("a1") + "," + item("b2") + "]";
    const Case cases[] = {
        {"a page", sealed("{\"error_code\":0,\"data_list\":" + two + ",\"has_more\":1}"), 0, {"a1", "b2"}, "m", 1},
        // 212 is the answer itself; its data (here not even sealed) is never opened.
        {"unknown keyword", QByteArray(R"({"error_code":212,"error_message":"x","data":"!!","translate":"cat"})"), 212,
         {}, "x", 0, "cat"},
        // Only the answer's own "translate" names the English form.
        {"translation at the wrong depth",
         QByteArray(R"({"error_code":212,"error_message":"x","data":"!!","more":{"translate":"dog"}})"), 212, {}, "x"},
        {"not JSON", QByteArray("<html>busy</html>"), -1, {}, ""},
        {"no error code", QByteArray(R"({"data":"x"})"), -1, {}, ""},
        {"data does not open",
         QByteArray::fromStdString(fakeservice::FakeService::envelope(0, "", "\"bm90IHNlYWxlZA==\"")), -1, {},
         "decrypt data fail"},
        {"empty data", QByteArray::fromStdString(fakeservice::FakeService::envelope(0, "", "\"\"")), -1, {},
         "decrypt data fail"},
        // A page whose document fails is not read.
        {"opened document without a code", sealed("{\"data_list\":" + two + "}"), -1, {}, "m"},
        {"opened document's code no number", sealed("{\"error_code\":\"none\",\"data_list\":" + two + "}"), -1,
         {}, "m"},
        // The document's own code decides; one nested elsewhere does not, nor
        // does a "has_more" of an item.
        {"code and has_more at the wrong depth",
         sealed("{\"error_code\":0,\"meta\":{\"error_code\":5},\"data_list\":[" + item("a1") + "," +
                item("b2").insert(1, "\"has_more\":1,\"error_code\":9,") + "]}"),
         0, {"a1", "b2"}, "m"},
        // The same id twice: two items, the later original link.
        {"duplicate ids", sealed("{\"error_code\":0,\"data_list\":[" + item("d1", "first") + "," +
                                 item("d1", "second") + "]}"),
         0, {"d1", "d1"}, "m"},
        // An item without an original link is dropped and lends nothing to the
        // next one, which has no id of its own.
        {"item without an original link",
         sealed("{\"error_code\":0,\"data_list\":[" + item("x1", "") +
                ",{\"normal\":{\"url\":\"http://n/y\"},\"original\":{\"url\":\"http://o/y\"}}," + item("z3") + "]}"),
         0, {"z3"}, "m"},
        // Ids become file names.
        {"unsafe ids", sealed("{\"error_code\":0,\"data_list\":[" + item("../up") + "," + item("a b") + "," +
                              item(std::string(65, 'k')) + "," + item("ok_1-x") + "]}"),
         0, {"ok_1-x"}, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gifreply::GifListParser p;
        EXPECT_EQ(p.parse(listAnswer(c.body), false, QStringLiteral("unused")), c.rc);
        EXPECT_EQ(ids(p), c.ids);
        EXPECT_EQ(p.errorMessage(), QString::fromLatin1(c.message));
        EXPECT_EQ(p.hasMore(), c.more);
        EXPECT_EQ(p.translation(), QString::fromLatin1(c.translation));
    }

    gifreply::GifListParser dup;
    dup.parse(listAnswer(cases[10].body), false, QString());
    EXPECT_EQ(dup.originalLinks().size(), 1);
    EXPECT_EQ(dup.originalLinks().value("d1"), QStringLiteral("http://o/d1/second.gif"));

    gifreply::GifListParser page;
    page.parse(listAnswer(cases[0].body), false, QString());
    EXPECT_EQ(page.items().at(0)->width, 300) << "the original rendition's size";
    EXPECT_EQ(MivuCache::instance()->getWHFromGifOrigLink("http://n/a1.gif").isEmpty(), false);
}

TEST_F(GifTest, ListParserCachesOnlyWhenAsked) {
    MivuCache* cache = MivuCache::instance();
    const QByteArray body = sealed("{\"error_code\":0,\"data_list\":[" + item("c1") + "]}");
    gifreply::GifListParser off;
    ASSERT_EQ(off.parse(listAnswer(body), false, QStringLiteral("parser-off")), 0);
    EXPECT_TRUE(cache->getCacheSearchGif("parser-off").isEmpty());

    gifreply::GifListParser on;
    ASSERT_EQ(on.parse(listAnswer(body), true, QStringLiteral("parser-on")), 0);
    const QString cached = cache->getCacheSearchGif("parser-on");
    ASSERT_FALSE(cached.isEmpty());
    // The cached text is the opened document: it reads again without a key.
    gifreply::GifListParser again;
    EXPECT_EQ(again.parseDocument(cached), 0);
    EXPECT_EQ(ids(again), QStringList{"c1"});

    gifreply::GifListParser failed;
    EXPECT_EQ(failed.parse(listAnswer(sealed("{\"error_code\":3}")), true, QStringLiteral("parser-failed")), 3);
    EXPECT_TRUE(cache->getCacheSearchGif("parser-failed").isEmpty());
}

// Dictionary pages: every item starts empty; one without "id" is dropped
// instead of taking the id of the one before it.
TEST_F(GifTest, DictionaryPages) {
    QList<_gif_dictionaries> out;
    int hasMore = -1;
    const QByteArray body = sealed(
        R"({"error_code":0,"has_more":1,"data_list":[{"id":7,"enKeywords":["cat"],"viKeywords":["meo"]},)"
        R"({"enKeywords":["orphan"],"viKeywords":[]},{"id":"9","enKeywords":["cat","kitten"]}]})");
    ASSERT_EQ(gifreply::readDictionaries(answered(ApiPath::MESSAGE_GIPHY_DICTS, body), &out, &hasMore), 0);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].id, 7);
    EXPECT_EQ(out[0].viKeywords, QStringList{"meo"});
    EXPECT_EQ(out[1].id, 9);
    EXPECT_EQ(out[1].enKeywords, (QStringList{"cat", "kitten"}));
    EXPECT_TRUE(out[1].viKeywords.isEmpty());
    EXPECT_EQ(hasMore, 1);

    out.clear();
    EXPECT_EQ(gifreply::readDictionaries(answered(ApiPath::MESSAGE_GIPHY_DICTS, sealed("{\"error_code\":0}")), &out,
                                         &hasMore),
              0);
    EXPECT_EQ(hasMore, 0) << "a page without \"has_more\" ends the paging";
    EXPECT_EQ(gifreply::readDictionaries(answered(ApiPath::MESSAGE_GIPHY_DICTS, QByteArray(R"({"error_code":9})")),
                                         &out, &hasMore),
              9);
}
