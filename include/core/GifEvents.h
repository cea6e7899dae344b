#pragma once
// View events of the GIF lists and GIF downloads. Each is a MivuEvent pushed
// onto the view queue; the payload belongs to the event. The thumbnails of a
// list are the same shared records the model keeps (MivuModel::addGiphy).
#include <QList>
#include <QString>

#include "cachemodel/GiphyRecords.h"
#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

namespace GifEvent {
constexpr int kThumbList = 1185; // gif_thumb_list_event_st: the thumbnails of one page
constexpr int kDownloaded = 1186; // gif_download_event_st: a list thumbnail is on disk (or failed)
constexpr int kListEnd = 1206;    // gif_list_end_event_st: a page was processed (also after a failure)
constexpr int kListMore = 1207;   // gif_list_more_event_st: whether a next page may be asked for
constexpr int kMessageFile = 1050; // local_file_event_st: the GIF of a message is on disk
} // namespace GifEvent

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
