// MivuSettings: defaults on a fresh machine, the encrypted records (blanks,
// "&nbsp;", short records), window geometry, the one-time-code marker and the
// proxy record in every stored form. Real files in a temporary home.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <memory>

#include "MivuUtils/AESUtils.h"
#include "config/Config.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "support/EngineState.h"
#include "support/TempHome.h"

using Mivu::Utility::AESUtils;

namespace {

const mivutest::TempHome& home() {
    static const mivutest::TempHome* const h = new mivutest::TempHome;
    return *h;
}

QString settingsKey() { return Mivu::Config::text("core/settings_key"); }
QString homeIni(const char* name) { return home().mivuHome() + QLatin1String(name); }
// Empty without a data folder (one that could not be made): nothing is then
// written at the file system's root.
QString dataIni(const char* name) {
    const QString dir = MivuMisc::instance()->getDataDir();
    return dir.isEmpty() ? QString() : dir + "/" + QLatin1String(name);
}

QString rawValue(const QString& file, const QString& key) { return QSettings(file, QSettings::IniFormat).value(key).toString(); }
void setRaw(const QString& file, const QString& key, const QVariant& v) {
    ASSERT_FALSE(file.isEmpty());
    QSettings(file, QSettings::IniFormat).setValue(key, v);
}

const QStringList kFiveEmpty{"", "", "", "", ""};

// The signed-in user's data folder, as the first test leaves it: a test run
// alone (a filter) finds it too.
void userFolder() {
    home();
    MivuMisc::instance()->getDataDir(42);
}

} // namespace

// In a process of its own: no data folder yet, and nothing on disk.
TEST(IniFresh, DefaultsOnAFreshMachine) {
    MIVU_IN_OWN_PROCESS(); // a fresh machine: no data folder, nothing on disk
    home();
    EXPECT_EQ(MivuSettings::GetLoginType(), 0);
    EXPECT_EQ(MivuSettings::LoginPasswordStatus(), 0);
    EXPECT_EQ(MivuSettings::getInfoLogin(), (QStringList{"", ""}));
    EXPECT_EQ(MivuSettings::getInfoLoginRemember(), kFiveEmpty);
    EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), kFiveEmpty);
    EXPECT_EQ(MivuSettings::getLangugage(), 0);
    EXPECT_EQ(MivuSettings::getPhoneNumber(), (QStringList{"", "", ""}));
    EXPECT_EQ(MivuSettings::readPosMainWindowS(), "");
    EXPECT_FALSE(std::unique_ptr<_proxy_setting>(MivuSettings::getProxy()));
    EXPECT_TRUE(MivuSettings::needShowIntroOtp("0901234567"));

    // The user's own keys before a data folder exists: defaults, and writes go nowhere.
    EXPECT_TRUE(MivuSettings::getForceKickout());
    EXPECT_TRUE(MivuSettings::needChangePassDb());
    EXPECT_EQ(MivuSettings::getEventStickerInfo(), (QStringList{"-1", "-1", "-1", "", "", ""}));
    EXPECT_EQ(MivuSettings::getOldSizeWindow(), QRect(0, 0, 0, 0));
    EXPECT_FALSE(MivuSettings::getPreviewNew());
    MivuSettings::WriteDbPassType(1);
    EXPECT_FALSE(QFile::exists("/mivu.ini"));
    EXPECT_TRUE(MivuSettings::needChangePassDb());

    ASSERT_FALSE(MivuMisc::instance()->getDataDir(42).isEmpty()) << "the user's data folder could not be made";
    EXPECT_TRUE(MivuSettings::getForceKickout());
    EXPECT_EQ(MivuSettings::getOldSizeWindow(), QRect(0, 0, 0, 0));
    EXPECT_TRUE(MivuSettings::getOldSizeWindow().isEmpty());
}

TEST(IniLogin, PlainKeysRoundTrip) {
    userFolder();
    MivuSettings::saveTypeLogin(3);
    EXPECT_EQ(MivuSettings::GetLoginType(), 3);
    EXPECT_EQ(rawValue(homeIni("login.ini"), "login_type"), "3");
    MivuSettings::setInfoLogin("http://a/av.jpg", "Lan Anh");
    EXPECT_EQ(MivuSettings::getInfoLogin(), (QStringList{"http://a/av.jpg", "Lan Anh"}));
    MivuSettings::setLanguage(1066);
    EXPECT_EQ(MivuSettings::getLangugage(), 1066);
    MivuSettings::setPhoneNumber("0901234567", "VN", "84");
    EXPECT_EQ(MivuSettings::getPhoneNumber(), (QStringList{"VN", "84", "0901234567"}));

    EXPECT_TRUE(MivuSettings::writePosMainWindows("1@2@3@4@5@6"));
    EXPECT_FALSE(MivuSettings::writePosMainWindows(""));
    EXPECT_EQ(MivuSettings::readPosMainWindowS(), "1@2@3@4@5@6");

    MivuSettings::setForceKickout(false);
    EXPECT_FALSE(MivuSettings::getForceKickout());
    EXPECT_EQ(rawValue(dataIni("login.ini"), "frc_kick"), "0");
    MivuSettings::setForceKickout(true);
    EXPECT_TRUE(MivuSettings::getForceKickout());

    MivuSettings::WriteDbPassType(2);
    EXPECT_TRUE(MivuSettings::needChangePassDb());
    MivuSettings::WriteDbPassType(1);
    EXPECT_FALSE(MivuSettings::needChangePassDb());
    MivuSettings::savePreviewType();
    EXPECT_TRUE(MivuSettings::getPreviewNew());
}

TEST(IniRecords, RememberedLoginAndCertificate) {
    userFolder();
    struct Row {
        QStringList fields;
        QStringList expected;
    } rows[] = {
        {kFiveEmpty, kFiveEmpty},
        {{"a b", " lead", "trail ", "", "x"}, {"a b", " lead", "trail ", "", "x"}},
        {{"&nbsp;", "p&nbsp;q", "", "", ""}, {" ", "p q", "", "", ""}},
    };
    for (const Row& r : rows) {
        MivuSettings::setInfoLoginRemember(r.fields[0], r.fields[1], r.fields[2], r.fields[3], r.fields[4]);
        const QString stored = rawValue(homeIni("login.ini"), "data_rmb");
        EXPECT_FALSE(stored.isEmpty()); // five empty texts are still a record
        EXPECT_EQ(AESUtils::decryptData(settingsKey(), stored).count(' '), 4);
        EXPECT_EQ(MivuSettings::getInfoLoginRemember(), r.expected);
        MivuSettings::saveSecurityCapchaCert(r.fields[0], r.fields[1], r.fields[2], r.fields[3], r.fields[4]);
        EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), r.expected);
    }

    // Too few parts, parts beyond the fifth, a value that does not decrypt.
    setRaw(homeIni("login.ini"), "data_login_cert", AESUtils::encryptLocal(settingsKey(), "a b c d"));
    EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), kFiveEmpty);
    setRaw(homeIni("login.ini"), "data_login_cert", AESUtils::encryptLocal(settingsKey(), "a b c d e f"));
    EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), (QStringList{"a", "b", "c", "d", "e"}));
    setRaw(homeIni("login.ini"), "data_login_cert", AESUtils::encryptLocal("another key", "a b c d e"));
    EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), kFiveEmpty);
}

TEST(IniRecords, EventSticker) {
    userFolder();
    MivuSettings::writeEventStickerInfo(1, -2, 9000000000LL, "t i", "", "u&nbsp;v");
    EXPECT_EQ(MivuSettings::getEventStickerInfo(), (QStringList{"1", "-2", "9000000000", "t i", "", "u v"}));
    // Not clear text: the stored value holds none of the fields (a check of its
    // first character failed whenever the cipher text began with a "1").
    const QString stored = rawValue(dataIni("mivu.ini"), "event_sticker_info");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("9000000000"));
    EXPECT_FALSE(stored.contains("u v"));
    setRaw(dataIni("mivu.ini"), "event_sticker_info", AESUtils::encryptLocal(settingsKey(), "1,2,3,a,b"));
    EXPECT_EQ(MivuSettings::getEventStickerInfo(), (QStringList{"-1", "-1", "-1", "", "", ""}));
}

TEST(IniWindow, GeometryAndOneTimeCodeMarker) {
    MIVU_IN_OWN_PROCESS(); // no one-time code marker written yet
    userFolder();
    MivuSettings::saveSizeOfWindow(QRect(QPoint(10, 20), QPoint(809, 619)));
    EXPECT_EQ(MivuSettings::getOldSizeWindow(), QRect(10, 20, 800, 600));
    EXPECT_EQ(rawValue(dataIni("mivu.ini"), "w_width"), "800");

    for (const QString phone : {"0901234567", "+84 90 123", "??" "?>>>"}) { // Base64 holding "/" and "+" too
        EXPECT_TRUE(MivuSettings::needShowIntroOtp(phone));
        MivuSettings::setLoginOTPSuccess(phone);
        EXPECT_FALSE(MivuSettings::needShowIntroOtp(phone));
    }
    EXPECT_TRUE(MivuSettings::needShowIntroOtp("0901234568"));

    // A QR sign-in has no phone number: nothing is written, and Qt is never
    // handed an empty key (it would complain on the console).
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    MivuSettings::setLoginOTPSuccess(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST(IniProxy, NewRecordsAreEncryptedAndOldFormsStillRead) {
    userFolder();
    const QString file = homeIni("proxy.ini");
    const QString password = QString::fromUtf8("mật khẩu €");
    MivuSettings::saveProxy({"127.0.0.1:3128", "lan", password, 2});
    EXPECT_EQ(rawValue(file, "typep"), "2");
    const QString stored = rawValue(file, "pass");
    EXPECT_EQ(AESUtils::decryptData(settingsKey(), stored), password); // never the password in clear
    std::unique_ptr<_proxy_setting> p(MivuSettings::getProxy());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->proxy, "127.0.0.1:3128");
    EXPECT_EQ(p->user, "lan");
    EXPECT_EQ(p->password, password);
    EXPECT_EQ(p->type, 2);

    struct Row {
        QVariant typep; // invalid: key missing
        QString pass;
        QString expected;
    } rows[] = {
        {1, QString::fromLatin1(QByteArray("secret").toBase64()), "secret"},
        {1, QString::fromLatin1(QString::fromUtf8("đ").toUtf8().toBase64()), QString::fromUtf8("đ")},
        {QVariant(), "as-stored", "as-stored"},
        {0, "plain", "plain"},
    };
    for (const Row& r : rows) {
        QFile::remove(file);
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue("proxy", "h:1");
            s.setValue("pass", r.pass);
            if (r.typep.isValid())
                s.setValue("typep", r.typep);
        }
        p.reset(MivuSettings::getProxy());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->password, r.expected);
        EXPECT_EQ(p->user, "");
        EXPECT_EQ(p->type, 0);
    }
    QFile::remove(file);
    EXPECT_FALSE(std::unique_ptr<_proxy_setting>(MivuSettings::getProxy()));
}
