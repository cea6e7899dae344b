#include "core/stickers/StickerSuggestions.h"

#include <QSet>
#include <mutex>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/stickers/StickerEvents.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerService.h"

namespace {

std::mutex gKeywordsLock;
sticker_keywords_st gKeywords;

// A copy that shares no list with gKeywords: a shared list's drop on another
// thread is not ordered before the next append here, which checks the share
// count without a lock.
sticker_keywords_st keywordsCopy() {
    sticker_keywords_st copy = gKeywords;
    copy.keywords = QStringList(gKeywords.keywords.cbegin(), gKeywords.keywords.cend());
    return copy;
}

// "expired_time" is read as text: an unsigned decimal number, else 0.
quint32 expiredTimeOf(const QString& text) {
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    return ok ? value : 0;
}

struct KeywordAnswer {
    QStringList keywords;
    QString expiredTime;
    int wordSearch = 0;
};

struct ExpiredTime {
    QString text;
};

// The opened envelope's own code: a payload without one keeps the outer 0.
bool innerOk(const ServiceResult& result) {
    return result.innerCode == 0 || result.innerCode == ServiceResult::kNoInnerCode;
}

// The keys are read wherever they stand; the code is the envelope's own.
contactwalk::Options anyDepth() {
    contactwalk::Options options;
    options.stopOnError = false;
    return options;
}

// Asks the service at `path` for keywords or suggestions.
ServiceResult askSuggestions(const QString& path, const QString& body = QString()) {
    ServiceRequest req = stickers::request(path, body);
    req.innerEnvelope = true; // the call logs the opened data's refusal
    req.innerMissing = InnerMissing::Never;
    return callService(req, Core::instance()->getKey());
}

// The call went through with a payload that parsed (the opened answer,
// null when it is not JSON or nests too deep) and the envelope's own code
// is a success.
bool usable(const ServiceResult& result) {
    return result.ok() && !result.data.isEmpty() && !result.json.IsNull() && innerOk(result);
}

} // namespace

const QString MivuGetSuggestStickerByKeywords::kUnsetKeyword = QStringLiteral("Unkonwn");

sticker_keywords_st MivuGetStickerSuggestKeywords::knownKeywords() {
    std::lock_guard<std::mutex> hold(gKeywordsLock);
    return keywordsCopy();
}

void MivuGetStickerSuggestKeywords::restoreKnownKeywords(const sticker_keywords_st& saved) {
    std::lock_guard<std::mutex> hold(gKeywordsLock);
    gKeywords = saved;
}

void MivuGetStickerSuggestKeywords::run() {
    const ServiceResult result = askSuggestions(ApiPath::MESSAGE_STICKER_SUGGEST_KEYWORDS);
    if (!usable(result))
        return;
    const rapidjson::Value& doc = result.json;
    static const contactwalk::Column<KeywordAnswer> kTable[] = {
        {"keywords", nullptr, nullptr, nullptr, false, &KeywordAnswer::keywords},
        {"expired_time", &KeywordAnswer::expiredTime},
        {"word_search", nullptr, &KeywordAnswer::wordSearch},
    };
    // The payload's object carries the three keys; its values replace the
    // record's, its keywords are added.
    KeywordAnswer answer;
    contactwalk::walkRecords(doc, kTable, anyDepth(), [&](const KeywordAnswer& a) {
        answer.keywords << a.keywords;
        answer.expiredTime = a.expiredTime;
        answer.wordSearch = a.wordSearch;
    });
    sticker_keywords_event_st* event;
    {
        std::lock_guard<std::mutex> hold(gKeywordsLock);
        QSet<QString> known(gKeywords.keywords.begin(), gKeywords.keywords.end());
        for (const QString& w : answer.keywords)
            if (!known.contains(w)) {
                known.insert(w);
                gKeywords.keywords << w;
            }
        gKeywords.expiredTime = expiredTimeOf(answer.expiredTime);
        gKeywords.wordSearch = answer.wordSearch;
        const sticker_keywords_st copy = keywordsCopy();
        event = new sticker_keywords_event_st(int(copy.expiredTime), copy.wordSearch, copy.keywords);
    }
    stickerContext().show(-1, false, ViewEvent::StickerKeywords, event);
}

void MivuGetSuggestStickerByKeywords::run() {
    if (keyword.toLower() == kUnsetKeyword.toLower()) {
        stickerContext().show(-1, false, ViewEvent::StickerSuggestions,
                              new sticker_suggestion_event_st(-1, keyword, {}));
        return;
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    const QByteArray word = keyword.toUtf8();
    w.StartObject();
    w.Key("keyword");
    w.String(word.constData(), rapidjson::SizeType(word.size()));
    w.EndObject();
    const ServiceResult result = askSuggestions(ApiPath::MESSAGE_STICKER_SUGGEST_STICKERS,
                                                QString::fromUtf8(out.GetString(), int(out.GetSize())));
    if (!usable(result))
        return;
    const rapidjson::Value& doc = result.json;
    static const contactwalk::Column<ExpiredTime> kExpiry[] = {{"expired_time", &ExpiredTime::text}};
    QString expired;
    contactwalk::walkRecords(doc, kExpiry, anyDepth(), [&](const ExpiredTime& e) { expired = e.text; });
    // Every suggestion starts from the defaults: an id it lacks is 0, never
    // the one of the suggestion before it.
    static const contactwalk::Column<suggested_sticker_st> kStickers[] = {
        {"sticker_id", nullptr, &suggested_sticker_st::stickerId},
        {"cate_id", nullptr, &suggested_sticker_st::cateId},
    };
    contactwalk::Options items = anyDepth();
    items.itemsInArraysOnly = true;
    QList<suggested_sticker_st*> stickers;
    contactwalk::walkRecords(doc, kStickers, items,
                             [&](const suggested_sticker_st& s) { stickers << new suggested_sticker_st(s); });
    stickerContext().show(-1, false, ViewEvent::StickerSuggestions,
                          new sticker_suggestion_event_st(int(expiredTimeOf(expired)), keyword, stickers));
}
