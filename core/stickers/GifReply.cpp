/*
 * Builds requests to the GIF service and turns its answers into GIFs, keyword dictionaries and
 * categories. The three kinds of list share one path: the answer's code is settled first, then a
 * column table tells the record walker which members to copy, and a callback drops or keeps the
 * record. A GIF page enters that path from the network or from a cached document, so both are
 * filtered alike. Results are appended and never cleared here, so a caller who wants one page
 * alone starts with a fresh parser or list.
 */
#include "core/stickers/GifReply.h"

#include <limits>
#include <memory>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/ServiceMap.h"

namespace gifreply {
namespace {

using contactwalk::Column;

const char kTranslate[] = "translate";

// The page's code: the answer's own refusal, the opened document's code, or
// kUnreadable for an answer that could not be read.
int pageCode(const ServiceResult& answer) {
    // A document that opened but carries no code counts as unreadable, not as success. A refusal
    // passes its own number on: errorCode 212 comes back as 212.
    switch (answer.outcome) {
    case ServiceOutcome::Ok:
        return answer.innerCode == ServiceResult::kNoInnerCode ? kUnreadable : answer.innerCode;
    case ServiceOutcome::Refused:
    case ServiceOutcome::SessionEnded:
        return answer.errorCode;
    default:
        return kUnreadable;
    }
}

// "has_more" of an opened document (its own member): 0 when absent or not above 0.
int hasMoreOf(const rapidjson::Value& doc) {
    // RapidJSON's FindMember() requires an object, so an array or a null document has to leave
    // here.
    if (!doc.IsObject())
        return 0;
    const auto member = doc.FindMember("has_more");
    if (member == doc.MemberEnd())
        return 0;
    // The value is clamped while still 64 bits wide: 5000000000 becomes 2147483647, where a plain
    // cast would wrap to 705032704, and -3 becomes 0.
    return int(qBound<qint64>(0, jsonInt64(member->value), std::numeric_limits<int>::max()));
}

struct Item {
    QString gifId;
    QString normalUrl;
    int normalWidth = 0;
    int normalHeight = 0;
    QString originalUrl;
    int originalWidth = 0;
    int originalHeight = 0;
};

// Each row fills one field, and which member pointer is set decides its type. The renditions are
// nested objects, so their rows name the outer member first and the inner one last: "original"
// with "width" fills originalWidth.
const Column<Item> kItem[] = {
    {"id", &Item::gifId},
    {"normal", &Item::normalUrl, nullptr, nullptr, false, nullptr, "url"},
    {"normal", nullptr, &Item::normalWidth, nullptr, false, nullptr, "width"},
    {"normal", nullptr, &Item::normalHeight, nullptr, false, nullptr, "height"},
    {"original", &Item::originalUrl, nullptr, nullptr, false, nullptr, "url"},
    {"original", nullptr, &Item::originalWidth, nullptr, false, nullptr, "width"},
    {"original", nullptr, &Item::originalHeight, nullptr, false, nullptr, "height"},
};

// The id starts at -1 so that a record without one can be told from id 0, which is valid: the
// reader drops only negative ids. Category relies on the same default.
struct Dictionary {
    int id = -1;
    QStringList en;
    QStringList vi;
};

const Column<Dictionary> kDictionary[] = {
    {"id", nullptr, &Dictionary::id},
    {"enKeywords", nullptr, nullptr, nullptr, false, &Dictionary::en},
    {"viKeywords", nullptr, nullptr, nullptr, false, &Dictionary::vi},
};

struct Category {
    int id = -1;
    int type = -1;
    QString name;
    QString enName;
    QString icon;
    QStringList keywords;
};

const Column<Category> kCategory[] = {
    {"id", nullptr, &Category::id},
    {"type", nullptr, &Category::type},
    {"name", &Category::name},
    {"enName", &Category::enName},
    {"icon", &Category::icon},
    {"keywords", nullptr, nullptr, nullptr, false, &Category::keywords},
};

// One page of a list answer: each array item of the opened document as a
// `Record` handed to `take`; `hasMore` gets "has_more".
template <class Record, std::size_t N, class Take>
int readPage(const ServiceResult& answer, const Column<Record> (&table)[N], int* hasMore, Take&& take) {
    // On a failing code `take` is not called and `hasMore` keeps the caller's value, so it means
    // something only after a return of 0.
    const int code = pageCode(answer);
    if (code != 0)
        return code;
    contactwalk::Options options;
    options.itemsInArraysOnly = true;
    options.stopOnError = false;
    const contactwalk::Status s = contactwalk::walkRecords(answer.json, table, options, take);
    *hasMore = hasMoreOf(answer.json);
    // Nothing already handed to `take` is undone when the document proves too deep. Callers must
    // go by the returned code, not by whether their list has entries.
    return s.tooDeep ? kUnreadable : 0;
}

} // namespace

// The id becomes part of a path, so this is an allow list: "aB_9-x" passes, while "../x", "a.b"
// and "a%1" fail. Only ASCII letters count; an accented letter is refused.
bool isSafeGifId(const QString& id) {
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The same `requestKey` must also be given to callService(), as GifRefreshThread::fetchPage()
// does.
ServiceRequest gifRequest(const QString& path, const QString& paramsJson, const QString& requestKey) {
    ServiceRequest req = ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getChatStickerUrl(),
                                             path, paramsJson, requestKey);
    req.innerEnvelope = true;
    req.innerMissingCode = kUnreadable;
    // read() looks for this member in answer.outer, which is how a translation sent beside a
    // refusal reaches the caller.
    req.outerMembers = {QByteArray(kTranslate)};
    return req;
}

int GifListParser::parse(const ServiceResult& answer, bool cacheResult, const QString& keyword) {
    const int rc = read(answer);
    // Only a page read with code 0 is cached, so a refusal never stands in for a result later; a
    // good page without GIFs is cached too. The entry keeps the document's text rather than the
    // items, which lets parseDocument() run it through read() again.
    if (rc == 0 && cacheResult) {
        auto entry = std::make_shared<gif_search_cache_st>();
        entry->savedAtMs = MvTimeUtilities::currentMSecsSinceEpoch();
        entry->replyText = answer.data;
        MivuCache::instance()->cacheSearchGif(keyword, std::move(entry));
    }
    return rc;
}

// The temporary result lives until read() returns, which is enough because read() copies what it
// keeps.
int GifListParser::parseDocument(const QString& document) { return read(openedDataResult(document)); }

// Message and translation are gathered before the code is judged, so they are available after a
// refusal as well.
int GifListParser::read(const ServiceResult& answer) {
    errorMessage_ = answer.errorMessage;
    translation_ = answer.outer.value(kTranslate);
    // An answer that reports success but brings no data is treated like one that could not be
    // decrypted. The opened document's own message, if there is one, replaces this text below.
    if (answer.errorCode == ServiceResult::kUndecryptable || (answer.ok() && answer.data.isEmpty()))
        errorMessage_ = QStringLiteral("decrypt data fail");
    // A translation the opened document names itself comes after the answer's.
    const rapidjson::Value& doc = answer.json;
    const QString translated = doc.IsObject() && doc.HasMember(kTranslate) ? jsonText(doc[kTranslate]) : QString();
    if (!translated.isEmpty())
        translation_ = translated;
    if (!answer.innerMessage.isEmpty())
        errorMessage_ = answer.innerMessage;
    MivuCache* cache = MivuCache::instance();
    return readPage(answer, kItem, &hasMore_, [&](const Item& it) {
        if (it.originalUrl.isEmpty() || it.normalUrl.isEmpty())
            return;
        // Links are checked first, so an item that lacks one is dropped without being counted as
        // refused, whatever its id.
        if (!isSafeGifId(it.gifId)) {
            ++refused_;
            return;
        }
        auto detail = std::make_shared<gif_detail_st>();
        detail->width = it.originalWidth;
        detail->height = it.originalHeight;
        detail->flag = 1;
        detail->gifId = it.gifId;
        detail->url = it.normalUrl;
        items_.append(detail);
        cache->cacheGifOrigLinkWH(it.normalUrl, it.normalWidth, it.normalHeight);
        cache->cacheSizeGifOrig(it.gifId, it.originalWidth, it.originalHeight);
        originalLinks_.insert(it.gifId, it.originalUrl);
    });
}

int readDictionaries(const ServiceResult& answer, QList<_gif_dictionaries>* out, int* hasMore) {
    return readPage(answer, kDictionary, hasMore, [&](const Dictionary& d) {
        if (d.id < 0)
            return;
        _gif_dictionaries one;
        one.id = d.id;
        one.enKeywords = d.en;
        one.viKeywords = d.vi;
        out->append(one);
    });
}

int readCategories(const ServiceResult& answer, QList<GifCategoryItem>* out, int* hasMore) {
    return readPage(answer, kCategory, hasMore, [&](const Category& c) {
        if (c.id < 0)
            return;
        GifCategoryItem item;
        item.id = c.id;
        item.type = c.type;
        item.name = c.name;
        item.iconUrl = c.icon;
        item.keywords = c.keywords;
        // For the English name "Happy", no keywords become [Happy], [vui] becomes [Happy, vui],
        // and [Happy, vui] stays as it is. Only the first keyword is compared, and case matters,
        // so [vui, Happy] becomes [Happy, vui, Happy].
        if (item.keywords.isEmpty()) {
            if (!c.enName.isEmpty())
                item.keywords << c.enName;
        } else if (!c.enName.isEmpty() && c.enName != item.keywords.first()) {
            item.keywords.prepend(c.enName);
        }
        out->append(item);
    });
}

} // namespace gifreply
