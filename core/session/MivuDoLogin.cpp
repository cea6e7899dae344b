/*
 * Starts a sign-in and decides whether it goes on from the session saved on disk or from the
 * sign-in window. doLogin first fetches the server information and makes the Login holder, then
 * has readSessionFiles decode the saved session. Decoding depends on the client version that wrote
 * the file, so the version file is read before it is overwritten with the current one. A usable
 * session goes to Core and its login is queued; otherwise the window is shown, filled with the
 * remembered account if there is one.
 */
#include "core/session/MivuDoLogin.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <algorithm>

#include "Logger/Logger.h"
#include "MivuUtils/AESTool.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuVersion.h"
#include "cachemodel/Utils.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUtil.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Utility::AESUtils;

namespace {
// Stored versions that chose the device-id text of the session file.
constexpr int kCurrentIdVersion = 19;
constexpr int kMiddleIdVersion = 16;
// Versions below this show the front end's introduction tip.
constexpr int kTipVersion = 25;

// Joins without a separator, so the home directory's text has to end with one.
QString homeFile(const char* name) { return MivuMisc::instance()->getHomeDir() + QLatin1String(name); }

QString sessionFileKey() { return Mivu::Config::text(QStringLiteral("core/settings_key")); }

// The device-id text the writer of a session of `version` used.
QString deviceIdFor(int version) {
    // Versions 19 and up use MivuProtect's id and exactly 16 uses MivuMisc's getImei. The rest,
    // such as 18, 17, 15 or the 0 of a missing version file, fall through to getOldImei.
    if (version >= kCurrentIdVersion)
        return MivuProtect::instance()->getImei();
    if (version == kMiddleIdVersion)
        return MivuMisc::instance()->getImei();
    return MivuMisc::instance()->getOldImei();
}

// "version": the stored value (0 when missing or not a number), then the
// current client version written in its place.
int readAndRewriteVersion() {
    // The old number is gone after this call, and a later call reads the current version. The
    // return value is therefore the one record of which client wrote the session file.
    int stored = 0;
    const QString path = homeFile("version");
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        bool ok = false;
        stored = QString::fromLatin1(in.readAll()).toInt(&ok, 10);
        if (!ok)
            stored = 0;
        // Checked only when the file could be opened: 24 or unreadable text (taken as 0) raises
        // the tip, 25 does not, and a missing file leaves the flag alone although 0 is returned.
        if (stored < kTipVersion)
            MivuMisc::instance()->setNeedShowTip(true);
        in.close();
    }
    if (QFile::exists(path))
        QFile::remove(path);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::number(Mivu::MivuVersion::getClientVersion()));
    return stored;
}

void logFile(const char* text) {
    if (!Mivu::Log::Logger::LOG_FILE.load())
        return;
    Mivu::Log::Logger_p* p = Mivu::Log::Logger_p::getInstance();
    p->initLogFile();
    p->logText(1, text);
}

// The remembered account back in the sign-in window; true when restored.
bool restoreRememberedAccount(const MivuSignIn::Services& services) {
    // The slot is tested by hand because its result is needed; an unset one gives an empty list,
    // which fails the size check below.
    const QStringList r = services.rememberedLogin ? services.rememberedLogin() : QStringList();
    // Five entries are required because index 4 is read below. The first three must have text,
    // while the picture link (3) and entry 4 may be empty.
    if (r.size() < 5 || r.at(0).isEmpty() || r.at(1).isEmpty() || r.at(2).isEmpty())
        return false;
    const QString& link = r.at(3);
    QString picture;
    if (!link.isEmpty())
        picture = MivuMisc::instance()->getHomeDir() + QStringLiteral("temp/") + MivuUtil::getFileNameFromURL(link);
    MivuSetting::instance()->setInfoLoginRemember(r.at(0), r.at(1), r.at(2), r.at(4), picture);
    // The settings already hold the picture's path at this point, and the file may follow later.
    // The name comes from the link, so a picture fetched earlier is used again.
    if (!link.isEmpty() && !Utils::fileExist(picture))
        callIfSet(services.fetchLoginPicture, link);
    return true;
}

} // namespace

MivuDoLogin* MivuDoLogin::instance() {
    static MivuDoLogin* const p = new MivuDoLogin; // kept until exit
    return p;
}

// Undoes the stored layers in order: decryption with the file key, hex digits to bytes, XOR with
// the device id, then the reversed byte order. Returns an empty text for an empty device id, for
// text without usable hex digits and for more than kMaxSessionBytes bytes.
QString MivuDoLogin::decodeSessionText(const QString& fileText, const QString& deviceId, const QString& fileKey) {
    const QByteArray key = deviceId.toLatin1();
    // Checked first because the XOR below repeats the key over the data and has nothing to repeat
    // when it is empty.
    if (key.isEmpty())
        return QString();
    // A leading "$$" selects decryptLocal and is cut off before decrypting; text without it goes
    // whole to AESTool::Decrypt.
    const QString plain = fileText.startsWith(QLatin1String("$$"))
                              ? AESUtils::decryptLocal(fileKey, fileText.mid(2))
                              : mivu::AESTool::Decrypt(fileKey, fileText);
    // Drops control bytes, such as 0x00 or 0x0A, and everything above 0x7E from the decrypted text
    // before the hex digits are read.
    QByteArray hex;
    for (char c : plain.toLatin1())
        if (c >= 0x20 && c <= 0x7E)
            hex.append(c);
    // Two digits make one byte, so "4142" gives the bytes of "AB". fromHex skips characters that
    // are not hex digits.
    const QByteArray scrambled = QByteArray::fromHex(hex);
    if (scrambled.isEmpty() || scrambled.size() > kMaxSessionBytes)
        return QString();
    QByteArray bytes(scrambled.size(), '\0');
    MivuUtil::xorencrypt(scrambled.constData(), scrambled.size(), key.constData(), key.size(), bytes.data());
    // Folds UTF-8 pairs into single bytes, for example C3 A9 into E9, so the text may get shorter
    // here. This has to precede the reversal, which would turn the pair into A9 C3, no longer
    // valid UTF-8.
    bytes = QString::fromUtf8(bytes).toLatin1();
    std::reverse(bytes.begin(), bytes.end());
    return QString::fromUtf8(bytes);
}

QString MivuDoLogin::readSessionFiles() {
    const int stored = readAndRewriteVersion();
    // Kept for doLogin, which passes it to Core as the old version; the file no longer holds it.
    storedVersion_.store(stored);
    const QString deviceId = deviceIdFor(stored);

    QFile file(homeFile("lastSession"));
    if (!file.open(QIODevice::ReadOnly)) {
        logFile("Session file not found");
        return QString();
    }
    const QString text = QString::fromLatin1(file.readAll());
    file.close();
    const QString session = decodeSessionText(text, deviceId, sessionFileKey());
    if (session.isEmpty()) {
        logFile("Session file unreadable");
        return QString();
    }
    // Reached only with a decoded session; the failure returns above leave Core's session as it
    // was.
    Core::instance()->setSession(session);
    return session;
}

void MivuDoLogin::doLogin() {
    bool idle = false;
    // Lets one call through at a time; a call that finds the flag set logs and returns without
    // waiting.
    if (!running_.compare_exchange_strong(idle, true)) {
        logFile("Sign-in already running");
        return;
    }
    const MivuSignIn::Services services = MivuSignIn::services();
    MivuCache* cache = MivuCache::instance();
    Core* core = Core::instance();

    cache->setLoginStep(QStringLiteral("2"));
    const QMap<QString, QString> rules = services.fetchServerInfo ? services.fetchServerInfo() : QMap<QString, QString>();
    MivuModel::instance()->setLoginPasswdOnOff(false);
    MivuSetting::instance()->SetPasswordRules(rules);
    MivuSignIn::pushViewEvent(ViewEvent::ServerInfo);
    // Creates the holder if this is its first use, so that it exists before the saved-session
    // login is queued and can take the states stored for it.
    core->setLoginPointer(Login::instance());

    const QString session = readSessionFiles();
    const bool newInstall = Utils::isNewInstall();
    if (newInstall)
        Utils::submitToGA(QStringLiteral("Login_Full"), QStringLiteral("StartLogin"), QString());
    if (!session.isEmpty()) {
        cache->setLoginStep(QStringLiteral("3"));
        callIfSet(services.fetchCountryList);
        cache->setLoginStep(QStringLiteral("7"));
        // The old version and the old-session mark are set before the login is queued, so they are
        // in place whenever its work begins.
        core->setOldVersion(storedVersion_.load());
        core->setLoginFromOldSession(true);
        callIfSet(services.queueSavedSessionLogin);
    } else {
        // A new install without a session reports twice: Login_Full above, then one of these two
        // labels.
        if (newInstall)
            Utils::submitToGA(Utils::isDataEmpty() ? QStringLiteral("Login_Empty") : QStringLiteral("Login_NoSes"),
                              QStringLiteral("StartLogin"), QString());
        core->setLoginFromOldSession(false);
        cache->setLoginStep(QStringLiteral("3"));
        callIfSet(services.fetchCountryList);
        const bool restored = restoreRememberedAccount(services);
        // The event's number is 0 when the remembered account was restored and 1 when it was not.
        MivuSignIn::pushViewEvent(ViewEvent::ShowSignInRemembered, new int_event_st(restored ? 0 : 1));
    }
    // Each path past the guard has to reach this store. A return added in between would leave the
    // flag set, and later calls would end at "Sign-in already running".
    running_.store(false);
}
