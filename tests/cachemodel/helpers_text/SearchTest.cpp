/*
 * Checks the name search: folding Vietnamese letters to plain ones, comparing names, scoring
 * keywords against words and highlighting the hits. The folding underlies the rest, since plain
 * keywords such as "van" have to find "Văn", while the highlighted name keeps its own letters.
 * nameContains rewrites the name and the score it is given, so each case starts from fresh copies.
 * A last test runs name search and link parsing on several threads and expects the same answers as
 * on one.
 */
#include "UtilsTextAccess.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(NameSearch, FoldsEveryVietnameseLetter) {
    const struct {
        const char* letters;
        char base;
    } groups[] = {
        {"áàảãạăắằẳẵặâấầẩẫậ", 'a'}, {"ÁÀẢÃẠĂẮẰẲẴẶÂẤẦẨẪẬ", 'A'}, {"đ", 'd'}, {"Đ", 'D'},
        {"éèẻẽẹêếềểễệ", 'e'}, {"ÉÈẺẼẸÊẾỀỂỄỆ", 'E'}, {"íìỉĩị", 'i'}, {"ÍÌỈĨỊ", 'I'},
        {"óòỏõọôốồổỗộơớờởỡợ", 'o'}, {"ÓÒỎÕỌÔỐỒỔỖỘƠỚỜỞỠỢ", 'O'}, {"úùủũụưứừửữự", 'u'},
        {"ÚÙỦŨỤƯỨỪỬỮỰ", 'U'}, {"ýỳỷỹỵ", 'y'}, {"ÝỲỶỸỴ", 'Y'},
    };
    int total = 0;
    for (const auto& g : groups) {
        const QString letters = QString::fromUtf8(g.letters);
        total += letters.size();
        const QChar base = QLatin1Char(g.base);
        // Each letter must fold to exactly one character, so the expected string has the same
        // length as the input.
        EXPECT_EQ(Utils::GetNormalizeName(letters, true), QString(letters.size(), base)) << g.letters;
        // Without keepCase, an accented capital becomes a plain small letter. Plain capitals are
        // not touched, which is why "Nguyễn Văn Ánh" gives "Nguyen Van anh".
        EXPECT_EQ(Utils::GetNormalizeName(letters, false), QString(letters.size(), base.toLower())) << g.letters;
    }
    // 67 accented letters in two cases; the sum catches a letter missing from the lists above.
    EXPECT_EQ(total, 134);

    struct Case {
        const char* in;
        bool keepCase;
        const char* out;
    } cases[] = {
        {"Nguyễn Văn Ánh", false, "Nguyen Van anh"},
        {"Nguyễn Văn Ánh", true, "Nguyen Van Anh"},
        {"Đặng", true, "Dang"},
        {"Đặng", false, "dang"},
        {"Dang", false, "Dang"},    // plain capitals stay
        {"çÇñ€", false, "çÇñ€"},  // letters outside the table stay
        {"", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::GetNormalizeName(QString::fromUtf8(c.in), c.keepCase), QString::fromUtf8(c.out)) << c.in;
}

TEST(NameSearch, CompareAndWordScore) {
    EXPECT_EQ(Utils::nameCompare("an", QString::fromUtf8("Ân")), 0);
    EXPECT_LT(Utils::nameCompare(QString::fromUtf8("Đào"), "dung"), 0);
    EXPECT_GT(Utils::nameCompare("b", QString::fromUtf8("Ấn")), 0);

    // The score is the share of the word covered by the keyword, in percent, provided the word
    // starts with it: "ng" on "Nguyen" is 2 of 6, or 33.33. A keyword that is empty, longer than
    // the word or found only further inside scores 0.
    struct Case {
        const char* a;
        const char* b;
        float score;
    } cases[] = {
        {"ng", "Nguyen", 33.333336f}, {"nguyen", "Nguyen", 100.0f}, {"guyen", "Nguyen", 0.0f},
        {"nguyenx", "Nguyen", 0.0f},  {"", "Nguyen", 0.0f},         {"n", "", 0.0f},
        {"ab", "ac", 0.0f},           {"n", "Nguyen", 16.666668f},   {"NGU", "nguyen", 50.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::pointStrAOnStrB(c.a, c.b), c.score) << c.a << " on " << c.b;
}

TEST(NameSearch, NameContainsScoresAndHighlights) {
    const QString name = QString::fromUtf8("Nguyễn Văn A");
    const QString hl = QString::fromUtf8("<b>N</b><b>g</b>uyễn <b>V</b><b>ă</b><b>n</b> A");
    // Word scores are added up: "van" covers all of "Văn" for 100 and "ng" a third of "Nguyễn",
    // giving 133.33. Keywords in the order of the name add 0.01, and the bonus flag adds another
    // 0.01. Each keyword needs a word of its own, so "ng ng" fails on a name with one such word,
    // and on failure the name stays unchanged.
    struct Case {
        QString name;
        const char* keyword;
        bool bonus;
        bool found;
        float score;
        QString after;
    } cases[] = {
        {name, "van ng", false, true, 133.33334f, hl},
        {name, "ng van", false, true, 133.34334f, hl},
        {name, "ng van", true, true, 133.35334f, hl},
        {hl, "ng van", false, true, 133.34334f, hl},  // earlier tags are dropped first
        {name, "ng ng", false, false, 0.0f, name},
        {name, "...", false, false, 0.0f, name},
        {name, "x", false, false, 0.0f, name},
        {QString::fromUtf8("Nguyễn  Văn"), "van", false, true, 100.0f,
         QString::fromUtf8("Nguyễn  <b>V</b><b>ă</b><b>n</b>")},
        {QString::fromUtf8("Lê-Thị_Hoa"), "hoa,thi", false, true, 200.0f,
         QString::fromUtf8("Lê-<b>T</b><b>h</b><b>ị</b>_<b>H</b><b>o</b><b>a</b>")},
        {"a\tb", "b", false, false, 0.0f, "a\tb"},  // a tab is no separator
        {"An Binh An", "an binh", false, true, 200.01f, "<b>A</b><b>n</b> <b>B</b><b>i</b><b>n</b><b>h</b> An"},
    };
    for (const Case& c : cases) {
        QString n = c.name;
        // Starting at -5 shows that a failed search with non-empty input sets the score to 0
        // instead of leaving it.
        float score = -5.0f;
        EXPECT_EQ(Utils::nameContains(n, c.keyword, score, c.bonus), c.found) << c.keyword;
        EXPECT_FLOAT_EQ(score, c.score) << c.keyword;
        EXPECT_EQ(n, c.after) << c.keyword;
    }
    // Exact single-precision sums.
    QString n = name;
    float score = 0;
    Utils::nameContains(n, "ng van", score, false);
    // EXPECT_FLOAT_EQ above allows a small rounding difference; this check does not, so a change
    // in the order of the additions can show up here.
    EXPECT_EQ(score, 133.34334f);

    // Empty inputs leave the score as given.
    for (const char* keyword : {"", "x"}) {
        // Pairs the empty keyword with a name and the keyword "x" with an empty name, so just one
        // input is empty each time.
        QString empty = keyword[0] ? "" : "name";
        float kept = 7.0f;
        EXPECT_FALSE(Utils::nameContains(empty, keyword, kept, false));
        EXPECT_EQ(kept, 7.0f);
    }
}

TEST(NameSearch, OrdinalKeywords) {
    const QString name = QString::fromUtf8("Trần Bình An");
    // The keywords are plain while the name has accents, so the match works on folded text. An
    // empty list counts as being in order.
    EXPECT_TRUE(UtilsTextAccess::isOrdinalKeywords({"tran", "an"}, name));
    EXPECT_TRUE(UtilsTextAccess::isOrdinalKeywords({}, name));
    EXPECT_FALSE(UtilsTextAccess::isOrdinalKeywords({"binh", "tran"}, name));
    EXPECT_FALSE(UtilsTextAccess::isOrdinalKeywords({"tran", "x"}, name));
    EXPECT_FALSE(UtilsTextAccess::isOrdinalKeywords({"an", "an"}, name));  // strictly after
}

}  // namespace

namespace {

// The helpers share read-only tables and compiled patterns: calls from
// several threads at once give the single-threaded answers.
TEST(TextHelpers, ConcurrentCallsAgree) {
    const QString name = QString::fromUtf8("Nguyễn Văn A");
    // The threads share only the constant name; the copy, the score and the link list are local to
    // each round, as the helpers write to them.
    auto work = [&] {
        int good = 0;
        for (int i = 0; i < 200; ++i) {
            QString n = name;
            float score = 0;
            QList<Utils::LinkParsedInfo> links;
            good += Utils::nameContains(n, "ng van", score, false) && score == 133.34334f &&
                    Utils::parseLink(links, "a www.b.c d http://e.f") == 0 && links.size() == 2;
        }
        return good;
    };
    int good[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { good[t] = work(); });
    for (std::thread& t : threads)
        t.join();
    for (int g : good)
        EXPECT_EQ(g, 200);
}

}  // namespace
