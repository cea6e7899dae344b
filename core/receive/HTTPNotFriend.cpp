#include "core/receive/HTTPNotFriend.h"

#include <utility>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/receive/ReceiveCursor.h"
#include "core/receive/ReceiveServices.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
} // namespace

HTTPNotFriend::HTTPNotFriend(QString content, qint64 senderId, qint64 conversationId, int contentType,
                             int stickerCategory, int stickerId, int stickerType, QString link, qint64 msgId,
                             qint64 time, QString thumbnail, QString content2, bool lastInBatch, qint64 actionId,
                             QList<_mention_info_*> mentions, _quote_info_* quote, QList<_contentAct*> actions) {
    args_.content = std::move(content);
    args_.senderId = senderId;
    args_.conversationId = conversationId;
    args_.contentType = contentType;
    args_.stickerCategory = stickerCategory;
    args_.stickerId = stickerId;
    args_.stickerType = stickerType;
    args_.link = std::move(link);
    args_.msgId = msgId;
    args_.time = time;
    args_.thumbnail = std::move(thumbnail);
    args_.content2 = std::move(content2);
    args_.lastInBatch = lastInBatch;
    args_.actionId = actionId;
    args_.mentions = std::move(mentions);
    args_.quote = quote;
    args_.actions = std::move(actions);
}

HTTPNotFriend::~HTTPNotFriend() {
    // Dropped unrun (its queue stopped): it no longer holds the cursor back.
    if (handedOver_)
        ReceiveCursor::instance().abandon();
}

void HTTPNotFriend::Handle() {
    const std::shared_ptr<const ReceiveServices> held = receiveServices();
    const ReceiveServices& services = *held;
    MivuModel* model = MivuModel::instance();
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    const bool isGroup = args_.isGroup;
    const qint64 userId = isGroup ? args_.senderId : args_.conversationId;

    FetchedProfile profile;
    const bool fetched = services.fetchProfile(userId, &profile);
    if (listKind_ == 0)
        profile.isFriend = 2; // a page is never a friend candidate
    model->addUser(userId);
    // Only a fetched profile is registered: an empty one would stand for the
    // sender from now on and it would never be fetched again.
    if (fetched && !services.isValidUser(userId)) {
        TempProfile temp;
        temp.userId = userId;
        temp.profile = profile;
        temp.isFriend = profile.isFriend == 1;
        temp.userType = listKind_ == 0 ? 2 : 1;
        services.addTempProfile(temp);
    }

    const qint64 localId = model->getLocalId();
    const int chatId = misc->getChatId(args_.conversationId, isGroup);
    args_.mine = false;
    args_.localId = localId;
    args_.displayName = fetched ? profile.displayName : services.name(userId);
    args_.chatId = chatId;
    args_.status = SendStatus::Sent;
    // Stored alone on this queue, apart from the batch it came in: its
    // preview is written with it, not left for a flush of that batch (which
    // may have passed already).
    args_.lastInBatch = true;
    const int type = args_.contentType;
    const qint64 msgId = args_.msgId;
    const qint64 sender = args_.senderId;
    runContentProcessor(args_);
    if (handedOver_) {
        handedOver_ = false;
        ReceiveCursor::instance().stored(cursorAfterStorage_, otherCursorAfterStorage_, true);
    }

    services.sendDelivered({msgId}, isGroup, isGroup ? args_.conversationId : -1);
    if (type != ContentType::Recall && type != ContentType::RecallMark) {
        cache->setMsgIdAndChatId(chatId, msgId);
        cache->setLocalIdMsgId(msgId, localId);
        // Only a message of the user's own waits for a seen receipt: a
        // partner's receipt never changes a message received from them.
        if (sender == misc->getMyId())
            cache->setMsgIdNeedSeen(msgId, localId);
    }
    if (sender != misc->getMyId())
        misc->cachedMsgIdForSeen(chatId, msgId);
}
