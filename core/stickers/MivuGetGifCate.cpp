/*
 * Keeps the GIF category list current and, in its first cycle, brings back what earlier runs left
 * in the database and on disk. A cycle collects the service's pages first and notes their category
 * ids in seenCategoryIds_; the pages are published only afterwards. In between, the first cycle
 * restores the links, the most-used GIFs and the stored categories, in that order. Publishing
 * sends view events and starts a MivuGetGifLocal job for each newly met category. In the first
 * cycle these jobs depend on the thumbnail counts the restore left in MivuCache.
 */
#include "core/stickers/MivuGetGifCate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/stickers/GifEvents.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/MivuGetGifLocal.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"


namespace {
QString gifFolder() { return gifarea::dataDir() + QStringLiteral("/gif"); }

QString categoryFolder(int categoryId) { return gifFolder() + QStringLiteral("/%1").arg(categoryId); }

QString recentThumb(const QString& gifId) {
    return gifFolder() + QStringLiteral("/recent/%1_thumb.gif").arg(MivuUtil::fileNameForPath(gifId));
}

// Row and thumbnail go together: loadMostUsedGifs starts from the rows, so it would not come back
// to a file left without one.
void removeMostUsedGif(const QString& thumbPath, const QString& gifId) {
    MivuDbUtils::DeleteGifIdMostUsed(gifId);
    QFile::remove(thumbPath);
}

// QDir::rmdir removes only an empty directory, so the files have to go first.
void removeCategoryFolder(const QString& folder) {
    MivuUtil::CleanDir(folder);
    QDir().rmdir(folder);
}
} // namespace

MivuGetGifCate* MivuGetGifCate::instance() {
    static MivuGetGifCate thread;
    return &thread;
}

// Stopped here as well: the thread must end before this object's part goes.
MivuGetGifCate::~MivuGetGifCate() { stop(); }

int MivuGetGifCate::refreshOnce() {
    // Every page is read before any is shown, so that in the first cycle the
    // stored data comes back judged by all the categories the service lists.
    QList<QList<gifreply::GifCategoryItem>> pages;
    // Set only by a service error code. A transport failure or an unreadable answer leaves it
    // false, which lets the stored data come back below.
    bool refused = false;
    // Offsets run 0, 25, 50 and so on, up to 975 for the fortieth page. The limit counts pages
    // kept; a turn that keeps none leaves the loop.
    for (int offset = 0; pages.size() < kMaxPages && !stopRequested(); offset += kPageSize) {
        const QString key = Core::instance()->getKey();
        ServiceResult r;
        if (!fetchPage(ApiPath::MESSAGE_GIPHY_CATES, offset, kPageSize, key, &r))
            break;
        QList<gifreply::GifCategoryItem> page;
        int hasMore = 0;
        const int rc = gifreply::readCategories(r, &page, &hasMore);
        if (rc != 0) {
            // A service code is an answer; an answer that cannot be read is none.
            refused = rc != gifreply::kUnreadable;
            break;
        }
        if (page.isEmpty())
            break;
        // Noted before the restore below, which treats an id missing from this list as gone once
        // the service has answered.
        for (const gifreply::GifCategoryItem& c : page)
            if (!seen(c.id))
                seenCategoryIds_ << c.id;
        pages << page;
        if (hasMore == 0)
            break;
    }

    // Runs at most once per object, since firstCycle_ is cleared below even when the restore was
    // skipped.
    if (firstCycle_ && !stopRequested() && !(refused && pages.isEmpty())) {
        const bool answered = !pages.isEmpty();
        // The links come first: loadStoredCategories deletes a thumbnail whose GIF has no original
        // link in MivuCache.
        restoreGifLinks(answered);
        loadMostUsedGifs();
        loadStoredCategories(answered);
    }
    for (const auto& page : pages)
        publish(page);
    // Cleared only after publish, which reads it to decide how its list jobs fetch and download.
    firstCycle_ = false;
    return pages.size();
}

void MivuGetGifCate::publish(const QList<gifreply::GifCategoryItem>& page) {
    QList<gif_category_st> shown;
    QStringList words;
    for (const int kind : {1, 0}) {
        for (const gifreply::GifCategoryItem& c : page) {
            // True where type and pass disagree. Type 2 gives true != true in the kind-1 pass and
            // is kept, then true != false in the kind-0 pass and is skipped; other types go the
            // opposite way. Each category thus lands in exactly one pass.
            if ((c.type == 2) != (kind == 1))
                continue;
            gif_category_st entry;
            entry.id = c.id;
            entry.kind = kind;
            entry.names << c.name << c.keywords;
            words << c.keywords << c.name;
            const QString folder = categoryFolder(c.id);
            Utils::CheckAndCreateFolder(folder);
            const QString iconName = MivuUtil::getFileNameFromURL(c.iconUrl);
            entry.iconPath = iconName.isEmpty() ? QString() : folder + QLatin1Char('/') + iconName;
            // Icon, list job and database row are handled once per id; later cycles only rebuild
            // the entry for the view.
            if (!prefetchedCategoryIds_.contains(c.id)) {
                prefetchedCategoryIds_ << c.id;
                // An icon already on disk is not fetched again. A failed download clears the path,
                // so that this entry does not point to a missing file.
                if (!entry.iconPath.isEmpty() && !Utils::fileExist(entry.iconPath) &&
                    downloadFileWithRetry(entry.iconPath, c.iconUrl, QString()) != 0)
                    entry.iconPath.clear();
                auto* job = new MivuGetGifLocal(c.id, c.name, false);
                // Still true throughout the first cycle. The job then sizes its page by the
                // thumbnails on disk and leaves its list with MivuModel instead of downloading at
                // once.
                if (firstCycle_) {
                    job->setAdaptiveLimit(true);
                    job->setDownloadNow(false);
                }
                stickerContext().taskFactory().startOnPool(job);
                // The row holds 2 for kind 1 and 1 for every other type; loadStoredCategories
                // turns 2 back into kind 1.
                mivu::DbUtils::instance()->InsertNewGifCate(c.id, c.name, kind == 1 ? 2 : 1);
            }
            shown << entry;
        }
    }
    MivuModel::instance()->addToWordListSearchGiphy(words);
    stickerContext().show(-1, false, ViewEvent::GifCategories, new gif_category_list_event_st(shown));
}

// Row columns: category id, GIF id, original link, thumbnail link. Shorter rows are skipped.
void MivuGetGifCate::restoreGifLinks(bool serverAnswered) {
    QList<QStringList> rows;
    if (!mivu::DbUtils::instance()->GetAllGifOrigLink(rows))
        return;
    MivuCache* cache = MivuCache::instance();
    for (const QStringList& row : rows) {
        if (row.size() < 4)
            continue;
        const int categoryId = row[0].toInt();
        if (seen(categoryId) || !serverAnswered) {
            cache->setGifIdLinkOrig(row[1], row[2]);
            cache->cacheIdGifThumbLink(row[1], row[3]);
            cache->setCateIdAndOldGiftId(categoryId, row[1]);
        } else {
            // The service no longer lists it; the rows stay.
            removeCategoryFolder(categoryFolder(categoryId));
        }
    }
}

// Row columns: category id, GIF id, link, clicks, HD link, last use in milliseconds. The order of
// the rows decides which GIFs are shown and which may go.
void MivuGetGifCate::loadMostUsedGifs() {
    QList<QStringList> rows;
    if (!mivu::DbUtils::instance()->GetAllGifMostUsed(rows))
        return;
    MivuCache* cache = MivuCache::instance();
    struct Kept {
        QString gifId;
        int clicks;
        qint64 lastUse;
    };
    QList<Kept> kept;
    for (const QStringList& row : rows) {
        if (row.size() < 6)
            continue;
        const int categoryId = row[0].toInt();
        const QString& gifId = row[1];
        const QString& url = row[2];
        const int clicks = row[3].toInt();
        QString thumb = recentThumb(gifId);
        if (!QFileInfo(thumb).isFile()) {
            // The recent list has its own copy of each thumbnail, so it outlives the category
            // folder, which restoreGifLinks may have removed. Only a missing copy is taken from
            // that folder.
            const QString listThumb =
                categoryFolder(categoryId) + QStringLiteral("/%1_thumb.gif").arg(MivuUtil::fileNameForPath(gifId));
            if (categoryId <= 0 || !QFile::exists(listThumb)) {
                removeMostUsedGif(thumb, gifId);
                continue;
            }
            Utils::CheckAndCreateFolder(gifFolder() + QStringLiteral("/recent"));
            // A copy that fails leaves the GIF out of this run only: its row
            // and the list's thumbnail stay.
            if (!QFile::copy(listThumb, thumb))
                continue;
        }
        if (url.isEmpty()) {
            removeMostUsedGif(thumb, gifId);
            continue;
        }
        // Only entries that passed the checks above are counted, so a dropped one does not use up
        // a shown place.
        kept << Kept{gifId, clicks, row[5].toLongLong()};
        if (categoryId > 0)
            cache->cacheGifIdAndCateId(gifId, categoryId);
        cache->cacheGifIdAndTimesClick(gifId, clicks);
        cache->setGifMostUsedUrl(gifId, url);
        cache->setGifMostUsedHdUrl(gifId, row[4]);
    }
    QList<QString> paths;
    QList<int> clicks;
    for (int i = 0; i < kept.size() && i < kRecentShown; ++i) {
        paths << recentThumb(kept[i].gifId);
        clicks << kept[i].clicks;
    }
    stickerContext().show(-1, false, ViewEvent::GifRecent, new gif_recent_event_st(paths, clicks));
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    // With 130 entries kept, 0 to 59 stay whatever their age, 60 to 99 go only if unused for more
    // than 604,800,000 ms (7 days), and 100 to 129 go regardless.
    for (int i = kRecentShown; i < kept.size(); ++i)
        if (i >= kRecentKept || now - kept[i].lastUse > kRecentMaxAgeMs)
            removeMostUsedGif(recentThumb(kept[i].gifId), kept[i].gifId);
}

void MivuGetGifCate::loadStoredCategories(bool serverAnswered) {
    QList<QStringList> rows;
    if (!mivu::DbUtils::instance()->GetAllGifCate(rows))
        return;
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    QList<gif_category_st> shown;
    struct Stored {
        QString name;
        QList<GiphyRef> thumbs;
    };
    QList<Stored> stored;
    for (const QStringList& row : rows) {
        if (row.size() < 3)
            continue;
        const int categoryId = row[0].toInt();
        if (!seen(categoryId) && serverAnswered)
            continue;
        if (!storedCategoryIds_.contains(categoryId))
            storedCategoryIds_ << categoryId;
        Stored s{row[1], {}};
        const QString folder = categoryFolder(categoryId);
        QString iconPath;
        for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
            const QString path = folder + QLatin1Char('/') + f;
            const QString ext = MivuUtil::getExtensionFromFileName(f);
            const int thumbAt = f.indexOf(QLatin1String("_thumb"));
            // Tested before the image types, because a partial file such as "a.tmp.png" would
            // otherwise become the icon.
            if (ext == QLatin1String("tmp") || f.contains(QLatin1String(".tmp."))) {
                QFile::remove(path); // an unfinished download
            } else if (ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
                iconPath = path;
            } else if (thumbAt >= 0) {
                // The id comes from the file name: "abc_thumb.gif" has "_thumb" at 3 and gives
                // "abc".
                const QString gifId = f.left(thumbAt);
                if (cache->getGifOrigLinkFromIdGif(gifId).isEmpty()) {
                    QFile::remove(path); // no stored link: it cannot be sent
                    continue;
                }
                model->setGiphyDownloadStatus(path, DownloadStatus::Downloaded);
                auto link = std::make_shared<thumb_gif_link>();
                link->gifId = gifId;
                link->thumbPath = path;
                s.thumbs << link;
                cache->setGifIdNotInlcudeLinkOrig(gifId);
                cache->cacheGifIdAndCateId(gifId, categoryId);
            }
        }
        // Stored even when it is 0: MivuGetGifLocal::pageSize reads this count for the jobs that
        // publish starts afterwards.
        cache->setCateIdAndTotalFileLocal(categoryId, s.thumbs.size());
        // A category without thumbnails is not listed, but it stays in `stored` and still gets an
        // empty thumbnail list below.
        if (!s.thumbs.isEmpty()) {
            gif_category_st entry;
            entry.id = categoryId;
            entry.kind = row[2].toInt() == 2 ? 1 : 0;
            entry.iconPath = iconPath;
            entry.names << row[1];
            shown << entry;
        }
        stored << s;
    }
    if (rows.isEmpty())
        return;
    stickerContext().show(-1, false, ViewEvent::GifCategories, new gif_category_list_event_st(shown));
    for (const Stored& s : stored) {
        for (const GiphyRef& t : s.thumbs)
            model->addGiphy(s.name, t);
        stickerContext().show(-1, false, ViewEvent::GifThumbList,
                              new gif_thumb_list_event_st(s.name, s.thumbs));
    }
}
