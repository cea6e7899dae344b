// The model's Giphy and sticker caches: GIF results per keyword, their
// download states, the Giphy search words, GIF download lists, sticker
// categories and sticker suggestions. Each cache has its own lock. Records
// handed out are shared and never changed in place: an update stores a
// changed copy, a removal drops the model's reference only.
#include "cachemodel/MivuModel.h"

#include <mutex>

#include <QHash>
#include <QStringListModel>

#include <algorithm>
#include <map>
#include <vector>

// Plain standard locks: non-recursive like QMutex, and visible to the
// thread sanitizer.
using Lock = std::lock_guard<std::mutex>;

namespace {
// Largest number of results getListGiphys returns when `limit` is not -1.
constexpr int kGiphyPage = 20;
} // namespace

// Each mutex guards the fields declared right after it, up to the next mutex. No method holds two
// of them at once, so there is no lock order to keep; a method that needs two caches would have to
// introduce one. The locks are not recursive, so code running under one must not call a method
// that takes the same one.
struct MivuModel::GiphyData {
    std::mutex resultsLock;
    // Lower-cased keyword -> results in the order added. A standard vector, so
    // a page handed out never shares storage with the list changed here.
    QHash<QString, std::vector<GiphyRef>> results;

    std::mutex downloadStateLock;
    QHash<QString, int> downloadStates;

    std::mutex wordsLock;
    QStringListModel words;

    std::mutex downloadListLock;
    // The first list stored for a category stays; see setListRequestDownloadGif.
    QMap<int, QList<GifDetailRef>> downloadLists;

    std::mutex categoryLock;
    QMap<int, StickerCatRef> categories;

    std::mutex keyLock;
    QHash<QString, bool> keys;
    // Zero means that no key has been added yet. Both are lengths in QChar units.
    int shortestKey = 0, longestKey = 0;

    std::mutex suggestionLock;
    QHash<QString, QStringList> suggestions;

    std::mutex itemLock;
    // A std::map because its values can be move-only, while QMap needs values it can copy.
    std::map<QString, std::unique_ptr<suggest_sticker_item>> items; // owned until taken
};

void MivuModel::initGiphy() {
    giphy_.reset(new GiphyData);
}

void MivuModel::AreaDeleter::operator()(GiphyData* p) const {
    delete p;
}

namespace {
// Linear search; the caller holds resultsLock, and the iterator is good only until the vector
// changes. Entries are dereferenced unchecked, which relies on addGiphy refusing null records.
std::vector<GiphyRef>::iterator findGif(std::vector<GiphyRef>& list, const QString& identifier) {
    return std::find_if(list.begin(), list.end(), [&](const GiphyRef& r) { return r->gifId == identifier; });
}
} // namespace

// ---- Giphy results ----
void MivuModel::addGiphy(const QString& keyword, GiphyRef record) {
    if (!record)
        return;
    Lock l(giphy_->resultsLock);
    // The first result for a keyword creates its list. Lower-casing makes "Cat" and "cat" share
    // one.
    std::vector<GiphyRef>& list = giphy_->results[keyword.toLower()];
    // A gifId already listed keeps its first record and its place; the new record is dropped.
    if (findGif(list, record->gifId) == list.end())
        list.push_back(std::move(record));
}

// An unknown keyword gives an empty page, just like a start beyond the last result.
QList<GiphyRef> MivuModel::getListGiphys(const QString& keyword, int start, int limit) {
    QList<GiphyRef> page;
    Lock l(giphy_->resultsLock);
    const auto it = giphy_->results.constFind(keyword.toLower());
    if (it == giphy_->results.constEnd())
        return page;
    // `start` is the index just before the first result wanted, so -1 begins at the front. With 50
    // results and start 19, first is 20 and, for a limit other than -1, end is 40: results 20 to
    // 39 are returned.
    const std::size_t first = std::size_t(qMax(start + 1, 0));
    // The size caps the end. With 25 results and first 20 the page has five entries, and when
    // first is past the end the loop does not run.
    const std::size_t end = limit == -1 ? it->size() : qMin(it->size(), first + kGiphyPage);
    for (std::size_t i = first; i < end; ++i)
        page.append(it->at(i)); // pointers only, into a list of the caller's own
    return page;
}

void MivuModel::updateUrlGiphy(const QString& keyword, const QString& identifier, const QString& link) {
    Lock l(giphy_->resultsLock);
    const auto it = giphy_->results.find(keyword.toLower());
    if (it == giphy_->results.end())
        return;
    const auto found = findGif(*it, identifier);
    if (found == it->end())
        return;
    // Threads may be reading the old record without a lock, so the new path goes into a copy and
    // only the list's pointer is exchanged.
    auto changed = std::make_shared<thumb_gif_link>(**found);
    changed->thumbPath = link;
    *found = std::move(changed); // holders keep the record they read
}

void MivuModel::clearGiphy(const QString& keyword, const QString& identifier) {
    Lock l(giphy_->resultsLock);
    const auto it = giphy_->results.find(keyword.toLower());
    if (it == giphy_->results.end())
        return;
    const auto found = findGif(*it, identifier);
    // Later results move down one index, which shifts the positions that getListGiphys counts by.
    if (found != it->end())
        it->erase(found);
}

void MivuModel::clearGiphyKey(const QString& keyword) {
    Lock l(giphy_->resultsLock);
    giphy_->results.remove(keyword.toLower());
}

// The text is the key as it stands: unlike the keywords above, its case matters.
void MivuModel::setGiphyDownloadStatus(const QString& text, int state) {
    Lock l(giphy_->downloadStateLock);
    giphy_->downloadStates.insert(text, state);
}

int MivuModel::getGiphyDownloadStatus(const QString& text) {
    Lock l(giphy_->downloadStateLock);
    // A text with no stored state reads as 4, the same as one stored with 4.
    return giphy_->downloadStates.value(text, 4);
}

// ---- search words ----
void MivuModel::addToWordListSearchGiphy(const QStringList& words) {
    Lock l(giphy_->wordsLock);
    const QStringList before = giphy_->words.stringList();
    QStringList after = before;
    for (const QString& w : words) {
        // The comparison ignores case, so "Cat" is not added when "cat" is already in the model.
        if (!before.contains(w, Qt::CaseInsensitive))
            after.append(w);
    }
    giphy_->words.setStringList(after);
    // Sorting comes last because setStringList leaves the new words at the end.
    giphy_->words.sort(0, Qt::AscendingOrder);
}

QStringListModel* MivuModel::getWordListSearchGiphy() {
    Lock l(giphy_->wordsLock);
    return &giphy_->words;
}

// ---- GIF download lists ----
void MivuModel::setListRequestDownloadGif(int category, const QList<GifDetailRef>& list) {
    Lock l(giphy_->downloadListLock);
    // A later list for the same category is ignored, even when the first one was empty.
    if (!giphy_->downloadLists.contains(category))
        giphy_->downloadLists.insert(category, list);
}

QList<GifDetailRef> MivuModel::getListRequestDownload(int category) {
    Lock l(giphy_->downloadListLock);
    return giphy_->downloadLists.value(category);
}

// ---- sticker categories ----
void MivuModel::addNewStickerCat(int id, int number, bool downloaded, const QString& text1,
                                 const QString& text2, const QString& text3, const QString& text4,
                                 const QString& text5, const QStringList& files) {
    // Filled before the lock is taken, so the lock covers only the insert.
    auto record = std::make_shared<sticker_data_st>();
    record->id = id;
    record->number = number;
    record->downloaded = downloaded;
    record->text1 = text1;
    record->text2 = text2;
    record->text3 = text3;
    record->text4 = text4;
    record->text5 = text5;
    record->files = files;
    Lock l(giphy_->categoryLock);
    // An id already present gets the new record; anyone holding the old one keeps it unchanged.
    giphy_->categories.insert(id, std::move(record));
}

StickerCatRef MivuModel::getStickerId(int id) {
    Lock l(giphy_->categoryLock);
    // An unknown id gives a null reference, so callers must test it.
    return giphy_->categories.value(id);
}

// Defined only here, so other sources can hold a snapshot and pass it back but not look inside.
class MivuModel::StickerCategories {
public:
    QMap<int, StickerCatRef> categories;
};

std::shared_ptr<const MivuModel::StickerCategories> MivuModel::saveStickerCategories() const {
    auto saved = std::make_shared<StickerCategories>();
    Lock l(giphy_->categoryLock);
    // Copies the map but not the records. That is enough for a snapshot because records are
    // replaced, never edited.
    saved->categories = giphy_->categories;
    return saved;
}

// Replaces the whole map instead of merging. If categories 1 and 2 were saved and 3 was added
// since, 3 is gone afterwards, and changes to 1 and 2 are undone.
void MivuModel::restoreStickerCategories(const StickerCategories& saved) {
    Lock l(giphy_->categoryLock);
    giphy_->categories = saved.categories;
}

namespace {
// Stores a changed copy of a known category; holders keep what they read.
template <typename Change>
void changeCategory(std::mutex& lock, QMap<int, StickerCatRef>& categories, int id, Change change) {
    Lock l(lock);
    // The non-const find detaches the map from any snapshot sharing its storage, so the assignment
    // below does not reach the snapshot.
    const auto it = categories.find(id);
    // An unknown id is ignored; no category is created by a change.
    if (it == categories.end() || !*it)
        return;
    auto changed = std::make_shared<sticker_data_st>(**it);
    // Runs under the category lock, so `change` must not call back into the category methods.
    change(*changed);
    *it = std::move(changed);
}
} // namespace

// The category stays in the map with its file list; only the downloaded flag is cleared, and
// getStickerId still finds it.
void MivuModel::delStickerCat(int id) {
    changeCategory(giphy_->categoryLock, giphy_->categories, id,
                   [](sticker_data_st& c) { c.downloaded = false; });
}

void MivuModel::downloadDoneStickerId(int id, const QStringList& files) {
    changeCategory(giphy_->categoryLock, giphy_->categories, id, [&files](sticker_data_st& c) {
        // Flag and files change in the same copy, so a reader sees both old or both new.
        c.downloaded = true;
        c.files = files;
    });
}

// ---- sticker suggestions ----
void MivuModel::addKeySuggestSticker(const QString& key) {
    // An empty key would store length 0, which shortestKey uses for "no key yet".
    if (key.isEmpty())
        return;
    Lock l(giphy_->keyLock);
    giphy_->keys.insert(key.toLower(), true);
    const int length = key.size();
    giphy_->longestKey = qMax(giphy_->longestKey, length);
    // The first key sets the minimum outright, since qMin with the initial 0 would stay 0. Adding
    // "hello" and then "hi" takes shortestKey from 0 to 5 to 2, while longestKey stays 5.
    giphy_->shortestKey = giphy_->shortestKey == 0 ? length : qMin(giphy_->shortestKey, length);
}

bool MivuModel::getKeySuggestSticker(const QString& key) {
    Lock l(giphy_->keyLock);
    return giphy_->keys.value(key.toLower(), false);
}

// Both lengths are read under one lock and so match each other; they are 0 before the first key.
void MivuModel::getMinMaxCharacterInKey(int& shortest, int& longest) {
    Lock l(giphy_->keyLock);
    shortest = giphy_->shortestKey;
    longest = giphy_->longestKey;
}

void MivuModel::clearListKeySuggestSticker() {
    Lock l(giphy_->keyLock);
    giphy_->keys.clear();
}

void MivuModel::addListSuggestSticker(const QString& key, const QStringList& stickers) {
    // An empty list changes nothing: suggestions stored earlier for the key remain.
    if (stickers.isEmpty())
        return;
    QStringList kept;
    for (const QString& s : stickers) {
        if (!s.isEmpty())
            kept.append(s);
    }
    Lock l(giphy_->suggestionLock);
    // A list holding nothing but empty strings does clear the key, unlike an empty list. For a
    // stored key, {} keeps the entry and {""} removes it.
    if (kept.isEmpty())
        giphy_->suggestions.remove(key.toLower());
    else
        giphy_->suggestions.insert(key.toLower(), kept);
}

QStringList MivuModel::getListSuggestSticker(const QString& key) {
    Lock l(giphy_->suggestionLock);
    return giphy_->suggestions.value(key.toLower());
}

void MivuModel::clearAllListSuggestSticker() {
    Lock l(giphy_->suggestionLock);
    giphy_->suggestions.clear();
}

void MivuModel::addSuggestStickerItem(const QString& path, std::unique_ptr<suggest_sticker_item> item) {
    Lock l(giphy_->itemLock);
    giphy_->items[path] = std::move(item); // an item already there is freed
}

// Ownership passes to the caller, so a second take for the same path gives null until another item
// is added.
std::unique_ptr<suggest_sticker_item> MivuModel::takeSuggestStickerItem(const QString& path) {
    Lock l(giphy_->itemLock);
    const auto it = giphy_->items.find(path);
    if (it == giphy_->items.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the item together with its map
    // entry.
    std::unique_ptr<suggest_sticker_item> item = std::move(it->second);
    giphy_->items.erase(it);
    return item;
}
