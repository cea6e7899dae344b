#pragma once
// Wake-ups of a process's threads counted from outside, by the kernel: the
// voluntary and involuntary context switches of every thread of this process
// but the calling one. Tests and benchmarks of idle threads read it twice.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <unistd.h>

namespace mivutest {

inline qint64 otherThreadsSwitches() {
    const QString self = QString::number(qint64(gettid()));
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (tid == self || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

} // namespace mivutest
