#pragma once
// The few values kept before or outside a signed-in session, in small INI
// files: "login.ini", "proxy.ini" and "phone.ini" in the per-machine home
// folder, "login.ini" and "mivu.ini" in the signed-in user's data folder.
// No state: every call opens the file, reads or writes, and closes it, so
// calls from any thread may overlap (the last write of a key wins). A missing
// file or key reads as the key's default; write errors are not reported.
// Before a data folder exists its keys read as defaults and writes do nothing.
//
// The remembered-login, certificate and event-sticker records are encrypted
// under the settings key (configuration "core/settings_key"); a record that
// does not decrypt or splits into too few fields reads as the default record.
#include <QRect>
#include <QString>
#include <QStringList>

#include "core/core_export.h"

// A proxy as the user set it. `proxy` is "host:port".
struct MIVU_CORE_EXPORT _proxy_setting {
    QString proxy;
    QString user;
    QString password;
    int type = 0;
};

class MIVU_CORE_EXPORT MivuSettings {
public:
    // ---- home "login.ini"
    static int GetLoginType();
    static void saveTypeLogin(int type);
    static int LoginPasswordStatus();
    static QStringList getInfoLogin(); // [avatar_url, user_name]
    static void setInfoLogin(QString avatarUrl, QString userName);
    // Five fields; blanks survive, "&nbsp;" in a field reads back as a blank.
    static QStringList getInfoLoginRemember();
    // True once written (setPhoneNumber too).
    static bool setInfoLoginRemember(QString a, QString b, QString c, QString d, QString e);
    static QStringList getSecurityCapchaCert();
    static void saveSecurityCapchaCert(QString a, QString b, QString c, QString d, QString e);
    static int getLangugage();
    static void setLanguage(int language);
    static QStringList getPhoneNumber(); // [iso, country_code, phone]
    static bool setPhoneNumber(QString phone, QString iso, QString countryCode);
    static QString readPosMainWindowS();
    // False (and nothing written) for an empty text.
    static bool writePosMainWindows(QString position);

    // ---- data "login.ini"
    static bool getForceKickout(); // true unless the stored value reads as 0
    static void setForceKickout(bool on);

    // ---- data "mivu.ini"
    static bool needChangePassDb(); // true unless db_type is 1
    static void WriteDbPassType(int type);
    // Six fields: three numbers as text, three texts; default "-1","-1","-1","","","".
    static QStringList getEventStickerInfo();
    static void writeEventStickerInfo(qint64 first, qint64 second, qint64 third, QString a, QString b, QString c);
    static QRect getOldSizeWindow();
    static void saveSizeOfWindow(QRect rect);
    static bool getPreviewNew();
    static void savePreviewType();

    // ---- home "proxy.ini"
    // Null when there is no proxy file; else a record the caller owns.
    // Reads every stored form: typep 2 (password encrypted under the settings
    // key), typep 1 (Base64 of the UTF-8 bytes) and any other (as stored).
    static _proxy_setting* getProxy();
    // Writes the password encrypted under the settings key (typep 2).
    static void saveProxy(_proxy_setting setting);

    // ---- home "phone.ini": the one-time-code marker per phone number
    static bool needShowIntroOtp(QString phone);
    static void setLoginOTPSuccess(QString phone);

    // The "typep" of proxy records written by this version.
    static constexpr int kProxyEncrypted = 2;
};
