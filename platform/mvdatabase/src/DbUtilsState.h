#pragma once
#include "mvdatabase/DbUtils.h"
#include "Checkpointer.h"
#include "Connection.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace mivu {
struct DbUtils::State {
    std::mutex setup; // paths, key, opening and closing
    QStringList paths;
    QByteArray key;
    std::atomic<bool> open{false};
    std::atomic<bool> needChangePass{false};
    bool needMigrate = false;
    mvdb::Connection conns[DbCount];
    // Takes the write-ahead logs' checkpoints off the writing threads while
    // the databases are open.
    mvdb::Checkpointer checkpoints;
    // Last times of conversations written while a page of the chat-info
    // database is open: (user or group id, is a group) -> time. Written once
    // each when the page ends; guarded by that connection's lock.
    std::map<std::pair<qint64, bool>, qint64> pageChatTimes;
    std::function<void(const QString&, const QString&)> fileFailed; // set before Init
    std::function<bool()> clearingAlso;                             // set before Init
};
} // namespace mivu
