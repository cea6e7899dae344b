/*
 * Reads and writes the client's small settings in ini files at two places: the home folder, and
 * the user's data folder, whose path may still be empty. Apart from the proxy pair and the setters
 * that store several keys through one QSettings, the accessors go through read() and write(),
 * which open the file anew for each call. The remembered login, the certificate record and the
 * event sticker record are encrypted as one joined string and come back through decryptFields(),
 * which splits them into fields again.
 */
#include "core/state/MivuSettings.h"

#include <QFile>
#include <QSettings>

#include "MivuUtils/AESUtils.h"
#include "config/Config.h"
#include "core/state/MivuMisc.h"

using Mivu::Utility::AESUtils;

namespace {

constexpr int kRecordFields = 5;
constexpr int kStickerFields = 6;
const QString kBlank = QStringLiteral(" ");
const QString kNbsp = QStringLiteral("&nbsp;");

QString settingsKey() { return Mivu::Config::text(QStringLiteral("core/settings_key")); }

// The name is appended without a separator, unlike in dataFile(), so getHomeDir() has to end with
// one.
QString homeFile(const char* name) { return MivuMisc::instance()->getHomeDir() + QLatin1String(name); }

// Empty before a user's data folder exists: such keys read as defaults and
// writes go nowhere (never to a file at "/").
QString dataFile(const char* name) {
    const QString data = MivuMisc::instance()->getDataDir();
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + QLatin1String(name);
}

// The fallback serves both an empty path and a missing key. Without one an invalid QVariant comes
// back, which toInt() turns into 0 and toString() into an empty string; several getters below rely
// on that.
QVariant read(const QString& file, const QString& key, const QVariant& fallback = QVariant()) {
    if (file.isEmpty())
        return fallback;
    return QSettings(file, QSettings::IniFormat).value(key, fallback);
}

// True once the value is in the file.
bool write(const QString& file, const QString& key, const QVariant& value) {
    if (file.isEmpty())
        return false;
    QSettings s(file, QSettings::IniFormat);
    s.setValue(key, value);
    // setValue() only changes the value in memory. sync() writes it out and updates status(), so
    // the result below covers the disk write too.
    s.sync();
    return s.status() == QSettings::NoError;
}

QString encrypt(const QString& plain) { return AESUtils::encryptLocal(settingsKey(), plain); }

// The decrypted record split at `separator`; empty when it is missing, does
// not decrypt or has fewer than `fields` parts.
QStringList decryptFields(const QString& stored, QChar separator, int fields) {
    if (stored.isEmpty())
        return {};
    const QString plain = AESUtils::decryptLocal(settingsKey(), stored);
    if (plain.isEmpty())
        return {};
    // Empty parts are kept because a field is known by its position: dropping them would shift the
    // later fields and leave too few parts.
    QStringList parts = plain.split(separator, Qt::KeepEmptyParts);
    if (parts.size() < fields)
        return {};
    // Surplus parts are cut off, so callers get exactly `fields` entries or none.
    parts = parts.mid(0, fields);
    for (QString& p : parts)
        p.replace(kNbsp, kBlank);
    return parts;
}

// Spaces inside a field become kNbsp before the join, so that they can't be taken for separators;
// decryptFields() turns them back. For example {"a b", "", "c", "", ""} gives a, kNbsp, b, two
// spaces, c, two spaces, which splits into five parts again.
QString encodeRecord(const QStringList& fields) {
    QStringList escaped;
    for (QString f : fields)
        escaped << f.replace(kBlank, kNbsp);
    return encrypt(escaped.join(kBlank));
}

// Returns five entries even when nothing usable is stored, so callers may index 0 to 4 without
// checking the size. Five empty strings mean either no readable record or a record of empty
// fields.
QStringList readRecord(const char* key) {
    QStringList fields = decryptFields(read(homeFile("login.ini"), QLatin1String(key)).toString(), QLatin1Char(' '),
                                       kRecordFields);
    return fields.isEmpty() ? QStringList{QString(), QString(), QString(), QString(), QString()} : fields;
}

} // namespace

// ---- home "login.ini"

int MivuSettings::GetLoginType() { return read(homeFile("login.ini"), QStringLiteral("login_type"), 0).toInt(); }

void MivuSettings::saveTypeLogin(int type) {
    write(homeFile("login.ini"), QStringLiteral("login_type"), QString::number(type));
}

int MivuSettings::LoginPasswordStatus() { return read(homeFile("login.ini"), QStringLiteral("requirecp"), 0).toInt(); }

QStringList MivuSettings::getInfoLogin() {
    const QString file = homeFile("login.ini");
    return {read(file, QStringLiteral("avatar_url")).toString(), read(file, QStringLiteral("user_name")).toString()};
}

// Both keys go through one QSettings, whose destructor writes them out; the caller isn't told
// whether that worked.
void MivuSettings::setInfoLogin(QString avatarUrl, QString userName) {
    QSettings s(homeFile("login.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("avatar_url"), avatarUrl);
    s.setValue(QStringLiteral("user_name"), userName);
}

QStringList MivuSettings::getInfoLoginRemember() { return readRecord("data_rmb"); }

bool MivuSettings::setInfoLoginRemember(QString a, QString b, QString c, QString d, QString e) {
    return write(homeFile("login.ini"), QStringLiteral("data_rmb"), encodeRecord({a, b, c, d, e}));
}

QStringList MivuSettings::getSecurityCapchaCert() { return readRecord("data_login_cert"); }

void MivuSettings::saveSecurityCapchaCert(QString a, QString b, QString c, QString d, QString e) {
    write(homeFile("login.ini"), QStringLiteral("data_login_cert"), encodeRecord({a, b, c, d, e}));
}

int MivuSettings::getLangugage() { return read(homeFile("login.ini"), QStringLiteral("language"), 0).toInt(); }

void MivuSettings::setLanguage(int language) {
    write(homeFile("login.ini"), QStringLiteral("language"), QString::number(language));
}

QStringList MivuSettings::getPhoneNumber() {
    const QString file = homeFile("login.ini");
    return {read(file, QStringLiteral("iso")).toString(), read(file, QStringLiteral("country_code")).toString(),
            read(file, QStringLiteral("phone")).toString()};
}

// The parameters start with the phone, while getPhoneNumber() returns iso, country code, phone.
// All three keys are set before the one sync(), so the result covers them together.
bool MivuSettings::setPhoneNumber(QString phone, QString iso, QString countryCode) {
    QSettings s(homeFile("login.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("phone"), phone);
    s.setValue(QStringLiteral("iso"), iso);
    s.setValue(QStringLiteral("country_code"), countryCode);
    s.sync();
    return s.status() == QSettings::NoError;
}

QString MivuSettings::readPosMainWindowS() {
    return read(homeFile("login.ini"), QStringLiteral("pos_windows")).toString();
}

// An empty position is refused and leaves the stored one in place. True means that a position was
// given; the outcome of the write isn't part of the result.
bool MivuSettings::writePosMainWindows(QString position) {
    if (position.isEmpty())
        return false;
    write(homeFile("login.ini"), QStringLiteral("pos_windows"), position);
    return true;
}

// ---- data "login.ini"

bool MivuSettings::getForceKickout() {
    // A missing key or an empty data path counts as "1", so the flag is on until
    // setForceKickout(false) has been stored. Text that isn't a number parses as 0, which is off.
    return read(dataFile("login.ini"), QStringLiteral("frc_kick"), QStringLiteral("1")).toString().toInt() != 0;
}

void MivuSettings::setForceKickout(bool on) {
    write(dataFile("login.ini"), QStringLiteral("frc_kick"), on ? QStringLiteral("1") : QStringLiteral("0"));
}

// ---- data "mivu.ini"

bool MivuSettings::needChangePassDb() { return read(dataFile("mivu.ini"), QStringLiteral("db_type")).toInt() != 1; }

// Storing 1 is what makes needChangePassDb() return false; another value, or none, keeps it true.
void MivuSettings::WriteDbPassType(int type) { write(dataFile("mivu.ini"), QStringLiteral("db_type"), type); }

// Without a usable record the three numbers read as "-1" and the three texts as empty, so the list
// has six entries either way.
QStringList MivuSettings::getEventStickerInfo() {
    const QStringList fields = decryptFields(read(dataFile("mivu.ini"), QStringLiteral("event_sticker_info")).toString(),
                                             QLatin1Char(','), kStickerFields);
    return fields.isEmpty() ? QStringList{QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("-1"), QString(),
                                          QString(), QString()}
                            : fields;
}

void MivuSettings::writeEventStickerInfo(qint64 first, qint64 second, qint64 third, QString a, QString b, QString c) {
    const QString plain = QStringList{QString::number(first), QString::number(second), QString::number(third), a, b, c}
                              .join(QLatin1Char(','));
    write(dataFile("mivu.ini"), QStringLiteral("event_sticker_info"), encrypt(plain));
}

// Missing keys read as 0, so with nothing saved this is a null QRect, which a caller can tell with
// isNull().
QRect MivuSettings::getOldSizeWindow() {
    const QString file = dataFile("mivu.ini");
    return QRect(read(file, QStringLiteral("w_left"), 0).toInt(), read(file, QStringLiteral("w_top"), 0).toInt(),
                 read(file, QStringLiteral("w_width"), 0).toInt(), read(file, QStringLiteral("w_height"), 0).toInt());
}

void MivuSettings::saveSizeOfWindow(QRect rect) {
    const QString file = dataFile("mivu.ini");
    if (file.isEmpty())
        return;
    QSettings s(file, QSettings::IniFormat);
    s.setValue(QStringLiteral("w_left"), rect.left());
    s.setValue(QStringLiteral("w_top"), rect.top());
    // QRect::right() is left + width - 1, hence the + 1: left 100 and width 800 give right 899,
    // and 899 - 100 + 1 is 800 again. The height works the same way.
    s.setValue(QStringLiteral("w_width"), rect.right() - rect.left() + 1);
    s.setValue(QStringLiteral("w_height"), rect.bottom() - rect.top() + 1);
}

// False until savePreviewType() has stored its 1, as a missing key converts to 0.
bool MivuSettings::getPreviewNew() { return read(dataFile("mivu.ini"), QStringLiteral("preview_type")).toInt() == 1; }

void MivuSettings::savePreviewType() { write(dataFile("mivu.ini"), QStringLiteral("preview_type"), 1); }

// ---- home "proxy.ini"

_proxy_setting* MivuSettings::getProxy() {
    const QString file = homeFile("proxy.ini");
    // Callers must check for nullptr, which means that there is no proxy file. Otherwise they get
    // a new object that nothing here keeps or deletes.
    if (!QFile::exists(file))
        return nullptr;
    QSettings s(file, QSettings::IniFormat);
    auto* p = new _proxy_setting;
    p->proxy = s.value(QStringLiteral("proxy")).toString();
    p->user = s.value(QStringLiteral("user")).toString();
    p->type = s.value(QStringLiteral("type"), 0).toInt();
    const QString pass = s.value(QStringLiteral("pass")).toString();
    // typep tells how pass is stored: encrypted with settingsKey(), as Base64 of UTF-8 text for 1,
    // or as it stands for other values. saveProxy() writes only the encrypted kind.
    switch (s.value(QStringLiteral("typep"), 0).toInt()) {
    case kProxyEncrypted: p->password = AESUtils::decryptLocal(settingsKey(), pass); break;
    case 1: p->password = QString::fromUtf8(QByteArray::fromBase64(pass.toLatin1())); break;
    default: p->password = pass; break;
    }
    return p;
}

void MivuSettings::saveProxy(_proxy_setting setting) {
    QSettings s(homeFile("proxy.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("proxy"), setting.proxy);
    s.setValue(QStringLiteral("user"), setting.user);
    s.setValue(QStringLiteral("pass"), setting.password.isEmpty() ? QString() : encrypt(setting.password));
    s.setValue(QStringLiteral("type"), setting.type);
    // Has to agree with the form of pass written above, because getProxy() picks its decoding by
    // this value.
    s.setValue(QStringLiteral("typep"), kProxyEncrypted);
}

// ---- home "phone.ini"

namespace {
// Reader and writer must build the same key, or numbers already remembered look new. For example
// "0901" becomes "MDkwMQ==".
QString otpKey(const QString& phone) { return QString::fromLatin1(phone.toLatin1().toBase64()); }
} // namespace

// True until setLoginOTPSuccess() has stored "1" for the same text; another spelling of the number
// has another key.
bool MivuSettings::needShowIntroOtp(QString phone) {
    return read(homeFile("phone.ini"), otpKey(phone)).toInt() != 1;
}

// A sign-in without a phone number (a QR code) has nothing to remember.
void MivuSettings::setLoginOTPSuccess(QString phone) {
    if (!phone.isEmpty())
        write(homeFile("phone.ini"), otpKey(phone), QStringLiteral("1"));
}
