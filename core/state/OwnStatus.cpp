#include "core/state/OwnStatus.h"

#include <mutex>

#include "cachemodel/MivuModel.h"

namespace ownstatus {

bool raise(qint64 localId, int status, const std::function<void()>& show) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    MivuModel* model = MivuModel::instance();
    if (model->getMessageAckStatus(localId) >= status)
        return false;
    model->setMessageAckStatus(localId, status);
    if (show)
        show();
    return true;
}

} // namespace ownstatus
