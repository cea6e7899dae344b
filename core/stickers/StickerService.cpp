/*
 * Builds the requests, failure notices and folder paths that the sticker tasks share. The folder
 * functions stack: categoryFolder asks stickerFolder, which asks for the data folder, and an empty
 * string from a lower step is passed up, so callers must test for it before they write.
 */
#include "core/stickers/StickerService.h"

#include <QDir>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/state/ArchiveUnpack.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "cachemodel/MivuModel.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerCatalogue.h"
#include "core/stickers/StickerCategoryDetail.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerSingle.h"

namespace stickers {

// The base address and the key are looked up on each call and not kept here.
ServiceRequest request(const QString& path, const QString& paramsJson) {
    return ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getChatStickerUrl(), path,
                               paramsJson, Core::instance()->getKey());
}

// id and isGroup only address the notice to a conversation; the event itself carries -1 in either
// case.
void pushNotice(int text, qint64 id, bool isGroup) {
    // A request the engine's exit cut short is no failure to show.
    if (MvProtocolConfig::instance()->exiting())
        return;
    stickerContext().show(id, isGroup, ViewEvent::Notice,
                          new text_event_st(-1, StringHelper::noticeText(text)));
}

QString stickerFolder() {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return QString(); // no user signed in: nowhere to write
    const QString folder = data + QStringLiteral("/sticker");
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    return QDir().mkpath(folder) ? folder : QString();
}

QString categoryFolder(int categoryId) {
    const QString base = stickerFolder();
    if (base.isEmpty())
        return QString();
    const QString folder = base + QStringLiteral("/%1").arg(categoryId);
    return QDir().mkpath(folder) ? folder : QString();
}

void removeUnpackLeftovers() {
    const QString base = stickerFolder();
    if (base.isEmpty())
        return;
    archive::removeLeftovers(base);
    // entryList returns bare names, hence the base in front. Symbolic links are left out so that
    // the cleaning does not follow one out of the sticker folder.
    for (const QString& category : QDir(base).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot))
        archive::removeLeftovers(base + QLatin1Char('/') + category);
}

int fetchCategoryType(int categoryId) {
    StickerCategoryDetailRequest detail(categoryId, StickerCategoryDetailRequest::kStickerDetail);
    // A non-zero result means the request failed, so detail.type is not consulted.
    if (detail.request() != 0)
        return -1;
    return detail.type;
}

} // namespace stickers
