#pragma once
// One engine per home folder: two engines on the same user's databases would
// each store what the service sends, so every message twice. The lock is an
// exclusive advisory lock on "<home>/engine.lock" held for the life of the
// process; the system releases it when the process ends, however it ends, so
// the lock of a process that died is simply taken over by the next start.
#include <QString>

class EngineLock {
public:
    // Takes the lock on `folder` for the rest of the process (a second call for
    // the folder already held answers true). False when another process holds
    // it; `holder` then names that process when the lock file tells it.
    static bool acquire(const QString& folder, QString* holder = nullptr);
    // Lets the lock go (tests; the process's end does the same).
    static void release();
};
