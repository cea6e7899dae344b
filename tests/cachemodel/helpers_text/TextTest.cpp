/*
 * Checks assorted text helpers: wrapping lines in HTML paragraphs and unwrapping them, trimming,
 * cleaning up broken characters, measuring and styling the default font, recognising Office
 * clipboard data, and locating occurrences and edits in a string. The tests are independent of
 * each other, and most run a table of inputs. Several helpers write to their arguments, so these
 * are copied or preset before the call.
 */
#include "UtilsTextAccess.h"
#include "cachemodel/DefaultFont.h"

#include <gtest/gtest.h>

#include <QMimeData>

namespace {

TEST(TextUtils, Paragraphs) {
    const QString open = "<p style=\"%1margin-top:%2px;margin-bottom:0;margin-left:0;margin-right:0;\">";
    // The first arg call fills the line height and the second the top margin. A line height of 0
    // leaves the style out, empty text becomes "&nbsp;", and text goes in without escaping, so the
    // caller must escape it.
    EXPECT_EQ(Utils::formatParagraph("", 0, 4), open.arg("").arg(4) + "&nbsp;</p>");
    EXPECT_EQ(Utils::formatParagraph("a<b", 20, 0), open.arg("line-height:20px;").arg(0) + "a<b</p>");

    // Paragraphs are joined by line breaks, and an empty one gives an empty line. Only tags with
    // attributes are recognised, text outside them is lost, and entities are not decoded.
    struct Case {
        QString html, text;
    } cases[] = {
        {Utils::formatParagraph("a", 0, 0) + Utils::formatParagraph("b", 12, 3), "a\nb"},
        {Utils::formatParagraph("a &amp; b", 0, 0), "a &amp; b"},
        {"<p class=x>a</p><p class=y></p><p class=z>c</p>", "a\n\nc"},
        {"<p>plain</p>", ""},
        {"<p class=x>a</p>tail", "a"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::unformatParagraphs(c.html), c.text) << c.html.toStdString();
}

TEST(TextUtils, TrimAndRightToLeftGuard) {
    // chars is a set, not a sequence: "* " strips stars and spaces in any order. Characters inside
    // the text stay, and an empty set trims nothing.
    struct Case {
        QString in;
        bool left, right;
        QString chars, out;
    } cases[] = {
        {"--a-b--", true, true, "-", "a-b"}, {"--a-b--", false, true, "-", "--a-b"},
        {"--a-b--", true, false, "-", "a-b--"}, {"---", true, true, "-", ""},
        {" *a* ", true, true, "* ", "a"},    {"--a--", false, false, "-", "--a--"},
        {"--a--", true, true, "", "--a--"},
    };
    for (const Case& c : cases) {
        QString t = c.in;
        Utils::trimStr(t, c.left, c.right, c.chars);
        EXPECT_EQ(t, c.out) << c.in.toStdString() << c.left << c.right;
    }
    const QChar rlo(0x202E), lro(0x202D);
    // One left-to-right override is added at the end, however many right-to-left overrides the
    // text holds, so that the reversal does not run on into text that follows.
    EXPECT_EQ(Utils::validateRLTString(QString("a%1b%1").arg(rlo)), QString("a%1b%1%2").arg(rlo).arg(lro));
    EXPECT_EQ(Utils::validateRLTString("abc"), "abc");
}

TEST(TextUtils, WidthInDefaultFont) {
    EXPECT_EQ(Utils::widthText("", 12), 0);
    // Widths are only compared with each other, because exact pixel values depend on the fonts
    // installed.
    EXPECT_GT(Utils::widthText("ab", 12), Utils::widthText("a", 12));
    EXPECT_GT(Utils::widthText("wide text", 24), Utils::widthText("wide text", 10));
}

TEST(TextUtils, DefaultFontFlags) {
    // Flags below 8 combine the three styles, and 7 sets them all. Adding 8 selects the Semibold
    // family and switches the styles off: 15 is 8 + 7, yet gives none of them.
    struct Case {
        int flags;
        const char* family;
        bool bold, italic, underline;
    } cases[] = {
        {0, "Segoe UI", false, false, false},
        {7, "Segoe UI", true, true, true},
        {9, "Segoe UI Semibold", false, false, false},
        {15, "Segoe UI Semibold", false, false, false},
    };
    for (const Case& c : cases) {
        const DefaultFont f(13, c.flags);
        EXPECT_EQ(f.family(), c.family) << c.flags;
        EXPECT_EQ(f.weight() == 75, c.bold) << c.flags;
        EXPECT_EQ(f.style() == QFont::StyleItalic, c.italic) << c.flags;
        EXPECT_EQ(f.underline(), c.underline) << c.flags;
        EXPECT_EQ(f.pixelSize(), 13);
    }
}

TEST(TextUtils, RemoveInvalidCharacters) {
    // The two halves of a surrogate pair. Either half alone is replaced by a space, while genuine
    // question marks must survive, and a null character ends the text.
    const QChar high(0xD83D), low(0xDE00);
    struct Case {
        QString in, out;
    } cases[] = {
        {"why?", "why?"},
        {QString("a%1b").arg(high), "a b"},
        {QString("?%1?").arg(low), "? ?"},
        {QString("x") + high + low + "?", QString("x") + high + low + "?"},  // a whole pair stays
        {QString("ab") + QChar(0) + "cd", "ab"},
        {QString::fromUtf8("Tiếng Việt"), QString::fromUtf8("Tiếng Việt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::removeInvalidCharacters(c.in), c.out);
    EXPECT_EQ(UtilsTextAccess::convertTChar(L"ab c"), L"ab c");
    EXPECT_EQ(UtilsTextAccess::convertTChar(nullptr), L"");
}

TEST(TextUtils, OfficeClipboard) {
    // One matching format among several is enough. The comparison respects case, so "csv" is not
    // taken for "Csv".
    struct Case {
        QStringList formats;
        bool office;
    } cases[] = {
        {{"application/x-qt-windows-mime;value=\"Csv\""}, true},
        {{"text/plain", "application/x-qt-windows-mime;value=\"PowerPoint 12.0 Internal Shapes\""}, true},
        {{"application/x-qt-windows-mime;value=\"csv\""}, false},
        {{"text/plain", "text/html"}, false},
    };
    for (const Case& c : cases) {
        QMimeData data;
        for (const QString& f : c.formats)
            data.setData(f, "x");
        EXPECT_EQ(Utils::isClipboardOffice(&data), c.office) << c.formats.join(" ").toStdString();
    }
    EXPECT_FALSE(Utils::isClipboardOffice(nullptr));
}

TEST(TextUtils, OccurrencesAndChangedRegion) {
    // A position need not be on a match: in "a@b@c" the first "@" at or after 2 is the one at 3,
    // with ordinal 1. Matches may overlap, so "aaa" holds "aa" at 0 and at 1. An empty needle, a
    // negative argument or no further match gives -1.
    struct Occ {
        const char* needle;
        int arg;
        const char* text;
        int byPos, byIndex;  // ordinal for pos = arg, position for index = arg
    } occ[] = {
        {"@", 2, "a@b@c", 1, -1}, {"@", 4, "a@b@c", -1, -1}, {"@", 1, "a@b@c", 0, 3},
        {"@", 0, "a@b@c", 0, 1},  {"aa", 1, "aaa", 1, 1},    {"@", -1, "a@b", -1, -1},
        {"", 0, "abc", -1, -1},   {"@", 0, "", -1, -1},
    };
    for (const Occ& o : occ) {
        EXPECT_EQ(Utils::getIndexStringInTextByPos(o.needle, o.arg, o.text), o.byPos) << o.needle << o.arg << o.text;
        EXPECT_EQ(Utils::getPosStringInTextByIndex(o.needle, o.arg, o.text), o.byIndex) << o.needle << o.arg << o.text;
    }

    // The common start is taken first and the common end from what is left, so the two never
    // overlap: "ab" to "abab" is an insertion of 2 at position 2, and "aaa" to "aa" a removal of 1
    // at 2.
    struct Change {
        const char *before, *after;
        bool changed;
        int start, removed, inserted;
    } changes[] = {
        {"abc", "aXbc", true, 1, 0, 1}, {"abcd", "aXYd", true, 1, 2, 2}, {"ab", "abab", true, 2, 0, 2},
        {"abc", "abc", false, -1, 0, 0}, {"aaa", "aa", true, 2, 1, 0},   {"", "x", true, 0, 0, 1},
    };
    for (const Change& c : changes) {
        // The value 9 appears in no expected result, so an output left unwritten is noticed, even
        // when the strings are equal.
        int start = 9, removed = 9, startNew = 9, inserted = 9;
        EXPECT_EQ(Utils::getPosReplaceInString(c.before, c.after, 0, start, removed, startNew, inserted), c.changed);
        EXPECT_EQ(start, c.start) << c.before << "->" << c.after;
        EXPECT_EQ(startNew, c.start) << c.before << "->" << c.after;
        EXPECT_EQ(removed, c.removed) << c.before << "->" << c.after;
        EXPECT_EQ(inserted, c.inserted) << c.before << "->" << c.after;
    }
}

}  // namespace
