/*
 * Gets one GIF, from disk when it is already there and else by download, and reports the outcome.
 * Control runs from doDownload(), which settles a path and an error code, to PushEvent(), which
 * branches on the mode: a list thumbnail is announced from its stored file, whereas a message's
 * GIF gets a place in the chat's folder, is written to the message row and then shown. errorCode_
 * links the steps and must be set before PushEvent() reads it. The setters take no lock, so they
 * belong before the job is started.
 */
#include "core/stickers/MivuDownloadGif.h"

#include <QFile>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/stickers/GifEvents.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/GifReply.h"
#include "core/state/MessageFiles.h"
#include "mvdatabase/MivuDbUtils.h"

MivuDownloadGif::MivuDownloadGif(const QString& link, const QString& gifId, int mode, qint64 targetId,
                                 bool isGroup, qint64 localId, int store)
    : link_(link), gifId_(gifId), targetId_(targetId), localId_(localId), mode_(mode), store_(store),
      isGroup_(isGroup) {
    // The pool deletes the job after run(), so whoever started it must not touch it afterwards.
    setAutoDelete(true);
}

MivuDownloadGif::~MivuDownloadGif() = default;

void MivuDownloadGif::setCateId(int categoryId, const QString& listKey) {
    categoryId_ = categoryId;
    listKey_ = listKey;
}
void MivuDownloadGif::setThumb(const QString& thumbLink, const QString& thumbPath) {
    thumbLink_ = thumbLink;
    thumbPath_ = thumbPath;
}
void MivuDownloadGif::setFileDelete(const QString& path) { fileToDelete_ = path; }
void MivuDownloadGif::setFromConv(bool fromConversation) { fromConversation_ = fromConversation; }
void MivuDownloadGif::NeedParseId(bool on) { needParseId_ = on; }

void MivuDownloadGif::run() { doDownload(); }

// Category 7 and id "abc" give "<data>/gif/7/abc_orig.gif"; a thumbnail outside the category store
// gives "<data>/MivuDownloads/tmp/abc_thumb.gif". parseId() spells out the same "_orig" names, so
// the two must change together. An empty result means the id cannot name a file.
QString MivuDownloadGif::storeFile() const {
    if (!gifreply::isSafeGifId(gifId_))
        return QString();
    const QString rendition = mode_ == kListThumbnail ? QStringLiteral("thumb") : QStringLiteral("orig");
    const QString folder = store_ == kStoreCategory
                               ? gifarea::dataDir() + QStringLiteral("/gif/%1").arg(categoryId_)
                               : gifarea::dataDir() + QStringLiteral("/MivuDownloads/tmp");
    return folder + QStringLiteral("/%1_%2.gif").arg(gifId_, rendition);
}

void MivuDownloadGif::doDownload() {
    errorCode_ = -1;
    if (needParseId_) {
        parseId();
        // Code 0 means parseId() found a copy and has already pushed the event; going on would
        // report the GIF twice.
        if (errorCode_ == 0)
            return;
    }
    QString path;
    if (!gifId_.isEmpty()) {
        path = storeFile();
        if (path.isEmpty()) {
            PushEvent(QString()); // an id that cannot name a file: a failed download
            return;
        }
        if (Utils::fileExist(path)) {
            errorCode_ = 0;
            PushEvent(path);
            return;
        }
        if (store_ == kStoreCategory)
            Utils::CheckAndCreateFolder(gifarea::dataDir() + QStringLiteral("/gif/%1").arg(categoryId_));
    } else {
        path = createNewPath();
    }
    if (fromConversation_) {
        // A received message's GIF is announced at its future place.
        errorCode_ = 0;
        PushEvent(path);
        return;
    }
    errorCode_ = downloadFileWithRetry(path, link_, QString::number(MvTimeUtilities::currentMSecsSinceEpoch()));
    PushEvent(path);
}

// Takes the id from the last folder of the link: ".../abc/200.gif" gives "abc". When the link has
// no slash, the id is not safe or no stored file can be copied, errorCode_ stays -1 and
// doDownload() carries on as usual.
void MivuDownloadGif::parseId() {
    const int slash = link_.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    const QString folder = link_.left(slash);
    const QString id = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    if (!gifreply::isSafeGifId(id))
        return;
    const QString data = gifarea::dataDir();
    for (int category : MivuCache::instance()->getCateIdFromGifId(id)) {
        QString candidate = data + QStringLiteral("/gif/%1/%2_orig.gif").arg(category).arg(id);
        if (!Utils::fileExist(candidate))
            candidate = data + QStringLiteral("/MivuDownloads/tmp/%1_orig.gif").arg(id);
        if (!Utils::fileExist(candidate))
            continue;
        // The stored file is copied, not moved, so it stays available for later requests.
        const QString dest = createNewPath();
        if (QFile::copy(candidate, dest)) {
            errorCode_ = 0;
            PushEvent(dest);
            return;
        }
    }
}

// Each call reads the clock, so the result must be kept rather than asked for again. The local id
// separates messages handled in the same millisecond, and the "_group" suffix keeps group 42 apart
// from user 42. Parent folders are created before their children.
QString MivuDownloadGif::createNewPath() const {
    QString folder = gifarea::dataDir() + QStringLiteral("/MivuDownloads");
    Utils::CheckAndCreateFolder(folder);
    folder += QStringLiteral("/picture");
    Utils::CheckAndCreateFolder(folder);
    folder += isGroup_ ? QStringLiteral("/%1_group").arg(targetId_) : QStringLiteral("/%1").arg(targetId_);
    Utils::CheckAndCreateFolder(folder);
    return folder + QStringLiteral("/%1_%2.gif").arg(MvTimeUtilities::currentMSecsSinceEpoch()).arg(localId_);
}

QString MivuDownloadGif::getDestChat(const QString& source) const {
    const QString dest = createNewPath();
    return QFile::copy(source, dest) ? dest : QString();
}

void MivuDownloadGif::PushEvent(const QString& path) {
    if (mode_ == kListThumbnail) {
        // The status is kept under the thumbnail's path either way, so the
        // front end can tell a failed thumbnail from one still coming.
        if (!path.isEmpty())
            MivuModel::instance()->setGiphyDownloadStatus(path, errorCode_ == 0 ? DownloadStatus::Downloaded : DownloadStatus::Failed);
        // A failed thumbnail is still announced, with an empty path, and its id leaves the
        // downloading set below just as after a success.
        const QString shown = errorCode_ == 0 ? path : QString();
        stickerContext().show(targetId_, false, ViewEvent::GifDownloaded,
                              new gif_download_event_st(categoryId_, listKey_, gifId_, shown));
        MivuCache::instance()->delGifIdDownloading(gifId_);
        return;
    }
    // A failure in this mode leaves the message row, its status and the file to be replaced as
    // they were.
    if (errorCode_ != 0)
        return;
    // A GIF with an id lies in a shared store under its id, so the message gets a copy of its own;
    // without an id the file was already written to the chat's folder.
    const QString dest = gifId_.isEmpty() ? path : getDestChat(path);
    if (dest.isEmpty())
        return;
    // The row has to name the new file before the clean-up below. Until then it may still name the
    // old one, which would keep that file from being removed, and the new copy could look like a
    // file no message names.
    MivuDbUtils::UpdateFileUrlPath(localId_, QStringLiteral("LocalId"), dest, QStringLiteral("FilePath"));
    // The file the rendition replaces stays while another message names it
    // (a received GIF sent again from where it lies).
    if (!fileToDelete_.isEmpty())
        messagefiles::removeUnnamed(fileToDelete_);
    // A message deleted or recalled while its GIF came had its files removed
    // before this copy was made, and its row names it no more: the copy goes
    // too (only one made in the user's downloads folder), and nothing is shown.
    if (messagefiles::removeUnnamed(dest) != messagefiles::Removal::Kept)
        return;
    // Reached only once the row is known to name the copy, so status, cached path and view event
    // all refer to a file that was kept.
    MivuModel::instance()->setMessageDownloadStatus(localId_, DownloadStatus::Downloaded);
    MivuCache::instance()->setLocalPathImageWithLocalId(localId_, dest);
    stickerContext().show(targetId_, isGroup_, ViewEvent::LocalFile,
                          new local_file_event_st(localId_, DownloadStatus::Downloaded, dest, dest));
}
