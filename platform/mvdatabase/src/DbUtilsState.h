#pragma once
#include "mvdatabase/DbUtils.h"
#include "Connection.h"

#include <atomic>
#include <mutex>

namespace mivu {
struct DbUtils::State {
    std::mutex setup; // paths, key, opening and closing
    QStringList paths;
    QByteArray key;
    std::atomic<bool> open{false};
    std::atomic<bool> needChangePass{false};
    bool needMigrate = false;
    mvdb::Connection conns[DbCount];
};
} // namespace mivu
