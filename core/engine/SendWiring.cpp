// The send area's default services: the sticker service's category types, the
// receiving side's metadata of replies to a recalled message, the image
// cache's file of a link, the GIF download of a sent GIF's rendition and the
// log line of each pass of a photo's shrink, and the unread count of a
// deleted message.
#include "core/send/SendContext.h"

#include "Logger/Logger.h"

#include "core/files/MvImageCacheUtils.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/UnreadTasks.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/stickers/StickerService.h"

SendContext withEngineDefaults(SendContext context) {
    if (!context.stickerCategoryType)
        context.stickerCategoryType = stickers::fetchCategoryType;
    if (!context.recalledQuoteMetadata)
        context.recalledQuoteMetadata = MessageContentProcessor::rewriteForRecall;
    if (!context.cachedPicture)
        context.cachedPicture = [](const QString& link) {
            return CachedPicture{MvImageCacheUtils::generateDownloadFolder(QString()),
                                 MvImageCacheUtils::generateCacheFileName(link, QString(), QString())};
        };
    if (!context.downloadGifRendition)
        context.downloadGifRendition = [](const QString& link, const QString& gifId, int categoryId, qint64 toId,
                                          bool isGroup, qint64 localId, const QString& replaced) {
            auto* job = new MivuDownloadGif(link, gifId, MivuDownloadGif::kMessageGif, toId, isGroup, localId,
                                            MivuDownloadGif::kStoreTemporary);
            if (!replaced.isEmpty())
                job->setFileDelete(replaced);
            job->setCateId(categoryId, QString());
            sendContext().taskFactory().startOnPool(job);
        };
    if (!context.shrinkPass)
        context.shrinkPass = [](int pass, int width, int height, qint64 bytes) {
            Mivu::Log::Logger_p::getInstance()->log(2, "[Send] photo shrink pass {0}: {1} x {2}, {3} bytes", pass,
                                                    width, height, bytes);
        };
    if (!context.forgetUnread)
        context.forgetUnread = unread::forget;
    return context;
}
