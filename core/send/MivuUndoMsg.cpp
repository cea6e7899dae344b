#include "core/send/MivuUndoMsg.h"

#include <QMutex>
#include <QStringList>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/ChatMessage.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/send/MivuDeleteFile.h"
#include "core/send/SendRecords.h"
#include "core/protocol/SendResponse.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "Logger/Logger.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

using Mivu::Utility::AESUtils;
using MivuCore::Request::ServiceMapManager;

namespace {
constexpr int kNotTakenText = 833;

QMutex gStopperLock;
RecallAudioStopper gStopper;

void stopPlayingAudio() {
    RecallAudioStopper stop;
    {
        QMutexLocker lock(&gStopperLock);
        stop = gStopper;
    }
    if (stop)
        stop();
    else
        Mivu::Log::Logger_p::getInstance()->logText(3, "recall: no audio player to stop the recalled voice clip");
}
} // namespace

void setRecallAudioStopper(RecallAudioStopper stopper) {
    QMutexLocker lock(&gStopperLock);
    gStopper = std::move(stopper);
}

MivuUndoMsg::MivuUndoMsg(qint64 localId, qint64 targetId, bool isGroup, int contentType)
    : localId_(localId), targetId_(targetId), isGroup_(isGroup), contentType_(contentType) {}

// The service knows a message only by its server id: the one its stored row
// keeps (the cache holds it only for what this run sent or received, never
// after a restart), else the one this run's send answer linked before the row
// was written. 0: the service has not taken the message.
qint64 MivuUndoMsg::serverIdOf(const ChatMessage* stored) const {
    if (stored && stored->msgId > 0)
        return stored->msgId;
    return qMax<qint64>(0, MivuCache::instance()->getMsgIdFromLocalId(localId_));
}

void MivuUndoMsg::Handle() {
    ChatMessage row;
    const ChatMessage* stored =
        ChatMessage::readStored(MivuMisc::instance()->findChatId(targetId_, isGroup_), localId_, &row) ? &row : nullptr;
    // No request names a message the service does not have.
    const qint64 serverId = serverIdOf(stored);
    if (serverId <= 0) {
        Mivu::Log::Logger_p::getInstance()->log(3, "recall of {} in {} refused: the service has not taken it", localId_,
                                                targetId_);
        sendContext().show(targetId_, isGroup_, ViewEvent::Notice,
                           new text_event_st(-1, StringHelper::noticeText(kNotTakenText)));
        return;
    }
    const qint64 clientId = sendsteps::nextClientId();
    MivuCache* cache = MivuCache::instance();
    const qint64 myId = MivuMisc::instance()->getMyId();
    cache->setCliMsgIdOfUserId(myId, clientId);

    ServiceMapManager* urls = ServiceMapManager::getInstance();
    // Numbers only; the two forms differ in spacing and go as they are.
    const QString base = isGroup_ ? urls->getChatGroupUrl() : urls->getChatTextUrl();
    const QString path = isGroup_ ? ApiPath::GROUP_UNDOMSG : ApiPath::MESSAGE_UNDO;
    const QString body = (isGroup_ ? QStringLiteral("{\"grid\":%1, \"msgId\":%2, \"clientId\":%3}")
                                   : QStringLiteral("{\"toid\": %1, \"msgId\":%2, \"clientId\":%3}"))
                             .arg(targetId_)
                             .arg(serverId)
                             .arg(clientId);
    const int apiIndex = ApiCommandTable::indexForPath(path);
    const QString key = Core::instance()->getKey();
    // callService logs a failed call itself; a body that cannot be sealed is not sent (-1).
    const ServiceResult result = callService(ServiceRequest::api(base, path, body, key), key);
    if (result.transport != 200) {
        fail(result.transport >= 5 && result.transport <= 7 ? 1 : 3);
        return;
    }
    if (result.errorCode != 0 || result.data.isEmpty()) {
        fail(3);
        return;
    }
    send_response_st inner;
    readSendResponse(result, &inner);
    errorCode_ = inner.error_code;
    errorMessage_ = inner.error_message;
    if (errorCode_ != 0) {
        Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", result.requestId, apiIndex, errorCode_);
        fail(errorCode_ == 211 ? 2 : 3);
        return;
    }

    sendContext().show(targetId_, isGroup_, ViewEvent::MessageRecalled, new recall_event_st(contentType_, localId_));
    cleanUpLocally(myId, stored);
    rewriteQuotes();
}

void MivuUndoMsg::fail(int kind) const {
    const int textId = kind == 1 ? 831 : kind == 2 ? 832 : 830;
    sendContext().show(targetId_, isGroup_, ViewEvent::Notice, new text_event_st(-1, StringHelper::noticeText(textId)));
}

// The files go by the stored row's kind and paths (the command's tag is the
// front end's word, and the cache knows the paths only of what this run
// loaded), and by the cache's paths.
void MivuUndoMsg::cleanUpLocally(qint64 myId, const ChatMessage* stored) const {
    MivuCache* cache = MivuCache::instance();
    QString path;
    QString thumbnail;
    QStringList storedFiles;
    const int type = stored ? stored->contentType : contentType_;
    switch (type) {
    case ContentType::Voice:
        path = cache->getAudioPathFromLocalId(localId_);
        if (stored)
            storedFiles << stored->filePath;
        if (localId_ == Core::instance()->GetAudioPlayingId())
            stopPlayingAudio();
        break;
    case ContentType::Photo:
    case ContentType::Doodle:
    case ContentType::Gif:
    case ContentType::ListGif:
    case ContentType::LinkFirst:
    case ContentType::LinkMiddle:
    case ContentType::LinkLast:
        path = cache->getLocalPathImageFromLocalId(localId_);
        if (stored)
            storedFiles << stored->filePath << stored->thumbnailPath;
        break;
    case ContentType::Video:
        path = cache->getLocalPathMediaFromLocalId(localId_);
        thumbnail = cache->getLocalPathImageFromLocalId(localId_);
        if (stored)
            storedFiles << stored->filePath << stored->thumbnailPath;
        break;
    default:
        break;
    }
    if (thumbnail.startsWith(QLatin1String("http")))
        thumbnail = MivuMisc::instance()->GetLocalPathFromUrl(thumbnail, ContentType::Video);
    // A row's link is no file of this machine.
    QStringList files{path, thumbnail};
    for (const QString& file : storedFiles)
        if (!file.startsWith(QLatin1String("http")))
            files << file;

    const int chatId = MivuMisc::instance()->getChatId(targetId_, isGroup_);
    mivu::DbUtils::instance()->UpdateChatContentUndo(localId_);
    // Once the row no longer names them: a file another row shares stays.
    MivuDeleteFile::DeleteUnusedFiles(files, true);
    // The preview names the message when this run made it the preview, or
    // when the stored one does (after a restart the cache knows none).
    constexpr int kPreviewMessage = 4; // DbUtils::GetPreview's column of the local id
    if (cache->isNeedUpdatePreviewStatus(chatId, localId_) ||
        mivu::DbUtils::instance()->GetPreview(chatId).value(kPreviewMessage).toLongLong() == localId_)
        MivuUtil::StoreOwnPreview(targetId_, myId, 0, localId_, ContentType::Recall, isGroup_, 0,
                                  Utils::formatPreview(ContentType::Recall, QString()), chatId);
}

void MivuUndoMsg::rewriteQuotes() const {
    ChatMessage recalled;
    if (!ChatMessage::readStored(MivuMisc::instance()->getChatId(targetId_, isGroup_), localId_, &recalled))
        return;
    const RecalledQuotes quotes = RecalledQuotes::of(recalled, sendContext().recalledQuoteMetadata);
    if (quotes.empty())
        return;
    quotes.forEachConversation([](qint64 id, bool isGroup, const QList<qint64>& localIds) {
        sendContext().show(id, isGroup, ViewEvent::RecalledQuotesUpdated, new id_list_event_st(localIds));
    });
    quotes.store();
}
