// Saved-session start: the version file and the device id it selects, the
// "lastSession" text in both cipher forms, what counts as no session, and the
// two roads of doLogin with their events and calls.
#include <gtest/gtest.h>

#include "support/SessionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <algorithm>

#include "MivuUtils/AESTool.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuSetting.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/SignInServices.h"
#include "support/TempHome.h"

namespace {

using sessiontest::drainEvents;

// The settings key is read from the configuration on each call, and the decoding test passes this
// same value to decodeSessionText.
QString fileKey() { return Mivu::Config::text(QStringLiteral("core/settings_key")); }

// The scrambled hex of a session string: reversed, XORed with the device id.
QByteArray scrambledHex(const QString& session, const QString& deviceId) {
    // With session "ab" and device id "0", the reversed bytes 62 61 are XORed with 30 and give
    // "5251". The device id must not be empty, since its size is the divisor that repeats the key
    // over a longer session.
    QByteArray b = session.toLatin1();
    std::reverse(b.begin(), b.end());
    const QByteArray key = deviceId.toLatin1();
    for (int i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>(b[i] ^ key[i % key.size()]);
    return b.toHex();
}
// The leading "$$" marks this form; the older one below has no mark. Both encrypt the same
// scrambled hex under the same key and differ in the cipher helper used.
QString currentForm(const QString& session, const QString& deviceId) {
    return "$$" + Mivu::Utility::AESUtils::encryptLocal(fileKey(), QString::fromLatin1(scrambledHex(session, deviceId)));
}
QString olderForm(const QString& session, const QString& deviceId) {
    return mivu::AESTool::Encrypt(fileKey(), QString::fromLatin1(scrambledHex(session, deviceId)));
}

// Puts recording stubs in place of the sign-in services, so doLogin runs for real while its calls
// land in calls_ and its events are read with drainEvents(). The home directory is shared by the
// suite, so files stay from test to test unless something removes them.
class SavedSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        // Usage hits go nowhere but loopback.
        Mivu::Config::setOverride("services/statistics_page", "http://127.0.0.1:9/none");
        // Both objects create their device ids once for the suite. The version test reads three
        // ids from them and needs all three to differ.
        MivuMisc::instance()->CreateImei();
        MivuProtect::instance()->CreateImei();
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    // Tests with a table of rows call this again for each row, so it has to undo whatever an
    // earlier doLogin left: files, events, recorded calls, session and tip flag.
    void SetUp() override {
        for (const char* f : {"version", "lastSession"})
            QFile::remove(path(f));
        drainEvents();
        calls_.clear();
        remembered_.clear();
        MivuSignIn::Services s;
        // The stubs capture this fixture object, and each test has its own, so they must be
        // installed anew before a test calls doLogin. remembered_ is read when the stub runs,
        // which lets a test fill it after SetUp().
        s.rememberedLogin = [this] { return remembered_; };
        s.fetchServerInfo = [this] {
            calls_ << "serverInfo";
            return QMap<QString, QString>{{"^.{8,}$", "eight or more"}};
        };
        s.fetchCountryList = [this] { calls_ << "countries"; };
        // The session is recorded as it stands at the moment of the call, which proves that
        // doLogin set it before queueing the resumed sign-in.
        s.queueSavedSessionLogin = [this] { calls_ << "resume:" + Core::instance()->getSession(); };
        s.fetchLoginPicture = [this](const QString& link) { calls_ << "picture:" + link; };
        MivuSignIn::setServices(s);
        Core::instance()->setSession(QString());
        MivuMisc::instance()->setNeedShowTip(false);
    }
    // The name is appended with no separator, so the home directory string has to end in one.
    static QString path(const char* name) { return MivuMisc::instance()->getHomeDir() + name; }
    static void write(const char* name, const QByteArray& bytes) {
        QFile f(path(name));
        // A failed assertion here returns from write() only; the calling test goes on and is still
        // reported as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const char* name) {
        QFile f(path(name));
        // The marker text keeps a file that is absent apart from one that is there but empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static mivutest::TempHome* home_;
    QStringList calls_;
    QStringList remembered_;
};
mivutest::TempHome* SavedSession::home_ = nullptr;

TEST_F(SavedSession, VersionFileSelectsTheDeviceIdAndIsRewritten) {
    const QString current = MivuProtect::instance()->getImei();
    const QString middle = MivuMisc::instance()->getImei();
    const QString old = MivuMisc::instance()->getOldImei();
    ASSERT_FALSE(current.isEmpty());
    // If two of the ids were equal, a row could pass with the wrong one selected.
    ASSERT_TRUE(current != middle && middle != old && current != old);
    struct Row {
        const char* name;
        QByteArray version; // empty: no file
        QString deviceId;
        int stored;
        // The rows sit on both sides of each change: 16 uses the middle id, 18 the old one, and 19
        // onwards the current one. The tip is wanted at 24 but not at 25. An unreadable version
        // also counts as 0, but unlike a missing file it asks for the tip.
        bool tip;
    } rows[] = {
        {"missing", {}, old, 0, false},
        {"not a number", "abc", old, 0, true},
        {"16", "16", middle, 16, true},
        {"18", "18", old, 18, true},
        {"19", "19", current, 19, true},
        {"24", "24", current, 24, true},
        {"25", "25", current, 25, false},
        {"60", "60", current, 60, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (!r.version.isEmpty())
            write("version", r.version);
        // The session is scrambled with the id the row expects, so it comes back intact only if
        // doLogin selects that same id.
        write("lastSession", currentForm("ses.77.xyz", r.deviceId).toLatin1());
        MivuDoLogin::instance()->doLogin();
        EXPECT_EQ(MivuDoLogin::instance()->storedVersion(), r.stored);
        EXPECT_EQ(Core::instance()->getSession(), "ses.77.xyz");
        EXPECT_EQ(Core::instance()->getOldVersion(), r.stored);
        EXPECT_EQ(MivuMisc::instance()->isNeedShowTip(), r.tip);
        EXPECT_EQ(read("version"), "60");
    }
}

TEST_F(SavedSession, SessionTextDecoding) {
    const QString id = "0123456789abcdef0123456789abcdef";
    const QString session = "s3ss10n.4242.AbC~";
    // The second position counts the character already inserted, so the noise falls after the 4th
    // and the 8th hex digit. Decoding has to drop both characters before it turns the digits into
    // bytes.
    QString withNoise = Mivu::Utility::AESUtils::encryptLocal(
        fileKey(), QString::fromLatin1(scrambledHex(session, id)).insert(4, QChar(0x07)).insert(9, QChar(0x1F)));
    struct Row {
        const char* name;
        QString text;
        QString deviceId;
        // A wrong device id still passes the cipher and only spoils the XOR step, so the exact
        // outcome is not fixed. A wrong cipher key, by contrast, must give an empty string.
        QString expected; // "?": anything but the session
    } rows[] = {
        {"current form", currentForm(session, id), id, session},
        {"older form", olderForm(session, id), id, session},
        {"control characters between the hex digits", "$$" + withNoise, id, session},
        {"another device id", currentForm(session, id), "ffff", "?"},
        {"empty device id", currentForm(session, id), QString(), QString()},
        {"another key", "$$" + Mivu::Utility::AESUtils::encryptLocal("other", "00ff"), id, QString()},
        {"not a cipher text", "$$garbage", id, QString()},
        {"empty file", QString(), id, QString()},
        {"longest session", currentForm(QString(1024, 'a'), id), id, QString(1024, 'a')},
        {"over-long session", currentForm(QString(1025, 'a'), id), id, QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString got = MivuDoLogin::decodeSessionText(r.text, r.deviceId, fileKey());
        if (r.expected == "?")
            EXPECT_NE(got, session);
        else
            EXPECT_EQ(got, r.expected);
    }
}

// With a session in the file, the server information and country list are still fetched first, and
// the resumed sign-in is queued last. Only event 1079 is sent; 1274 belongs to the road without a
// session.
TEST_F(SavedSession, SavedSessionRoadQueuesTheResumedSignIn) {
    write("version", "60");
    write("lastSession", currentForm("ses.1.k", MivuProtect::instance()->getImei()).toLatin1());
    MivuDoLogin::instance()->doLogin();
    EXPECT_EQ(calls_, (QStringList{"serverInfo", "countries", "resume:ses.1.k"}));
    EXPECT_TRUE(Core::instance()->isLoginFromOldSession());
    EXPECT_EQ(drainEvents(), QStringList{"1079"});
}

TEST_F(SavedSession, NoSessionRoadRestoresTheRememberedAccount) {
    const QString picture = "http://127.0.0.1:9/p/face.jpg";
    // SetUp() does not remove this picture. A copy left in the shared home would make the "picture
    // to fetch" row find it and skip the fetch.
    QFile::remove(MivuMisc::instance()->getHomeDir() + "temp/face.jpg");
    struct Row {
        const char* name;
        QStringList remembered;
        bool pictureOnDisk;
        QStringList calls;
        QString event;
        // The order differs from the remembered list: there the picture link comes fourth and the
        // name last, here the name is fourth and the local picture path last. That path is the
        // link's file name under "temp/", and it is set even while the picture has still to be
        // fetched.
        QStringList stored; // the sign-in window's account; empty: untouched
    } rows[] = {
        {"nothing remembered", {}, false, {"serverInfo", "countries"}, "1274 int(1)", {}},
        {"empty region code", {"912345678", "", "+84", "", "An"}, false, {"serverInfo", "countries"}, "1274 int(1)", {}},
        {"no picture", {"912345678", "VN", "+84", "", "An"}, false, {"serverInfo", "countries"}, "1274 int(0)",
         {"912345678", "VN", "+84", "An", ""}},
        {"picture to fetch", {"912345678", "VN", "+84", picture, "An"}, false,
         {"serverInfo", "countries", "picture:" + picture}, "1274 int(0)",
         {"912345678", "VN", "+84", "An", MivuMisc::instance()->getHomeDir() + "temp/face.jpg"}},
        {"picture on disk", {"912345678", "VN", "+84", picture, "An"}, true, {"serverInfo", "countries"}, "1274 int(0)",
         {"912345678", "VN", "+84", "An", MivuMisc::instance()->getHomeDir() + "temp/face.jpg"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        remembered_ = r.remembered;
        // Placeholder values show whether doLogin touched the account. In the first two rows all
        // five dashes must survive, the second because an empty region code counts as nothing
        // remembered.
        MivuSetting::instance()->setInfoLoginRemember("-", "-", "-", "-", "-");
        if (r.pictureOnDisk) {
            QDir().mkpath(MivuMisc::instance()->getHomeDir() + "temp");
            write("temp/face.jpg", "jpg");
        }
        MivuDoLogin::instance()->doLogin();
        EXPECT_EQ(calls_, r.calls);
        EXPECT_FALSE(Core::instance()->isLoginFromOldSession());
        EXPECT_EQ(drainEvents(), (QStringList{"1079", r.event}));
        const QStringList untouched{"-", "-", "-", "-", "-"};
        EXPECT_EQ(MivuSetting::instance()->getInfoLoginRemember(), r.stored.isEmpty() ? untouched : r.stored);
        EXPECT_EQ(read("version"), "60");
    }
}

TEST_F(SavedSession, SecondSignInWhileOneRunsIsRefused) {
    MivuSignIn::Services s = MivuSignIn::services();
    // Only this one service is replaced in the copy; the other recording stubs stay as SetUp()
    // installed them.
    s.fetchServerInfo = [this] {
        calls_ << "serverInfo";
        // This call arrives while the outer doLogin is still running. Were it accepted, it would
        // reach this stub again and recurse without end.
        MivuDoLogin::instance()->doLogin(); // the front end's command arriving meanwhile
        return QMap<QString, QString>();
    };
    MivuSignIn::setServices(s);
    MivuDoLogin::instance()->doLogin();
    EXPECT_EQ(calls_, (QStringList{"serverInfo", "countries"}));
    EXPECT_EQ(drainEvents(), (QStringList{"1079", "1274 int(1)"}));
    // and the next run goes ahead
    MivuDoLogin::instance()->doLogin();
    // The mark of a running sign-in must be cleared when the first run ends, or this count would
    // stay at 1. It is 2 and not more because the call nested in the second run is refused as
    // well.
    EXPECT_EQ(calls_.count("serverInfo"), 2);
}

} // namespace
