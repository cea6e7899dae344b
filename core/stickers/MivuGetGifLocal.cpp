/*
 * Fetches one page of GIFs for a category or a typed keyword and passes it to the view, the model
 * and the download jobs. run() first settles where the page comes from: the outside search for a
 * keyword marked for it, a cached page past the offset ceiling, or else the service. A category
 * page fetched from the service is finally compared with the known links to bring the database up
 * to date. The offset kept per keyword in MivuCache ties one run to the next and moves only after
 * a page was read successfully.
 */
#include "core/stickers/MivuGetGifLocal.h"

#include <QSet>
#include <memory>

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/stickers/GifEvents.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/protocol/ServiceCall.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/GifReply.h"
#include "core/stickers/MivuGetGifGiphy.h"
#include "mvdatabase/DbUtils.h"

using Mivu::Utility::JsonUtils;

MivuGetGifLocal::MivuGetGifLocal(int categoryId, const QString& keyword, bool fullPage)
    : categoryId_(categoryId), fullPage_(fullPage), keyword_(keyword) {
    setAutoDelete(true);
}

MivuGetGifLocal::~MivuGetGifLocal() = default;

// Both settings are read in run(), so they have to be made before the job is started.
void MivuGetGifLocal::setAdaptiveLimit(bool on) { adaptiveLimit_ = on; }
void MivuGetGifLocal::setDownloadNow(bool on) { downloadNow_ = on; }

void MivuGetGifLocal::pushEmptyResult() {
    stickerContext().show(-1, false, ViewEvent::GifListEnd, new gif_list_end_event_st(categoryId_, keyword_));
    stickerContext().show(-1, false, ViewEvent::GifListMore,
                          new gif_list_more_event_st(false, categoryId_, keyword_));
}

int MivuGetGifLocal::pageSize() const {
    if (categoryId_ < 0 && !fullPage_)
        return kShortPage;
    if (categoryId_ > 0 && adaptiveLimit_) {
        // The count is rounded up to the next step, with 100 as the top: 0 thumbnails on disk ask
        // for 25 GIFs, 30 for 50 and 140 for 100. One page then covers what is on disk, up to that
        // top.
        const int onDisk = MivuCache::instance()->getTotalFileLocalFromCateId(categoryId_);
        return onDisk <= 25 ? 25 : onDisk <= 50 ? 50 : onDisk <= 75 ? 75 : 100;
    }
    return kPageSize;
}

void MivuGetGifLocal::run() {
    MivuCache* cache = MivuCache::instance();
    const bool search = categoryId_ == -1;
    const int limit = pageSize();
    // The mark is set further down, by a run whose keyword the service did not know. The job then
    // moves to the outside search before any request is made.
    if (cache->isKeyWordSearchGiphy(keyword_)) {
        stickerContext().taskFactory().startOnPool(new MivuGetGifGiphy(keyword_, -1, false, false, limit));
        return;
    }

    const int offset = cache->getOffsetFromKeyWord(keyword_);
    const QString key = Core::instance()->getKey();
    gifreply::GifListParser parser;
    int rc = gifreply::kUnreadable;
    bool fromService = false;
    if (offset > kOffsetCeiling) {
        // Past the last page: only a page kept from earlier is shown again.
        const QString cached = cache->getCacheSearchGif(keyword_);
        if (cached.isEmpty()) {
            stickerContext().show(-1, false, ViewEvent::GifListMore,
                                  new gif_list_more_event_st(false, categoryId_, keyword_));
            return;
        }
        // A cached page is shown like a fetched one, but `fromService` stays false, which keeps
        // the database step at the end from running.
        rc = parser.parseDocument(cached);
    } else {
        rapidjson::Document params;
        params.SetObject();
        QString path;
        if (search) {
            // A keyword found in a dictionary is asked for by the dictionary's id. Only the others
            // need the English form, which may cost a translation request on this thread.
            const int dictionary = cache->findCachedGifDictionary(keyword_);
            if (dictionary != -1) {
                JsonUtils::addMember(params, "dict_id", QString::number(dictionary));
                path = ApiPath::MESSAGE_GIPHY_GIFSBYDICT;
            } else {
                JsonUtils::addMember(params, "keyword", GifKeywordTranslator::englishOf(keyword_));
                path = ApiPath::MESSAGE_GIPHY_SEARCH;
            }
        } else {
            JsonUtils::addMember(params, "cate_id", QString::number(categoryId_));
            path = ApiPath::MESSAGE_GIPHY_GIFS;
        }
        JsonUtils::addMember(params, "offset", QString::number(offset));
        JsonUtils::addMember(params, "limit", QString::number(limit));
        const ServiceResult r = callService(gifreply::gifRequest(path, JsonUtils::toString(params), key), key);
        if (r.transport != 200) {
            pushEmptyResult();
            return;
        }
        rc = parser.parse(r, true, keyword_);
        fromService = true;
    }

    if (rc != 0) {
        if (rc == gifreply::kUnknownKeyword && search) {
            // The translation from the service's answer goes along; if it is empty,
            // MivuGetGifGiphy translates the keyword itself.
            auto* outside = new MivuGetGifGiphy(keyword_, -1, false, false, limit);
            outside->setTranslatedKeyword(parser.translation());
            cache->setKeyWordSearchGiphy(keyword_);
            stickerContext().taskFactory().startOnPool(outside);
        } else {
            pushEmptyResult();
        }
        return;
    }

    const QString data = gifarea::dataDir();
    const QList<GifDetailRef>& items = parser.items();
    const QMap<QString, QString>& originals = parser.originalLinks();
    QList<GiphyRef> thumbs;
    for (const GifDetailRef& it : items) {
        auto link = std::make_shared<thumb_gif_link>();
        link->width = it->width;
        link->height = it->height;
        link->gifId = it->gifId;
        // The category path has to match categoryFolder in MivuGetGifCate: loadStoredCategories
        // looks there after a restart and takes the id from the file name.
        link->thumbPath = search ? data + QStringLiteral("/MivuDownloads/tmp/%1_thumb.gif").arg(it->gifId)
                                 : data + QStringLiteral("/gif/%1/%2_thumb.gif").arg(categoryId_).arg(it->gifId);
        MivuModel::instance()->addGiphy(keyword_, link);
        thumbs << link;
    }
    stickerContext().show(-1, false, ViewEvent::GifThumbList, new gif_thumb_list_event_st(keyword_, thumbs));

    QList<GifDetailRef> later;
    for (const GifDetailRef& it : items) {
        const QString original = originals.value(it->gifId);
        if (!downloadNow_)
            later << it;
        // Category links go only to the temporary entries here. Calling setGifIdLinkOrig already
        // would make the comparison at the end find no difference, and new links would not reach
        // the database.
        if (categoryId_ > 0) {
            cache->cacheGifIdAndCateId(it->gifId, categoryId_);
            cache->setTmpUrlGifWithId(it->gifId, it->url);
            cache->setTmpUrlHdGifWithId(it->gifId, original);
        } else {
            cache->setGifIdLinkOrig(it->gifId, original);
            cache->cacheIdGifThumbLink(it->gifId, it->url);
        }
        if (cache->isGifIdNotIncludeLink(it->gifId))
            cache->delGifIdNotIncludeLink(it->gifId);
        // downloadNow_ is tested first, so a deferred GIF stays unclaimed until its later
        // download.
        if (downloadNow_ && cache->claimGifIdDownloading(it->gifId)) {
            const int store = search ? MivuDownloadGif::kStoreTemporary : MivuDownloadGif::kStoreCategory;
            // With the pool nearly full the job runs directly on this thread instead of adding to
            // the queue.
            if (gifarea::poolNearlyFull()) {
                MivuDownloadGif job(it->url, it->gifId, MivuDownloadGif::kListThumbnail, -1, false, -1, store);
                job.setCateId(categoryId_, keyword_);
                job.doDownload();
            } else {
                auto* job = new MivuDownloadGif(it->url, it->gifId, MivuDownloadGif::kListThumbnail, -1, false, -1,
                                                store);
                job->setCateId(categoryId_, keyword_);
                stickerContext().taskFactory().startOnPool(job);
            }
        }
        cache->setGifId(original, it->gifId);
    }
    if (!downloadNow_)
        MivuModel::instance()->setListRequestDownloadGif(categoryId_, later);

    stickerContext().show(-1, false, ViewEvent::GifListEnd, new gif_list_end_event_st(categoryId_, keyword_));
    // Moves by the number of GIFs asked for, not received, to stay in step with the offsets sent
    // to the service.
    const int next = offset + limit;
    cache->cacheKeyWordOffset(keyword_, next);
    // A page replayed from the cache began past the ceiling, so `next` is past it too and no
    // further page is offered.
    const bool more = parser.hasMore() != 0 && next <= kOffsetCeiling;
    stickerContext().show(-1, false, ViewEvent::GifListMore,
                          new gif_list_more_event_st(more, categoryId_, keyword_));

    if (categoryId_ <= 0 || !fromService)
        return;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    QSet<QString> onPage;
    for (const GifDetailRef& it : items) {
        onPage.insert(it->gifId);
        const QString original = originals.value(it->gifId);
        // Only a new or changed link is written. The cache is updated along with the database, so
        // reading the same page again writes nothing.
        if (original != cache->getGifOrigLinkFromIdGif(it->gifId)) {
            cache->setGifIdLinkOrig(it->gifId, original);
            cache->cacheIdGifThumbLink(it->gifId, it->url);
            db->InsertNewGifOrigLink(it->gifId, original, it->url, categoryId_);
        }
    }
    // Only a whole category (a first page with nothing after it) tells which
    // stored links are gone.
    if (offset != 0 || parser.hasMore() != 0)
        return;
    // With a, b and c known from before and a page listing a and c, only b is deleted.
    for (const QString& id : cache->getListOldGifId(categoryId_))
        if (!onPage.contains(id))
            db->DelGifInvalid(categoryId_, id);
}
