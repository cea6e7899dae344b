/*
 * Downloads one category's sticker zip, unpacks it and records which stickers it holds. Handle
 * does all the work in one pass under the category's lock: detail, zip, extraction, list text,
 * then model, database and cache. The text built by listText links these steps, since it is stored
 * as it stands and is also split again into the paths given to the model. Failures before the
 * model is updated end the run through fail; a failed database write shows the notice only, and
 * the cache is still set.
 */
#include "core/stickers/StickerPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <memory>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"
#include "core/stickers/StickerArchive.h"
#include "core/stickers/StickerCategoryDetail.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerService.h"
#include "mvdatabase/DbUtils.h"

namespace {

constexpr int kPackageTimeoutSeconds = 60;
constexpr int kFlatPackage = 3;
constexpr int kFlatDetailType = 2;
constexpr int kUnpacked = 100;
constexpr int kFailed = -1;

// One lock per category, kept until exit (there are a few hundred at most).
std::shared_ptr<QMutex> categoryLock(int categoryId) {
    // guard protects the table alone. The caller locks the returned mutex after guard is released,
    // so a long download of one category does not hold up another.
    static QMutex guard;
    static QHash<int, std::shared_ptr<QMutex>> locks;
    QMutexLocker hold(&guard);
    // The reference points into the hash, where a later insertion may move entries, so it is used
    // only while guard is held; callers get their own shared pointer.
    std::shared_ptr<QMutex>& lock = locks[categoryId];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

// The entry's name below the category folder.
QString nameIn(const QString& folder, const QString& path) {
    // With folder "/d/sticker/5", the path "/d/sticker/5/12/1.png" gives "12/1.png": the extra 1
    // skips the slash. A path outside the folder comes back whole.
    return path.startsWith(folder + QLatin1Char('/')) ? path.mid(folder.size() + 1) : path;
}

// ".amr" files are no stickers: removed from disk and from the list;
// "metadata" files stay on disk but leave the list.
QStringList filterFiles(const QStringList& files) {
    QStringList kept;
    for (const QString& f : files) {
        if (f.endsWith(QLatin1String(".amr"))) {
            QFile::remove(f);
            continue;
        }
        // The match is on the end of the path, so "12/metadata" goes too. A sticker folder holding
        // nothing but its metadata therefore never reaches the list.
        if (!f.endsWith(QLatin1String("metadata")))
            kept << f;
    }
    return kept;
}

// Takes the list by value because the flat branch sorts it in place. The result is comma-separated
// with no spaces, the form Handle splits again.
QString listText(QStringList files, const QString& folder, bool flat) {
    if (flat) {
        // Text order, not number order: "10.png" comes before "2.png".
        std::sort(files.begin(), files.end());
        QStringList names;
        for (const QString& f : files)
            names << nameIn(folder, f);
        // Both flags look at the whole list. Files 1.gif, 1.png, 2.gif and 2.png give
        // "1.gif,2.gif", while a list with PNG files alone keeps them.
        const bool png = std::any_of(names.begin(), names.end(), [](const QString& n) { return n.contains(QLatin1String(".png")); });
        const bool gif = std::any_of(names.begin(), names.end(), [](const QString& n) { return n.contains(QLatin1String(".gif")); });
        QStringList parts;
        for (const QString& f : files) {
            // Where a sticker comes as GIF and PNG, the GIF is listed.
            if (png && gif && nameIn(folder, f).contains(QLatin1String(".png")))
                continue;
            parts << f.mid(f.lastIndexOf(QLatin1Char('/')) + 1);
        }
        return parts.join(QLatin1Char(','));
    }
    // Folder package: the folder that holds each file (a file at the top
    // gives the category folder's own name), distinct, ordered as text.
    QSet<QString> seen;
    QStringList folders;
    for (const QString& f : files) {
        // For ".../5/12/1.png" this is "12", so all the frames of one sticker collapse into one
        // entry.
        const QString holder = QFileInfo(f).dir().dirName();
        if (!seen.contains(holder)) {
            seen.insert(holder);
            folders << holder;
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders.join(QLatin1Char(','));
}

} // namespace

HTTPDownloadStickerCat::HTTPDownloadStickerCat(int categoryId, int packageType)
    : categoryId_(categoryId), packageType_(packageType) {}

// Pass false once the progress of 100 has gone out, so that the notice appears without a -1
// progress after it.
void HTTPDownloadStickerCat::fail(bool progressFailed) {
    if (progressFailed)
        stickerContext().show(-1, false, ViewEvent::StickerPackageProgress,
                              new sticker_progress_event_st(categoryId_, kFailed));
    stickers::pushNotice(stickers::kTextPackageFailed);
}

void HTTPDownloadStickerCat::Handle() {
    const std::shared_ptr<QMutex> lock = categoryLock(categoryId_);
    QMutexLocker serialised(lock.get());

    StickerCategoryDetailRequest detail(categoryId_, StickerCategoryDetailRequest::kStickerDetail);
    if (detail.request() != 0 || detail.type == -1)
        return fail(true);
    const int detailType = detail.type;

    const QString& path = ApiPath::MESSAGE_STICKER_DOWNLOAD_CATEGORY;
    // Numbers only: the parameters are a fixed template.
    ServiceRequest req = stickers::request(path, QStringLiteral("{\"cid\":\"%1\",\"is_new\":\"1\"}").arg(categoryId_));
    req.forceGet = true; // the sealed parameters stay in the query
    req.timeoutSeconds = kPackageTimeoutSeconds;
    req.answer = AnswerForm::Ignored; // the body is the zip itself
    const ServiceResult result = callService(req, Core::instance()->getKey());
    if (!result.ok())
        return fail(true);

    // An empty data folder needs no check here: categoryFolder then returns empty too, and the run
    // ends before the archive path is used.
    const QString data = MivuMisc::instance()->getDataDir();
    const QString folder = stickers::categoryFolder(categoryId_);
    if (folder.isEmpty())
        return fail(true);
    QStringList files;
    {
        QTemporaryFile archive(data + QStringLiteral("/%1-XXXXXX.zip").arg(categoryId_));
        // The flush matters because unpackChecked opens the archive by name and would miss bytes
        // still in this object's buffer. A short write counts as a failure.
        if (!archive.open() || archive.write(result.body) != result.body.size() || !archive.flush())
            return fail(true);
        files = stickers::unpackChecked(archive.fileName(), folder);
    } // the archive is removed here
    if (files.isEmpty())
        return fail(true);

    // Either source is enough: package type 3 with any detail type, or detail type 2 with any
    // package type.
    const bool flat = packageType_ == kFlatPackage || detailType == kFlatDetailType;
    const QString list = listText(filterFiles(files), folder, flat);
    stickerContext().show(-1, false, ViewEvent::StickerPackageProgress,
                          new sticker_progress_event_st(categoryId_, kUnpacked));
    QStringList paths;
    // "12,13" becomes folder/12 and folder/13. Without SkipEmptyParts an empty list would yield
    // one empty part, and the check for no paths would never fire.
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        paths << folder + QLatin1Char('/') + part;
    // Reached when the archive had files but filterFiles kept none, for example only ".amr" and
    // metadata.
    if (paths.isEmpty())
        return fail(true);
    // The model gets the paths before the stored event is shown, so a receiver of that event can
    // already find them.
    MivuModel::instance()->downloadDoneStickerId(categoryId_, paths);
    stickerContext().show(-1, false, ViewEvent::StickerCategoryStored,
                          new sticker_category_event_st(categoryId_, true));
    if (!mivu::DbUtils::instance()->UpdateListStickerId(categoryId_, list, detailType, packageType_))
        fail(false);
    MivuCache::instance()->setStickerCatAndType(categoryId_, detailType);
}
