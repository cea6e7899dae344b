/*
 * Holds an exclusive flock on a folder's lock file through a descriptor kept open in a
 * process-wide variable. Acquiring opens the file, tries the lock without waiting, writes the
 * process id and only then replaces the stored descriptor and folder; releasing closes it. One
 * mutex guards both variables.
 */
#include "core/state/EngineLock.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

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

EngineLock::Outcome EngineLock::acquire(const QString& folder, QString* detail) {
    QMutexLocker hold(&g_lock);
    if (g_fd >= 0 && g_folder == folder)
        return Outcome::Held;
    const QString file = lockPath(folder);
    const QByteArray path = file.toLocal8Bit();
    // Why the file could not be made or locked, with its path.
    const auto unusable = [&file, detail](int error) {
        if (detail)
            *detail = file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        return Outcome::Unusable;
    };
    // Close-on-exec matters because a flock lives as long as any copy of the descriptor: a started
    // program inheriting it would keep the folder locked after this process ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return unusable(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since the close below may overwrite errno.
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return unusable(error);
        }
        if (detail) {
            char buf[32] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            *detail = n > 0 ? QString::fromLatin1(buf, int(n)).trimmed() : QString();
        }
        ::close(fd);
        return Outcome::InUse;
    }
    // The holder's process id, for the message of a refused start.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Emptied first, or a shorter id would leave old digits behind: "99" written over "12345"
    // would leave "45" on a second line.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // the id is only informative
    }
    // A lock on another folder is dropped only now, so a failed attempt leaves it held.
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = fd;
    g_folder = folder;
    return Outcome::Held;
}

void EngineLock::release() {
    QMutexLocker hold(&g_lock);
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
    g_folder.clear();
}
