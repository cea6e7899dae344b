/*
 * Resolves a path to a sticker and sends that sticker by its numbers. notAStickerReason turns the
 * path into a StickerRef, which the task keeps, so Handle never parses a path again. Handle
 * settles the category type, raises the click count, stores a Sending row if none was kept, posts,
 * and then stores the final status over it. The rows share one builder and the same client and
 * local ids, which lets the later row stand for the same message.
 */
#include "core/send/HTTPChatSticker.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "cachemodel/MivuCache.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuUtil.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ServiceMap.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/send/SendSteps.h"
#include "core/send/SendContext.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"

using MivuCore::Request::ServiceMapManager;

namespace {
const QString kBuiltInPrefix = QStringLiteral(":/Stickers/Sticker/");
// Must stay the length of the suffix tested in builtInStickerId, which cuts this many characters
// off the end.
constexpr int kBuiltInSuffix = 4; // ".gif"
} // namespace

int builtInStickerId(const QString& path) {
    // The prefix ends with '/' and the suffix starts with '.': they never overlap.
    if (!path.startsWith(kBuiltInPrefix) || !path.endsWith(QLatin1String(".gif")))
        return -1;
    // For ":/Stickers/Sticker/12.gif" the prefix takes 19 of 25 characters and the suffix 4, so
    // mid(19, 2) gives "12". With nothing between them the text is empty.
    int id = -1;
    const QString number = path.mid(kBuiltInPrefix.size(), path.size() - kBuiltInPrefix.size() - kBuiltInSuffix);
    return Utils::digitsNumber(number, &id) ? id : -1;
}

// Text checks come first and the disk is asked last. `*sticker` is written only on success, so a
// caller's record keeps its old content after a refusal; a null pointer just asks for the reason.
QString notAStickerReason(const QString& path, const QString& dataDir, StickerRef* sticker) {
    if (path.isEmpty())
        return QStringLiteral("The sticker was not sent: the command names no sticker file.");
    // Resource paths are settled here in full and never reach the folder or disk checks.
    if (path.startsWith(QLatin1String(":/"))) {
        const int id = builtInStickerId(path);
        if (id < 0)
            return QStringLiteral("The sticker was not sent: %1 is no built-in sticker.").arg(path);
        if (sticker)
            *sticker = StickerRef{path, 0, id};
        return QString();
    }
    // The ids are read from the path the folder check reads, never from the
    // path as written ("<package>/../601/2.png", "<package>//2.png").
    const QString folder = QDir::cleanPath(dataDir + QStringLiteral("/sticker")) + QLatin1Char('/');
    const QString clean = QDir::cleanPath(path);
    // The folder ends with '/', so a sibling such as "sticker2" does not match.
    // "<dataDir>/sticker/601/2.png" leaves "601" and "2.png", two parts; a path outside leaves an
    // empty list, and a deeper one gives three or more.
    const QStringList parts = clean.startsWith(folder) ? clean.mid(folder.size()).split(QLatin1Char('/')) : QStringList();
    // With an empty dataDir the folder would become "/sticker/" at the root, so that case is
    // refused whatever the parts are.
    if (dataDir.isEmpty() || parts.size() != 2)
        return QStringLiteral("The sticker was not sent: %1 is not in the sticker folder %2.").arg(path, folder);
    int categoryId = 0;
    int stickerId = 0;
    if (!Utils::GetStickerDetailFromPath(clean, &stickerId, &categoryId))
        return QStringLiteral("The sticker was not sent: %1 is no sticker of its package (a sticker's name is its "
                              "number).")
            .arg(path);
    if (!QFileInfo::exists(clean))
        return QStringLiteral("The sticker was not sent: %1 does not exist.").arg(path);
    if (sticker)
        *sticker = StickerRef{clean, categoryId, stickerId};
    return QString();
}

// The count raised here is lowered by the destructor, so the message counts as queued for the
// task's whole life, whether or not Handle runs.
HTTPChatSticker::HTTPChatSticker(const StickerRef& sticker, qint64 toId) : sticker_(sticker), toId_(toId) {
    MivuCache::instance()->IncreaseMsg();
}

HTTPChatSticker::~HTTPChatSticker() { MivuCache::instance()->DecreaseMsg(); }

// Every row of this task is built here; status, server id and conversation are what can differ
// between them.
ChatMessage HTTPChatSticker::row(int status, qint64 serverId, int chatId) {
    ChatMessage m = ChatMessage::own(ContentType::Sticker, status, chatId, clientId(), localId_);
    m.senderName = MivuMisc::instance()->getMyName();
    m.stickerId = sticker_.stickerId;
    m.stickerCategory = sticker_.categoryId;
    m.msgId = serverId;
    return m;
}

ChatMessage HTTPChatSticker::takenRow() {
    return row(SendStatus::Sending, 0, MivuMisc::instance()->getChatId(toId_, isGroup_));
}

void HTTPChatSticker::Handle() {
    const qint64 clientId = SendTask::clientId();
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    const int chatId = misc->getChatId(toId_, isGroup_);
    int status = SendStatus::Failed;
    const int stickerId = sticker_.stickerId;
    const int categoryId = sticker_.categoryId;
    const QString& path = sticker_.path;
    // Built-in stickers keep this type, as the lookup below is skipped for them.
    int type = 2;
    MivuModel::instance()->setMessageDownloadStatus(localId_, DownloadStatus::Downloaded);

    if (!path.startsWith(QLatin1String(":/"))) {
        cache->setLocalIdWithStickerId(localId_, categoryId, stickerId);
        type = cache->getTypeOfStickerCat(categoryId);
        // Zero or less from the cache means the type is not known yet. A fetched 5 is used and
        // saved as 5, a fetched 0 becomes 2 and is saved, and a negative result sends 7 without
        // saving it, so a passing failure does not fix the category's type.
        if (type <= 0) {
            const int fetched = sendContext().stickerCategoryType(categoryId);
            if (fetched < 0) {
                type = 7;
            } else {
                type = fetched > 0 ? fetched : 2;
                cache->setStickerCatAndType(categoryId, type);
                MivuDbUtils::UpdateStickerType(categoryId, type);
            }
        }
    }

    // The cache supplies the old count, and the new one goes to both database and cache to keep
    // them equal. The key is the cleaned path, so different spellings share one count.
    const int clicks = cache->getClickedOfSticker(path) + 1;
    mivu::DbUtils::instance()->InsertStickerClicked(path, clicks, categoryId, MvTimeUtilities::currentMSecsSinceEpoch());
    cache->setStickerMostUsedClick(path, clicks);

    cache->setCliMsgIdOfUserId(misc->getMyId(), clientId);
    // Numbers only: the body is a fixed template.
    const QString body = QStringLiteral("{\"%1\":%2,\"clientId\":%3,\"stickerId\":%4,\"cateId\":%5,\"type\":%6}")
                             .arg(isGroup_ ? QStringLiteral("grid") : QStringLiteral("toid"))
                             .arg(toId_)
                             .arg(clientId)
                             .arg(stickerId)
                             .arg(categoryId)
                             .arg(type);
    const qint64 me = misc->getMyId();
    // Uses the conversation id read at the start, so both rows land in the same conversation.
    auto storeRow = [&](int rowStatus, qint64 serverId) {
        sendsteps::storeRow(row(rowStatus, serverId, chatId).row());
    };
    // Kept across a crash during the send (stored when the command was taken,
    // else now); replaced once the answer is applied.
    if (chatId > 0 && !rowKept())
        storeRow(SendStatus::Sending, 0);
    ServiceMapManager* urls = ServiceMapManager::getInstance();
    send_response_st answer;
    // If the post fails, status stays Failed and serverId_ stays -1, and the steps below still
    // store and report the message.
    if (sendsteps::post(isGroup_ ? urls->getChatGroupUrl() : urls->getChatTextUrl(),
                        isGroup_ ? ApiPath::GROUP_SENDSTIC : ApiPath::MESSAGE_STICKER, body, &answer)) {
        errorCode_ = answer.error_code;
        errorMessage_ = answer.error_message;
        serverId_ = answer.msgId;
        status = sendsteps::applyAnswer(answer, toId_, isGroup_, chatId, localId_, clientId);
    } else {
        sendsteps::notice(toId_, isGroup_, sendsteps::kNotReachedText);
    }

    // Without a conversation id there is no place for a row or preview, but the id links and the
    // status report still follow.
    if (chatId > 0) {
        storeRow(status, serverId_);
        if (!isGroup_)
            cache->setUserIdStrangerHasFromMe(toId_, 1);
        MivuUtil::StoreOwnPreview(toId_, me, clientId, localId_, ContentType::Sticker, isGroup_, status,
                                  Utils::formatPreview(ContentType::Sticker, QString()), chatId);
    }
    sendsteps::linkIds(clientId, serverId_, localId_, chatId, false);
    sendsteps::reportStatus(toId_, isGroup_, localId_, status);
}
