// GIF search through the fake outside GIF service and keyword translation
// through the fake translation service: the requests as sent (encoding,
// limits, offsets), the events of each page, the caches and the thumbnails.
#include <QFileInfo>

#include "GifFixture.h"
#include "core/stickers/MivuGetGifGiphy.h"

using namespace giftest;

namespace {

// Runs one search on this thread (its downloads run on the pool).
void search(const QString& keyword, int limit, const QString& english = QString()) {
    MivuGetGifGiphy job(keyword, 1002, false, false, limit);
    job.setAutoDelete(false);
    if (!english.isEmpty())
        job.setTranslatedKeyword(english);
    job.run();
}

std::vector<std::string> targets(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : requestsTo(*hosts().outside, path))
        out.push_back(r.target);
    return out;
}

std::vector<std::string> gifIds(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

} // namespace

TEST_F(GifTest, TrendingListAsksForTwentyFive) {
    hosts().gifs->setTrending(gifIds("trend", 3));
    search(QString(), 1);
    const auto sent = targets("/v1/gifs/trending");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("limit=25&"), std::string::npos) << sent[0];
    EXPECT_TRUE(requestsTo(*hosts().translate, "/language/translate/v2").empty());
    // The offset moves on by the page size asked for (1), not by the 25 fetched.
    EXPECT_EQ(listEvents(QString()), (QStringList{"1185:3", "1206", "1207:1"}));
    EXPECT_EQ(downloads(QString()), (QStringList{"trend0:ok", "trend1:ok", "trend2:ok"}))
        << "the first entry starts the answer and is kept";
    EXPECT_TRUE(QFileInfo::exists(dataDir() + "/MivuDownloads/tmp/trend0_thumb.gif"));
    EXPECT_EQ(MivuCache::instance()->getGifOrigLinkFromIdGif("trend1"),
              QString::fromStdString(hosts().outside->baseUrl() + "/media/trend1/200.gif"));
}

// A two-word keyword is translated, its English words are sent encoded and
// joined by "+", the translation is cached; pages move the offset on.
TEST_F(GifTest, TranslatedKeywordPages) {
    const QString keyword = QString::fromUtf8("m\xC3\xA8o con");
    hosts().gifs->set("funny+cat", gifIds("cat", 150));
    MivuCache::instance()->cacheKeyWordOffset(keyword, 75);
    search(keyword, 25);
    const auto tr = requestsTo(*hosts().translate, "/language/translate/v2");
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_NE(tr[0].target.find("q=m%C3%A8o%20con"), std::string::npos) << tr[0].target;
    EXPECT_EQ(MivuCache::instance()->getKeyENFromKeyVN(keyword), QStringLiteral("funny cat"));
    EXPECT_EQ(listEvents(keyword), (QStringList{"1206", "1207:1"})) << "offset 75 advanced to 100: more";
    EXPECT_EQ(listEvents(QStringLiteral("funny+cat")), QStringList{"1185:25"}) << "1185 carries the search text";

    search(keyword, 25);
    const auto sent = targets("/v1/gifs/search");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("?q=funny+cat&api_key="), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("&offset=75&"), std::string::npos);
    EXPECT_NE(sent[1].find("&offset=100&"), std::string::npos) << "a cached page lets offset 100 through";
    EXPECT_EQ(listEvents(keyword), (QStringList{"1206", "1207:1", "1206", "1207:0"}));
    EXPECT_EQ(requestsTo(*hosts().translate, "/language/translate/v2").size(), 1u) << "the cached English form";
}

TEST_F(GifTest, OffsetAtTheCeilingWithoutACachedPageSendsNothing) {
    MivuCache::instance()->cacheKeyWordOffset(QStringLiteral("ceiling"), 100);
    search(QStringLiteral("ceiling"), 25);
    EXPECT_TRUE(targets("/v1/gifs/search").empty());
    EXPECT_EQ(listEvents(QStringLiteral("ceiling")), (QStringList{"1206", "1207:0"}));
}

// A failed translation searches the keyword as typed and caches nothing; a
// hostile keyword stays inside "q"; ids that cannot name a file are dropped.
TEST_F(GifTest, FailedTranslationAndHostileInput) {
    fakeservice::Script down;
    down.status = 500;
    hosts().translate->script("/language/translate/v2", down);
    const QString hostile = QString::fromUtf8("a&b #c%d \xC4\x83");
    hosts().gifs->set("a&b+#c%d+\xC4\x83", {"ok1", "../escape", "sp ace", "ok2"});
    search(hostile, 25);
    const auto sent = targets("/v1/gifs/search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("?q=a%26b+%23c%25d+%C4%83&api_key="), std::string::npos) << sent[0];
    EXPECT_TRUE(MivuCache::instance()->getKeyENFromKeyVN(hostile).isEmpty());
    EXPECT_EQ(listEvents(hostile), (QStringList{"1206", "1207:0"}));
    EXPECT_EQ(downloads(hostile), (QStringList{"ok1:ok", "ok2:ok"}));
    EXPECT_FALSE(QFileInfo::exists(dataDir() + "/MivuDownloads/escape_thumb.gif"));
}

TEST_F(GifTest, NoSearchKeyNoRequest) {
    Mivu::Config::setOverride("services/gif_search_key", QString());
    search(QString::fromUtf8("ch\xC3\xB3"), 25);
    Mivu::Config::setOverride("services/gif_search_key", QString::fromLatin1(kSearchKey));
    EXPECT_TRUE(hosts().outside->requests().empty());
    EXPECT_TRUE(hosts().translate->requests().empty());
    EXPECT_EQ(listEvents(QString::fromUtf8("ch\xC3\xB3")), (QStringList{"1206", "1207:0"}));
}

TEST_F(GifTest, HtmlEntries) {
    QMap<QString, QString> full;
    const auto items = MivuGetGifGiphy::parseHtml(
        "<li><img src=\"http://h/media/AbC1/giphy.gif\"></li><p>x</p><li><img src=\"http://h/media/q/r/giphy.gif\">"
        "<li><img src=\"http://h/nomedia/giphy.gif\"><li><img src=\"http://h/media/AbC1/giphy.gif\"><li><img src=\"x",
        &full);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].gifId, QStringLiteral("AbC1"));
    EXPECT_EQ(items[0].thumbUrl, QStringLiteral("http://h/media/AbC1/200w.gif"));
    EXPECT_EQ(full.value("AbC1"), QStringLiteral("http://h/media/AbC1/200.gif"));
    EXPECT_EQ(full.size(), 1) << "\"q/r\" cannot name a file; the repeat keeps one entry";
}
