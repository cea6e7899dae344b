#include "core/state/EngineLock.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QMutex g_lock;
int g_fd = -1;
QString g_folder;

QString lockPath(const QString& folder) {
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + QStringLiteral("engine.lock");
}

} // namespace

bool EngineLock::acquire(const QString& folder, QString* holder) {
    QMutexLocker hold(&g_lock);
    if (g_fd >= 0 && g_folder == folder)
        return true;
    const QByteArray path = lockPath(folder).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (holder)
            *holder = QString();
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (holder) {
            char buf[32] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            *holder = n > 0 ? QString::fromLatin1(buf, int(n)).trimmed() : QString();
        }
        ::close(fd);
        return false;
    }
    // The holder's process id, for the message of a refused start.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // the id is only informative
    }
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = fd;
    g_folder = folder;
    return true;
}

void EngineLock::release() {
    QMutexLocker hold(&g_lock);
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
    g_folder.clear();
}
