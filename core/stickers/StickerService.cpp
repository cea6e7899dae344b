#include "core/stickers/StickerService.h"

#include <QDir>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/MvProtocol.h"
#include "core/ServiceMap.h"
#include "core/WorkerQueues.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/ReceiveServices.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerCatalogue.h"
#include "core/stickers/StickerCategoryDetail.h"
#include "core/stickers/StickerSingle.h"

namespace stickers {

ServiceRequest request(const QString& path, const QString& paramsJson) {
    return ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getChatStickerUrl(), path,
                               paramsJson, Core::instance()->getKey());
}

void pushEvent(int command, base_event_st* payload, qint64 id, bool isGroup) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(id, isGroup, command, payload));
}

void pushNotice(int text, qint64 id, bool isGroup) {
    // A request the engine's exit cut short is no failure to show.
    if (MvProtocolConfig::instance()->exiting())
        return;
    pushEvent(ViewEvent::Notice, new text_event_st(-1, StringHelper::getAppString(text)), id, isGroup);
}

QString stickerFolder() {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return QString(); // no user signed in: nowhere to write
    const QString folder = data + QStringLiteral("/sticker");
    return QDir().mkpath(folder) ? folder : QString();
}

QString categoryFolder(int categoryId) {
    const QString base = stickerFolder();
    if (base.isEmpty())
        return QString();
    const QString folder = base + QStringLiteral("/%1").arg(categoryId);
    return QDir().mkpath(folder) ? folder : QString();
}

int fetchCategoryType(int categoryId) {
    StickerCategoryDetailRequest detail(categoryId, StickerCategoryDetailRequest::kStickerDetail);
    if (detail.request() != 0)
        return -1;
    return detail.type;
}

void installStickerServices(ReceiveServices& s) {
    if (!s.downloadSticker)
        s.downloadSticker = [](int category, int stickerId, int type, qint64 localId, qint64 conversationId,
                               bool isGroup) {
            TaskFactory& tasks = receiveTasks();
            tasks.push(HTTPQueueSend::instance(),
                       tasks.make<MivuStickerHandle>(category, stickerId, type, QStringLiteral("1"), true, localId,
                                                     conversationId, isGroup));
        };
    if (!s.fetchStickerSetIcon)
        s.fetchStickerSetIcon = [](int category, qint64 conversationId, bool isGroup, qint64 localId,
                                   const QString& iconUrl, const QString& iconPath) {
            TaskFactory& tasks = receiveTasks();
            HTTPGetListSticker* job = tasks.make<HTTPGetListSticker>();
            job->missingCategoryId = category;
            job->localId = localId;
            job->chatId = conversationId;
            job->isGroup = isGroup;
            job->setMissingFile(iconPath, iconUrl);
            MivuGetMissingStickerThread* runner = tasks.make<MivuGetMissingStickerThread>();
            runner->setJob(job);
            tasks.startOnPool(runner);
        };
    if (!s.stickerCategoryIcon)
        s.stickerCategoryIcon = [](int category) {
            const StickerCatRef known = MivuModel::instance()->getStickerId(category);
            return known ? known->text1 : QString();
        };
}

} // namespace stickers
