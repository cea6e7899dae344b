// The cache's media, sticker, GIF and link tables. Each method holds one of
// the locks the identifier area makes for its whole body. Link previews, GIF
// search answers and friend records are kept through shared pointers, so an
// expiry or a replacement only drops the cache's own reference.
#include "cachemodel/CacheRecords.h"
#include "cachemodel/model/MivuCache_locks_p.h"
#include "cachemodel/MvTimeUtilities.h"

#include <QHash>
#include <QStringList>
#include <QMap>
#include <QSet>

using Texts = QMap<qint64, QString>;
using GifTexts = QMap<QString, QString>;

// Each group of tables belongs to the lock named above it, and a method must use the lock of the
// table it touches. The struct is copied whole for saving; records held through shared pointers
// are then shared, not duplicated, which works because they are const.
struct MivuCache::MediaData {
    // general
    Texts url, thumbUrl, localImagePath, localMediaPath, streamUrl, location;
    QMap<qint64, int> stickerCategory, stickerId;
    // Lists rather than sets: they keep the order in which transfers were started, and an id can
    // be in them more than once.
    QList<qint64> filesSending, filesDownloading;
    QSet<QString> imagePaths;
    QHash<int, int> categoryType;
    QSet<int> downloadedCategories;
    QHash<QString, int> stickerClicks;
    QMap<int, int> localFileCount;
    QMap<int, int> groupValue[2]; // [flag]
    GifTexts gifThumbLink, origLinkSize, origSize;
    QMultiMap<QString, int> gifCategories;
    QMap<QString, int> gifClicks;
    QMultiMap<int, QString> oldGifIds;
    QMultiMap<QString, QString> gifLocalFiles;
    // A present key holds true; the end of a download removes the key instead of storing false, so
    // an absent key reads as not downloading.
    QMap<QString, bool> gifDownloading;
    GifTexts tmpUrl, tmpHdUrl, mostUsedUrl, mostUsedHdUrl, englishOfVietnamese;
    QMap<QString, int> keywordOffset;
    QMap<QString, bool> keywordSearched;
    QMap<QString, std::shared_ptr<const RichContent>> richContent;
    // secondary
    Texts audioPath, shareFileUrl, checksum;
    QMap<qint64, qint64> fileSize;
    QSet<qint64> photosSending;
    // The pointer has lost its type but still destroys the record correctly, since a shared
    // pointer remembers how it was made. A reader has to cast it back to the type that was stored.
    QMap<qint64, std::shared_ptr<const void>> faceFriends;
    // Holds no null pointer, and neither does richContent: their setters turn a null into a
    // removal. getCacheSearchGif and dropOlderThan follow the pointers without a check and depend
    // on this.
    QMap<QString, std::shared_ptr<const gif_search_cache_st>> searchAnswers;
    GifTexts gifIdOfLink, origLinkOfGifId;
    QSet<QString> gifIdsWithoutLink;
    // thumbLink
    QHash<qint64, QString> cachedThumbLink;
    // avatarRetry
    QHash<qint64, QString> avatarRetry;
    // dictionary: every word of the list -> the first dictionary holding it
    QHash<QString, int> dictionaryOfWord;
};

// Makes no locks of its own. The methods here use those of initIds, so both must have run before
// the first call.
void MivuCache::initMedia() {
    media_.reset(new MediaData);
}

// MediaData is defined only in this source, so the delete stands here, where the type is complete
// and its destructor can run.
void MivuCache::AreaDeleter::operator()(MediaData* p) const {
    delete p;
}

class MivuCache::MediaValues {
public:
    MediaData data;
};

// Holds its five locks together for a copy of one moment; status and mention are left out because
// they guard identifier tables only. restoreMediaValues uses the same order, and saveIdValues also
// takes general before secondary, so these methods cannot block each other for good.
std::shared_ptr<const MivuCache::MediaValues> MivuCache::saveMediaValues() const {
    auto values = std::make_shared<MediaValues>();
    CacheGuard general(locks_->general), secondary(locks_->secondary), thumbLink(locks_->thumbLink),
        avatarRetry(locks_->avatarRetry), dictionary(locks_->dictionary);
    values->data = *media_;
    return values;
}

// Transfer lists and download marks come back as they stood at the save, so a transfer that has
// ended since then counts as running again until it is removed.
void MivuCache::restoreMediaValues(const MediaValues& values) {
    CacheGuard general(locks_->general), secondary(locks_->secondary), thumbLink(locks_->thumbLink),
        avatarRetry(locks_->avatarRetry), dictionary(locks_->dictionary);
    *media_ = values.data;
}

namespace {
template <typename Map, typename Key> void removeKey(mivu::mt::Mutex& lock, Map& map, const Key& key) {
    CacheGuard g(lock);
    map.remove(key);
}

// A copy that shares no data with the kept list: a shared copy dropped on
// another thread is not ordered before the next change here, whose check of
// the share count reads it without a lock.
QList<qint64> unshared(const QList<qint64>& list) { return QList<qint64>(list.cbegin(), list.cend()); }

// On a QList, as for the files being sent, this walks the list; on the sets it is a direct
// look-up.
template <typename Set, typename Key> bool contains(mivu::mt::Mutex& lock, const Set& set, const Key& key) {
    CacheGuard g(lock);
    return set.contains(key);
}

// Drops the entries whose time is more than `maxAgeMs` before the corrected
// clock, read anew for each entry; a time in the future is kept.
template <typename Map, typename TimeOf> void dropOlderThan(Map& map, qint64 maxAgeMs, TimeOf timeOf) {
    // Takes no lock itself: the caller must already hold the one guarding the map. Each stored
    // pointer must be non-null, because it is followed to read the time.
    for (auto it = map.begin(); it != map.end();) {
        const qint64 age = MvTimeUtilities::currentMSecsSinceEpoch() - timeOf(*it.value());
        // The limit itself still counts as fresh: with 7,200,000 an entry of exactly that age
        // stays and one a millisecond older goes. erase already answers the next entry, so
        // stepping after it would skip one.
        it = age > maxAgeMs ? map.erase(it) : std::next(it);
    }
}
} // namespace

// ---- media by local id ----
void MivuCache::setLocalIdUrl(qint64 localId, const QString& url) {
    store(locks_->general, media_->url, localId, url);
}
// Answers a null string when nothing is stored. A stored empty text looks the same to a caller
// testing isEmpty, here and in the other text look-ups by local id.
QString MivuCache::getUrlFromLocalId(qint64 localId) {
    return lookUp(locks_->general, media_->url, localId, QString());
}
void MivuCache::setLocalIdThumbUrl(qint64 localId, const QString& url) {
    store(locks_->general, media_->thumbUrl, localId, url);
}
QString MivuCache::getThumbUrlFromLocalId(qint64 localId) {
    return lookUp(locks_->general, media_->thumbUrl, localId, QString());
}
void MivuCache::deleteThumbUrlFromLocalId(qint64 localId) {
    removeKey(locks_->general, media_->thumbUrl, localId);
}
void MivuCache::setLocalPathImageWithLocalId(qint64 localId, const QString& path) {
    store(locks_->general, media_->localImagePath, localId, path);
}
QString MivuCache::getLocalPathImageFromLocalId(qint64 localId) {
    return lookUp(locks_->general, media_->localImagePath, localId, QString());
}
void MivuCache::deleteLocalPathImageByLocalId(qint64 localId) {
    removeKey(locks_->general, media_->localImagePath, localId);
}
void MivuCache::setLocalPathMediaAndLocalId(qint64 localId, const QString& path) {
    store(locks_->general, media_->localMediaPath, localId, path);
}
QString MivuCache::getLocalPathMediaFromLocalId(qint64 localId) {
    return lookUp(locks_->general, media_->localMediaPath, localId, QString());
}
void MivuCache::cacheLocalIdAndStreamUrl(qint64 localId, const QString& url) {
    store(locks_->general, media_->streamUrl, localId, url);
}
QString MivuCache::getStreamUrlFromLocalId(qint64 localId) {
    return lookUp(locks_->general, media_->streamUrl, localId, QString());
}
void MivuCache::setLongLatId(qint64 localId, const QString& longitude, const QString& latitude) {
    // Longitude comes first, so "106.7" and "10.8" are kept as "106.7;10.8". getLongLat hands back
    // this joined text, and the caller has to split it in the same order.
    store(locks_->general, media_->location, localId, longitude + QLatin1Char(';') + latitude);
}
QString MivuCache::getLongLat(qint64 localId) {
    return lookUp(locks_->general, media_->location, localId, QString());
}
// Both tables change under one lock, so a reader cannot pair the new category with the old
// sticker.
void MivuCache::setLocalIdWithStickerId(qint64 localId, int categoryId, int stickerId) {
    CacheGuard g(locks_->general);
    media_->stickerCategory.insert(localId, categoryId);
    media_->stickerId.insert(localId, stickerId);
}
// Either pointer may be null when the caller needs only one of the two; an unknown local id gives
// -1.
void MivuCache::getStickerIdFromLocalId(qint64 localId, int* categoryId, int* stickerId) {
    CacheGuard g(locks_->general);
    if (categoryId)
        *categoryId = media_->stickerCategory.value(localId, -1);
    if (stickerId)
        *stickerId = media_->stickerId.value(localId, -1);
}
void MivuCache::setLocalIdWithAudioPath(qint64 localId, const QString& path) {
    store(locks_->secondary, media_->audioPath, localId, path);
}
QString MivuCache::getAudioPathFromLocalId(qint64 localId) {
    return lookUp(locks_->secondary, media_->audioPath, localId, QString());
}
void MivuCache::setLocalIdWithUrlShareFile(qint64 localId, const QString& url) {
    store(locks_->secondary, media_->shareFileUrl, localId, url);
}
QString MivuCache::getUrlShareFileFromLocalId(qint64 localId) {
    return lookUp(locks_->secondary, media_->shareFileUrl, localId, QString());
}
void MivuCache::setLocalIdWithFileSize(qint64 localId, qint64 size) {
    store(locks_->secondary, media_->fileSize, localId, size);
}
// The -1 for an unknown file keeps it apart from a known file of size 0.
qint64 MivuCache::getFileSizeFromLocalId(qint64 localId) {
    return lookUp(locks_->secondary, media_->fileSize, localId, qint64(-1));
}
void MivuCache::setLocalIdWithCheckSum(qint64 localId, const QString& checksum) {
    store(locks_->secondary, media_->checksum, localId, checksum);
}
QString MivuCache::getCheckSumFromLocalId(qint64 localId) {
    return lookUp(locks_->secondary, media_->checksum, localId, QString());
}
void MivuCache::pushCacheThumbLink(qint64 localId, const QString& link) {
    store(locks_->thumbLink, media_->cachedThumbLink, localId, link);
}
QString MivuCache::getCacheThumbLink(qint64 localId) {
    return lookUp(locks_->thumbLink, media_->cachedThumbLink, localId, QString());
}

// ---- transfers and files ----
void MivuCache::setFileSending(qint64 localId) {
    // No repeat check and no counting: a file marked twice is listed twice, yet one
    // removeFileSending takes out both entries. The downloading list works the same way.
    withLock(locks_->general, [&] { media_->filesSending.append(localId); });
}
void MivuCache::removeFileSending(qint64 localId) {
    withLock(locks_->general, [&] { media_->filesSending.removeAll(localId); });
}
// The copy is made under the lock, so the caller can walk it freely; transfers that start or end
// later do not show in it.
QList<qint64> MivuCache::getListFileSending() {
    return withLock(locks_->general, [&] { return unshared(media_->filesSending); });
}
bool MivuCache::isFileSending() {
    return withLock(locks_->general, [&] { return !media_->filesSending.isEmpty(); });
}
bool MivuCache::isFileSendingWithLocalId(qint64 localId) {
    return contains(locks_->general, media_->filesSending, localId);
}
void MivuCache::setFileDownloading(qint64 localId) {
    withLock(locks_->general, [&] { media_->filesDownloading.append(localId); });
}
void MivuCache::removeFileDownloading(qint64 localId) {
    withLock(locks_->general, [&] { media_->filesDownloading.removeAll(localId); });
}
QList<qint64> MivuCache::getListFileDownloading() {
    return withLock(locks_->general, [&] { return unshared(media_->filesDownloading); });
}
bool MivuCache::isFileDownloading() {
    return withLock(locks_->general, [&] { return !media_->filesDownloading.isEmpty(); });
}
// Kept in a set, so marking a photo again adds nothing and a single removal ends it.
void MivuCache::setPhotoIdSending(qint64 localId) {
    withLock(locks_->secondary, [&] { media_->photosSending.insert(localId); });
}
void MivuCache::removePhotoIdSending(qint64 localId) {
    removeKey(locks_->secondary, media_->photosSending, localId);
}
bool MivuCache::isPhotoSending() {
    return withLock(locks_->secondary, [&] { return !media_->photosSending.isEmpty(); });
}
// Paths are compared as exact text, letter case included, so two spellings of one file count as
// two images. No method here takes a path out again.
void MivuCache::storeLocalPathImageAvoidDup(const QString& path) {
    withLock(locks_->general, [&] { media_->imagePaths.insert(path); });
}
bool MivuCache::isHasImageWithLocalPath(const QString& path) {
    return contains(locks_->general, media_->imagePaths, path);
}
// An empty URL clears the entry instead of being stored, so an empty answer from getAvatarRetry
// means there is nothing to fetch again.
void MivuCache::cacheAvatarGroupRetry(qint64 groupId, const QString& url) {
    CacheGuard g(locks_->avatarRetry);
    if (url.isEmpty())
        media_->avatarRetry.remove(groupId);
    else
        media_->avatarRetry.insert(groupId, url);
}
QString MivuCache::getAvatarRetry(qint64 groupId) {
    return lookUp(locks_->avatarRetry, media_->avatarRetry, groupId, QString());
}
// A null record is stored as it is, unlike in setRichContent; getFaceFriend then answers null just
// as for an unknown user.
void MivuCache::setFaceFriend(qint64 userId, std::shared_ptr<const void> record) {
    store(locks_->secondary, media_->faceFriends, userId, std::move(record));
}
// The answer holds its own reference, so the record stays valid for the caller even if
// deleteFaceFriend runs meanwhile.
std::shared_ptr<const void> MivuCache::getFaceFriend(qint64 userId) {
    return lookUp(locks_->secondary, media_->faceFriends, userId, std::shared_ptr<const void>());
}
void MivuCache::deleteFaceFriend(qint64 userId) {
    removeKey(locks_->secondary, media_->faceFriends, userId);
}

// ---- stickers ----
void MivuCache::setStickerCatAndType(int categoryId, int type) {
    store(locks_->general, media_->categoryType, categoryId, type);
}
int MivuCache::getTypeOfStickerCat(int categoryId) {
    return lookUp(locks_->general, media_->categoryType, categoryId, -1);
}
void MivuCache::setStickerCateDownloaded(int categoryId) {
    withLock(locks_->general, [&] { media_->downloadedCategories.insert(categoryId); });
}
bool MivuCache::isStickerCateDownloaded(int categoryId) {
    return contains(locks_->general, media_->downloadedCategories, categoryId);
}
// Replaces the count and does not add to it, so the caller passes the new total.
// cacheGifIdAndTimesClick does the same for GIFs.
void MivuCache::setStickerMostUsedClick(const QString& stickerKey, int clicks) {
    store(locks_->general, media_->stickerClicks, stickerKey, clicks);
}
int MivuCache::getClickedOfSticker(const QString& stickerKey) {
    return lookUp(locks_->general, media_->stickerClicks, stickerKey, 0);
}
void MivuCache::setCateIdAndTotalFileLocal(int categoryId, int count) {
    store(locks_->general, media_->localFileCount, categoryId, count);
}
int MivuCache::getTotalFileLocalFromCateId(int categoryId) {
    return lookUp(locks_->general, media_->localFileCount, categoryId, 0);
}
// The flag picks one of two separate tables, so a category can have a different value for each; a
// value set with one flag is not found with the other.
void MivuCache::setGroupVal(int categoryId, int value, bool flag) {
    store(locks_->general, media_->groupValue[flag ? 1 : 0], categoryId, value);
}
int MivuCache::getGroupVal(int categoryId, bool flag) {
    return lookUp(locks_->general, media_->groupValue[flag ? 1 : 0], categoryId, 0);
}

// ---- GIFs ----
void MivuCache::setGifId(const QString& originalLink, const QString& gifId) {
    // Fills only the direction from link to id. The way back from id to link is a separate table
    // that setGifIdLinkOrig fills, so a caller needing both has to call both.
    store(locks_->secondary, media_->gifIdOfLink, originalLink, gifId);
}
QString MivuCache::getGifId(const QString& originalLink) {
    return lookUp(locks_->secondary, media_->gifIdOfLink, originalLink, QString());
}
void MivuCache::setGifIdLinkOrig(const QString& gifId, const QString& originalLink) {
    store(locks_->secondary, media_->origLinkOfGifId, gifId, originalLink);
}
QString MivuCache::getGifOrigLinkFromIdGif(const QString& gifId) {
    return lookUp(locks_->secondary, media_->origLinkOfGifId, gifId, QString());
}
// Independent of the link table: storing a link later through setGifIdLinkOrig leaves this mark in
// place until delGifIdNotIncludeLink removes it.
void MivuCache::setGifIdNotInlcudeLinkOrig(const QString& gifId) {
    withLock(locks_->secondary, [&] { media_->gifIdsWithoutLink.insert(gifId); });
}
bool MivuCache::isGifIdNotIncludeLink(const QString& gifId) {
    return contains(locks_->secondary, media_->gifIdsWithoutLink, gifId);
}
void MivuCache::delGifIdNotIncludeLink(const QString& gifId) {
    removeKey(locks_->secondary, media_->gifIdsWithoutLink, gifId);
}
void MivuCache::cacheIdGifThumbLink(const QString& gifId, const QString& link) {
    store(locks_->general, media_->gifThumbLink, gifId, link);
}
QString MivuCache::getThumbLinkFromIdGif(const QString& gifId) {
    return lookUp(locks_->general, media_->gifThumbLink, gifId, QString());
}
// Keyed by link and joined with a comma: 320 by 240 is kept as "320,240" and handed back as that
// text, not as numbers.
void MivuCache::cacheGifOrigLinkWH(const QString& link, int w, int h) {
    store(locks_->general, media_->origLinkSize, link, QStringLiteral("%1,%2").arg(w).arg(h));
}
QString MivuCache::getWHFromGifOrigLink(const QString& link) {
    return lookUp(locks_->general, media_->origLinkSize, link, QString());
}
// Keyed by GIF id and joined with a colon, the separator getSizeGif splits at; the two have to
// change together.
void MivuCache::cacheSizeGifOrig(const QString& gifId, int w, int h) {
    store(locks_->general, media_->origSize, gifId, QStringLiteral("%1:%2").arg(w).arg(h));
}
// "320:240" splits into two parts and gives 320 and 240. An unknown id gives an empty text and no
// parts, so both outputs become -1. Either pointer may be null.
void MivuCache::getSizeGif(const QString& gifId, int* w, int* h) {
    const QStringList parts = lookUp(locks_->general, media_->origSize, gifId, QString())
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool whole = parts.size() >= 2;
    if (w)
        *w = whole ? parts.at(0).toInt() : -1;
    if (h)
        *h = whole ? parts.at(1).toInt() : -1;
}
// A GIF can be in several categories, so each call adds an entry, even for a pair already present.
// getCateIdFromGifId lists them with the latest added first.
void MivuCache::cacheGifIdAndCateId(const QString& gifId, int categoryId) {
    withLock(locks_->general, [&] { media_->gifCategories.insert(gifId, categoryId); });
}
QList<int> MivuCache::getCateIdFromGifId(const QString& gifId) {
    return withLock(locks_->general, [&] { return media_->gifCategories.values(gifId); });
}
void MivuCache::cacheGifIdAndTimesClick(const QString& gifId, int clicks) {
    store(locks_->general, media_->gifClicks, gifId, clicks);
}
int MivuCache::getTimesClickFromGifId(const QString& gifId) {
    return lookUp(locks_->general, media_->gifClicks, gifId, 0);
}
void MivuCache::setCateIdAndOldGiftId(int categoryId, const QString& gifId) {
    withLock(locks_->general, [&] { media_->oldGifIds.insert(categoryId, gifId); });
}
QList<QString> MivuCache::getListOldGifId(int categoryId) {
    return withLock(locks_->general, [&] { return media_->oldGifIds.values(categoryId); });
}
void MivuCache::setGifIdAndLocalFile(const QString& gifId, const QString& path) {
    withLock(locks_->general, [&] { media_->gifLocalFiles.insert(gifId, path); });
}
// Reading empties the entry: a second call answers an empty list. The read and the removal share
// one lock, so a path added by another thread in between cannot be dropped unread.
QList<QString> MivuCache::getLocalFileFromGifId(const QString& gifId) {
    CacheGuard g(locks_->general);
    const QList<QString> paths = media_->gifLocalFiles.values(gifId);
    media_->gifLocalFiles.remove(gifId);
    return paths;
}
// Marks the GIF without telling whether it was marked before; a caller that must be the only one
// to download uses claimGifIdDownloading.
void MivuCache::setGifIdDownloading(const QString& gifId) {
    store(locks_->general, media_->gifDownloading, gifId, true);
}
// Of two threads asking for the same GIF, only one gets true, because the test and the mark share
// one lock. The claim lasts until delGifIdDownloading, so a download that fails must release it
// too, or later claims are refused.
bool MivuCache::claimGifIdDownloading(const QString& gifId) {
    return withLock(locks_->general, [&] {
        if (media_->gifDownloading.value(gifId, false))
            return false;
        media_->gifDownloading.insert(gifId, true);
        return true;
    });
}
bool MivuCache::gifIdIsDownloading(const QString& gifId) {
    return lookUp(locks_->general, media_->gifDownloading, gifId, false);
}
void MivuCache::delGifIdDownloading(const QString& gifId) {
    removeKey(locks_->general, media_->gifDownloading, gifId);
}

// Each use makes a setter and a getter for one table under the general lock. The parameter names
// do not fit the cacheKeyVNEN pair, which maps one keyword to another rather than a GIF id to a
// link.
#define MIVU_GIF_LINK(setter, getter, table)                                                                 \
    void MivuCache::setter(const QString& gifId, const QString& link) {                                      \
        store(locks_->general, media_->table, gifId, link);                                                  \
    }                                                                                                        \
    QString MivuCache::getter(const QString& gifId) {                                                        \
        return lookUp(locks_->general, media_->table, gifId, QString());                                     \
    }
MIVU_GIF_LINK(setTmpUrlGifWithId, getTmpUrlFromGifId, tmpUrl)
MIVU_GIF_LINK(setTmpUrlHdGifWithId, getTmpHdUrlFromGifId, tmpHdUrl)
MIVU_GIF_LINK(setGifMostUsedUrl, getUrlGifMostUsed, mostUsedUrl)
MIVU_GIF_LINK(setGifMostUsedHdUrl, getHdUrlGifMostUsed, mostUsedHdUrl)
MIVU_GIF_LINK(cacheKeyVNEN, getKeyENFromKeyVN, englishOfVietnamese)
#undef MIVU_GIF_LINK

void MivuCache::cacheKeyWordOffset(const QString& keyword, int offset) {
    store(locks_->general, media_->keywordOffset, keyword, offset);
}
// 0 stands both for a keyword not seen yet and for a stored offset of 0.
int MivuCache::getOffsetFromKeyWord(const QString& keyword) {
    return lookUp(locks_->general, media_->keywordOffset, keyword, 0);
}
void MivuCache::setKeyWordSearchGiphy(const QString& keyword) {
    store(locks_->general, media_->keywordSearched, keyword, true);
}
bool MivuCache::isKeyWordSearchGiphy(const QString& keyword) {
    return lookUp(locks_->general, media_->keywordSearched, keyword, false);
}

// A null entry removes the key, which keeps nulls out of the table for the readers that follow its
// pointers.
void MivuCache::cacheSearchGif(const QString& key, std::shared_ptr<const gif_search_cache_st> entry) {
    CacheGuard g(locks_->secondary);
    if (entry)
        media_->searchAnswers.insert(key, std::move(entry)); // the replaced answer is released here
    else
        media_->searchAnswers.remove(key);
}
// Copies the reply text while the lock is held, so a later removal does not affect the caller. The
// age is not checked: an old answer is still given until delCacheSearchGif has run.
QString MivuCache::getCacheSearchGif(const QString& key) {
    CacheGuard g(locks_->secondary);
    const auto it = media_->searchAnswers.constFind(key);
    return it == media_->searchAnswers.constEnd() ? QString() : it.value()->replyText;
}
// Despite its name this clears only answers more than 7,200,000 ms, or two hours, old. savedAtMs
// has to be on the same corrected millisecond clock.
void MivuCache::delCacheSearchGif() {
    CacheGuard g(locks_->secondary);
    dropOlderThan(media_->searchAnswers, 7'200'000, [](const gif_search_cache_st& e) { return e.savedAtMs; });
}

void MivuCache::setListGifDictionaries(const QList<_gif_dictionaries>& list) {
    // Built outside the lock; a look-up is one hash probe.
    QHash<QString, int> index;
    // The order decides who owns a word: earlier dictionaries win, so a word in the dictionaries
    // with ids 3 and then 5 answers 3. The contains test is needed because insert would replace 3
    // with 5.
    for (const _gif_dictionaries& d : list) {
        for (const QStringList* words : {&d.viKeywords, &d.enKeywords})
            for (const QString& w : *words)
                if (!index.contains(w))
                    index.insert(w, d.id);
    }
    // Readers see either the whole old table or the whole new one. After the swap the old table is
    // in `index` and is freed when the method ends, with the lock already released.
    withLock(locks_->dictionary, [&] { media_->dictionaryOfWord.swap(index); });
}
// Finds whole keywords in exact spelling, letter case included; a part of a listed word gives -1.
int MivuCache::findCachedGifDictionary(const QString& keyword) {
    return lookUp(locks_->dictionary, media_->dictionaryOfWord, keyword, -1);
}

// ---- link previews ----
void MivuCache::setRichContent(const QString& link, std::shared_ptr<const RichContent> record) {
    CacheGuard g(locks_->general);
    // As in cacheSearchGif, null means removal, so delRichContentExpire can read the time of each
    // record without a null test.
    if (record)
        media_->richContent.insert(link, std::move(record)); // the replaced record is released here
    else
        media_->richContent.remove(link);
}
// Answers null for an unknown link. A record handed out stays valid after it is replaced, deleted
// or expired here, because the caller shares ownership.
std::shared_ptr<const RichContent> MivuCache::getRichContent(const QString& link) {
    return lookUp(locks_->general, media_->richContent, link, std::shared_ptr<const RichContent>());
}
void MivuCache::deleteRichContent(const QString& link) {
    removeKey(locks_->general, media_->richContent, link);
}
// Previews live for 1,000,000 ms, a little under 17 minutes. Expiry happens only when this runs;
// getRichContent does not look at the age.
void MivuCache::delRichContentExpire() {
    CacheGuard g(locks_->general);
    dropOlderThan(media_->richContent, 1'000'000, [](const RichContent& r) { return r.fetchedAt; });
}
