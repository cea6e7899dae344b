/*
 * Checks the conversions between the forms an emoticon can take: the typed code, a compact encoded
 * character between two marks, the HTML image tag for display, and the escaped code of a text
 * selection. The code table links them, with indexes from 0 in GetHint but image numbers from 1,
 * so index 60 belongs to image 61. Small builders below produce the expected forms, and one test
 * sends every code through the whole circle. The conversions change the string they are given, so
 * the tests work on copies and compare afterwards.
 */
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Mark that encloses an encoded or selected emoticon and, in the escape mode that is not plain,
// follows each HTML entity.
const QChar M(0x0081);

QString tag(int n) { return QStringLiteral("<img src=\":/Emoticons/Emoticon/%1.png\" />").arg(n); }
QString marked(const QString& s) { return QString(M) + s + M; }
// The image number is stored as the character 255 - n: image 1 becomes 0xFE and image 84 becomes
// 0xAB.
QString encoded(int n) { return marked(QString(QChar(255 - n))); }

TEST(Emoticons, TableHintsAndMaps) {
    EXPECT_EQ(Utils::GetHint(0), ":d");
    EXPECT_EQ(Utils::GetHint(60), ":-<");
    EXPECT_EQ(Utils::GetHint(83), "/-flag");
    for (int bad : {-1, 84, 1000})
        EXPECT_TRUE(Utils::GetHint(bad).isEmpty()) << bad;

    // Codes are matched without regard to case, so two codes that differ only in case would be
    // ambiguous; the set would then hold fewer than 84 entries.
    QSet<QString> lower;
    for (int i = 0; i < Utils::EmoticonCount; ++i)
        lower.insert(Utils::GetHint(i).toLower());
    EXPECT_EQ(lower.size(), 84);  // codes differ without regard to case

    const auto formats = Utils::createEmojiFormatMap();
    ASSERT_EQ(formats.size(), 84);
    EXPECT_EQ(formats.value(":p").name(), ":/Emoticons/Emoticon/17.png");
    EXPECT_EQ(Utils::createEmojiMap().size(), 84);
    EXPECT_EQ(Utils::createBigEmojiMap().keys(), formats.keys());
}

TEST(Emoticons, TitleIsTheLanguageTextOfItsNumber) {
    // Texts are keyed by image number, one above the index passed to GetTitleEmoji. Index 1 asks
    // for text 2, which is not in the map, and gives an empty title.
    MivuModel::instance()->insertLanguageMap(MivuSetting::instance()->getLanguage(), {{1, "Smile"}, {84, "Flag"}});
    EXPECT_EQ(Utils::GetTitleEmoji(0), "Smile");
    EXPECT_EQ(Utils::GetTitleEmoji(83), "Flag");
    EXPECT_TRUE(Utils::GetTitleEmoji(1).isEmpty());
}

TEST(Emoticons, HtmlEscapeModes) {
    const QString raw = "a&b<c>\"d";
    // escape turns characters into entities, and false goes the other way. Without plain, escaping
    // puts a mark after each entity, and the reverse call removes those marks but keeps the
    // entities.
    struct Case {
        QString in;
        bool escape, plain;
        QString out;
    } cases[] = {
        {raw, true, true, "a&amp;b&lt;c&gt;&quot;d"},
        {raw, true, false, QString("a&amp;%1b&lt;%1c&gt;%1&quot;%1d").arg(M)},
        {QString("a&amp;%1b&lt;%1&gt;%1&quot;%1").arg(M), false, false, "a&amp;b&lt;&gt;&quot;"},
        {"&amp;lt; &gt; &quot;", false, true, "< > \""},
        {QString("&lt;%1").arg(M), false, true, QString("<%1").arg(M)},  // marked entities only without plain
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::ReplaceHtmlEscape(c.in, c.escape, c.plain), c.out) << c.in.toStdString();
}

TEST(Emoticons, TypedToDisplay) {
    // The longest code wins, so ":))" is image 62 and not image 16 followed by a bracket. With
    // html set, text outside the codes is escaped, yet codes that contain "<", "&" or ">" are
    // still recognised. The cases next to a tag matter because ":-" before "<img" would read as
    // ":-<", and the closing ">" before "-|" as ">-|", both of which are codes.
    struct Case {
        QString in;
        bool html;
        QString out;
    } cases[] = {
        {":))", false, tag(62)},
        {":((", false, tag(15)},
        {":)):)", false, tag(62) + tag(16)},
        {":p:P", false, tag(17) + tag(17)},
        {";P;p", false, tag(12) + tag(12)},
        {":D", false, tag(1)},
        {"a<b:>", true, "a&lt;b" + tag(11)},
        {"&lt;", true, "&amp;lt;"},
        {"<D", true, "&lt;D"},
        {"x :-< &-( >-|", true, "x " + tag(61) + " " + tag(44) + " " + tag(47)},
        {"\"hi\" /-HEART", true, "&quot;hi&quot; " + tag(4)},
        {"plain <b> :)", false, "plain <b> " + tag(16)},
        {QString::fromUtf8(";-\u017F"), false, tag(54)},  // long s folds to s
        // A code is never found across or inside an image tag put in before.
        {":-:d", false, ":-" + tag(1)},
        {":d-|", false, tag(1) + "-|"},
        {":-:d:d-|", true, ":-" + tag(1) + tag(1) + "-|"},
    };
    for (const Case& c : cases) {
        QString t = c.in;
        Utils::ReplaceTextToEmoticons(t, c.html);
        EXPECT_EQ(t, c.out) << c.in.toStdString();
    }
    QString t = ":) and /-ok";
    // The third argument replaces the image tag as the text put in for each code.
    Utils::ReplaceTextToEmoticons(t, false, "*");
    EXPECT_EQ(t, "* and *");
}

// Every code survives typed -> encoded -> display -> text and typed -> display
// in both modes.
TEST(Emoticons, EveryCodeRoundTrips) {
    for (int n = 1; n <= 84; ++n) {
        const QString code = Utils::GetHint(n - 1);
        QString enc = code;
        Utils::ReplaceTextToEncodedEmoticons(enc);
        EXPECT_EQ(enc, encoded(n)) << n;
        QString display = enc;
        Utils::DecodeEmoticons(display);
        EXPECT_EQ(display, tag(n)) << n;
        for (bool html : {false, true}) {
            QString typed = code;
            Utils::ReplaceTextToEmoticons(typed, html);
            EXPECT_EQ(typed, tag(n)) << n << html;
        }
        QString back = display;
        Utils::ReplaceEmoticonsToText(back);
        // Without a format the code returns ready for HTML, so the "<" of image 61 comes back as
        // an entity; the other codes return unchanged.
        EXPECT_EQ(back, n == 61 ? QString(":-&lt;") : code) << n;
        // A selected code must be escaped before it is enclosed in marks, as only the escaped form
        // is recognised.
        QString selected = marked(Utils::ReplaceHtmlEscape(code, true, true));
        Utils::ReplaceSelectedTextWithEmoticons(selected);
        EXPECT_EQ(selected, tag(n)) << n;
    }
}

TEST(Emoticons, DecodeEncoded) {
    // Decoding also escapes the surrounding text and turns spaces into "&nbsp;". In the last case
    // two marks meet; the closing mark of the first emoticon must not be taken as the opening mark
    // of the second.
    struct Case {
        QString in, out;
    } cases[] = {
        {"a b", "a&nbsp;b"},
        {"x" + marked(QChar(0xFE)) + "y", "x" + tag(1) + "y"},
        {marked(QChar(0xAB)), tag(84)},
        {QString(M) + "ab", QString(M) + "ab"},  // a lone mark stays
        {"<" + encoded(16), "&lt;" + tag(16)},
        {encoded(1) + encoded(2), tag(1) + tag(2)},
    };
    for (const Case& c : cases) {
        QString t = c.in;
        Utils::DecodeEmoticons(t);
        EXPECT_EQ(t, c.out) << c.in.toStdString();
    }
}

TEST(Emoticons, DisplayBackToText) {
    const QString open = "<img src=\":/Emoticons/Emoticon/";
    // With a format the code is inserted unescaped, so image 61 gives "[:-<]" here but ":-&lt;"
    // when the format is empty.
    struct Case {
        QString in, format, out;
    } cases[] = {
        {"a" + tag(61) + "b" + tag(16), "", "a:-&lt;b:)"},
        {tag(61), "[%1]", "[:-<]"},
        {tag(0) + "x" + tag(85) + open + "zz.png\" />", "", "x"},  // unknown numbers insert nothing
        {"a" + open + "16", "", "a" + open + "16"},                 // no closing part: left as it is
        {tag(16) + open + "1", "", ":)" + open + "1"},
        {tag(16), tag(16) + "%1", tag(16) + ":)"},  // a format holding a tag ends
    };
    for (const Case& c : cases) {
        QString t = c.in;
        Utils::ReplaceEmoticonsToText(t, c.format);
        EXPECT_EQ(t, c.out) << c.in.toStdString();
    }
}

TEST(Emoticons, SelectedText) {
    QString sel = "<b>" + marked(":P") + marked(":-&lt;") + marked(":-<") + "</b>";
    Utils::ReplaceSelectedTextWithEmoticons(sel);
    // The last marked code holds a bare "<" and is left alone, marks included.
    EXPECT_EQ(sel, "<b>" + tag(17) + tag(61) + marked(":-<") + "</b>");

    const QString display = "a" + tag(16) + "b";
    // An image counts as one position: "a" is 0, the image 1 and "b" 2. A length of -1 reaches to
    // the end of the text, and 0 selects nothing.
    struct Case {
        int start, length;
        QString out;
    } cases[] = {
        {1, 1, marked(":)")},
        {1, 0, ""},
        {1, -1, marked(":)") + "b"},
        {0, 3, "a" + marked(":)") + "b"},
        {2, 1, "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::GetSelectedTextWithEmoticons(display, c.start, c.length), c.out) << c.start << c.length;
}

TEST(Emoticons, CodePositions) {
    // Keys are offsets in the input. Both ":P" and ":p" are reported as ":P", so the value need
    // not equal what was typed.
    struct Case {
        QString in;
        QMap<int, QString> out;
    } cases[] = {
        {"x:))", {{1, ":))"}}},
        {":P:p", {{0, ":P"}, {2, ":P"}}},
        {":((:(", {{0, ":(("}, {3, ":("}}},
        {"no codes", {}},
    };
    for (const Case& c : cases) {
        QMap<int, QString> positions;
        Utils::getPositionEmoticonInText(c.in, positions);
        EXPECT_EQ(positions, c.out) << c.in.toStdString();
    }
    // The map is not cleared first: the entry at 0 is overwritten and the one at 7 stays, so a
    // caller who wants only new results must pass an empty map.
    QMap<int, QString> kept{{7, "old"}, {0, "old"}};
    Utils::getPositionEmoticonInText(":)", kept);
    EXPECT_EQ(kept, (QMap<int, QString>{{0, ":)"}, {7, "old"}}));
}

}  // namespace
