#pragma once
// Requests to the own GIF service ("/api/message/giphy/..." on the sticker
// chat host) and their answers (wire forms in docs/PROTOCOL.md). The service
// call decides both codes of an answer, the envelope's and the opened
// document's, and keeps a refusal's "translate" (the English form of an
// unknown keyword) in its result; the readers here take the call's
// result; the items of "data_list" are read with the contact walker.
//
// Every item and every dictionary starts empty: a GIF without an original or
// a normal link is dropped (never paired with another item's values), and so
// is a dictionary without "id". GIF ids become file names, so only ids of
// letters, digits, "_" and "-" (at most 64) are taken.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "cachemodel/CacheRecords.h"
#include "cachemodel/GiphyRecords.h"

struct ServiceRequest;
struct ServiceResult;

namespace gifreply {

// Result codes besides the service's own.
constexpr int kUnreadable = -1; // no answer, data that does not open, or an opened document without its code
constexpr int kUnknownKeyword = 212; // a keyword search the service does not know

// Letters, digits, "_" and "-", 1 to 64 characters.
bool isSafeGifId(const QString& id);

// A request to the own GIF service, for callService: `paramsJson` (every
// value a text) sealed under `requestKey`. The call writes the failure line
// of a refusal, the opened document's included.
ServiceRequest gifRequest(const QString& path, const QString& paramsJson, const QString& requestKey);

// One page of a GIF list answer.
class GifListParser {
public:
    // Reads the call's result. With `cacheResult` a good answer's opened
    // document is cached under `keyword` (MivuCache::cacheSearchGif).
    // Returns 0 or the failing code.
    int parse(const ServiceResult& answer, bool cacheResult, const QString& keyword);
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
    int read(const ServiceResult& answer);

    QList<GifDetailRef> items_;
    QMap<QString, QString> originalLinks_;
    QString translation_;
    QString errorMessage_;
    int hasMore_ = 0;
    int refused_ = 0;
};

// One page of the keyword dictionaries ("/api/message/giphy/dicts"). Returns
// 0 or the failing code; `out` gets the page's dictionaries in answer order.
int readDictionaries(const ServiceResult& answer, QList<_gif_dictionaries>* out, int* hasMore);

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
int readCategories(const ServiceResult& answer, QList<GifCategoryItem>* out, int* hasMore);

} // namespace gifreply
