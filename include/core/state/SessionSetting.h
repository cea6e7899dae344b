#pragma once
// What the sign-in confirmation hands over to the later steps of the same
// sign-in (the polling sync's URL, token, start action id and time-out), plus
// two start-up flags. Public members, read and written directly; the record
// keeps them until ResetSetting (sign-out, session time-out, refused session).
#include <QString>
#include <QtGlobal>
#include <atomic>

#include "core/core_export.h"

namespace Mivu {

class MIVU_CORE_EXPORT Setting {
public:
    static Setting* getInstance();

    // Empties the record: no URL or token, action id and time-out 0, flags false.
    void ResetSetting();

    QString url;
    QString token;
    qint64 action_id = 0;
    int timeout = 0; // seconds
    // Written by one thread and read by another.
    std::atomic<bool> sync_done{false};
    std::atomic<bool> started{false};

    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    Setting() = default;
    ~Setting() = default;
};

} // namespace Mivu
