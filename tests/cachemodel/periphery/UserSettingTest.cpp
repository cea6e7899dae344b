/*
 * Checks that the Facebook settings and the drafts survive an encrypted save and read, and what a
 * read does with foreign, damaged or misplaced files. signIn() chooses the user whose folder is
 * used, and restart() clears what MvUserSetting holds in memory, so that a value read afterwards
 * can only come from disk. The settings object is one instance shared by the tests, so SetUp signs
 * out and resets it, on an emptied home folder.
 */
#include "cachemodel/MvUserSetting.h"
#include "PeripheryHome.h"
#include "cachemodel/UtilDir.h"

#include <MivuUtils/AESUtils.h>

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using Mivu::Utility::AESUtils;

namespace {

const QString kKey = QStringLiteral("user-key-1");

class UserSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        periphery::home();
        home_ = UtilDir::getHomeDir();
        QDir(home_).removeRecursively();
        QDir().mkpath(home_);
        signIn(-1);
        s().resetForTests();
    }
    void TearDown() override { signIn(-1); }

    static MvUserSetting& s() { return *MvUserSetting::instance(); }
    QString signIn(qint64 id) {
        UtilDir::setMyUserId(id);
        const QString dir = UtilDir::getUserDir();
        if (!dir.isEmpty())
            QDir().mkpath(dir);
        return dir;
    }
    // A new process: nothing held in memory.
    void restart() { s().resetForTests(); }
    // The tag runs through the three texts, so a later check can tell which save a value came
    // from, as in fb-home against fb-stale.
    void fill(const QString& tag) {
        s().setFacebookLinked(true);
        s().setFacebookId("fb-" + tag);
        s().setFacebookName("Name " + tag);
        s().setFacebookToken("token-" + tag);
    }
    static QByteArray plainOf(const QString& path, const QString& key = kKey) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? AESUtils::decryptBytes(key, f.readAll()) : QByteArray();
    }
    static void writeSealed(const QString& path, const QByteArray& plain, const QString& key = kKey) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AESUtils::encryptBytes(key, plain));
    }

    QString home_;
};

TEST_F(UserSettingTest, RoundTripKeepsEveryFieldAndANullToken) {
    signIn(101);
    fill("a");
    s().setFacebookToken(QString());
    s().saveSettingFile(kKey);
    restart();
    s().readSettingFile(kKey);
    EXPECT_TRUE(s().getFacebookLinked());
    EXPECT_EQ(s().getFacebookId(), "fb-a");
    EXPECT_EQ(s().getFacebookName(), "Name a");
    // Null and empty are kept apart, so isNull() is checked, not isEmpty().
    EXPECT_TRUE(s().getFacebookToken().isNull());
}

TEST_F(UserSettingTest, PlainLayoutByteByByte) {
    const QString dir = signIn(102);
    s().setFacebookLinked(true);
    s().setFacebookId("7");
    s().setFacebookName("");
    s().saveSettingFile(kKey);
    // The 12 characters of the tag take two bytes each, hence the length 0x18. The explicit 24 is
    // needed because the text starts with a zero byte, at which a plain conversion would stop.
    const QByteArray tag = QByteArray::fromHex("00000018") + QByteArray("\0u\0s\0e\0r\0-\0s\0e\0t\0t\0i\0n\0g", 24);
    QByteArray expected = tag;
    expected += QByteArray::fromHex("01");                     // format version
    // Each record is its number, a second byte and the value; a text value starts with its length
    // in bytes, 2 for "7". The token was never set, so record 3 carries the null length.
    expected += QByteArray::fromHex("000001");                 // record 0: linked
    expected += QByteArray::fromHex("0101" "00000002" "0037"); // record 1: "7"
    expected += QByteArray::fromHex("0202" "00000000");        // record 2: empty
    expected += QByteArray::fromHex("0303" "ffffffff");        // record 3: null
    EXPECT_EQ(plainOf(dir + "/user_setting.dat").toHex(), expected.toHex());
    EXPECT_FALSE(QFile::exists(dir + "/user_setting.dat.tmp"));
}

TEST_F(UserSettingTest, HomeCopyMovesIntoTheUserFolder) {
    struct Case { const char* name; bool userCopy; };
    for (const Case c : {Case{"home copy only", false}, Case{"copies in both places", true}}) {
        SCOPED_TRACE(c.name);
        restart();
        const QString dir = signIn(103);
        QFile::remove(dir + "/user_setting.dat");
        if (c.userCopy) {
            fill("stale");
            s().saveSettingFile(kKey);
            restart();
        }
        signIn(-1);
        fill("home"); // before sign-in: written into the home folder
        s().saveSettingFile(kKey);
        ASSERT_TRUE(QFile::exists(home_ + "/user_setting.dat"));
        // Memory still holds the home values; without this the last check would pass with no file
        // read.
        restart();
        signIn(103);
        s().readSettingFile(kKey);
        EXPECT_FALSE(QFile::exists(home_ + "/user_setting.dat"));
        EXPECT_TRUE(QFile::exists(dir + "/user_setting.dat"));
        // The home copy wins even over a file already in the user's folder.
        EXPECT_EQ(s().getFacebookId(), "fb-home");
    }
}

TEST_F(UserSettingTest, ReadIsOncePerUserAndWaitsForSignIn) {
    const QString dir = signIn(104);
    fill("x");
    s().saveSettingFile(kKey);
    restart();
    signIn(-1);
    s().readSettingFile(kKey); // no user: nothing, may be called again
    EXPECT_FALSE(s().getFacebookLinked());
    signIn(104);
    s().readSettingFile(kKey);
    EXPECT_EQ(s().getFacebookId(), "fb-x");
    // This change lives only in memory, so a second read of the file would bring back fb-x.
    s().setFacebookId("changed");
    s().readSettingFile("another key");
    s().readSettingFile(kKey);
    EXPECT_EQ(s().getFacebookId(), "changed");
}

TEST_F(UserSettingTest, WrongKeyOrOtherTagChangesNothing) {
    const QString dir = signIn(105);
    fill("keep");
    s().saveSettingFile(kKey);
    QByteArray otherTag;
    {
        QDataStream out(&otherTag, QIODevice::WriteOnly);
        out.setVersion(13);
        // The record after the tag is well formed, so a reader that skipped the tag check would
        // set the id to evil.
        out << QString("other") << qint8(1) << qint8(1) << qint8(1) << QString("evil");
    }
    struct Case { const char* name; QByteArray plain; QString key; };
    // plainOf() runs here, before the loop overwrites the file, so the first case reseals the true
    // content under kKey and fails only through the key given to the read.
    for (const Case& c : {Case{"wrong key", plainOf(dir + "/user_setting.dat"), "wrong"},
                          Case{"other tag", otherTag, kKey}}) {
        SCOPED_TRACE(c.name);
        writeSealed(dir + "/user_setting.dat", c.plain);
        restart();
        signIn(105);
        fill("mem");
        s().readSettingFile(c.key);
        EXPECT_EQ(s().getFacebookId(), "fb-mem");
        EXPECT_EQ(s().getFacebookToken(), "token-mem");
    }
}

TEST_F(UserSettingTest, TagInCapitalsAndRecordsInAnyOrder) {
    const QString dir = signIn(106);
    QByteArray plain;
    {
        QDataStream out(&plain, QIODevice::WriteOnly);
        out.setVersion(13);
        out << QString("USER-SETTING") << qint8(1);
        // Record 3 comes before record 0, and its second byte is 9 where a save writes 3; both
        // records are still read.
        out << qint8(3) << qint8(9) << QString("tok") << qint8(0) << qint8(0) << true;
        // The text claimed here has no bytes behind it. What was read before it stays, and the id
        // remains null.
        out << qint8(1) << qint8(1) << quint32(0x7ffffff0); // a bogus length at the end
    }
    writeSealed(dir + "/user_setting.dat", plain);
    s().readSettingFile(kKey);
    EXPECT_EQ(s().getFacebookToken(), "tok");
    EXPECT_TRUE(s().getFacebookLinked());
    EXPECT_TRUE(s().getFacebookId().isNull());
}

TEST_F(UserSettingTest, NoTokenCarriedToTheNextUser) {
    signIn(107);
    fill("first");
    s().saveSettingFile(kKey);
    signIn(-1); // signed out: a save before the next sign-in carries nothing
    // A save without a user goes to the home folder, and the next user's read takes that copy
    // over, so it must not hold the first user's token.
    s().saveSettingFile(kKey);
    const QString second = signIn(108); // same process, another user, no file yet
    s().readSettingFile(kKey);
    EXPECT_FALSE(s().getFacebookLinked());
    EXPECT_TRUE(s().getFacebookToken().isEmpty());
    s().saveSettingFile(kKey);
    restart();
    signIn(108);
    s().readSettingFile(kKey);
    EXPECT_TRUE(QFile::exists(second + "/user_setting.dat"));
    EXPECT_TRUE(s().getFacebookToken().isEmpty());
    restart();
    signIn(107);
    s().readSettingFile(kKey);
    EXPECT_EQ(s().getFacebookToken(), "token-first");
}

TEST_F(UserSettingTest, DraftsRoundTripAndBadFiles) {
    const QString path = home_ + "/draftInfo.dat";
    EXPECT_TRUE(s().readDraftInfo(kKey).isEmpty()); // no file
    for (const QStringList& drafts : {QStringList{}, QStringList{"one", "", "three & more"}}) {
        s().writeDraftInfo(drafts, kKey);
        EXPECT_EQ(s().readDraftInfo(kKey), drafts);
    }
    EXPECT_TRUE(s().readDraftInfo("wrong").isEmpty());

    QByteArray bogus; // a count far above what the bytes hold, then one text cut short
    {
        QDataStream out(&bogus, QIODevice::WriteOnly);
        out.setVersion(13);
        // One whole text is followed by a length of 0x7ffffff0 with two bytes behind it; the read
        // returns the whole one and does not fail on the count.
        out << qint32(0x7fffffff) << QString("kept") << quint32(0x7ffffff0) << qint16(0x41);
    }
    writeSealed(path, bogus);
    EXPECT_EQ(s().readDraftInfo(kKey), QStringList{"kept"});

    s().clearDraftInfo();
    EXPECT_FALSE(QFile::exists(path));
    s().clearDraftInfo(); // a missing file is no error
}

} // namespace
