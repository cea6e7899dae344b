#include "core/stickers/GifReply.h"

#include <memory>

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/protocol/ServiceCall.h"

namespace gifreply {
namespace {

using contactwalk::Column;

// What the envelope and the opened documents say besides their items.
struct Head {
    QString data;
    QString translate;
    int hasMore = -1;
};

const Column<Head> kHead[] = {
    {"data", &Head::data},
    {"translate", &Head::translate},
    {"has_more", nullptr, &Head::hasMore},
};

// Keeps the values a record carries; the answer's own object is taken last,
// so its members win over any nested object's.
void merge(Head& into, const Head& from) {
    if (!from.data.isEmpty())
        into.data = from.data;
    if (!from.translate.isEmpty())
        into.translate = from.translate;
    if (from.hasMore >= 0)
        into.hasMore = from.hasMore;
}

// The outcome of an opened document's walk.
int documentCode(const contactwalk::Status& s) {
    if (s.stopped)
        return s.stopCode;
    return s.hasCode ? s.errorCode : kUnreadable;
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

const Column<Item> kItem[] = {
    {"id", &Item::gifId},
    {"normal", &Item::normalUrl, nullptr, nullptr, false, nullptr, "url"},
    {"normal", nullptr, &Item::normalWidth, nullptr, false, nullptr, "width"},
    {"normal", nullptr, &Item::normalHeight, nullptr, false, nullptr, "height"},
    {"original", &Item::originalUrl, nullptr, nullptr, false, nullptr, "url"},
    {"original", nullptr, &Item::originalWidth, nullptr, false, nullptr, "width"},
    {"original", nullptr, &Item::originalHeight, nullptr, false, nullptr, "height"},
};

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

// "translate" and "has_more" of an opened document.
Head readHead(const rapidjson::Value& root) {
    Head head;
    contactwalk::Options options;
    options.stopOnError = false;
    contactwalk::walkRecords(root, kHead, options, [&](const Head& h) { merge(head, h); });
    return head;
}

// Reads the envelope as every answer is read and opens its data under the
// request key: 0 with the opened document in `answer`, the envelope's
// non-zero code (nothing opened), or kUnreadable.
int openEnvelope(const QByteArray& body, const QString& requestKey, ServiceResult* answer, QString* message,
                 QString* translation) {
    readServiceAnswer(body, requestKey, *answer);
    if (answer->errorCode == ServiceResult::kNoAnswer)
        return kUnreadable;
    *message = answer->errorMessage;
    if (answer->errorCode == 0 && !answer->data.isEmpty())
        return 0;
    if (answer->errorCode == 0 || answer->errorCode == ServiceResult::kUndecryptable) {
        *message = QStringLiteral("decrypt data fail");
        return kUnreadable;
    }
    // A refusal may name the English form of an unknown keyword beside its code.
    ServiceResult whole;
    readServiceAnswer(body, QString(), whole, AnswerForm::Walked);
    const Head head = readHead(whole.json);
    if (!head.translate.isEmpty())
        *translation = head.translate;
    return answer->errorCode;
}

// One page of a list answer: the envelope, then each array item of the
// opened document as a `Record` handed to `take`; `hasMore` gets "has_more".
template <class Record, std::size_t N, class Take>
int readPage(const QByteArray& body, const QString& requestKey, const Column<Record> (&table)[N], int* hasMore,
             Take&& take) {
    ServiceResult answer;
    QString message, translation;
    const int code = openEnvelope(body, requestKey, &answer, &message, &translation);
    if (code != 0)
        return code;
    contactwalk::Options options;
    options.itemsInArraysOnly = true;
    const contactwalk::Status s = contactwalk::walkRecords(answer.json, table, options, take);
    const Head head = readHead(answer.json);
    *hasMore = head.hasMore > 0 ? head.hasMore : 0;
    return documentCode(s);
}

} // namespace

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

int GifListParser::parse(const QByteArray& body, const QString& requestKey, bool cacheResult,
                         const QString& keyword) {
    ServiceResult answer;
    const int code = openEnvelope(body, requestKey, &answer, &errorMessage_, &translation_);
    if (code != 0)
        return code;
    const int rc = readDocument(answer.json);
    if (rc == 0 && cacheResult) {
        auto entry = std::make_shared<gif_search_cache_st>();
        entry->savedAtMs = MvTimeUtilities::currentMSecsSinceEpoch();
        entry->replyText = answer.data;
        MivuCache::instance()->cacheSearchGif(keyword, std::move(entry));
    }
    return rc;
}

int GifListParser::parseDocument(const QString& document) {
    // A page kept from an earlier answer, read under the same depth limit.
    rapidjson::Document doc;
    Mivu::Utility::JsonUtils::parseJsonUtf8(doc, document.toUtf8());
    return readDocument(doc);
}

int GifListParser::readDocument(const rapidjson::Value& doc) {
    MivuCache* cache = MivuCache::instance();
    contactwalk::Options options;
    options.itemsInArraysOnly = true;
    const contactwalk::Status s = contactwalk::walkRecords(doc, kItem, options, [&](const Item& it) {
        if (it.originalUrl.isEmpty() || it.normalUrl.isEmpty())
            return;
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
    const Head head = readHead(doc);
    if (!head.translate.isEmpty())
        translation_ = head.translate;
    if (head.hasMore >= 0)
        hasMore_ = head.hasMore;
    if (!s.errorMessage.isEmpty())
        errorMessage_ = s.errorMessage;
    return documentCode(s);
}

int readDictionaries(const QByteArray& body, const QString& requestKey, QList<_gif_dictionaries>* out,
                     int* hasMore) {
    return readPage(body, requestKey, kDictionary, hasMore, [&](const Dictionary& d) {
        if (d.id < 0)
            return;
        _gif_dictionaries one;
        one.id = d.id;
        one.enKeywords = d.en;
        one.viKeywords = d.vi;
        out->append(one);
    });
}

int readCategories(const QByteArray& body, const QString& requestKey, QList<GifCategoryItem>* out, int* hasMore) {
    return readPage(body, requestKey, kCategory, hasMore, [&](const Category& c) {
        if (c.id < 0)
            return;
        GifCategoryItem item;
        item.id = c.id;
        item.type = c.type;
        item.name = c.name;
        item.iconUrl = c.icon;
        item.keywords = c.keywords;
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
