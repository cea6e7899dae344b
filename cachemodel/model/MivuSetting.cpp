/*
 * Keeps one set of settings in memory and hands the values in and out by copy, so that several
 * threads can share the object. All but the language sits in d_, and a method holds mutex_ while
 * it touches d_; the language is an atomic beside it. Setters for related fields write them under
 * one lock, after any parsing has been done on local variables. No method calls another one of the
 * class while holding the lock, since a std::mutex must not be locked twice by the same thread.
 */
#include "cachemodel/MivuSetting.h"

#include <QRegularExpression>
#include <QtDebug>

using Lock = std::lock_guard<std::mutex>;

// C++ runs the initialiser of a function-local static once, even when several threads make the
// first call together.
MivuSetting* MivuSetting::instance() {
    static MivuSetting* settings = new MivuSetting(); // lives until the process ends
    return settings;
}

MivuSetting::MivuSetting() = default;

// A std::mutex cannot be copied, so the copy is written out: the new object gets a mutex of its
// own and takes the fields from a locked snapshot of the other one.
MivuSetting::MivuSetting(const MivuSetting& other) : d_(other.snapshot()), language_(other.getLanguage()) {}

MivuSetting& MivuSetting::operator=(const MivuSetting& other) {
    if (this == &other)
        return *this;
    // snapshot() takes and releases the other object's lock before this object's lock is taken.
    // Two threads assigning two objects to each other therefore never hold one lock while waiting
    // for the other, which would deadlock.
    Fields copy = other.snapshot();
    int language = other.getLanguage();
    Lock lock(mutex_);
    d_ = std::move(copy);
    language_ = language;
    return *this;
}

// Copies all the fields in one locked step, so the result cannot mix values from before and after
// a setter that writes several of them.
MivuSetting::Fields MivuSetting::snapshot() const {
    Lock lock(mutex_);
    return d_;
}

// One getter and one setter per plain field, each under the object's lock.
#define MIVU_SETTING_FIELD(Type, Arg, getter, setter, member)                                                          \
    Type MivuSetting::getter() const {                                                                                 \
        Lock lock(mutex_);                                                                                             \
        return d_.member;                                                                                              \
    }                                                                                                                  \
    void MivuSetting::setter(Arg value) {                                                                              \
        Lock lock(mutex_);                                                                                             \
        d_.member = value;                                                                                             \
    }
// The getter alone, for fields that are not set one by one through this table; selectFolder, for
// one, has to change together with defaultFolder. The value is copied out before the guard
// unlocks.
#define MIVU_SETTING_GETTER(Type, getter, member)                                                                      \
    Type MivuSetting::getter() const {                                                                                 \
        Lock lock(mutex_);                                                                                             \
        return d_.member;                                                                                              \
    }

// This row defines isSoundAlert() and setSoundAlert(bool), both working on d_.soundAlert. Two
// getters called in a row take the lock twice, so another thread may write between them.
MIVU_SETTING_FIELD(bool, bool, isSoundAlert, setSoundAlert, soundAlert)
MIVU_SETTING_FIELD(bool, bool, isPopUp, setPopUp, popUp)
MIVU_SETTING_FIELD(bool, bool, isCheckPopupNotifyOnl, setPopupNotifyOnl, popupNotifyOnl)
MIVU_SETTING_FIELD(bool, bool, isAutoAdjustVolMic, setAutoAdjusVoltMic, autoAdjustVolMic)
MIVU_SETTING_FIELD(bool, bool, isBounce, setBounce, bounce)
MIVU_SETTING_FIELD(bool, bool, isStartUp, setStartUp, startUp)
MIVU_SETTING_FIELD(bool, bool, isRemember, setRemember, remember)
MIVU_SETTING_FIELD(bool, bool, isDelete, setDelete, deleteData)
MIVU_SETTING_FIELD(bool, bool, isCheckSticker, setCheckSticker, checkSticker)
MIVU_SETTING_FIELD(bool, bool, isSaveSession, setSaveSession, saveSession)
MIVU_SETTING_FIELD(bool, bool, isAlwayOnTop, setAlwayOnTop, alwayOnTop)
MIVU_SETTING_FIELD(bool, bool, isForgotPassword, setForgotPassword, forgotPassword)
MIVU_SETTING_FIELD(bool, bool, getScreenShotStatus, setScreenShotStatus, screenShotStatus)
MIVU_SETTING_FIELD(QString, const QString&, getUrlSaveFileDownload, setUrlSaveFileDownload, urlSaveFileDownload)
MIVU_SETTING_FIELD(QString, const QString&, getProxy, setProxy, proxy)
MIVU_SETTING_FIELD(QString, const QString&, getPort, setPort, port)
MIVU_SETTING_FIELD(QString, const QString&, getUser, setUser, user)
MIVU_SETTING_FIELD(QString, const QString&, getPass, setPass, pass)
MIVU_SETTING_FIELD(int, int, getTypeProxy, setTypeProxy, typeProxy)
MIVU_SETTING_FIELD(int, int, getMaxShareFile, setMaxShareFile, maxShareFile)
MIVU_SETTING_FIELD(int, int, getInputVolume, setInputVolume, inputVolume)
MIVU_SETTING_FIELD(int, int, getOutputVolume, setOutputVolume, outputVolume)
MIVU_SETTING_FIELD(QString, const QString&, getAudioInputDevice, setAudioInputDevice, audioInputDevice)
MIVU_SETTING_FIELD(QString, const QString&, getAudioOutputDevice, setAudioOutputDevice, audioOutputDevice)
MIVU_SETTING_FIELD(QString, const QString&, getLocalPathSharedPhoto, setLocalPathSharedPhoto, localPathSharedPhoto)
MIVU_SETTING_FIELD(QString, const QString&, getLocalPathSharedFile, setLocalPathSharedFile, localPathSharedFile)
MIVU_SETTING_FIELD(QString, const QString&, getLocalPathSaveFile, setLocalPathSaveFile, localPathSaveFile)
MIVU_SETTING_FIELD(QString, const QString&, getLocalPathSaveVideo, setLocalPathSaveVideo, localPathSaveVideo)
MIVU_SETTING_FIELD(QString, const QString&, getLocalPathSavePhoto, setLocalPathSavePhoto, localPathSavePhoto)
MIVU_SETTING_FIELD(_window_pos, const _window_pos&, getPosWindow, setPosWindow, posWindow)
MIVU_SETTING_GETTER(bool, isDefaultFolder, defaultFolder)
MIVU_SETTING_GETTER(bool, isSelectFolder, selectFolder)
MIVU_SETTING_GETTER(bool, isKeyCtrl, keyCtrl)
MIVU_SETTING_GETTER(bool, isKeyShift, keyShift)
MIVU_SETTING_GETTER(bool, isKeyAlt, keyAlt)
MIVU_SETTING_GETTER(QString, getStringKeyScreenShot, stringKeyScreenShot)
MIVU_SETTING_GETTER(QString, getKeyScreenShot, keyScreenShot)
MIVU_SETTING_GETTER(QString, getNumPhone, numPhone)
MIVU_SETTING_GETTER(QString, getCountry, country)
MIVU_SETTING_GETTER(QString, getCode, code)
MIVU_SETTING_GETTER(QString, getISO, iso)
MIVU_SETTING_GETTER(QStringList, getInfoLoginRemember, infoLoginRemember)

#undef MIVU_SETTING_FIELD
#undef MIVU_SETTING_GETTER

void MivuSetting::setSelectFolder(bool select) {
    Lock lock(mutex_);
    // The two flags are kept opposite: true stores selectFolder true and defaultFolder false, and
    // false stores the reverse.
    d_.selectFolder = select;
    d_.defaultFolder = !select;
}

void MivuSetting::setCountryCode(const QString& phone, const QString& code, const QString& iso) {
    Lock lock(mutex_);
    d_.numPhone = phone;
    d_.code = code;
    d_.iso = iso;
}

// Turns a text such as "Ctrl, Shift, A" into three flags, a key and a joined string, here ctrl and
// shift, "A" and "Ctrl+Shift+A". Modifiers are recognised in any letter case and order, while the
// joined string always runs Ctrl, Alt, Shift, key.
void MivuSetting::setKeyScreenShot(const QString& text) {
    static const QRegularExpression separator(QStringLiteral(", "));
    // Skipping empty parts keeps a trailing separator from becoming the last part, which the loop
    // takes as the key.
    const QStringList parts = text.split(separator, Qt::SkipEmptyParts);
    bool ctrl = false, shift = false, alt = false;
    QString key;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // The last part is the key whatever it says, so "Ctrl, Shift" gives ctrl with the key
        // "Shift". Earlier parts that name no modifier are dropped.
        if (i == parts.size() - 1) {
            key = part;
        } else if (part.compare(QLatin1String("Shift"), Qt::CaseInsensitive) == 0) {
            shift = true;
        } else if (part.compare(QLatin1String("Ctrl"), Qt::CaseInsensitive) == 0) {
            ctrl = true;
        } else if (part.compare(QLatin1String("Alt"), Qt::CaseInsensitive) == 0) {
            alt = true;
        }
    }
    // Without a modifier the whole choice is replaced by Ctrl+Alt+S, and a key read above is lost.
    // Both "A" alone and an empty text end here.
    if (!ctrl && !alt && !shift) {
        ctrl = alt = true;
        key = QStringLiteral("S");
    }
    QString hotkey;
    if (ctrl)
        hotkey += QLatin1String("Ctrl+");
    if (alt)
        hotkey += QLatin1String("Alt+");
    if (shift)
        hotkey += QLatin1String("Shift+");
    hotkey += key;

    // Locked only after the parsing, so other threads wait for no more than the five assignments,
    // which belong together.
    Lock lock(mutex_);
    d_.keyCtrl = ctrl;
    d_.keyShift = shift;
    d_.keyAlt = alt;
    d_.keyScreenShot = key;
    d_.stringKeyScreenShot = hotkey;
}

int MivuSetting::getLanguage() const { return language_.load(std::memory_order_relaxed); }

// Relaxed order is enough because the language stands alone: no other data is published through
// it.
void MivuSetting::setLanguage(int language) { language_.store(language, std::memory_order_relaxed); }

// Only 1033 gives "EN"; every other number gives "VI".
QString MivuSetting::getLanguageString() const {
    return getLanguage() == 1033 ? QStringLiteral("EN") : QStringLiteral("VI");
}

// Reads both coordinates under one lock, so the pair cannot be half of an old position and half of
// a new one.
void MivuSetting::getPosDialogCall(int& x, int& y) const {
    Lock lock(mutex_);
    x = d_.posDialogX;
    y = d_.posDialogY;
}

void MivuSetting::setPosDialogCall(int x, int y) {
    Lock lock(mutex_);
    d_.posDialogX = x;
    d_.posDialogY = y;
}

// Replaces the whole list, so it then holds five entries in argument order, with empty texts
// keeping their place.
void MivuSetting::setInfoLoginRemember(const QString& t1, const QString& t2, const QString& t3, const QString& t4,
                                       const QString& t5) {
    Lock lock(mutex_);
    d_.infoLoginRemember = QStringList{t1, t2, t3, t4, t5};
}

// Parses numbers joined by '@' by their position: "10@20@800@600@0@1" gives x 10, y 20, width 800
// and height 600. With fewer than six parts the stored position stays as it was, and parts after
// the sixth are ignored.
void MivuSetting::initPosWindow(QString text) {
    // Empty parts are kept so that a missing number does not shift those after it; toInt turns it,
    // like any text that is not a number, into 0.
    const QStringList parts = text.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    if (parts.size() < 6)
        return;
    _window_pos pos;
    pos.x = parts.at(0).toInt(nullptr, 10);
    pos.y = parts.at(1).toInt(nullptr, 10);
    pos.width = parts.at(2).toInt(nullptr, 10);
    pos.height = parts.at(3).toInt(nullptr, 10);
    pos.value5 = parts.at(4).toInt(nullptr, 10);
    pos.value6 = parts.at(5).toInt(nullptr, 10);
    Lock lock(mutex_);
    d_.posWindow = pos;
}

// Compiles the patterns into a new list and puts it in place as a whole. The map's key is the
// pattern and its value the message; QMap iterates in key order, so the rules are later tried in
// the order of their pattern texts, not in the order they were added.
void MivuSetting::SetPasswordRules(QMap<QString, QString> rules) {
    // An empty map leaves the rules in force as they are.
    if (rules.isEmpty())
        return;
    QList<PasswordRule> compiled;
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        QRegularExpression pattern(it.key());
        if (!pattern.isValid()) {
            // A pattern that does not compile would match nothing and so reject every password.
            qWarning("password rule skipped: invalid pattern at offset %d: %s", pattern.patternErrorOffset(),
                     qPrintable(pattern.errorString()));
            continue;
        }
        // Compiles the pattern now instead of at its first match.
        pattern.optimize();
        compiled.append(PasswordRule{pattern, it.value()});
    }
    Lock lock(mutex_);
    d_.passwordRules = std::move(compiled);
}

// Returns the message of the first rule the password does not match, or a null string when it
// matches them all or there are none. A pattern thus states what a password must have: with
// "[0-9]" and "[A-Z]", "abc1" passes the first and gets the message of the second.
QString MivuSetting::IsViolentPasswordRule(const QString& password) const {
    QList<PasswordRule> rules;
    {
        // The lock covers only the copy, so matching does not hold up other threads, and rules
        // replaced meanwhile do not disturb this check.
        Lock lock(mutex_);
        rules = d_.passwordRules;
    }
    for (const PasswordRule& rule : rules) {
        if (!rule.pattern.match(password).hasMatch())
            return rule.message;
    }
    return QString();
}
