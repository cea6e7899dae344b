#pragma once
// The order in which the image cache and the download manager start what
// waits in their three queues (critical, high, normal priority). The caller
// holds the lock that guards the queues.
#include <QList>

namespace priorityqueues {

// A new request: critical and high ones go to the front of their queue (the
// newest first), normal ones to the end.
template <class T>
void add(QList<T>& critical, QList<T>& high, QList<T>& normal, int priority, const T& request) {
    if (priority == 0)
        critical.prepend(request);
    else if (priority == 1)
        high.prepend(request);
    else
        normal.append(request);
}

// The next request to start: a critical one whatever the number running;
// otherwise, while `running` is below `limit`, a high one before a normal
// one. False when none may start.
template <class T>
bool takeNext(QList<T>& critical, QList<T>& high, QList<T>& normal, int running, int limit, T& out) {
    if (!critical.isEmpty())
        out = critical.takeFirst();
    else if (running < limit && !high.isEmpty())
        out = high.takeFirst();
    else if (running < limit && !normal.isEmpty())
        out = normal.takeFirst();
    else
        return false;
    return true;
}

} // namespace priorityqueues
