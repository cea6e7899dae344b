#pragma once
// Records that the core builds and hands to MivuCache: a link preview, a
// cached GIF search answer and a GIF keyword dictionary. The cache holds the
// first two through shared pointers, so a reader keeps its record alive even
// when an expiry walk drops it from the cache meanwhile.

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A link preview fetched for one link.
struct RichContent {
    explicit RichContent(qint64 fetchedAtMs = 0) : fetchedAt(fetchedAtMs) {}

    int type = 0;     // 203, 204 or 205
    int count = 0;    // "count" of the media part
    qint64 fetchedAt; // corrected ms since the epoch; the only field the cache reads
    QString mediaTitle;
    QString artist;
    QString streamUrl;
    QString title;
    QString desc;
    QString src;
    QString href;
    QString thumb;
    QString url;
    QString message;
    QString media; // the whole "media" object as compact JSON
};

// One GIF search answer as the service sent it, with the corrected time it
// was stored at.
struct gif_search_cache_st {
    qint64 savedAtMs = 0;
    QString replyText;
};

// One GIF keyword dictionary: English and Vietnamese words of one meaning.
struct _gif_dictionaries {
    int id = 0;
    QStringList enKeywords;
    QStringList viKeywords;
};
