#pragma once
// The user's application settings held in memory, shared by the core and the
// front end: notification switches, the screenshot hotkey, proxy, audio,
// language, save folders, window positions, remembered sign-in texts and the
// password rules. Nothing here is read from or written to a file.
//
// Every access takes the object's own lock, and getters return copies, so a
// reader never sees a value while another thread replaces it.

#include "cachemodel/cachemodel_export.h"

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

// Main window geometry as the front end stores it: position, size and two
// values of its own, kept unchanged.
struct MIVU_CACHEMODEL_EXPORT _window_pos {
    int x = 0;
    int y = 0;
    int width = 960;
    int height = 600;
    int value5 = 0;
    int value6 = 0;
};

class MIVU_CACHEMODEL_EXPORT MivuSetting {
public:
    static MivuSetting* instance();

    MivuSetting();
    MivuSetting(const MivuSetting& other);
    MivuSetting& operator=(const MivuSetting& other);

    bool isSoundAlert() const;
    void setSoundAlert(bool on);
    bool isPopUp() const;
    void setPopUp(bool on);
    bool isCheckPopupNotifyOnl() const;
    void setPopupNotifyOnl(bool on);
    bool isAutoAdjustVolMic() const;
    void setAutoAdjusVoltMic(bool on);
    bool isBounce() const;
    void setBounce(bool on);
    bool isStartUp() const;
    void setStartUp(bool on);
    bool isRemember() const;
    void setRemember(bool on);
    bool isDelete() const;
    void setDelete(bool on);
    bool isCheckSticker() const;
    void setCheckSticker(bool on);
    bool isSaveSession() const;
    void setSaveSession(bool on);
    bool isAlwayOnTop() const;
    void setAlwayOnTop(bool on);
    bool isForgotPassword() const;
    void setForgotPassword(bool on);
    bool getScreenShotStatus() const;
    void setScreenShotStatus(bool on);

    // Save-folder choice: setSelectFolder(b) sets "select folder" to b and "default folder" to !b.
    bool isDefaultFolder() const;
    bool isSelectFolder() const;
    void setSelectFolder(bool select);

    // Screenshot hotkey: "Ctrl, Alt, S" style text (modifiers, then the key,
    // separated by ", "); no modifier at all falls back to Ctrl+Alt+S.
    void setKeyScreenShot(const QString& text);
    bool isKeyCtrl() const;
    bool isKeyShift() const;
    bool isKeyAlt() const;
    QString getStringKeyScreenShot() const;
    QString getKeyScreenShot() const;

    QString getNumPhone() const;
    QString getCountry() const;
    QString getCode() const;
    QString getISO() const;
    void setCountryCode(const QString& phone, const QString& code, const QString& iso);

    QString getUrlSaveFileDownload() const;
    void setUrlSaveFileDownload(const QString& folder);

    QString getProxy() const;
    void setProxy(const QString& host);
    QString getPort() const;
    void setPort(const QString& port);
    QString getUser() const;
    void setUser(const QString& user);
    QString getPass() const;
    void setPass(const QString& password);
    int getTypeProxy() const;
    void setTypeProxy(int type);

    int getMaxShareFile() const;
    void setMaxShareFile(int count);

    int getInputVolume() const;
    void setInputVolume(int volume);
    int getOutputVolume() const;
    void setOutputVolume(int volume);
    QString getAudioInputDevice() const;
    void setAudioInputDevice(const QString& device);
    QString getAudioOutputDevice() const;
    void setAudioOutputDevice(const QString& device);

    // Interface language as a Windows language id: 1033 English, 1066 Vietnamese.
    int getLanguage() const;
    void setLanguage(int language);
    // "EN" for 1033, "VI" for any other value.
    QString getLanguageString() const;

    void getPosDialogCall(int& x, int& y) const;
    void setPosDialogCall(int x, int y);

    QString getLocalPathSharedPhoto() const;
    void setLocalPathSharedPhoto(const QString& folder);
    QString getLocalPathSharedFile() const;
    void setLocalPathSharedFile(const QString& folder);
    QString getLocalPathSaveFile() const;
    void setLocalPathSaveFile(const QString& folder);
    QString getLocalPathSaveVideo() const;
    void setLocalPathSaveVideo(const QString& folder);
    QString getLocalPathSavePhoto() const;
    void setLocalPathSavePhoto(const QString& folder);

    // Exactly five texts, in the order they were set.
    QStringList getInfoLoginRemember() const;
    void setInfoLoginRemember(const QString& t1, const QString& t2, const QString& t3, const QString& t4,
                              const QString& t5);

    _window_pos getPosWindow() const;
    void setPosWindow(const _window_pos& pos);
    // "x@y@width@height@v5@v6": fewer than six parts change nothing; a part
    // that is not a number reads 0; parts after the sixth are ignored.
    void initPosWindow(QString text);

    // Pattern -> message. An empty map keeps the stored rules. Patterns that do
    // not compile are skipped (and logged), so they cannot reject every password.
    void SetPasswordRules(QMap<QString, QString> rules);
    // The message of the first rule (in pattern order) the password does not
    // match; empty when it satisfies every rule.
    QString IsViolentPasswordRule(const QString& password) const;

private:
    struct PasswordRule {
        QRegularExpression pattern;
        QString message;
    };
    struct Fields {
        bool soundAlert = true;
        bool popUp = true;
        bool popupNotifyOnl = true;
        bool autoAdjustVolMic = true;
        bool bounce = true;
        bool startUp = true;
        bool remember = false;
        bool deleteData = false;
        bool keyCtrl = true;
        bool keyShift = false;
        bool keyAlt = true;
        bool checkSticker = false;
        bool defaultFolder = false;
        bool selectFolder = true;
        bool saveSession = false;
        bool alwayOnTop = false;
        bool forgotPassword = false;
        QString numPhone, country, code, iso;
        QString stringKeyScreenShot = QStringLiteral("Ctrl+Alt+S");
        QString keyScreenShot = QStringLiteral("S");
        QString urlSaveFileDownload;
        QString proxy, port, user, pass;
        int typeProxy = 0;
        int maxShareFile = 9;
        bool screenShotStatus = false;
        int inputVolume = -1;
        int outputVolume = -1;
        QString audioInputDevice = QStringLiteral("");
        QString audioOutputDevice = QStringLiteral("");
        int posDialogX = -1;
        int posDialogY = -1;
        QString localPathSharedPhoto = QStringLiteral("");
        QString localPathSharedFile = QStringLiteral("");
        QString localPathSaveFile = QStringLiteral("");
        QString localPathSaveVideo = QStringLiteral("");
        QString localPathSavePhoto = QStringLiteral("");
        QStringList infoLoginRemember = QStringList{QString(), QString(), QString(), QString(), QString()};
        _window_pos posWindow;
        QList<PasswordRule> passwordRules; // ascending pattern order
    };

    Fields snapshot() const;

    mutable std::mutex mutex_;
    Fields d_;
    // Read on every language-text lookup: kept apart so that reading it takes no lock.
    std::atomic<int> language_{1066};
};

// The file extensions the service refuses, as the sign-in answer gives them
// (a comma-separated list such as ".exe,.bat"). Guarded by its own lock.
class MIVU_CACHEMODEL_EXPORT MivuBlackList {
public:
    static MivuBlackList* instance();

    MivuBlackList() = default;
    MivuBlackList(const MivuBlackList& other);
    MivuBlackList& operator=(const MivuBlackList& other);

    QString getBlackList() const;
    void setBlackList(const QString& list);

private:
    mutable std::mutex mutex_;
    QString list_;
};
