// Core: the saved-session files "version" and "lastSession" of the home folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

#include "Logger/Logger.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUtil.h"
#include "core/state/SessionFile.h"

namespace {

QString homeFile(const char* name) { return MivuMisc::instance()->getHomeDir() + QLatin1Char('/') + QLatin1String(name); }

// The whole file or nothing, readable by the owner only.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

const char kSaveFailedText[] = "Có lỗi xảy ra khi lưu phiên làm việc trên máy tính này";

// The box belongs to the application's thread; without a widget application
// (or while it is not running) the failure is only logged.
void warnSaveFailed() {
    Mivu::Log::Logger_p::getInstance()->logText(3, "The session could not be saved on this computer");
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            QMessageBox::warning(nullptr, QStringLiteral("Mivu"), QString::fromUtf8(kSaveFailedText),
                                 QMessageBox::Ok);
        },
        Qt::QueuedConnection);
}

} // namespace

void Core::setSaveSession(bool on) {
    QDir().mkpath(MivuMisc::instance()->getHomeDir());
    // An unwritable version file is skipped.
    writeWhole(homeFile("version"), QByteArray::number(Mivu::MivuVersion::getClientVersion()));
    storeSaveSession(on);
    if (!on) {
        // The device id matters only when a session is written.
        MivuSetting::instance()->setSaveSession(false);
        DeleteSessionFile();
        return;
    }
    const QString device = MivuProtect::instance()->getImei();
    if (device.isEmpty()) {
        warnSaveFailed();
        return;
    }
    MivuSetting::instance()->setSaveSession(true);
    const QString cipher = MivuSessionFile::encode(getSession(), device, MivuSessionFile::settingsKey());
    const QString path = homeFile("lastSession");
    if (!writeWhole(path, QByteArrayLiteral("$$") + cipher.toLatin1())) {
        // No older session may stay saved in place of this one.
        QFile::remove(path);
        warnSaveFailed();
        return;
    }
    const QString key = MivuUtil::getKeyFile(cipher);
    if (!key.isEmpty())
        MivuProtect::instance()->CreateFileDevice(key);
}

bool Core::DeleteSessionFile() {
    bool gone = true;
    for (const char* name : {"lastSession", "device"}) {
        const QString path = homeFile(name);
        if (QFile::exists(path) && !QFile::remove(path))
            gone = false;
    }
    return gone;
}

bool Core::sessionSavedAfter(const QDateTime& time) const {
    const QFileInfo saved(homeFile("lastSession"));
    return saved.exists() && saved.lastModified() > time;
}
