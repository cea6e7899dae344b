#include "cachemodel/Utils.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

using Info = Utils::LinkParsedInfo;
// Placeholder that stands in the text for one link taken out.
const QChar P(0x008D);

QStringList linkTexts(const QList<Info>& links) {
    QStringList out;
    for (const Info& l : links)
        out << l.link;
    return out;
}

// The link covers 10 to 16. A range that merely touches either end counts as a hit, so position 17
// and the range 9 to 10 both match, because text typed there can become part of the link. An empty
// range hits nothing.
TEST(Links, Overlaps) {
    const Info link{"www.a.b", 10, 7};
    struct Case {
        int pos, len;
        bool hit;
    } cases[] = {{17, 1, true}, {9, 1, true}, {8, 1, false}, {18, 3, false}, {12, 0, false}, {0, 40, true}};
    for (const Case& c : cases)
        EXPECT_EQ(link.overlaps(c.pos, c.len), c.hit) << c.pos << "," << c.len;
}

TEST(Links, FullParse) {
    // The result is 0 when several links are found and -1 for one or none. A negative maxCount
    // sets no limit, while 0 still yields the first link.
    struct Case {
        QString text;
        int maxCount;
        int result;
        QStringList links;
    } cases[] = {
        {"see http://a.b/c now", -1, -1, {"http://a.b/c"}},
        {"http://a.b www.c.d ftp://e.f", -1, 0, {"http://a.b", "www.c.d", "ftp://e.f"}},
        {"http://a.b www.c.d ftp://e.f", 1, -1, {"http://a.b"}},
        {"http://a.b www.c.d", 0, -1, {"http://a.b"}},
        {"(www.a.b/x). next", -1, -1, {"www.a.b/x)."}},  // punctuation up to white space stays
        {"https://a.b,c\tz", -1, -1, {"https://a.b,c"}},
        {QString::fromUtf8("http://đà.vn"), -1, -1, {QString::fromUtf8("http://đà.vn")}},
        {"HTTP://a.b WWW.a.b", -1, -1, {}},
        {"xhttp://a.b", -1, -1, {}},
        {"www.a", -1, -1, {}},
        {"", -1, -1, {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that a full parse empties the list before filling it.
        QList<Info> links{{"stale", 1, 1}};
        EXPECT_EQ(Utils::parseLink(links, c.text, c.maxCount), c.result) << c.text.toStdString();
        EXPECT_EQ(linkTexts(links), c.links) << c.text.toStdString();
    }
    QList<Info> links;
    Utils::parseLink(links, "ab www.c.d e");
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].start, 3);
    EXPECT_EQ(links[0].length, 7);
}

TEST(Links, UpdateAfterEdit) {
    const QString three = "http://a.b www.c.d www.e.f";
    struct Case {
        const char* what;
        QString text;  // as passed with the edit
        int editPos, editDelta, current;
        int result;
        QStringList links;
    } cases[] = {
        {"no change", three, 3, 0, 1, 1, {"http://a.b", "www.c.d", "www.e.f"}},
        {"insert inside the first link", "http://aQ.b www.c.d www.e.f", 8, 1, 1, 1,
         {"http://aQ.b", "www.c.d", "www.e.f"}},
        {"insert inside the current link", "http://a.b www.cQ.d www.e.f", 15, 1, 1, -1,
         {"http://a.b", "www.cQ.d", "www.e.f"}},
        {"delete across two links", three, 8, -6, 2, -1, {"http://a.c.d", "www.e.f"}},
        {"edit touching no link", three + " Q", 27, 2, 0, 0, {"http://a.b", "www.c.d", "www.e.f"}},
        {"insert joining the first link to a word", "Q" + three, 0, 1, 0, 0, {"www.c.d", "www.e.f"}},
        {"current -1 parses anew", "www.x.y", 2, 1, -1, -1, {"www.x.y"}},
    };
    for (const Case& c : cases) {
        // The update relies on the positions found in the unedited text, so each case needs this
        // full parse first.
        QList<Info> links;
        Utils::parseLink(links, three);
        EXPECT_EQ(Utils::parseLink(links, c.text, -1, c.editPos, c.editDelta, c.current), c.result) << c.what;
        EXPECT_EQ(linkTexts(links), c.links) << c.what;
    }
    QList<Info> empty;
    // With an empty list nothing is searched and the current index comes back as given, even
    // though the text holds links.
    EXPECT_EQ(Utils::parseLink(empty, three, -1, 3, 1, 2), 2);
    EXPECT_TRUE(empty.isEmpty());
    QList<Info> links;
    Utils::parseLink(links, three);
    EXPECT_EQ(Utils::parseLink(links, three, -1, -20, -3, 0), 0);  // an edit before the text changes nothing
}

TEST(Links, FirstUrl) {
    struct Case {
        QString text, out;
    } cases[] = {
        {"www.a.b c", "www.a.b"}, {"HTTPS://x\ny", "HTTPS://x"}, {"http://a\"b", "http://a"},
        {"see www.a", ""},        {"https://", "https://"},      {"ftp://a.b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::detectFirstUrl(c.text), c.out) << c.text.toStdString();
}

TEST(Links, DetectTakesLinksOut) {
    struct Case {
        QString text;
        QMap<int, bool> soft;
        QStringList links;
        QString after;
        QList<int> positions;
    } cases[] = {
        {"see www.a.b now", {}, {"www.a.b"}, QString("see %1 now").arg(P), {4}},
        {"http://", {}, {}, "http://", {}},
        {"http:// x", {}, {}, "http:// x", {}},
        {"http://\nmore", {}, {"http://"}, QString("%1\nmore").arg(P), {0}},
        {"xwww.a", {}, {"www.a"}, QString("x%1").arg(P), {1}},
        {"wwww.a", {}, {}, "wwww.a", {}},
        {"HTTP://a.b<c", {}, {"HTTP://a.b"}, QString("%1<c").arg(P), {0}},
        {"www.a\nb c", {{0, true}}, {"www.a\nb"}, QString("%1 c").arg(P), {0}},
        {"www.a\nb c", {{0, false}}, {"www.a"}, QString("%1\nb c").arg(P), {0}},
        {"ww\nw.a", {{0, true}}, {"ww\nw.a"}, QString(P), {0}},
        {"ww\nw.a", {}, {}, "ww\nw.a", {}},
        {"www.a\nx www.c\nd", {{1, true}}, {"www.a", "www.c\nd"}, QString("%1\nx %1").arg(P), {0, 8}},
        {QString("a%1b https://q").arg(P), {}, {"https://q"}, QString("ab %1").arg(P), {3}},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        QList<int> positions;
        EXPECT_EQ(Utils::detectUrl(text, c.soft, &positions), c.links) << c.text.toStdString();
        EXPECT_EQ(text, c.after) << c.text.toStdString();
        EXPECT_EQ(positions, c.positions) << c.text.toStdString();
        // Putting the links back as they were gives the text without placeholders.
        EXPECT_EQ(Utils::replaceUrl(text, c.links, true), QString(c.text).remove(P));
    }
    QString text = "www.a.b";
    // The position list is optional.
    EXPECT_EQ(Utils::detectUrl(text, {}, nullptr), QStringList{"www.a.b"});
}

TEST(Links, UrlAtIndex) {
    const QString text = "go www.a\nb now";
    const QMap<int, bool> soft{{0, true}};
    // The link spans 3 to 9, and the index just past its end, 10, still counts. The soft break is
    // left out of the result. Without it the link ends at 8, which again is accepted. Indexes
    // outside the text give an empty string.
    struct Case {
        int index;
        QMap<int, bool> soft;
        QString out;
    } cases[] = {
        {3, soft, "www.ab"}, {10, soft, "www.ab"}, {2, soft, ""},   {12, soft, ""},
        {8, {}, "www.a"},    {-1, soft, ""},       {15, soft, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::detectUrlFromIndex(c.index, text, c.soft), c.out) << c.index;
}

TEST(Links, ReplaceWithAnchors) {
    const QString a = "<a style=\"color:#0288d1;text-decoration:none;\" href=\"";
    struct Case {
        QString text;
        QStringList links;
        QString out;
    } cases[] = {
        {QString("x%1y").arg(P), {"www.a.b"}, "x" + a + "http://www.a.b\">www.a.b</a>y"},
        {QString(P), {"https://a.b"}, a + "https://a.b\">https://a.b</a>"},
        {QString(P), {"www.a&b"}, a + "http://www.a&amp;b\">www.a&amp;b</a>"},
        {QString(P), {"www.a\nb"}, a + "http://www.ab\">www.a</a>\n" + a + "http://www.ab\">b</a>"},
        {QString(P), {"ww"}, a + "ww\">ww</a>"},
        {QString("%1 %1").arg(P), {"https://q"}, a + "https://q\">https://q</a> " + P},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::replaceUrl(c.text, c.links, false), c.out) << c.links.join(",").toStdString();
}

TEST(Links, RemoveAnchors) {
    // Any tag that starts with "<a" is dropped, hence "<abbr>", but only "</a>" counts as its end.
    // An opening tag without ">" is left as it is.
    struct Case {
        QString in, out;
    } cases[] = {
        {"x<a href=y>q</a>w", "xqw"},
        {"<a href=1>p</a><a href=2>q</a>", "pq"},
        {"no anchors", "no anchors"},
        {"x<a href", "x<a href"},
        {"x<a href=y>open", "xopen"},
        {"<abbr>z</abbr>", "z</abbr>"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::removeUrl(c.in), c.out) << c.in.toStdString();
}

TEST(Links, ImageFromWebContent) {
    const QList<QUrl> one{QUrl("http://x/page")};
    const QString search = "http://g/imgres?imgurl=http%3A%2F%2Fx%2Fc.gif&w=1";
    // An image address in the text comes first, whatever the case of its extension; next, with
    // GIFs allowed, the decoded imgurl parameter of a search link; then the img source in the
    // HTML. The text itself is the fallback, and with two URLs it is returned even though the HTML
    // has an image.
    struct Case {
        QString html;
        QList<QUrl> urls;
        QString text;
        bool allowGif;
        QString out;
    } cases[] = {
        {"", one, "http://x/a.PNG", false, "http://x/a.PNG"},
        {"<img src=\"http://x/b.jpg\">", one, "http://x/page", false, "http://x/b.jpg"},
        {"", one, search, true, "http://x/c.gif"},
        {"", one, search, false, search},
        {"<img src=\"d.jpeg\">", {}, "", false, "d.jpeg"},
        {"<p>no image</p>", {}, "", false, ""},
        {"<img src=\"e.png\">", {QUrl("a"), QUrl("b")}, "t", false, "t"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::detectUrlImageFromWeb(c.html, c.urls, c.text, c.allowGif), c.out) << c.text.toStdString();
}

}  // namespace
