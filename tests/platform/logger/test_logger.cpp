/*
 * Drives the logger through its own calls and checks the result in two places: the recent lines
 * held in memory and the log file on disk. The fixture sets the switches and clears the recent
 * lines before each test, but the file's text carries over from test to test, so checks on the
 * file look for text that belongs to one test. The redaction test calls its functions directly and
 * needs no fixture, and a later test confirms that the same masking reaches both places. The last
 * test writes until the file rotates, then checks the permissions of both files.
 */
#include "Logger/Logger.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using Mivu::Log::Logger;
using Mivu::Log::Logger_p;

namespace {

// The log file is opened once per process, so the program's one temporary
// home (kept until exit) serves all tests, in every round of a repeated run.
class LoggerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { home = &mivutest::runHome(); }
    void SetUp() override {
        Logger::LOG_CORE = true;
        Logger::LOG_FILE = false;
        Logger_p::getInstance()->clearRecentLines();
    }
    static std::vector<std::string> lines() { return Logger_p::getInstance()->recentLines(); }
    // The flush comes first because the file is read through a second handle, which sees only what
    // has reached the disk. A file that can't be opened gives an empty array.
    static QByteArray fileText() {
        Logger_p::getInstance()->flush();
        QFile f(Logger_p::getInstance()->logFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Points at the shared home without owning it. A repeated run sets it again to the same
    // object.
    static const mivutest::TempHome* home;
};
const mivutest::TempHome* LoggerTest::home = nullptr;

} // namespace

TEST_F(LoggerTest, CoreErrorLinesFollowTheCoreSwitch) {
    Logger::LOG_CORE = false;
    Logger::logCoreError("[Error-{0}] [{1}] Error {2}", 7, 12, 404);
    EXPECT_TRUE(lines().empty());

    Logger::LOG_CORE = true;
    // The first number differs from the call above (8, not 7), so the file check below can tell
    // the silenced line from the written one.
    Logger::logCoreError("[Error-{0}] [{1}] Error {2}", 8, 12, -600);
    EXPECT_EQ(lines(), std::vector<std::string>{"[Error-8] [12] Error -600"});

    // The log file lies in the home folder, readable only by the user.
    const QString path = Logger_p::getInstance()->logFilePath();
    EXPECT_TRUE(path.startsWith(home->mivuHome()));
    // The mask keeps just the read bits of group and others, so 0 means that neither is set,
    // whatever the owner's bits are.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    const QByteArray text = fileText();
    EXPECT_TRUE(text.contains("[error]")) << text.constData();
    EXPECT_TRUE(text.contains("[Error-8] [12] Error -600"));
    EXPECT_FALSE(text.contains("[Error-7]"));
}

TEST_F(LoggerTest, FileSwitchGatesDebugLinesOfCallers) {
    // Callers test the switch, open the file on first use and write at a level.
    auto debugLine = [](int code) {
        if (!Logger::LOG_FILE)
            return;
        Logger_p* p = Logger_p::getInstance();
        p->initLogFile();
        p->log(1, "ShellExecute error {}", code);
    };
    debugLine(2);
    EXPECT_TRUE(lines().empty());
    Logger::LOG_FILE = true;
    debugLine(5);
    // An exact match on the whole list also proves that the call with code 2 left nothing behind.
    EXPECT_EQ(lines(), std::vector<std::string>{"ShellExecute error 5"});
}

TEST_F(LoggerTest, LevelsAndFormats) {
    Logger_p* p = Logger_p::getInstance();
    ASSERT_TRUE(p->initLogFile());
    // The tag field holds the level mark and the message side by side, as the file shows them.
    // Levels 4 and 5 share the error mark, and the values 0 and 9 are written as debug lines.
    struct Case {
        int level;
        const char* tag;
        const char* line;
    } cases[] = {
        {3, "[warning] level three", "level three"},
        {4, "[error] level four", "level four"},
        {5, "[error] level five", "level five"},
        {1, "[debug] level one", "level one"},
        {0, "[debug] level zero", "level zero"},
        {9, "[debug] level nine", "level nine"},
    };
    for (const Case& c : cases)
        p->log(c.level, "{}", c.line);
    const QByteArray text = fileText();
    for (const Case& c : cases)
        EXPECT_TRUE(text.contains(c.tag)) << c.tag;

    p->clearRecentLines();
    // Mixes a C string, an int and a QString in one call. The two UTF-8 bytes C3 A4 must come out
    // unchanged.
    p->log(1, "{} Download error: HttpCode: {}, Url: {}", "[MvDownloader]", 404, QString::fromUtf8("http://h/\xC3\xA4"));
    // Numbered placeholders pick arguments by position: {1} is "b" and {0} is "a", which gives
    // "b-a".
    p->log(1, "{1}-{0}", "a", QByteArray("b"));
    p->log(4, "{2} unbalanced {", 1); // a bad format never throws into the caller
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "[MvDownloader] Download error: HttpCode: 404, Url: http://h/\xC3\xA4");
    EXPECT_EQ(got[1], "b-a");
    // A format that can't be applied is still logged: its raw text is kept, with a marker at the
    // end in place of the argument.
    EXPECT_EQ(got[2], "{2} unbalanced { [bad log format]");
}

TEST_F(LoggerTest, RecentLinesAreBounded) {
    Logger_p* p = Logger_p::getInstance();
    for (std::size_t i = 0; i < Logger_p::kRecentCapacity + 10; ++i)
        p->log(1, "line {}", i);
    const auto got = lines();
    ASSERT_EQ(got.size(), Logger_p::kRecentCapacity);
    EXPECT_EQ(got.front(), "line 10");
}

TEST(LogRedaction, MasksSecretValuesOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://h/api?mvpw_sek=abc123&x=1", "https://h/api?mvpw_sek=***&x=1"},
        {"https://h/api?x=1&params=ZW5j%3D%3D", "https://h/api?x=1&params=***"},
        {"Cookie: mvpw_sek=abc; lang=en", "Cookie: mvpw_sek=***; lang=en"},
        {"mvpw_sek=abc", "mvpw_sek=***"},
        {"a?params=1&mvpw_sek=2#frag", "a?params=***&mvpw_sek=***#frag"},
        {"https://h/?xparams=1&my_mvpw_sek=2", "https://h/?xparams=1&my_mvpw_sek=2"},
        {"no secrets here", "no secrets here"},
        {"", ""},
        // JSON members, quoted or bare, blanks around the colon, spaces in the value.
        {R"({"error_code":0,"mvpw_sek":"abc def","x":1})", R"({"error_code":0,"mvpw_sek":"***","x":1})"},
        {R"({"password" : "p w\"d", "n": 2})", R"({"password" : "***", "n": 2})"},
        {R"({"mvpw_enk":"requestkey=="})", R"({"mvpw_enk":"***"})"},
        {R"({"params": 12345})", R"({"params": ***})"},
        {R"({"mvpw_sek_hint":"shown"})", R"({"mvpw_sek_hint":"shown"})"},
        // The request key, a header without a space, upper case, percent-encoded names.
        {"a?mvpw_enk=K1&b=2", "a?mvpw_enk=***&b=2"},
        {"Cookie:mvpw_sek=abc", "Cookie:mvpw_sek=***"},
        {"COOKIE: MVPW_SEK=abc; Password=pw", "COOKIE: MVPW_SEK=***; Password=***"},
        {"u?mvpw%5Fsek=abc&x=1", "u?mvpw%5Fsek=***&x=1"},
        {"u%3Fmvpw_sek%3Dabc%26x%3D1", "u%3Fmvpw_sek%3D***%26x%3D1"},
        {"password=\"two words\" next", "password=\"***\" next"},
        {"passwordless=1", "passwordless=1"},
        // The outside services' keys in their URLs; names that only end in "key" stay.
        {"https://g/v1/gifs/search?q=cat&api_key=K13&limit=25", "https://g/v1/gifs/search?q=cat&api_key=***&limit=25"},
        {"https://t/language/translate/v2?key=AIza%2B1&source=vi", "https://t/language/translate/v2?key=***&source=vi"},
        {"a?monkey=1&hotkey=2", "a?monkey=1&hotkey=2"},
        // A voice clip's link carries the session in its own pair.
        {"https://f/v/1.amr?x=1&session_key=se%2Bss", "https://f/v/1.amr?x=1&session_key=***"},
    };
    for (const Case& c : cases) {
        // Both overloads must agree on every row. A value runs to its delimiter, plain or
        // percent-encoded: %26 ends one, while the %2B inside a key is masked along with it.
        EXPECT_EQ(Mivu::Log::redactSecrets(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(Mivu::Log::redactSecrets(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
}

TEST_F(LoggerTest, SessionKeysNeverReachTheLog) {
    // The secrets arrive in an argument and not in the format text, so masking the format alone
    // would let them through.
    Logger::logCoreError("[Error-{0}] [{1}] Error {2}", 1, 2, "https://h/x?mvpw_sek=SECRET1&params=SECRET2");
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("SECRET"), std::string::npos) << got[0];
    EXPECT_FALSE(fileText().contains("SECRET"));
}

// The live file stays private to the user after the sink rotates it.
TEST_F(LoggerTest, RotatedLogFileStaysOwnerOnly) {
    Logger_p* p = Logger_p::getInstance();
    ASSERT_TRUE(p->initLogFile());
    const QString path = p->logFilePath();
    QString rotated = path;
    rotated.replace(QStringLiteral("mivu.log"), QStringLiteral("mivu.1.log"));
    const std::string line(4096, 'r');
    // The loop stops as soon as the rotated file exists. The bound of 2700 lines of 4096
    // characters, about 11 million bytes, keeps it from running forever if no rotation happens.
    for (int i = 0; i < 2700 && !QFileInfo::exists(rotated); ++i)
        p->log(1, "{}", line);
    p->flush();
    ASSERT_TRUE(QFileInfo::exists(rotated));
    for (const QString& f : {path, rotated}) {
        SCOPED_TRACE(f.toStdString());
        // Reads the mode bits straight from the system, because the check below wants exactly
        // 0600, and masks off the file type bits with 0777.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
