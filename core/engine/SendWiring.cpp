// The send area's default services: the sticker service's category types and
// the receiving side's metadata of replies to a recalled message.
#include "core/send/SendContext.h"

#include "core/receive/MessageMetadata.h"
#include "core/stickers/StickerService.h"

SendContext withEngineDefaults(SendContext context) {
    if (!context.stickerCategoryType)
        context.stickerCategoryType = stickers::fetchCategoryType;
    if (!context.recalledQuoteMetadata)
        context.recalledQuoteMetadata = MessageContentProcessor::rewriteForRecall;
    return context;
}
