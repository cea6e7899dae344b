#pragma once
// One engine per home folder: two engines on the same user's databases would
// each store what the service sends, so every message twice. The lock is an
// exclusive advisory lock on "<home>/engine.lock" held for the life of the
// process; the system releases it when the process ends, however it ends, so
// the lock of a process that died is simply taken over by the next start.
#include <QString>

class EngineLock {
public:
    enum class Outcome {
        Held,     // this process holds the lock
        InUse,    // another live process holds it; `detail` names it when the lock file tells
        Unusable, // the lock file cannot be made or locked (a home that cannot be written);
                  // `detail` names the file and the system's reason
    };
    // Takes the lock on `folder` for the rest of the process (a second call for
    // the folder already held answers Held).
    static Outcome acquire(const QString& folder, QString* detail = nullptr);
    // Lets the lock go (tests; the process's end does the same).
    static void release();
};
