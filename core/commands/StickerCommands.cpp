// Sticker commands: a category's package, one sticker by its path or its ids,
// the suggestion keywords and the stickers of a keyword.
#include "cachemodel/MivuCache.h"
#include "cachemodel/Utils.h"
#include "core/commands/CommandPayloads.h"
#include "core/stickers/StickerEvents.h"
#include "core/state/WorkerQueues.h"
#include "core/commands/CommandRegistrar.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerPackage.h"
#include "core/stickers/StickerSingle.h"
#include "core/stickers/StickerSuggestions.h"

sticker_ids_cmd_st::~sticker_ids_cmd_st() = default;

namespace {


// A sticker asked for by the front end: no message, no download status.
MivuStickerHandle* frontEndSticker(CommandContext& ctx, int categoryId, int stickerId) {
    return ctx.tasks.make<MivuStickerHandle>(categoryId, stickerId,
                                             MivuCache::instance()->getTypeOfStickerCat(categoryId),
                                             QStringLiteral("0"), false, 0, 0, false);
}

} // namespace

void installStickerCommands(CommandRegistrar& r) {
    r.on<int_cmd_st>(Command::DownloadStickerCategory, [](const MivuEvent&, const int_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<HTTPDownloadStickerCat>(
                                                      p.value, MivuCache::instance()->getGroupVal(p.value, false)));
    });
    r.on<text_cmd_st>(Command::DownloadStickerByPath, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        // A path whose numbers cannot be read would download another sticker
        // (or sticker 0): it is refused with the command's failure event.
        int stickerId = 0, categoryId = 0;
        if (!Utils::GetStickerDetailFromPath(p.text, &stickerId, &categoryId)) {
            ctx.show(-1, false, ViewEvent::StickerReady, new sticker_path_event_st(false, p.text));
            return;
        }
        MivuStickerHandle* task = frontEndSticker(ctx, categoryId, stickerId);
        task->setNotifyDone(true);
        ctx.tasks.push(HTTPQueueSend::instance(), task);
    });
    r.on<sticker_ids_cmd_st>(Command::DownloadSticker, [](const MivuEvent&, const sticker_ids_cmd_st& p, CommandContext& ctx) {
        MivuStickerHandle* task = frontEndSticker(ctx, p.categoryId, p.stickerId);
        task->setReportIds(true);
        ctx.tasks.push(HTTPQueueSend::instance(), task);
    });
    r.onNoPayload(Command::GetStickerSuggestKeywords, [](const MivuEvent&, CommandContext& ctx) {
        ctx.tasks.startOnPool(ctx.tasks.make<MivuGetStickerSuggestKeywords>());
    });
    r.on<text_cmd_st>(Command::SuggestStickers, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        if (p.text.isEmpty())
            return;
        auto* job = ctx.tasks.make<MivuGetSuggestStickerByKeywords>();
        job->keyword = p.text;
        ctx.tasks.startOnPool(job);
    });
}
