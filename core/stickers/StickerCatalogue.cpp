/*
 * Fetches the category list, reads it into records the task owns, then either downloads one
 * missing file or brings the stored categories in step with the answer. Handle chooses by
 * missingCategoryId, which has to be set together with setMissingFile before the call and is back
 * at -1 when Handle returns. readCategories fills categories_ and ids_ for categoryPass, which
 * runs each category's own task inline, so the pass lasts as long as all its downloads and pauses
 * together.
 */
#include "core/state/AreaContext.h"
#include "core/stickers/StickerCatalogue.h"

#include <QThread>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/state/Core.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/stickers/StickerCategoryDetail.h"
#include "core/stickers/StickerPackage.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerService.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace {

constexpr int kShown = 0;
constexpr int kShownToo = 2;
constexpr int kHidden = 1;
constexpr int kFlatGroup = 3;
constexpr int kNotInList = -1;

using C = contactwalk::Column<sticker_category_st>;
// Number columns leave the second slot null and give their member in the third; text columns give
// their member in the second.
const C kCategoryKeys[] = {
    {"id", nullptr, &sticker_category_st::id},
    {"name", &sticker_category_st::name},
    {"desc", &sticker_category_st::desc},
    {"totalImage", nullptr, &sticker_category_st::totalImage},
    {"thumbUrl", &sticker_category_st::thumbUrl},
    {"iconUrl", &sticker_category_st::iconUrl},
    {"iconPreview", &sticker_category_st::iconPreview},
    {"price", nullptr, &sticker_category_st::price},
    {"group", nullptr, &sticker_category_st::group},
    {"status", nullptr, &sticker_category_st::status},
    {"version", nullptr, &sticker_category_st::version},
    {"thumbImg", &sticker_category_st::thumbImg},
    {"source", &sticker_category_st::source},
    {"type", nullptr, &sticker_category_st::type},
    {"sourceUrl", &sticker_category_st::sourceUrl},
    {"permission", nullptr, &sticker_category_st::permission},
    {"expireTime", nullptr, &sticker_category_st::expireTime},
    {"is_hidden", nullptr, &sticker_category_st::isHidden},
    {"order", nullptr, &sticker_category_st::order},
};

void reportRemoved(int categoryId) {
    stickerContext().show(-1, false, ViewEvent::StickerCategoryRemoved,
                          new sticker_removed_event_st(categoryId));
}

} // namespace

HTTPGetListSticker::HTTPGetListSticker() : sleeper_([](int ms) { AreaContext::pauseBurst(ms); }) {}

// The records are owned here, so pointers taken from categories() must not outlive the task.
HTTPGetListSticker::~HTTPGetListSticker() { qDeleteAll(categories_); }

void HTTPGetListSticker::setMissingFile(const QString& targetPath, const QString& url) {
    targetPath_ = targetPath;
    url_ = url;
}

void HTTPGetListSticker::reportFailure() { stickers::pushNotice(stickers::kTextCatalogueFailed); }

bool HTTPGetListSticker::readCategories(const ServiceResult& result) {
    // The opened envelope's own code, as the call read it: 0, or no list.
    error_ = result.innerResult();
    if (!result.innerMessage.isEmpty())
        errorMessage_ = result.innerMessage;
    if (!result.accepted())
        return false;
    contactwalk::Options options;
    options.itemsInArraysOnly = true;
    options.stopOnError = false;
    // Every item starts from the defaults: a key an item lacks never comes
    // from the item before it.
    contactwalk::walkRecords(result.json, kCategoryKeys, options, [this](const sticker_category_st& read) {
        auto* c = new sticker_category_st(read);
        // Set before the cache write below, so an item with "png" and group 0 is cached, and later
        // passed on, with group 3.
        if (c->sourceUrl == QLatin1String("png"))
            c->group = kFlatGroup;
        categories_ << c;
        ids_ << c->id;
        MivuCache::instance()->setGroupVal(c->id, c->group, false);
    });
    return true;
}

void HTTPGetListSticker::Handle() {
    const QString& path = ApiPath::MESSAGE_STICKER_CATEGORY_LIST;
    ServiceRequest req = stickers::request(path);
    req.innerEnvelope = true; // the call logs the opened data's refusal (-1 without a code)
    const ServiceResult result = callService(req, Core::instance()->getKey());
    if (!result.ok() || result.data.isEmpty()) {
        // A transport of 200 means the service answered, so its own code is kept; otherwise the
        // transport value is. A transport of 500 gives error_ 500, whatever errorCode says.
        error_ = result.transport == 200 ? result.errorCode : result.transport;
        missingCategoryId = -1;
        return reportFailure();
    }
    if (!readCategories(result)) {
        // The opened answer must say "error_code": 0 itself; no notice.
        missingCategoryId = -1;
        return;
    }
    if (missingCategoryId >= 0)
        return downloadMissing();
    categoryPass();
}

void HTTPGetListSticker::downloadMissing() {
    // A sticker set's icon is a picture, whatever host its link names.
    MivuDownloadFile file(targetPath_, url_, false, QString());
    file.setCap(DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture));
    // The event carries the ids set by the job's owner, so the waiting message can be found. A
    // failed download pushes nothing.
    if (file.download() == 0)
        stickerContext().show(chatId, isGroup, ViewEvent::LocalFile,
                              new local_file_event_st(localId, DownloadStatus::Downloaded, targetPath_, targetPath_));
    missingCategoryId = -1;
}

void HTTPGetListSticker::categoryPass() {
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    for (const sticker_category_st* c : categories_) {
        if (c->isHidden == kShown || c->isHidden == kShownToo) {
            // The pause sits inside the two branches that send requests, so categories already in
            // place cost no waiting time.
            if (!misc->isDownloadedStickerCat(c->id)) {
                sleeper_(kPauseMs);
                HTTPGetStickerCat(c->id, c->iconUrl, c->iconPreview, c->thumbImg, c->name, c->totalImage, c->source,
                                  c->group)
                    .Handle();
            } else if (cache->getGroupVal(c->id, true) == 0 && cache->isStickerCateDownloaded(c->id)) {
                sleeper_(kPauseMs);
                HTTPDownloadStickerCat(c->id, c->group).Handle();
            }
        } else if (c->isHidden == kHidden) {
            // The model and the database row go first. The StickerId setting is deleted by a task
            // queued for the database thread, so it may still be pending when the removal is
            // reported.
            MivuModel::instance()->delStickerCat(c->id);
            mivu::DbUtils::instance()->DeleteFullStickerCat(c->id);
            TaskFactory& tasks = stickerContext().taskFactory();
            auto* forget =
                tasks.make<MivuDeleteQuery>(QStringLiteral("Settings"), QStringLiteral("mivu_settings.db"));
            forget->setData({CreateData::doCreate(0, QStringLiteral("StickerId"), qint64(c->id))});
            tasks.push(MivuDatabaseThread::instance(), forget);
            reportRemoved(c->id);
        }
    }
    // ids_ holds hidden categories too, so one reported above is not reported twice. With 5
    // (hidden) and 7 in the answer and 5, 7 and 9 downloaded, 5 is reported above and 9 here.
    // These get only the event; their rows stay. An accepted but empty list reports every
    // downloaded category.
    for (int id : misc->getListStickerDownloaded())
        if (id != kNotInList && !ids_.contains(id))
            reportRemoved(id);
}

void MivuGetMissingStickerThread::run() {
    // Without this test a job lacking a category id would run the whole catalogue pass on a pool
    // thread.
    if (job_ && job_->missingCategoryId >= 0)
        job_->Handle();
    // Frees the job and its records on the pool thread as soon as the work is done.
    job_.reset();
}
