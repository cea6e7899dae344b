#pragma once
// Answers of the own GIF service ("/api/message/giphy/..." on the sticker chat
// host). Every answer is an envelope {"error_code", "error_message", "data"}
// whose "data" opens under the request key to a document of its own
// {"error_code", "data_list", "has_more", "translate"}. The envelope is read
// as every answer is (its own "error_code": a non-zero one is the result and
// nothing is opened; a refusal may carry "translate" beside it), then the
// opened document with the contact walker: it must carry "error_code" 0, and
// a non-zero code anywhere in it outside "data_list" fails the answer.
//
// Every item and every dictionary starts empty: a GIF without an original or
// a normal link is dropped (never paired with another item's values), and so
// is a dictionary without "id". GIF ids become file names, so only ids of
// letters, digits, "_" and "-" (at most 64) are taken.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <rapidjson/document.h>

#include "cachemodel/CacheRecords.h"
#include "cachemodel/GiphyRecords.h"

namespace gifreply {

// Result codes besides the service's own.
constexpr int kUnreadable = -1; // not an answer, no "error_code", or data that does not open
constexpr int kUnknownKeyword = 212; // a keyword search the service does not know

// Letters, digits, "_" and "-", 1 to 64 characters.
bool isSafeGifId(const QString& id);

// One page of a GIF list answer.
class GifListParser {
public:
    // Reads an answer body: the envelope, then its data opened under
    // `requestKey`. With `cacheResult` a good answer's opened document is
    // cached under `keyword` (MivuCache::cacheSearchGif). Returns 0 or the
    // failing code.
    int parse(const QByteArray& body, const QString& requestKey, bool cacheResult, const QString& keyword);
    // Reads an opened document as cached earlier; nothing is cached again.
    int parseDocument(const QString& document);

    // The GIFs of the page in answer order (an id listed twice gives two items).
    const QList<GifDetailRef>& items() const { return items_; }
    // GIF id -> link of the original rendition (the later of two equal ids).
    const QMap<QString, QString>& originalLinks() const { return originalLinks_; }
    QString translation() const { return translation_; }
    int hasMore() const { return hasMore_; }
    QString errorMessage() const { return errorMessage_; }
    // Items dropped for an unsafe id.
    int refusedIds() const { return refused_; }

private:
    int readDocument(const rapidjson::Value& doc);

    QList<GifDetailRef> items_;
    QMap<QString, QString> originalLinks_;
    QString translation_;
    QString errorMessage_;
    int hasMore_ = 0;
    int refused_ = 0;
};

// One page of the keyword dictionaries ("/api/message/giphy/dicts"). Returns
// 0 or the failing code; `out` gets the page's dictionaries in answer order.
int readDictionaries(const QByteArray& body, const QString& requestKey, QList<_gif_dictionaries>* out, int* hasMore);

// One GIF category of "/api/message/giphy/cates", each item read on its own
// (nothing carries over from the item before). `keywords` holds the item's
// keywords with its English name in front (unless it is already the first
// keyword), or the English name alone when it lists none.
struct GifCategoryItem {
    int id = -1;
    int type = -1;
    QString name;
    QString iconUrl;
    QStringList keywords;
};

// One page of the GIF categories. Returns 0 or the failing code; `out` gets
// the page's categories (those with an id) in answer order.
int readCategories(const QByteArray& body, const QString& requestKey, QList<GifCategoryItem>* out, int* hasMore);

} // namespace gifreply
