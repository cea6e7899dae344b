#pragma once
// Wake-ups of a process's threads counted from outside, by the kernel: the
// voluntary and involuntary context switches of every thread of this process
// but the calling one. Tests and benchmarks of idle threads take a snapshot,
// wait, and count what the threads still alive added since.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <unistd.h>

namespace mivutest {

// Context switches so far, by thread id.
using ThreadSwitches = QHash<QString, qint64>;

inline ThreadSwitches otherThreadsSwitches() {
    const QString self = QString::number(qint64(gettid()));
    ThreadSwitches counts;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (tid == self || !status.open(QIODevice::ReadOnly))
            continue;
        qint64 total = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        counts.insert(tid, total);
    }
    return counts;
}

// Switches the other threads made since `before` (a thread that started
// meanwhile counts from 0; one that ended is no longer seen).
inline qint64 wakeUpsSince(const ThreadSwitches& before) {
    const ThreadSwitches now = otherThreadsSwitches();
    qint64 sum = 0;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        sum += qMax<qint64>(0, it.value() - before.value(it.key(), 0));
    return sum;
}

} // namespace mivutest
