/*
 * Opens URLs, shows files in the file manager and reads settings kept under a registry prefix. The
 * two desktop actions first look for a replacement set by tests and otherwise use the real
 * desktop, each with a fallback when the first way fails.
 */
#include "os/Os.h"

#include "config/Config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

namespace Mivu {
namespace Os {
namespace {

// The mutex guards both functions; an empty one means the real desktop is used.
struct Seams {
    QMutex mutex;
    std::function<bool(const QUrl&)> opener;
    std::function<bool(const QString&)> shower;
};

Seams& seams() {
    static Seams s;
    return s;
}

bool desktopOpen(const QUrl& url) {
    if (QDesktopServices::openUrl(url))
        return true;
    QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    if (xdgOpen.isEmpty())
        return false;
    // A local file goes over as a plain path, anything else as a percent-encoded URL. True from
    // the start below means the program was launched, not that it opened the target.
    QString arg = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    return QProcess::startDetached(xdgOpen, {arg});
}

bool fileManagerShow(const QString& localPath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded)} << QString();
        // Blocks the caller for up to 3 seconds. An error or a timeout leads to the fallback,
        // which opens the containing folder without selecting the file.
        QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
        if (answer.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return openUrl(QUrl::fromLocalFile(QFileInfo(localPath).absolutePath()));
}

} // namespace

QVariant registryValue(const QString& name, const QVariant& fallback) {
    return Config::value(QStringLiteral("registry/") + name, fallback);
}

bool openUrl(const QUrl& url) {
    std::function<bool(const QUrl&)> opener;
    {
        QMutexLocker lock(&seams().mutex);
        opener = seams().opener;
    }
    return opener ? opener(url) : desktopOpen(url);
}

bool showItemInFolder(const QString& localPath) {
    std::function<bool(const QString&)> shower;
    {
        // Copied under the lock and called without it: `fileManagerShow` may go on to `openUrl`,
        // which locks the same mutex and would deadlock.
        QMutexLocker lock(&seams().mutex);
        shower = seams().shower;
    }
    return shower ? shower(localPath) : fileManagerShow(localPath);
}

void setOpenerForTests(std::function<bool(const QUrl&)> opener) {
    QMutexLocker lock(&seams().mutex);
    seams().opener = std::move(opener);
}

void setShowItemForTests(std::function<bool(const QString&)> shower) {
    QMutexLocker lock(&seams().mutex);
    seams().shower = std::move(shower);
}

} // namespace Os
} // namespace Mivu
