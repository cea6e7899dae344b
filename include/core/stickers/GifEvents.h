#pragma once
// Payloads of the view events of the GIF lists and GIF downloads
// (ViewEvent::GifThumbList, GifDownloaded, GifListEnd, GifListMore in
// core/ProtocolCodes.h). Each is pushed onto the view queue in a MivuEvent,
// which owns it. The thumbnails of a
// list are the same shared records the model keeps (MivuModel::addGiphy).
#include <QList>
#include <QString>

#include "cachemodel/GiphyRecords.h"
#include "cachemodel/MivuEvent.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/core_export.h"

// 1185: the thumbnails of one page, in answer order.
struct MIVU_CORE_EXPORT gif_thumb_list_event_st : base_event_st {
    gif_thumb_list_event_st(const QString& k, const QList<GiphyRef>& t) : keyword(k), thumbs(t) {}
    ~gif_thumb_list_event_st() override;
    QString keyword;
    QList<GiphyRef> thumbs;
};

// 1206: a page of the category or keyword was processed.
struct MIVU_CORE_EXPORT gif_list_end_event_st : base_event_st {
    gif_list_end_event_st(int c, const QString& k) : categoryId(c), keyword(k) {}
    ~gif_list_end_event_st() override;
    int categoryId;
    QString keyword;
};

// 1207: whether the front end may ask for the next page.
struct MIVU_CORE_EXPORT gif_list_more_event_st : base_event_st {
    gif_list_more_event_st(bool m, int c, const QString& k) : hasMore(m), categoryId(c), keyword(k) {}
    ~gif_list_more_event_st() override;
    bool hasMore;
    int categoryId;
    QString keyword;
};

// 1186: one list thumbnail; `path` is empty when the download failed.
struct MIVU_CORE_EXPORT gif_download_event_st : base_event_st {
    gif_download_event_st(int c, const QString& k, const QString& id, const QString& p)
        : categoryId(c), listKey(k), gifId(id), path(p) {}
    ~gif_download_event_st() override;
    int categoryId;
    QString listKey;
    QString gifId;
    QString path;
};

// One GIF category to show: kind 1 for the service's type-2 categories
// (listed first), 0 for the others; `iconPath` is empty when the icon could
// not be had; `names` the name, then the keywords.
struct MIVU_CORE_EXPORT gif_category_st {
    int id = 0;
    int kind = 0;
    QString iconPath;
    QList<QString> names;
};

// 1198: categories of one page of the service, or the stored ones.
struct MIVU_CORE_EXPORT gif_category_list_event_st : base_event_st {
    explicit gif_category_list_event_st(const QList<gif_category_st>& c) : categories(c) {}
    ~gif_category_list_event_st() override;
    QList<gif_category_st> categories;
};

// 1205: the most-used GIFs shown, their thumbnails and click counts in the same order.
struct MIVU_CORE_EXPORT gif_recent_event_st : base_event_st {
    gif_recent_event_st(const QList<QString>& p, const QList<int>& c) : thumbPaths(p), clickCounts(c) {}
    ~gif_recent_event_st() override;
    QList<QString> thumbPaths;
    QList<int> clickCounts;
};
