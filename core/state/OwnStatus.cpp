/*
 * Checks, writes and shows message statuses in MivuModel as one step under a single process-wide
 * mutex. The callback runs with that mutex held, so it must not call raise, setOwn or showAt
 * itself: std::mutex is not recursive.
 */
#include "core/state/OwnStatus.h"

#include <mutex>

#include "cachemodel/MivuModel.h"

namespace ownstatus {

namespace {
std::mutex& statusLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

bool raise(qint64 localId, int status, const std::function<void()>& show) {
    std::lock_guard<std::mutex> hold(statusLock());
    MivuModel* model = MivuModel::instance();
    // An equal status counts as already reached, so raising 3 over 3 shows nothing.
    if (model->getMessageAckStatus(localId) >= status)
        return false;
    model->setMessageAckStatus(localId, status);
    if (show)
        show();
    return true;
}

bool setOwn(qint64 localId, int status, const std::function<void()>& show) {
    std::lock_guard<std::mutex> hold(statusLock());
    if (!MivuModel::instance()->setOwnSendStatus(localId, status))
        return false;
    if (show)
        show();
    return true;
}

void showAt(qint64 localId, const std::function<void(int status)>& show) {
    std::lock_guard<std::mutex> hold(statusLock());
    show(MivuModel::instance()->getMessageAckStatus(localId));
}

} // namespace ownstatus
