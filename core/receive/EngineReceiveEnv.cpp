#include "core/receive/ReceiveEnv.h"
#include "core/receive/HTTPMsgRecv.h"

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/state/MivuUtil.h"

namespace {

class EngineReceiveEnv final : public ReceiveEnv {
public:
    qint64 myId() const override { return Core::instance()->getMyUserId(); }
    bool gifEnabled() const override { return Core::instance()->isEnableGif(); }
    bool isCliMsgIdSeen(qint64 senderId, qint64 cliMsgId) const override {
        return MivuCache::instance()->hasCliMsgIdOfUserId(senderId, cliMsgId);
    }
    // The profile directory is not part of this library yet: names are filled
    // in later from the conversation's members.
    QString displayName(qint64) const override { return QString(); }
    QString stickerPath(int stickerId, int categoryId) const override {
        return MivuUtil::genarateUrlSticker(stickerId, categoryId, MivuModel::instance()->getDataDir());
    }
    QString sessionKey() const override { return Core::instance()->getKey(); }
    // Ending the session belongs to the long-poll loop, which sees code 600.
    void kickOut() override { MivuUtil::MivuKickOut(); }
};

} // namespace

ReceiveEnv& defaultReceiveEnv() {
    static EngineReceiveEnv env;
    return env;
}

HTTPMsgRecv::HTTPMsgRecv() : HTTPMsgRecv(defaultReceiveEnv()) {}
