// Rebuilding stored messages into the model with their cache side effects, and
// the small record helpers of MivuCreateContent.
#include <QStringList>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/state/OwnStatus.h"
#include "core/send/MessageStatusEvent.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/ReceiveServices.h"
#include "core/receive/StoredMessageRows.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

QString MivuCreateContent::getStickerPath(int stickerId, int category) {
    if (stickerId == -1 && category == -1)
        return QString();
    if (category == 0)
        return QStringLiteral(":/Stickers/Sticker/%1.gif").arg(stickerId);
    return QStringLiteral("%1/sticker/%2/%3").arg(MivuMisc::instance()->getDataDir()).arg(category).arg(stickerId);
}

void MivuCreateContent::cachePicture(qint64 localId, const QString& link, const QString& path) {
    MivuCache* cache = MivuCache::instance();
    cache->setLocalIdUrl(localId, link);
    MivuModel::instance()->setThumbFileUrl(localId, link);
    cache->setLocalPathImageWithLocalId(localId, path);
}

void MivuCreateContent::CheckAndGetGroup(qint64 groupId) {
    if (!MivuModel::instance()->getGroupData(groupId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr))
        receiveServices()->refreshGroup(groupId);
}

void MivuCreateContent::CheckAndUpdateDownloadContent(int type, const QString& path, qint64 localId,
                                                      qint64 conversationId, bool isGroup) {
    receiveServices()->checkFileExists(type, path, localId, conversationId, isGroup);
}

bool MivuCreateContent::CreateAndAppendContent(const QStringList& row, int chatId, qint64 conversationId,
                                               bool isGroup, bool toList, QList<DataMessage*>* list) {
    DataMessage* m = mivu::receive::messageFromStoredRow(row);
    if (!m)
        return false;
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    const int type = m->type;
    const qint64 localId = m->localId;
    const qint64 msgId = row.value(MessageColumn::MsgId).toLongLong();
    const qint64 cliMsgId = row.value(MessageColumn::CliMsgId).toLongLong();
    const auto check = [&](int kind, const QString& path) {
        CheckAndUpdateDownloadContent(kind, path, localId, conversationId, isGroup);
    };

    // The same message received again is dropped from now on.
    if (type != ContentType::Recall && type != ContentType::RecallMark && type != ContentType::Note)
        cache->setReceivedMsgId(msgId);

    switch (type) {
    case ContentType::Voice:
        if (m->extra < 1)
            m->text4.clear();
        check(ContentType::Voice, m->text4);
        cache->setLocalIdUrl(localId, m->text5);
        cache->setLocalIdWithAudioPath(localId, m->text4);
        model->cacheVoiceDuration(localId, m->extra);
        break;
    case ContentType::Photo:
    case ContentType::Doodle:
        cachePicture(localId, m->text5, m->thumbPath);
        check(ContentType::Photo, m->text4);
        break;
    case ContentType::Video:
        if (m->thumbPath.startsWith(QLatin1String("http")))
            m->thumbPath = MivuMisc::instance()->GetLocalPathFromUrl(m->thumbPath, ContentType::Video);
        check(ContentType::Video, m->text4);
        check(ContentType::Video, m->thumbPath);
        cache->setLocalIdUrl(localId, m->text5);
        model->setThumbFileUrl(localId, m->text6);
        cache->setLocalIdThumbUrl(localId, m->text6);
        cache->setLocalPathMediaAndLocalId(localId, m->text4);
        cache->setLocalPathImageWithLocalId(localId, m->thumbPath);
        break;
    case ContentType::Sticker:
        cache->setLocalIdWithStickerId(localId, m->value3, m->value2);
        m->text4 = m->thumbPath = getStickerPath(m->value2, m->value3);
        check(ContentType::Sticker, m->text4);
        break;
    case ContentType::Gif:
    case ContentType::ListGif:
        cachePicture(localId, m->text5, m->thumbPath);
        check(ContentType::Gif, m->thumbPath);
        break;
    case ContentType::StickerSet:
        check(ContentType::StickerSet, m->text4);
        break;
    case ContentType::File:
        cache->setLocalIdWithUrlShareFile(localId, m->fileLink);
        cache->setLocalIdWithFileSize(localId, m->extra);
        cache->setLocalIdWithCheckSum(localId, m->checksum);
        if (m->isLocal)
            cache->setCliMsgIdOfUserId(conversationId, cliMsgId);
        model->cacheShareFileProgress(localId, row.value(MessageColumn::ItemStatus).toInt());
        break;
    case ContentType::LinkFirst:
    case ContentType::LinkMiddle:
    case ContentType::LinkLast:
        check(DownloadJob::LinkThumbnail, m->thumbPath);
        break;
    default:
        break;
    }

    // A delivered or seen receipt that overtook an own send's answer was
    // parked under the server id. The page that first finds the row with that
    // id (stored by the answer, whose own take then finds nothing) takes it as
    // the send would: the model, the row and the preview raised, then the
    // front end told.
    const int status = row.value(MessageColumn::Status).toInt();
    model->setMessageAckStatus(localId, status);
    const int parked = msgId > 0 ? cache->takeParkedStatusOfSend(msgId, conversationId, isGroup) : int(SendStatus::Unknown);
    if (parked == SendStatus::Delivered || parked == SendStatus::Seen) {
        const bool raised = ownstatus::raise(localId, parked);
        mivu::DbUtils* db = mivu::DbUtils::instance();
        db->RaiseMessageStatus(localId, parked);
        db->RaisePreviewStatus(chatId, localId, parked);
        if (raised)
            receiveServices()->show(conversationId, isGroup, ViewEvent::MessageStatus,
                                    new message_status_st(localId, parked));
    }
    // A clip or video whose download (started when it was received) still
    // runs keeps that status: the page's file check leaves it to the
    // download, which reports it.
    const bool downloading =
        (type == ContentType::Voice || type == ContentType::Video) && model->getMessageDownloadStatus(localId) == DownloadStatus::Downloading;
    if ((type == ContentType::Voice || type == ContentType::Photo || type == ContentType::Video || type == ContentType::Sticker || type == ContentType::Doodle) && !downloading)
        model->setMessageDownloadStatus(localId, DownloadStatus::Downloaded);

    // A message the service never accepted is stored without a server id
    // (-1 or 0): nothing is keyed by that.
    if (msgId > 0) {
        cache->setLocalIdMsgId(msgId, localId);
        cache->setMsgIdAndChatId(chatId, msgId);
        if (m->senderId == MivuMisc::instance()->getMyId())
            cache->setMsgIdNeedSeen(msgId, localId);
    }
    cache->cacheCliMsgIdWithLocalId(cliMsgId, localId);

    if (toList && list)
        list->append(m);
    else if (toList)
        delete m;
    else
        model->addMessage(conversationId, isGroup, m, false);
    return true;
}
