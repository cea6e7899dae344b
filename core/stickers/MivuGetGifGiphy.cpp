/*
 * Searches an outside GIF service for a keyword and translates keywords to English for it. run()
 * picks the search text and asks for one page of HTML, which parseHtml turns into ids and links.
 * These go into MivuCache and MivuModel before the view hears of the page, and only then do the
 * thumbnail downloads start. MivuCache is the state shared between runs: it holds the keyword's
 * offset, its translation and the claims on GIFs being downloaded. Every way out of run() sends
 * both an end event and a "more" event.
 */
#include "core/stickers/MivuGetGifGiphy.h"

#include <memory>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/stickers/GifEvents.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/protocol/ServiceCall.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/GifReply.h"

namespace {

const QString kTranslatePath = QStringLiteral("/language/translate/v2");
const QString kSearchPath = QStringLiteral("/v1/gifs/search");

// Trailing slashes are cut because the paths appended to the result begin with one; otherwise the
// joined text would contain "//".
QString base(const char* key) {
    QString b = Mivu::Config::text(QLatin1String(key));
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b;
}

// A plain GET to an outside host: no session, no signature, no common query;
// the body is read here.
ServiceResult fetchOutside(const QString& url, const QString& path, AnswerForm answer) {
    ServiceRequest req = ServiceRequest::raw(url, path, false);
    req.answer = answer;
    return callService(req, QString());
}

QString encoded(const QString& text) { return MivuUtil::urlEncode(text.toUtf8().toStdString()); }

struct Translation {
    QString text;
};
const contactwalk::Column<Translation> kTranslation[] = {{"translatedText", &Translation::text}};

} // namespace

// ---- GifKeywordTranslator

GifKeywordTranslator::GifKeywordTranslator(const QString& keyword) : keyword_(keyword) {}

QString GifKeywordTranslator::translate() {
    const QString key = Core::instance()->getGoogleKeyTranslate();
    if (key.isEmpty())
        return keyword_;
    // One arg() call fills both places in a single pass, so percent signs in the encoded key are
    // not taken for placeholders.
    const QString url = base("services/translate_base") + kTranslatePath +
                        QStringLiteral("?key=%1&source=vi&target=en&q=%2").arg(encoded(key), encoded(keyword_));
    // The translation is JSON from outside, read whole by the call.
    const ServiceResult r = fetchOutside(url, kTranslatePath, AnswerForm::Walked);
    if (r.transport != 200)
        return keyword_;
    contactwalk::Options options;
    options.stopOnError = false;
    QString found;
    // Each record overwrites the one before, so the last translation in the answer wins. With no
    // record `found` stays empty, which englishOf turns back into the keyword.
    contactwalk::walkRecords(r.json, kTranslation, options, [&](const Translation& t) { found = t.text; });
    return found;
}

QString GifKeywordTranslator::englishOf(const QString& keyword) {
    MivuCache* cache = MivuCache::instance();
    QString en = cache->getKeyENFromKeyVN(keyword);
    if (en.isEmpty())
        en = GifKeywordTranslator(keyword).translate();
    if (en.isEmpty())
        return keyword;
    // translate() returns the keyword itself on a failure, so equal texts are not cached and the
    // next call asks again.
    if (en != keyword)
        cache->cacheKeyVNEN(keyword, en);
    return en;
}

// ---- MivuGetGifGiphy

MivuGetGifGiphy::MivuGetGifGiphy(const QString& keyword, qint64 targetId, bool isGroup, bool trending, int limit)
    : keyword_(keyword), targetId_(targetId), limit_(limit), isGroup_(isGroup), trending_(trending) {
    // The thread pool deletes the object after run(), so it has to come from new and must not be
    // touched once it is started.
    setAutoDelete(true);
}

MivuGetGifGiphy::~MivuGetGifGiphy() = default;

void MivuGetGifGiphy::setTranslatedKeyword(const QString& englishText) { englishText_ = englishText; }

// Words are encoded one by one so that the joining "+" stays plain. "cat & dog" returns
// "cat+%26+dog" and sets `shown` to "cat+&+dog".
QString MivuGetGifGiphy::searchText(const QString& english, QString* shown) {
    QStringList plain, sent;
    for (const QString& w : english.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        plain << w;
        sent << encoded(w);
    }
    *shown = plain.join(QLatin1Char('+'));
    return sent.join(QLatin1Char('+'));
}

QList<GiphyResultItem> MivuGetGifGiphy::parseHtml(const QString& answer, QMap<QString, QString>* fullSizeLinks) {
    static const QString kMarker = QStringLiteral("<li><img src=\"");
    static const QString kEnd = QStringLiteral("/giphy.gif");
    static const QString kMedia = QStringLiteral("media/");
    QList<GiphyResultItem> items;
    // The next search starts right behind the current marker, not behind the link, so a dropped
    // entry does not hide the one after it.
    for (int a = answer.indexOf(kMarker); a >= 0; a = answer.indexOf(kMarker, a + kMarker.size())) {
        const int from = a + kMarker.size();
        const int end = answer.indexOf(kEnd, from);
        // With no ending after this marker, no later entry can be complete either.
        if (end < 0)
            break;
        const QString link = answer.mid(from, end + kEnd.size() - from);
        const int media = link.lastIndexOf(kMedia, link.size() - kEnd.size());
        if (media < 0)
            continue;
        const int idStart = media + kMedia.size();
        // In "media/giphy.gif" the two texts share the slash: the id would start one character
        // past the start of the ending, so there is none.
        if (idStart > link.size() - kEnd.size())
            continue;
        const QString gifId = link.mid(idStart, link.size() - kEnd.size() - idStart);
        // For ".../media/abc/giphy.gif" the id is "abc". It becomes part of a file name in run(),
        // hence the check.
        if (!gifreply::isSafeGifId(gifId))
            continue;
        // Cuts 9 characters, one fewer than kEnd has, to keep the slash: ".../abc/giphy.gif"
        // becomes ".../abc/", to which the rendition names are added.
        const QString stem = link.left(link.size() - int(qstrlen("giphy.gif")));
        fullSizeLinks->insert(gifId, stem + QStringLiteral("200.gif"));
        items.append(GiphyResultItem{stem + QStringLiteral("200w.gif"), gifId});
    }
    return items;
}

// Used for each outcome without GIFs. It closes the list and says that no page follows; -1 stands
// in the category's place, as a search has none.
void MivuGetGifGiphy::pushNoResult() {
    stickerContext().show(-1, false, ViewEvent::GifListEnd, new gif_list_end_event_st(-1, keyword_));
    stickerContext().show(-1, false, ViewEvent::GifListMore, new gif_list_more_event_st(false, -1, keyword_));
}

void MivuGetGifGiphy::run() {
    MivuCache* cache = MivuCache::instance();
    if (keyword_.isEmpty())
        trending_ = true;
    // Without a key nothing is asked of either outside service.
    const QString apiKey = Mivu::Config::text(QStringLiteral("services/gif_search_key"));
    if (apiKey.isEmpty()) {
        pushNoResult();
        return;
    }

    // The search text: the preset English text, else the keyword's English form.
    QString shown, sent;
    // The trending request does not use `sent`, so no translation is asked for. A preset text
    // skips the translator as well.
    if (trending_ || !englishText_.isEmpty()) {
        sent = searchText(englishText_, &shown);
        if (sent.isEmpty())
            sent = shown = englishText_;
    } else {
        const QString en = GifKeywordTranslator::englishOf(keyword_);
        sent = searchText(en, &shown);
        if (sent.isEmpty())
            sent = shown = encoded(en);
    }

    int offset = cache->getOffsetFromKeyWord(keyword_);
    QString cached = cache->getCacheSearchGif(shown);
    if (cached.isEmpty())
        cached = cache->getCacheSearchGif(keyword_);
    // Stays empty when no request is sent; parseHtml then finds no entries and the run ends as a
    // search without result.
    QString answer;
    bool answered = false;
    if (!cached.isEmpty() || offset < kOffsetCeiling) {
        const QString gifBase = base("services/gif_search_base");
        const QString url =
            trending_ ? gifBase + QStringLiteral("/v1/gifs/trending?api_key=%1&limit=%2&fmt=html&rating=g")
                                      .arg(encoded(apiKey))
                                      .arg(kTrendingLimit)
                      : gifBase + kSearchPath +
                            QStringLiteral("?q=%1&api_key=%2&limit=%3&fmt=html&offset=%4&rating=g")
                                .arg(sent, encoded(apiKey))
                                .arg(limit_)
                                .arg(offset);
        const ServiceResult r = fetchOutside(url, kSearchPath, AnswerForm::Ignored); // a page of HTML
        // The keyword's offset is not moved on this path, so the next run asks for the same page
        // again.
        if (r.transport != 200) {
            stickerContext().show(targetId_, isGroup_, ViewEvent::GifThumbList,
                                  new gif_thumb_list_event_st(shown, {}));
            pushNoResult();
            return;
        }
        // From here on `offset` is the start of the next page, which the test for more pages below
        // relies on. It moves by limit_ even if fewer GIFs came.
        offset += limit_;
        cache->cacheKeyWordOffset(keyword_, offset);
        answer = QString::fromUtf8(r.body);
        answered = true;
    }

    QMap<QString, QString> fullSizeLinks;
    const QList<GiphyResultItem> items = parseHtml(answer, &fullSizeLinks);
    if (items.isEmpty()) {
        pushNoResult();
        return;
    }
    if (answered && !shown.isEmpty() && limit_ > 1) {
        const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
        cache->cacheSearchGif(shown, std::make_shared<gif_search_cache_st>(gif_search_cache_st{now, answer}));
        cache->cacheSearchGif(keyword_, std::make_shared<gif_search_cache_st>(gif_search_cache_st{now, answer}));
    }

    const QString tmp = gifarea::dataDir() + QStringLiteral("/MivuDownloads/tmp/");
    QList<GiphyRef> thumbs;
    for (const GiphyResultItem& it : items) {
        auto link = std::make_shared<thumb_gif_link>();
        link->gifId = it.gifId;
        // No file need exist at this path yet: the downloads start after the view has the list.
        link->thumbPath = tmp + QStringLiteral("%1_thumb.gif").arg(it.gifId);
        MivuModel::instance()->addGiphy(keyword_, link);
        thumbs << link;
        cache->setGifIdLinkOrig(it.gifId, fullSizeLinks.value(it.gifId));
        cache->cacheIdGifThumbLink(it.gifId, it.thumbUrl);
        cache->delGifIdNotIncludeLink(it.gifId);
    }
    stickerContext().show(targetId_, isGroup_, ViewEvent::GifThumbList,
                          new gif_thumb_list_event_st(shown, thumbs));
    stickerContext().show(targetId_, isGroup_, ViewEvent::GifListEnd,
                          new gif_list_end_event_st(-1, keyword_));

    // A GIF whose claim is refused gets no second download, but its full-size link is still
    // recorded.
    for (const GiphyResultItem& it : items) {
        // Marked before it starts, so the job's own clearing comes after.
        if (cache->claimGifIdDownloading(it.gifId)) {
            auto* job = new MivuDownloadGif(it.thumbUrl, it.gifId, MivuDownloadGif::kListThumbnail, targetId_, false,
                                            -1, MivuDownloadGif::kStoreTemporary);
            job->setCateId(-1, keyword_);
            stickerContext().taskFactory().startOnPool(job);
        }
        cache->setGifId(fullSizeLinks.value(it.gifId), it.gifId);
    }
    // Fewer GIFs than limit_ mark the last page. With a limit of 25 the offset reaches 25, 50, 75,
    // 100 and then 125, and only 125 rules out a further page.
    const bool hasMore = items.size() >= limit_ && offset <= kOffsetCeiling;
    stickerContext().show(targetId_, isGroup_, ViewEvent::GifListMore,
                          new gif_list_more_event_st(hasMore, -1, keyword_));
}
