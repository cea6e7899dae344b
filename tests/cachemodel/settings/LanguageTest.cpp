// Language files, text look-up, and the texts built from them: previews,
// notices, durations and sizes.
#include "cachemodel/MUtils.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"

#include "config/Config.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Loads both language files into the shared model once per process, whichever test comes first,
// then only switches the current number. A number that was never loaded, such as 1031, is accepted
// as well; tests use that to see what happens without texts. The choice stays in force after the
// test, so a test that depends on the language calls this itself.
void useLanguage(int language) {
    static bool loaded = false;
    if (!loaded) {
        MivuModel::instance()->readALanguageFile(1033);
        MivuModel::instance()->readALanguageFile(1066);
        loaded = true;
    }
    MivuSetting::instance()->setLanguage(language);
}

TEST(LanguageFile, ReadsNumberedTextsWithEscapes) {
    // Returns the parsed map without going through the model, so the result does not depend on
    // what useLanguage has loaded.
    const QMap<int, QString> en = Utils::readALanguageFile(1033);
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {12, "Line\none"},
        {13, ""},             // a one-character text part leaves nothing
        {0, "not a number"},  // the number "abc" reads as 0
        {14, "tab\there \"quoted\" back\\slash"},
        {15, "second"},       // a repeated number: the later line wins
        {172, "Failed"},      // CR LF line ending
    };
    // The default "<absent>" tells a missing number from one stored with empty text, as number 13
    // is.
    for (const Case& c : cases)
        EXPECT_EQ(en.value(c.id, "<absent>"), QString::fromUtf8(c.text)) << c.id;
    EXPECT_FALSE(en.contains(16)) << "a line without a TAB is skipped";

    // Every language other than 1033 reads the Vietnamese file.
    for (int language : {1066, 0, 1031})
        EXPECT_EQ(Utils::readALanguageFile(language).value(900), QString::fromUtf8("Chỉ tiếng Việt")) << language;
}

TEST(LanguageFile, ModelStoresUnderTheNumberGiven) {
    // The Vietnamese texts are read for number 0 and are stored under 0, not under 1066.
    MivuModel::instance()->readALanguageFile(0);
    EXPECT_EQ(MivuModel::instance()->getAllLanguageText().value(0).value(900), QString::fromUtf8("Chỉ tiếng Việt"));
    // No other test here uses number 7, so replacing its map disturbs nothing else.
    MivuModel::instance()->insertLanguageMap(7, {{1, "one"}});
    MivuModel::instance()->insertLanguageMap(7, {{2, "two"}}); // replaces as a whole
    EXPECT_EQ(MivuModel::instance()->getAllLanguageText().value(7), (QMap<int, QString>{{2, "two"}}));
}

TEST(LanguageText, CurrentLanguageOnlyWithoutFallback) {
    struct Case {
        int language, id;
        const char* text;
    };
    // Text 901 is found only in English and 900 only in Vietnamese. Asked for in the other
    // language, each gives empty text; the look-up does not borrow from the language that has it.
    const Case cases[] = {
        {1033, 901, "English only"}, {1033, 900, ""}, {1066, 900, "Chỉ tiếng Việt"},
        {1066, 901, ""},             {1031, 172, ""}, // a language that is not loaded
        {1033, 999999, ""},
    };
    for (const Case& c : cases) {
        useLanguage(c.language);
        EXPECT_EQ(StringHelper::getAppString(c.id), QString::fromUtf8(c.text)) << c.language << " " << c.id;
    }
    // Reading a QMap through its non-const operator[] would insert an empty map for 1031, and a
    // look-up would then change the shared model.
    EXPECT_FALSE(MivuModel::instance()->getAllLanguageText().contains(1031)) << "look-up never adds";
}

// Every path that shows a notice of its own words (view event 1051, code -1)
// takes them by text id from StringHelper::noticeText: without a language
// file (a front end that loads none, or one whose file lacks the id) each
// says why in the engine's English, its placeholders kept for the path to
// fill; a loaded language's text comes first. The paths that word their
// notice themselves (start-up refusals, a failing database file, the
// sign-out, a refused signature, a sticker path or a reply refused) carry
// their English text always.
TEST(LanguageText, EveryNoticeSaysWhyWithOrWithoutALanguage) {
    struct Path {
        int id;
        // How many different markers, counted from %1, the notice must contain. The path that
        // shows the notice has to fill exactly that many.
        int placeholders;
        const char* where;
    };
    // One row for each text id. A new notice id belongs here together with its marker count; a row
    // whose id has no words of its own would get the general notice and fail.
    const Path paths[] = {
        {296, 1, "a media-store removal failed (contacts)"},
        {755, 0, "a sign-in to try again (session)"},
        {809, 0, "a conversation that cannot be made (state: getChatId)"},
        {811, 0, "a send or file the service forbids (send, files)"},
        {812, 0, "a sticker send that reached no service (send)"},
        {813, 0, "a sticker package that failed (stickers)"},
        {814, 0, "the sticker list that failed (stickers)"},
        {823, 0, "a group with too many members (contacts)"},
        {824, 0, "a group not made (contacts)"},
        {825, 0, "too many groups (contacts)"},
        {830, 0, "a recall that failed (send)"},
        {831, 0, "a recall that reached no service (send)"},
        {832, 0, "a recall too late (send)"},
        {833, 0, "a recall of a message the service has not taken (send)"},
        {838, 0, "a recall of an unknown message (receive)"},
        {848, 0, "a call not made (calls)"},
        {849, 0, "a call not answered (calls)"},
        {850, 0, "a call not held (calls)"},
        {851, 0, "a capture device that cannot be opened (calls)"},
        {852, 0, "a playback device that cannot be opened (calls)"},
        {854, 0, "a message that could not be sealed (send)"},
        {855, 0, "a message the service did not take (send)"},
        {857, 2, "a database recovery file left (state)"},
        {858, 0, "a sticker that failed (stickers)"},
        {859, 1, "a photo over the size limit (send)"},
        {860, 0, "a photo that cannot be read (send)"},
        {861, 0, "a group request not sealed (contacts)"},
        {862, 0, "a group request not answered (contacts)"},
        {863, 1, "a group of one other user (contacts)"},
        {864, 0, "a sticker category not stored (send)"},
        {865, 0, "a voice clip not stored (files)"},
        {868, 0, "a group not left (contacts)"},
        {869, 0, "a service that cannot be reached (protocol: the ping)"},
        {870, 0, "a voice clip command without its message (commands)"},
        {871, 0, "a voice clip stop without its message (commands)"},
        {872, 1, "a file send whose file is missing (files)"},
        {875, 1, "a GIF over the limit in MB (send)"},
        {877, 1, "a GIF over the limit in KB (send)"},
        {998, 0, "a media-store change not allowed (contacts)"},
        {1006, 0, "a media-store item already gone (contacts)"},
    };
    // The setting is shared by the process, so the number found here is put back at the end.
    const int before = MivuSetting::instance()->getLanguage();
    // The notice for an id without words of its own, used below to tell a specific text from the
    // general one.
    const QString general = StringHelper::noticeText(-1);
    const QRegularExpression placeholder(QStringLiteral("%\\d"));
    for (int language : {1033, 1031}) { // a loaded language without these ids, and one not loaded
        useLanguage(language);
        for (const Path& p : paths) {
            SCOPED_TRACE(std::string(p.where) + " in language " + std::to_string(language));
            const QString text = StringHelper::noticeText(p.id);
            // Two neighbouring words of at least three letters each: enough to tell a sentence
            // from an empty text, a bare number or a single label.
            EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,} [A-Za-z]{3,}")))) << text.toStdString();
            EXPECT_NE(text, general) << "the path's own words, not the general ones";
            QString filled = text;
            // "%%1" with i filled in gives "%1", then "%2", so each expected marker is looked for
            // by its number. QString::arg replaces the lowest marker left, and the "x" put in
            // cannot form a new one. For id 857 two rounds fill both markers.
            for (int i = 1; i <= p.placeholders; ++i) {
                EXPECT_TRUE(text.contains(QStringLiteral("%%1").arg(i))) << text.toStdString();
                filled = filled.arg(QStringLiteral("x"));
            }
            // A marker still left means that the text holds more of them than its row says, and
            // the user would see a raw "%2".
            EXPECT_FALSE(filled.contains(placeholder)) << filled.toStdString();
        }
    }
    EXPECT_FALSE(general.trimmed().isEmpty());
    // The language's own text first.
    MivuModel::instance()->insertLanguageMap(8, {{860, QStringLiteral("Bild nicht lesbar")}});
    // Language 8 holds nothing but text 860. That one comes from the map, while 859 falls back to
    // English with its %1 still unfilled.
    useLanguage(8);
    EXPECT_EQ(StringHelper::noticeText(860), QStringLiteral("Bild nicht lesbar"));
    EXPECT_EQ(StringHelper::noticeText(859), QStringLiteral("The photo was not sent: it is larger than %1 MB."));
    MivuSetting::instance()->setLanguage(before);
}

// The configured value is text that is read as a number. A missing value and an unreadable one
// such as "abc" both give 0, so a caller cannot tell the two apart.
TEST(LanguageText, InstallLanguageFromConfiguration) {
    EXPECT_EQ(MivuModel::instance()->getLanguageFromRegistry(), 0);
    Mivu::Config::setOverride("registry/InstallLanguage", "1033");
    EXPECT_EQ(MivuModel::instance()->getLanguageFromRegistry(), 1033);
    Mivu::Config::setOverride("registry/InstallLanguage", "abc");
    EXPECT_EQ(MivuModel::instance()->getLanguageFromRegistry(), 0);
    Mivu::Config::setOverride("registry/InstallLanguage", QVariant());
}

TEST(Preview, LabelByContentType) {
    useLanguage(1033);
    struct Case {
        int type;
        const char* text;
        const char* label;
    };
    // Voice, sticker and recalled messages show the label alone and drop the text; the other
    // labelled types put the label in front of it. Types 1 and 202 have no label here and return
    // the text as it is. Both 44 and -1 read as recalled, and 47 and 48 share one label.
    const Case cases[] = {
        {31, "x", "[Voice]"},          {32, "x", "[Photo] x"},  {34, "x", "[Video] x"},
        {36, "x", "[Sticker]"},        {37, "x", "[Drawing] x"}, {43, "x", "[Location] x"},
        {44, "x", "[Recalled]"},       {-1, "x", "[Recalled]"}, {46, "x", "[Contact] x"},
        {47, "x", "[GIF] x"},          {48, "x", "[GIF] x"},    {49, "x", "[Sticker set] x"},
        {201, "a.pdf", "[File] a.pdf"}, {1, "hello", "hello"},   {202, "call", "call"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::formatPreview(c.type, c.text), QString(c.label)) << c.type;
}

TEST(Preview, CallLabel) {
    useLanguage(1033);
    struct Case {
        int duration;
        bool mine;
        const char* label;
    };
    // The duration is in seconds, and -1 means that there is none. An incoming call is then a
    // missed one, while an outgoing call keeps its label with an empty time, hence the space at
    // the end. 3000000 seconds are 833 hours and 20 minutes, or 3000000000 ms, more than a signed
    // 32-bit number holds.
    const Case cases[] = {
        {65, true, "Outgoing call 01:05"},
        {-1, false, "Missed call"},
        {-1, true, "Outgoing call "},
        {0, false, "Incoming call 00:00"},
        {3600, false, "Incoming call 01:00:00"},
        {3000000, true, "Outgoing call 833:20:00"}, // beyond 32-bit milliseconds
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::formatPreviewCall(c.duration, c.mine), QString(c.label)) << c.duration;
    useLanguage(1066);
    EXPECT_EQ(Utils::formatPreviewCall(65, false), QString::fromUtf8("Cuộc gọi đến 01:05"));
}

TEST(Preview, NoticesIntoTheInterfaceLanguage) {
    struct Case {
        int language;
        const char* text;
        const char* expected;
    };
    // The phrases are swapped for those of the current language, and names such as "Binh" stay,
    // even between two phrases. Text that matches no known notice comes back unchanged.
    const Case cases[] = {
        {1033, "Bạn vừa đổi tên nhóm thành Team", "You have changed group's name Team"},
        {1066, "An has added Binh to group", "An đã thêm Binh vào nhóm"},
        // info1 row 0 is tried before any two-phrase notice
        {1033, "Binh đã rời nhóm", "Binh left the group"},
        {1033, "Bạn đã mời Binh ra khỏi nhóm", "You removed Binh from the group"},
        {1033, "nothing to change", "nothing to change"},
        {1031, "An has added Binh to group", "An đã thêm Binh vào nhóm"}, // any other language reads Vietnamese
    };
    for (const Case& c : cases) {
        useLanguage(c.language);
        EXPECT_EQ(MUtils::changeMessageInfo(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(Preview, ToastsAndListLabels) {
    useLanguage(1033);
    // The phrase is translated and the file name after it is kept. Under 1066 the English text
    // stays as it is.
    EXPECT_EQ(MUtils::changeMessageToast(QString::fromUtf8("Không mở được tệp tin a.txt")), QString("Can not open file a.txt"));
    useLanguage(1066);
    EXPECT_EQ(MUtils::changeMessageToast("Can not open file a.txt"), QString("Can not open file a.txt"));

    struct Case {
        int language, type, textKind;
        const char* text;
        const char* expected;
    };
    // Type and textKind select a key, and a label is replaced only where that key fits its row:
    // "[Hình ảnh]" changes for type 32 but not for 31. With type 1, textKind -1 translates the
    // stranger text and 0 does not. Under 1031 nothing changes here, whereas changeMessageInfo
    // goes to Vietnamese for that number.
    const Case cases[] = {
        {1033, 32, 0, "[Hình ảnh] x", "[Photo] x"},
        {1033, 31, 0, "[Hình ảnh] x", "[Hình ảnh] x"},   // the key "audio" does not fit the row
        {1033, 32, 0, "a [Hình ảnh]", "a [Hình ảnh]"},   // only a leading label
        {1033, 202, 0, "[Cuộc gọi đến]", "[Incoming call]"},
        {1066, 32, 0, "[Photo]", "[Hình ảnh]"},
        {1066, 1, -1, "Send from a stranger", "Gửi từ người chưa có trong danh bạ"},
        {1066, 1, 0, "Send from a stranger", "Send from a stranger"}, // key "text" matches no row
        {1031, 32, 0, "[Photo]", "[Photo]"},
    };
    for (const Case& c : cases) {
        useLanguage(c.language);
        EXPECT_EQ(MUtils::changePreviewContent(QString::fromUtf8(c.text), c.type, c.textKind),
                  QString::fromUtf8(c.expected))
            << c.text << " " << c.type;
    }
}

TEST(Format, DurationAndSize) {
    // Milliseconds are cut to whole seconds, so 59999 is still "00:59". Hours appear from 3600000
    // on and do not wrap at a day: 360000000 gives "100:00:00". A negative duration gives empty
    // text.
    const std::pair<qint64, const char*> durations[] = {
        {0, "00:00"},           {59999, "00:59"},      {65000, "01:05"}, {3600000, "01:00:00"},
        {360000000, "100:00:00"}, {-1, ""},
    };
    for (const auto& d : durations)
        EXPECT_EQ(Utils::formatTimeFromMSecs(d.first), QString(d.second)) << d.first;

    // Whole results have no decimals; others have two, cut and not rounded: 1048575 / 1024 is
    // 1023.999, shown as "1023.99 KB". GB is the largest unit, so 2 * 2^40 bytes read "2048 GB".
    // Only a size of 1 uses the singular.
    const std::pair<qint64, const char*> sizes[] = {
        {1, "1 Byte"},           {0, "0 Bytes"},          {1023, "1023 Bytes"},   {1024, "1 KB"},
        {1536, "1.50 KB"},       {1048575, "1023.99 KB"}, {1048576, "1 MB"},      {5368709120LL, "5 GB"},
        {2LL << 40, "2048 GB"}, {-1, ""},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(Utils::formatCapacity(s.first), QString(s.second)) << s.first;
    // Despite the name, the value passes through unchanged.
    EXPECT_EQ(Utils::convertToLocalTime(123456789012LL), 123456789012LL);
}

// Runs f until the corrected clock's second did not change during the call
// (bounded), so that texts measured against "now" are compared with the right now.
QString atSteadyNow(const std::function<QString(qint64 nowMs)>& f) {
    QString result;
    // Five tries at most. If none is steady, the last result is still returned and the caller
    // compares that.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const qint64 before = MvTimeUtilities::currentMSecsSinceEpoch();
        result = f(before);
        // Accepted only when start and end lie in the same second and the start is not in its last
        // 100 ms. A start at 5300 ms with an end at 6010 is retried because 5 is not 6; a start at
        // 5950 is retried whatever the end is.
        if (MvTimeUtilities::currentMSecsSinceEpoch() / 1000 == before / 1000 &&
            before % 1000 < 900)
            break;
    }
    return result;
}

TEST(Format, AgeOfAMessage) {
    struct Case {
        int language;
        qint64 secondsAgo;
        const char* text;
    };
    // An age of zero and a time 30 seconds ahead both read "1 sec". Units are cut to whole
    // numbers, so 125 seconds are 2 minutes. 691199 is one second short of eight days and the last
    // age shown as a count of days.
    const Case cases[] = {
        {1033, 0, "1 sec"},     {1033, -30, "1 sec"},    {1033, 59, "59 secs"},  {1033, 60, "1 min"},
        {1033, 125, "2 mins"},  {1033, 3600, "1 hour"},  {1033, 7200, "2 hours"}, {1033, 86400, "1 day"},
        {1033, 691199, "7 days"}, {1066, 125, "2 phút"}, {1066, 691199, "7 ngày"}, {1066, 1, "1 giây"},
    };
    for (const Case& c : cases) {
        useLanguage(c.language);
        // Half a second further back: the count must still truncate to whole seconds.
        const QString text = atSteadyNow([&](qint64 now) {
            // For 59 the age passed is 59100 ms, which must still read 59. A negative value gets
            // no extra 100 ms: -30 becomes a time exactly 30000 ms ahead.
            return Utils::formatTime(now - c.secondsAgo * 1000 - (c.secondsAgo >= 0 ? 100 : 0), false);
        });
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.language << " " << c.secondsAgo;
    }

    useLanguage(1033);
    // 691200000 ms are eight days, the first age shown as a date.
    const QString date = atSteadyNow([](qint64 now) { return Utils::formatTime(now - 691200000LL - 100, false); });
    const QDateTime then = QDateTime::fromMSecsSinceEpoch(MvTimeUtilities::currentMSecsSinceEpoch() - 691200000LL);
    // The year is left out only when the date lies in the current year, so the expected pattern
    // depends on the day the test runs.
    EXPECT_EQ(date, then.toString(then.date().year() == QDate::currentDate().year() ? "dd/MM" : "dd/MM/yyyy"));
    // Built in local time and formatted in local time, so "10:00" holds in whatever zone the test
    // runs. A true second argument asks for the time of day and not the date.
    const qint64 old = QDateTime(QDate(2020, 1, 2), QTime(10, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(Utils::formatTime(old, false), QString("02/01/2020"));
    EXPECT_EQ(Utils::formatTime(old, true), QString("10:00"));
}

TEST(Format, StatusCodesInPlaceOfATime) {
    useLanguage(1033);
    struct Case {
        qint64 code;
        bool clock;
        const char* text;
    };
    // A value of zero or less is not a time. Four of the codes have a text and the rest give an
    // empty one. Where a clock time is asked for, even -4 gives nothing, so "Sent" cannot appear
    // in its place.
    const Case cases[] = {
        {-9, false, "Failed"}, {-5, false, "Sending"}, {-4, false, "Sent"}, {-3, false, "Seen"},
        {-4, true, ""},        {-2, false, ""},        {-8, false, ""},     {0, false, ""},
        {-10, false, ""},      {0, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::formatTime(c.code, c.clock), QString(c.text)) << c.code << " " << c.clock;
}

TEST(Format, LastSeen) {
    useLanguage(1033);
    // Below 180 seconds, or with a time still ahead, the user counts as online. After that, whole
    // units are counted: 3599 seconds are 59 minutes. 90000 seconds are 25 hours and read
    // "yesterday"; from 172800 on, days are counted.
    const std::pair<qint64, const char*> cases[] = {
        {179, "Online"},
        {-50, "Online"},
        {180, "Active 3 minutes ago"},
        {3599, "Active 59 minutes ago"},
        {3600, "Active 1 hour ago"},
        {7200, "Active 2 hours ago"},
        {90000, "Active yesterday"},
        {172800, "Active 2 days ago"},
        {691199, "Active 7 days ago"},
    };
    for (const auto& c : cases) {
        // No extra 100 ms as in the age test: the rows name the exact limits, where 180 seconds
        // must already read as 3 minutes.
        const QString text = atSteadyNow([&](qint64 now) { return Utils::getStatusFromLastTime(now - c.first * 1000); });
        EXPECT_EQ(text, QString(c.second)) << c.first;
    }
    const QDateTime old(QDate(2020, 1, 2), QTime(10, 0));
    // Day and month have no leading zero here, unlike the "02/01/2020" that formatTime gives for
    // the same day.
    EXPECT_EQ(Utils::getStatusFromLastTime(old.toMSecsSinceEpoch()), QString("Active on 2/1/2020"));
    // Zero means that no time is known, so the text is empty and not a date in 1970.
    EXPECT_EQ(Utils::getStatusFromLastTime(0), QString());
    useLanguage(1066);
    EXPECT_EQ(Utils::getStatusFromLastTime(old.toMSecsSinceEpoch()), QString::fromUtf8("Hoạt động ngày 2/1/2020"));
}

} // namespace
