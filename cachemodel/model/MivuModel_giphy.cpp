// The model's Giphy and sticker caches: GIF results per keyword, their
// download states, the Giphy search words, GIF download lists, sticker
// categories and sticker suggestions. Each cache has its own lock. Records
// handed out are shared and never changed in place: an update stores a
// changed copy, a removal drops the model's reference only.
#include "MivuModel.h"

#include <QHash>
#include <QMutex>
#include <QStringListModel>

#include <map>

namespace {
constexpr int kGiphyPage = 20;
} // namespace

struct MivuModel::GiphyData {
    QMutex resultsLock;
    QHash<QString, QList<GiphyRef>> results; // lower-cased keyword -> results in the order added

    QMutex downloadStateLock;
    QHash<QString, int> downloadStates;

    QMutex wordsLock;
    QStringListModel words;

    QMutex downloadListLock;
    QMap<int, QList<GifDetailRef>> downloadLists;

    QMutex categoryLock;
    QMap<int, StickerCatRef> categories;

    QMutex keyLock;
    QHash<QString, bool> keys;
    int shortestKey = 0, longestKey = 0;

    QMutex suggestionLock;
    QHash<QString, QStringList> suggestions;

    QMutex itemLock;
    std::map<QString, std::unique_ptr<suggest_sticker_item>> items; // owned until taken
};

void MivuModel::initGiphy() {
    giphy_.reset(new GiphyData);
}

void MivuModel::AreaDeleter::operator()(GiphyData* p) const {
    delete p;
}

namespace {
int indexOfGif(const QList<GiphyRef>& list, const QString& identifier) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->gifId == identifier)
            return i;
    }
    return -1;
}
} // namespace

// ---- Giphy results ----
void MivuModel::addGiphy(const QString& keyword, GiphyRef record) {
    if (!record)
        return;
    QMutexLocker l(&giphy_->resultsLock);
    QList<GiphyRef>& list = giphy_->results[keyword.toLower()];
    if (indexOfGif(list, record->gifId) < 0)
        list.append(std::move(record));
}

QList<GiphyRef> MivuModel::getListGiphys(const QString& keyword, int start, int limit) {
    QMutexLocker l(&giphy_->resultsLock);
    const QList<GiphyRef> list = giphy_->results.value(keyword.toLower());
    const int first = qMax(start + 1, 0);
    const int count = limit == -1 ? -1 : kGiphyPage;
    return first >= list.size() ? QList<GiphyRef>() : list.mid(first, count);
}

void MivuModel::updateUrlGiphy(const QString& keyword, const QString& identifier, const QString& link) {
    QMutexLocker l(&giphy_->resultsLock);
    const auto it = giphy_->results.find(keyword.toLower());
    if (it == giphy_->results.end())
        return;
    const int i = indexOfGif(*it, identifier);
    if (i < 0)
        return;
    auto changed = std::make_shared<thumb_gif_link>(*it->at(i));
    changed->thumbPath = link;
    (*it)[i] = std::move(changed);
}

void MivuModel::clearGiphy(const QString& keyword, const QString& identifier) {
    QMutexLocker l(&giphy_->resultsLock);
    const auto it = giphy_->results.find(keyword.toLower());
    if (it == giphy_->results.end())
        return;
    const int i = indexOfGif(*it, identifier);
    if (i >= 0)
        it->removeAt(i);
}

void MivuModel::clearGiphyKey(const QString& keyword) {
    QMutexLocker l(&giphy_->resultsLock);
    giphy_->results.remove(keyword.toLower());
}

void MivuModel::setGiphyDownloadStatus(const QString& text, int state) {
    QMutexLocker l(&giphy_->downloadStateLock);
    giphy_->downloadStates.insert(text, state);
}

int MivuModel::getGiphyDownloadStatus(const QString& text) {
    QMutexLocker l(&giphy_->downloadStateLock);
    return giphy_->downloadStates.value(text, 4);
}

// ---- search words ----
void MivuModel::addToWordListSearchGiphy(const QStringList& words) {
    QMutexLocker l(&giphy_->wordsLock);
    const QStringList before = giphy_->words.stringList();
    QStringList after = before;
    for (const QString& w : words) {
        if (!before.contains(w, Qt::CaseInsensitive))
            after.append(w);
    }
    giphy_->words.setStringList(after);
    giphy_->words.sort(0, Qt::AscendingOrder);
}

QStringListModel* MivuModel::getWordListSearchGiphy() {
    QMutexLocker l(&giphy_->wordsLock);
    return &giphy_->words;
}

// ---- GIF download lists ----
void MivuModel::setListRequestDownloadGif(int category, const QList<GifDetailRef>& list) {
    QMutexLocker l(&giphy_->downloadListLock);
    if (!giphy_->downloadLists.contains(category))
        giphy_->downloadLists.insert(category, list);
}

QList<GifDetailRef> MivuModel::getListRequestDownload(int category) {
    QMutexLocker l(&giphy_->downloadListLock);
    return giphy_->downloadLists.value(category);
}

// ---- sticker categories ----
void MivuModel::addNewStickerCat(int id, int number, bool downloaded, const QString& text1,
                                 const QString& text2, const QString& text3, const QString& text4,
                                 const QString& text5, const QStringList& files) {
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
    QMutexLocker l(&giphy_->categoryLock);
    giphy_->categories.insert(id, std::move(record));
}

StickerCatRef MivuModel::getStickerId(int id) {
    QMutexLocker l(&giphy_->categoryLock);
    return giphy_->categories.value(id);
}

namespace {
// Stores a changed copy of a known category; holders keep what they read.
template <typename Change>
void changeCategory(QMutex& lock, QMap<int, StickerCatRef>& categories, int id, Change change) {
    QMutexLocker l(&lock);
    const auto it = categories.find(id);
    if (it == categories.end() || !*it)
        return;
    auto changed = std::make_shared<sticker_data_st>(**it);
    change(*changed);
    *it = std::move(changed);
}
} // namespace

void MivuModel::delStickerCat(int id) {
    changeCategory(giphy_->categoryLock, giphy_->categories, id,
                   [](sticker_data_st& c) { c.downloaded = false; });
}

void MivuModel::downloadDoneStickerId(int id, const QStringList& files) {
    changeCategory(giphy_->categoryLock, giphy_->categories, id, [&files](sticker_data_st& c) {
        c.downloaded = true;
        c.files = files;
    });
}

// ---- sticker suggestions ----
void MivuModel::addKeySuggestSticker(const QString& key) {
    if (key.isEmpty())
        return;
    QMutexLocker l(&giphy_->keyLock);
    giphy_->keys.insert(key.toLower(), true);
    const int length = key.size();
    giphy_->longestKey = qMax(giphy_->longestKey, length);
    giphy_->shortestKey = giphy_->shortestKey == 0 ? length : qMin(giphy_->shortestKey, length);
}

bool MivuModel::getKeySuggestSticker(const QString& key) {
    QMutexLocker l(&giphy_->keyLock);
    return giphy_->keys.value(key.toLower(), false);
}

void MivuModel::getMinMaxCharacterInKey(int& shortest, int& longest) {
    QMutexLocker l(&giphy_->keyLock);
    shortest = giphy_->shortestKey;
    longest = giphy_->longestKey;
}

void MivuModel::clearListKeySuggestSticker() {
    QMutexLocker l(&giphy_->keyLock);
    giphy_->keys.clear();
}

void MivuModel::addListSuggestSticker(const QString& key, const QStringList& stickers) {
    if (stickers.isEmpty())
        return;
    QStringList kept;
    for (const QString& s : stickers) {
        if (!s.isEmpty())
            kept.append(s);
    }
    QMutexLocker l(&giphy_->suggestionLock);
    if (kept.isEmpty())
        giphy_->suggestions.remove(key.toLower());
    else
        giphy_->suggestions.insert(key.toLower(), kept);
}

QStringList MivuModel::getListSuggestSticker(const QString& key) {
    QMutexLocker l(&giphy_->suggestionLock);
    return giphy_->suggestions.value(key.toLower());
}

void MivuModel::clearAllListSuggestSticker() {
    QMutexLocker l(&giphy_->suggestionLock);
    giphy_->suggestions.clear();
}

void MivuModel::addSuggestStickerItem(const QString& path, std::unique_ptr<suggest_sticker_item> item) {
    QMutexLocker l(&giphy_->itemLock);
    giphy_->items[path] = std::move(item); // an item already there is freed
}

std::unique_ptr<suggest_sticker_item> MivuModel::takeSuggestStickerItem(const QString& path) {
    QMutexLocker l(&giphy_->itemLock);
    const auto it = giphy_->items.find(path);
    if (it == giphy_->items.end())
        return nullptr;
    std::unique_ptr<suggest_sticker_item> item = std::move(it->second);
    giphy_->items.erase(it);
    return item;
}
