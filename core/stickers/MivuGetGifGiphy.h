#pragma once
// GIF search through the outside GIF service, and keyword translation.
//
// GifKeywordTranslator asks the translation service for the English form of
// a keyword typed in Vietnamese ("<translate base>/language/translate/v2").
// MivuGetGifGiphy fetches one page of GIFs for a keyword (the trending list
// for an empty one) from the outside GIF service ("<gif search base>/v1/gifs/
// search" or ".../trending", answered as an HTML list), records each GIF's
// links in the caches and the model, reports the page (view events 1185,
// 1206, 1207) and starts each thumbnail's download.
//
// Both services are configuration (services/gif_search_base,
// services/gif_search_key, services/translate_base; the translation key is
// Core's). Without a GIF search key no request is sent and the search
// answers "no result". Search words travel percent-encoded, joined by "+".
// The offset of a keyword grows by the page size with every answered page;
// past 100 no further page is offered, and at 100 or more a keyword with no
// cached page sends no request.
#include <QList>
#include <QMap>
#include <QRunnable>
#include <QString>
#include <QtGlobal>

class GifKeywordTranslator {
public:
    explicit GifKeywordTranslator(const QString& keyword);
    // The English text; the keyword itself when no key is configured or the
    // request fails; empty when the answer holds no translation.
    QString translate();
    // The English form of a keyword: the cached one, else the translation
    // (cached when it differs from the keyword), else the keyword itself.
    static QString englishOf(const QString& keyword);

private:
    QString keyword_;
};

// One GIF of an outside answer.
struct GiphyResultItem {
    QString thumbUrl; // the small rendition ("200w.gif")
    QString gifId;
};

class MivuGetGifGiphy : public QRunnable {
public:
    static constexpr int kTrendingLimit = 25;
    static constexpr int kOffsetCeiling = 100;

    MivuGetGifGiphy(const QString& keyword, qint64 targetId, bool isGroup, bool trending, int limit);
    ~MivuGetGifGiphy() override;

    // Search with this English text and skip the translation.
    void setTranslatedKeyword(const QString& englishText);
    void run() override;
    // The number of GIFs asked for.
    int limit() const { return limit_; }

    // The entries of an HTML answer: each "<li><img src=\"" followed by a link
    // ending in "/giphy.gif"; the id is the text between "media/" and
    // "/giphy.gif". Entries with an unusable id are dropped. `fullSizeLinks`
    // maps each id to its "200.gif" link.
    static QList<GiphyResultItem> parseHtml(const QString& answer, QMap<QString, QString>* fullSizeLinks);
    // The words of `english` (split at spaces, empty words dropped), each
    // percent-encoded, joined by "+"; `shown` gets the same words unencoded.
    static QString searchText(const QString& english, QString* shown);

private:
    void pushNoResult();

    QString keyword_;
    QString englishText_;
    qint64 targetId_;
    int limit_;
    bool isGroup_;
    bool trending_;
};
