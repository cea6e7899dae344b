// MivuUtil: names and paths (with hostile URLs), previews, locally made
// messages, kick-out, server errors, the most-used stickers, HTML references,
// URL encoding, XOR and key slicing. Real databases in a temporary home.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/receive/StoredMessageRows.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/mt.h"
#include "support/FakeFrontEnd.h"

namespace {

// Runs the decoder into a separate buffer. The returned count is compared with strlen of the
// output, so a NUL written into the middle of the text would make the two differ and fail here,
// even for a row whose visible start is right.
std::string decode(const char* text) {
    // Source length plus one is enough because the references in these tests shrink when decoded:
    // "&lt;" goes from 4 bytes to 1, and "&#x1F600;" from 9 to the 4 bytes of its UTF-8 form.
    std::vector<char> out(std::strlen(text) + 1);
    const size_t n = MivuUtil::decode_html_entities_utf8(out.data(), text);
    EXPECT_EQ(n, std::strlen(out.data())) << text;
    return std::string(out.data(), n);
}

// Gives each test open user databases, the user's data folder and a front end with no events
// recorded yet. Without the emptying, a waitFor in a test could be met by an event from before the
// test body.
class UtilDb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use
        // databases that did not open.
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        data_ = MivuMisc::instance()->getDataDir();
        front_.drain();
        front_.clear();
    }
    QString data_;
    mivutest::FakeFrontEnd front_;
};

} // namespace

// A well-formed reference becomes the UTF-8 bytes of its character; anything malformed or unknown
// is copied unchanged. In "&&amp;" the first "&" starts no reference and is copied alone, then
// decoding resumes at the second and gives "&&".
TEST(UtilText, HtmlReferences) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a &amp; b", "a & b"},
        {"x&sup1;&sup2;&sup3;", "x\xC2\xB9\xC2\xB2\xC2\xB3"},
        // Names that are the start of others, and names with digits.
        {"&sup;&frac12;&frac14;&frac34;&not;&notin;", "\xE2\x8A\x83\xC2\xBD\xC2\xBC\xC2\xBE\xC2\xAC\xE2\x88\x89"},
        {"&#65;&#x41;&#X41;", "AAA"},
        {"a&nbsp;b", "a b"},
        {"&apos;&lang;&rang;&euro;", "'\xE3\x80\x88\xE3\x80\x89\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        // Left as they are.
        {"&#x110000;", "&#x110000;"},
        {"&bogus;", "&bogus;"},
        {"a & b", "a & b"},
        {"&amp", "&amp"},
        {"&#;&#x;", "&#;&#x;"},   // no digits: never a NUL in the output
        {"&#65x;", "&#65x;"},     // the number must end at the ";"
        {"&#xD800;", "&#xD800;"}, // a surrogate is no character
        {"&&amp;", "&&"},
        {"&AMP;", "&AMP;"}, // names are case-sensitive
    };
    for (const Row& r : rows)
        EXPECT_EQ(decode(r.in), r.out) << r.in;

    // A null source means that the destination is also the input. Writing over it works because
    // the output never overtakes the reading position: 16 characters shrink to 9 here. It has to
    // be an array, as a string literal must not be written to.
    char inPlace[] = "1 &lt; 2 &#38; 3";
    EXPECT_EQ(MivuUtil::decode_html_entities_utf8(inPlace, nullptr), std::strlen("1 < 2 & 3"));
    EXPECT_STREQ(inPlace, "1 < 2 & 3");
}

// A decoder that kept its result in a static buffer would pass single-threaded tests and mix texts
// here. Threads differ in both content and length: thread 2 decodes "&#67;&amp;xxxxxx" to
// "C&xxxxxx".
TEST(UtilText, DecodersShareNoBuffersBetweenThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string in = "&#" + std::to_string(65 + t) + ";&amp;" + std::string(t * 3, 'x');
            const std::string want = std::string(1, char(65 + t)) + "&" + std::string(t * 3, 'x');
            for (int i = 0; i < kRounds; ++i) {
                std::vector<char> out(in.size() + 1);
                MivuUtil::decode_html_entities_utf8(out.data(), in.c_str());
                // Encoding the same text twice looks redundant, but if the result lived in shared
                // storage another thread could change it between the two calls and the comparison
                // would fail.
                if (out.data() != want || MivuUtil::urlEncode(want) != MivuUtil::urlEncode(want))
                    ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    // The threads only count mismatches in an atomic; the single check comes after the joins, when
    // no thread can still add to it.
    EXPECT_EQ(wrong.load(), 0);
}

// Encoding works byte by byte: letters, digits and "~", "-", "_", "." stay, other bytes become "%"
// and two upper-case hex digits. A space is "%20", not "+", and the two UTF-8 bytes C3 A9 give
// "%C3%A9".
TEST(UtilText, UrlEncodeKeepsLettersDigitsAndFourMarks) {
    EXPECT_EQ(MivuUtil::urlEncode(std::string("aZ09~-_. /+&=\xC3\xA9")), "aZ09~-_.%20%2F%2B%26%3D%C3%A9");
    // The explicit length 2 is needed, since building the string from a plain literal would stop
    // at the NUL. It shows that a zero byte is encoded like others and does not end the input.
    EXPECT_EQ(MivuUtil::urlEncode(std::string("\0x", 2)), "%00x");
    EXPECT_EQ(MivuUtil::char2hex(0xAB), "AB");
}

// Byte i is XORed with key byte i modulo the key length, so a second pass with the same key
// restores the text. The return value is the number of bytes processed.
TEST(UtilText, XorIsItsOwnInverseAndMayWorkInPlace) {
    const char key[] = "k3y";
    char buf[] = "session text";
    const std::string plain = buf;
    // Length without the terminating NUL, 12 here. The output is not necessarily a C string,
    // because a byte equal to its key byte becomes 0; that is why the length is passed along and
    // used again to build the result.
    const int n = int(plain.size());
    char out[sizeof buf] = {};
    EXPECT_EQ(MivuUtil::xorencrypt(buf, n, key, 3, out), n);
    EXPECT_EQ(out[0], char('s' ^ 'k'));
    // Index 3 is the first to wrap round the 3-byte key, and the plain text has "s" at both 0 and
    // 3, so both outputs must be equal.
    EXPECT_EQ(out[3], char('s' ^ 'k')); // the key repeats
    EXPECT_EQ(MivuUtil::xorencrypt(out, n, key, 3, out), n); // in place
    EXPECT_EQ(std::string(out, n), plain);
    // An empty key offers no byte to combine with, and a modulo by its length would divide by
    // zero; the call reports 0 bytes instead.
    EXPECT_EQ(MivuUtil::xorencrypt(buf, n, key, 0, out), 0);
}

// The key is a run of 22 characters whose place depends on the text's length. Under 22 there is
// none; the rows from 22 to 72 take the last 22 (60 - 22 = 38, 72 - 22 = 50); from 73 on the first
// 22 are taken.
TEST(UtilText, KeyFileSlices) {
    QString text;
    // Running through the alphabet makes a slice show where it began: one shifted by fewer than 26
    // places has different letters.
    for (int i = 0; i < 120; ++i)
        text += QChar('A' + i % 26);
    struct Row {
        int length;
        int start; // -1: empty
    } rows[] = {{21, -1}, {22, 0}, {60, 38}, {72, 50}, {73, 0}, {120, 0}};
    for (const Row& r : rows) {
        const QString t = text.left(r.length);
        EXPECT_EQ(MivuUtil::getKeyFile(t), r.start < 0 ? QString() : t.mid(r.start, 22)) << r.length;
    }
}

// The name is what follows the last "/", with backslashes and control characters removed. If that
// leaves nothing, "." or "..", it becomes "_", because such a name joined to a folder would point
// at the folder itself or its parent. Dots inside a longer name may stay, as in "a....etc", since
// no separator is left between them.
TEST(UtilNames, FileNamesFromUrlsAreSafeForPaths) {
    struct Row {
        const char* url;
        const char* name;
    } rows[] = {
        {"http://h/a/b.jpg", "b.jpg"},
        {"noslash.png", "noslash.png"},
        {"http://h/..", "_"},
        {"http://h/.", "_"},
        {"http://h/", "_"},
        {"http://h/a\\..\\..\\etc", "a....etc"},
        {"http://h/x\ny\tz\x7f", "xyz"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MivuUtil::getFileNameFromURL(QString::fromLatin1(r.url)), QLatin1String(r.name)) << r.url;
    // Long names are cut, here from 500 characters to 200, so that a URL cannot produce a name the
    // file system refuses for its length.
    EXPECT_EQ(MivuUtil::getFileNameFromURL("http://h/" + QString(500, 'n')).size(), 200);

    EXPECT_EQ(MivuUtil::getExtensionFromFileName("a.b.png"), "png");
    // With no dot the whole name comes back, not an empty string; callers that append the result
    // must expect this.
    EXPECT_EQ(MivuUtil::getExtensionFromFileName("noext"), "noext");
    EXPECT_EQ(MivuUtil::getFolderFromPath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(MivuUtil::getFolderFromPath("name"), "");
    EXPECT_EQ(MivuUtil::FormatAudioConfig("mic", 3, "out", -1), "mic,3,out,-1");
    EXPECT_EQ(MivuUtil::GetLocalRichType(0), 204);
    EXPECT_EQ(MivuUtil::GetLocalRichType(1), 203);
    // The two mappings are not full inverses. 0 and 1 survive the round trip through 204 and 203,
    // but other values share 205, which maps back to 2, so 7 returns as 2.
    EXPECT_EQ(MivuUtil::GetLocalRichType(7), 205);
    EXPECT_EQ(MivuUtil::GetRichType(203), 1);
    EXPECT_EQ(MivuUtil::GetRichType(205), 2);
    EXPECT_EQ(MivuUtil::GetRichType(204), 0);
}

// The folder after "sticker" is the category and the file's base name the sticker. Both must be
// whole numbers that fit an int.
TEST(UtilNames, StickerPaths) {
    int sticker = -1, category = -1;
    EXPECT_TRUE(MivuUtil::GetStickerDetailFromPath("/d/42/sticker/12/34.png", &sticker, &category));
    EXPECT_EQ(sticker, 34);
    EXPECT_EQ(category, 12);
    // The one checked reading (its table: Folders.PathParsers): another
    // spelling names the same sticker, a number that cannot be read none.
    EXPECT_TRUE(MivuUtil::GetStickerDetailFromPath("/d/42/sticker/12/../7//1.png", &sticker, &category));
    // "12/.." cancels out and the doubled slash counts as one, so the path reads as
    // "sticker/7/1.png".
    EXPECT_EQ(category, 7);
    EXPECT_EQ(sticker, 1);
    EXPECT_FALSE(MivuUtil::GetStickerDetailFromPath("/sticker/x/7/1.png", &sticker, &category));
    // 2147483648 is one more than the largest 32-bit int, so it is refused instead of wrapping to
    // a negative id.
    EXPECT_FALSE(MivuUtil::GetStickerDetailFromPath("/d/sticker/12/2147483648.png", &sticker, &category));
    EXPECT_FALSE(MivuUtil::GetStickerDetailFromPath("/d/stickers.png", &sticker, &category));
    // The three refused paths left both outputs alone: they still hold 7 and 1 from the last
    // success. Callers must look at the return value, as old numbers stay in place.
    EXPECT_EQ(category, 7);
    EXPECT_EQ(sticker, 1);

    QTemporaryDir dir;
    const QString d = dir.path();
    // Category 0 names a picture built into the program's resources and does not depend on the
    // folder; other categories are looked up on disk and give an empty path when nothing is there.
    EXPECT_EQ(MivuUtil::genarateUrlSticker(3, 0, d), ":/Stickers/Sticker/3.gif");
    EXPECT_EQ(MivuUtil::genarateUrlSticker(3, 5, d), "");
    // The files are added from least to most preferred and earlier ones remain, so each step
    // proves a precedence: ".png" wins over ".gif", and ".gif" over the folder of the same number.
    QDir().mkpath(d + "/sticker/5/4");
    mivutest::writeFile(dir, "sticker/5/4/1.png", "x");
    EXPECT_EQ(MivuUtil::genarateUrlSticker(4, 5, d), d + "/sticker/5/4");
    mivutest::writeFile(dir, "sticker/5/4.gif", "x");
    EXPECT_EQ(MivuUtil::genarateUrlSticker(4, 5, d), d + "/sticker/5/4.gif");
    mivutest::writeFile(dir, "sticker/5/4.png", "x");
    EXPECT_EQ(MivuUtil::genarateUrlSticker(4, 5, d), d + "/sticker/5/4.png");
}

TEST(UtilNames, CleanDirRemovesFilesOnly) {
    QTemporaryDir dir;
    mivutest::writeFile(dir, "a.txt", "1");
    mivutest::writeFile(dir, ".hidden", "2");
    QDir(dir.path()).mkdir("sub");
    mivutest::writeFile(dir, "sub/keep.txt", "3");
    EXPECT_TRUE(MivuUtil::CleanDir(dir.path()));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(QFile::exists(dir.path() + "/sub/keep.txt"));
    // Qt takes an empty path as the current directory, so without this refusal an unset folder
    // name would delete whatever files lie there.
    EXPECT_FALSE(MivuUtil::CleanDir(QString())); // never the working folder

    const QString file = dir.path() + "/w.txt";
    MivuUtil::WriteToFile(QString::fromUtf8("chữ"), file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Raw bytes are compared, so a byte order mark, an added line end or a conversion to the local
    // 8-bit encoding would fail.
    EXPECT_EQ(f.readAll(), QString::fromUtf8("chữ").toUtf8());
}

// Paths built from a URL and a chat id must stay below the user's data folder whatever the URL
// contains. The URL supplies at most a cleaned name or an extension, never a folder.
TEST_F(UtilDb, DownloadPathsStayInTheUsersFolder) {
    EXPECT_EQ(MivuUtil::GetFileDestFromType("http://h/p/av.jpg", 0), data_ + "/avatar/av.jpg");
    EXPECT_EQ(MivuUtil::GetFileDestFromType("http://h/p/..", 1), data_ + "/cover/_");

    EXPECT_EQ(MivuUtil::getImageDownloadFolder(7, false, false), data_ + "/MivuDownloads/picture/7");
    EXPECT_EQ(MivuUtil::getImageDownloadFolder(7, true, false), data_ + "/MivuDownloads/picture/7_group");
    // The third argument overrides the chat: rich thumbnails share one folder, without chat id or
    // "_group".
    EXPECT_EQ(MivuUtil::getImageDownloadFolder(7, true, true), data_ + "/MivuDownloads/richThumb");
    // Asking for the folder's path also creates it, so a download can be written there straight
    // away.
    EXPECT_TRUE(QDir(data_ + "/MivuDownloads/picture/7_group").exists());

    const QString folder = data_ + "/MivuDownloads/picture/7/";
    struct Row {
        const char* url;
        const char* suffix;
    } rows[] = {
        {"http://h/x/p.png", ".png"},
        {"http://h.example/a.b/c", "c"},       // no extension: the name, never the host or folders
        {"http://h/x/p.\n/../..", "_"},
    };
    for (const Row& r : rows) {
        const QString path = MivuUtil::getImageFilePathDownload(7, false, QLatin1String(r.url), 99, false);
        EXPECT_TRUE(path.startsWith(folder)) << r.url;
        // Anchoring the pattern to the whole remainder after the folder leaves no room for a
        // further "/". The name is digits, "_99" and the suffix; the third URL ends in "..", which
        // was cleaned to "_", so its name ends in "_99_".
        EXPECT_TRUE(QRegularExpression("^\\d+_99" + QRegularExpression::escape(r.suffix) + "$")
                        .match(path.mid(folder.size()))
                        .hasMatch())
            << path.toStdString();
    }
    EXPECT_TRUE(QRegularExpression("^\\d+_5\\.gif$").match(MivuUtil::genaratePathGif(7, false, 5).mid(folder.size())).hasMatch());

    const QString url = "http://h/photo.jpg";
    // Hashing the whole URL keeps two pictures called photo.jpg from different addresses apart,
    // while the same URL gives the same name again.
    const QString md5 = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(MivuUtil::genaratePathImg(7, false, 9001, url), folder + md5 + ".jpg");
    // Once the message id has a local id, the same call returns another path, prefixed "mv5555_".
    // A path worked out before the mapping was known therefore cannot be assumed to match a later
    // one.
    MivuCache::instance()->setLocalIdMsgId(5555, 9001);
    EXPECT_EQ(MivuUtil::genaratePathImg(7, false, 9001, url), folder + "mv5555_" + md5 + ".jpg");
}

// The local id decides which message is newer. The chat's preview holds 10, so 9 is refused with a
// null result, unless the last argument forces it. A returned preview belongs to the caller.
TEST_F(UtilDb, PreviewIsTakenOnlyByANewerMessageUnlessForced) {
    const int chat = MivuMisc::instance()->getChatId(500, false);
    ASSERT_GE(chat, 0);
    // Must come before the preview is made: the acknowledgement is already known when the preview
    // with status Sending is created, and the higher status has to win in both the record and the
    // stored row.
    MivuModel::instance()->setMessageAckStatus(10, 2);
    std::unique_ptr<_preview> p(
        MivuUtil::CreatePreview(500, 42, 7, 10, 1, false, SendStatus::Sending, "hi", chat, 0, false));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 2); // raised to the acknowledgement status
    EXPECT_EQ(MivuCache::instance()->getLocalIdOfPreviewChatId(chat), 10);
    const QStringList row = mivu::DbUtils::instance()->GetPreview(chat);
    ASSERT_EQ(row.size(), 11);
    EXPECT_EQ(row.mid(1, 9), (QStringList{"500", "42", "7", "10", "1", "0", "2", "hi", "0"}));

    EXPECT_EQ(MivuUtil::CreatePreview(500, 42, 7, 9, 1, false, SendStatus::Sending, "old", chat, 0, false),
              nullptr);
    p.reset(MivuUtil::CreatePreview(500, 42, 7, 9, 201, false, -13, "file", chat, 0, true));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, SendStatus::Sending); // a shared file's progress code becomes a message status
}

// Both calls show the message; the last argument decides whether it is also written to the
// database. The second uses another chat, so a stored row there could only come from that call.
TEST_F(UtilDb, PushMessageToGuiShowsAndStoresWhenAsked) {
    MivuUtil::PushMessageToGUI(7001, 1700000000000, 1, "hello", "", "", "", 0, false, 600, false, 42, "", true);
    mivutest::RecordedEvent ev;
    ASSERT_TRUE(front_.waitFor(ViewEvent::Preview, 2000, &ev));
    EXPECT_EQ(ev.id, 600);
    auto* preview = ev.payloadAs<_preview_event>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->localId, 7001);
    EXPECT_EQ(preview->status, SendStatus::Sending);
    EXPECT_EQ(preview->time, 1700000000000);
    DataMessage* m = MivuModel::instance()->getMessage(600, false, 7001);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "hello");
    // getMessage hands over an object the caller must delete. The check in between is an EXPECT,
    // which does not leave the function, so the delete is reached.
    delete m;
    const int chat = MivuMisc::instance()->getChatId(600, false);
    QList<QStringList> rows;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetChatMessage(chat, 10, rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][2], "hello"); // body
    EXPECT_EQ(rows[0][11], "7001"); // local id
    EXPECT_FALSE(mivu::DbUtils::instance()->GetPreview(chat).isEmpty());

    MivuUtil::PushMessageToGUI(7002, 1700000000001, 1, "only shown", "", "", "", 0, false, 601, false, 42, "", false);
    ASSERT_TRUE(front_.waitFor(ViewEvent::Preview, 2000));
    rows.clear();
    mivu::DbUtils::instance()->GetChatMessage(MivuMisc::instance()->getChatId(601, false), 10, rows);
    EXPECT_TRUE(rows.isEmpty());
}

// A stored local message reloads as the record that was shown: the same
// texts in the same places, still the user's own.
TEST_F(UtilDb, PushMessageToGuiStoresTheRecordItShows) {
    MivuUtil::PushMessageToGUI(7010, 1700000000010, 32, "", "caption", "/t/7010.jpg", "/f/7010.jpg", 0, true, 602,
                               false, 42, "https://p.example/7010.jpg", true);
    ASSERT_TRUE(front_.waitFor(ViewEvent::Preview, 2000));
    std::unique_ptr<DataMessage> shown(MivuModel::instance()->getMessage(602, false, 7010));
    ASSERT_TRUE(shown);
    QList<QStringList> rows;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetChatMessage(MivuMisc::instance()->getChatId(602, false), 10, rows));
    ASSERT_EQ(rows.size(), 1);
    const QStringList& row = rows.first();
    std::unique_ptr<DataMessage> reloaded(mivu::receive::messageFromStoredRow(row));
    ASSERT_TRUE(reloaded);
    // Flattens a record to strings so that one comparison covers its fields and a failure prints
    // both lists. The shown record is also checked against literal values, since two records wrong
    // in the same way would still equal each other.
    const auto fields = [](const DataMessage& m) {
        return QStringList{QString::number(m.type),  QString::number(m.senderId), QString::number(m.value64),
                           m.isLocal ? "mine" : "not mine", m.text, m.thumbPath, m.text4, m.text5,
                           QString::number(m.value1), QString::number(m.value2), QString::number(m.value3)};
    };
    EXPECT_EQ(fields(*shown), (QStringList{"32", "42", "1700000000010", "mine", "", "/t/7010.jpg", "/f/7010.jpg",
                                           "https://p.example/7010.jpg", "-100", "-1", "-1"}));
    EXPECT_EQ(fields(*reloaded), fields(*shown));
    // The caption is outside the compared fields: it is the preview text in memory and goes to the
    // sender name column in the row.
    EXPECT_EQ(shown->previewText, "caption");
    EXPECT_EQ(row.value(MessageColumn::SenderName), "caption");
}

// The sticker with fewer clicks is inserted first and both have the same time, so the expected
// order can come only from the click counts. The keys and clicks lists run in parallel: entry i of
// one belongs to entry i of the other.
TEST_F(UtilDb, MostUsedStickersArePushedInOrder) {
    auto* db = mivu::DbUtils::instance();
    ASSERT_TRUE(db->InsertStickerClicked("s/1.png", 3, 1, 100));
    ASSERT_TRUE(db->InsertStickerClicked("s/2.png", 9, 1, 100));
    MivuUtil::UpdateListStickerMostUsed();
    mivutest::RecordedEvent ev;
    ASSERT_TRUE(front_.waitFor(ViewEvent::MostUsedStickers, 2000, &ev));
    auto* list = ev.payloadAs<most_used_stickers_st>();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list->keys, (QStringList{"s/2.png", "s/1.png"}));
    EXPECT_EQ(*list->clicks, (QList<int>{9, 3}));
}

TEST_F(UtilDb, KickOutEndsTheSessionAndTellsTheFrontEnd) {
    std::atomic<int> timeouts{0};
    MivuUtil::setSessionTimeoutHandler([&] { ++timeouts; });
    MivuUtil::MivuKickOut();
    // The handler refers to a local counter, so it must be removed before the test returns; a
    // later kick-out would otherwise write to a dead variable.
    MivuUtil::setSessionTimeoutHandler(nullptr);
    EXPECT_EQ(timeouts.load(), 1);
    EXPECT_TRUE(front_.waitFor(ViewEvent::KickedOut, 2000));
}

namespace {
// Stands in for the real received-message task and passes the note it was built with to the
// waiting test. A promise cannot be copied, so a shared pointer lets the maker and the task hold
// the same one.
struct RecordingTask : mivu::mt::Message {
    RecordingTask(const server_error_message_st& n, std::shared_ptr<std::promise<server_error_message_st>> p)
        : note(n), done(std::move(p)) {}
    void Handle() override { done->set_value(note); }
    server_error_message_st note;
    std::shared_ptr<std::promise<server_error_message_st>> done;
};
} // namespace

TEST_F(UtilDb, ServerErrorRunsAsAReceivedMessageOnTheChatQueue) {
    auto done = std::make_shared<std::promise<server_error_message_st>>();
    std::future<server_error_message_st> result = done->get_future();
    MivuUtil::setServerErrorTaskMaker(
        [done](const server_error_message_st& n) -> mivu::mt::Message* { return new RecordingTask(n, done); });
    MivuUtil::showServerErrorMessage(12, 700, 88, "Mivu", "not allowed", 31, true);
    // The wait is bounded because a plain get would hang the test run for good if the task were
    // never handled.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const server_error_message_st n = result.get();
    EXPECT_EQ(n.contentType, 12);
    EXPECT_EQ(n.senderId, 700);
    EXPECT_EQ(n.msgId, 88);
    EXPECT_EQ(n.text, "not allowed");
    EXPECT_EQ(n.lastActionId, 31);
    EXPECT_TRUE(n.isGroup);
    // The caller passes no time, so the note must have been stamped on the way.
    EXPECT_GT(n.time, 0);

    // Without a maker there is nothing to build a task from. Leaving the old one would also fulfil
    // the same promise a second time, which throws.
    MivuUtil::setServerErrorTaskMaker(nullptr);
    MivuUtil::showServerErrorMessage(12, 701, 89, "Mivu", "dropped", 0, false); // logged, nothing queued
}

// A picture the engine keeps (received, downloaded, cached) comes from outside
// and meets the picture caps when a send or a conversion decodes it; a file
// anywhere else is the user's own. Links and ".." are resolved first.
TEST_F(UtilDb, PicturesFromOutsideAreTheFilesTheEngineKeeps) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString downloads = elsewhere.path() + "/Downloads";
    // The model is shared by the whole process, so the old download folder is kept here and put
    // back at the end.
    const QString before = MivuModel::instance()->getUrlFolderDownload();
    MivuModel::instance()->setUrlFolderDownload(downloads);
    const QString home = MivuMisc::instance()->getHomeDir();
    for (const QString& folder : {data_ + "/MivuDownloads/picture/7", data_ + "/MivuDownloads/tmp", home + "/temp",
                                  downloads + "/Cache", elsewhere.path() + "/own"})
        ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    const QString received = data_ + "/MivuDownloads/picture/7/p.png";
    // Just the two link targets exist as files. Rows such as shrunk.png and cached.png name files
    // that were never made, so the answer for those has to come from the folder alone.
    for (const QString& file : {received, elsewhere.path() + "/own/p.png"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
    }
    // QFile::link takes the existing file first and the new link second. The two links cross the
    // border in opposite directions: one in the user's folder leads to a received picture, the
    // other in the engine's folder leads to the user's own.
    ASSERT_TRUE(QFile::link(received, elsewhere.path() + "/own/link.png"));
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/own/p.png", data_ + "/MivuDownloads/tmp/convert_link.png"));
    // The "convert_" exemption holds directly inside tmp: the same name reached through
    // "tmp/../picture" resolves to the picture folder and counts as outside. Under the download
    // folder, Cache is the engine's, while files saved beside it are the user's.
    struct Row {
        QString path;
        bool outside;
    } rows[] = {
        {received, true},
        {data_ + "/MivuDownloads/tmp/shrunk.png", true},
        {data_ + "/MivuDownloads/tmp/convert_p.png", false}, // a conversion's copy of a checked file
        {data_ + "/MivuDownloads/tmp/../picture/convert_p.png", true},
        {home + "/temp/cached.png", true},
        {downloads + "/Cache/cached.png", true},
        {downloads + "/saved.png", false},
        {elsewhere.path() + "/own/p.png", false},
        {elsewhere.path() + "/own/link.png", true},                 // a link to a received picture
        {data_ + "/MivuDownloads/tmp/convert_link.png", false},      // resolved to the user's own file
        {elsewhere.path() + "/own/../own/p.png", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MivuUtil::isFromOutside(r.path), r.outside) << r.path.toStdString();
    MivuModel::instance()->setUrlFolderDownload(before);
}
