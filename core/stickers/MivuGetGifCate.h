#pragma once
// The GIF categories of the own GIF service: a process-wide thread that reads
// every page of "/api/message/giphy/cates" (25 categories a page) once per
// full-refresh interval of Core and shows each page (view event 1198: type-2
// categories first as kind 1, then the others as kind 0, each entry with its
// icon under "<data>/gif/<id>/" and its names). A category seen for the first
// time in this process gets its icon (kept on disk), its database row and a
// list job for its first page (GifListJob: sized by the thumbnails on disk and
// listed for a later download in the first cycle; downloaded at once later).
//
// Paging ends at a failure, a page without categories, a page that says no
// more follow, or after kMaxPages pages (1,000 categories), so a service that
// always says "has_more" cannot keep it paging.
//
// In the first cycle, once every page was read (or none could be had), what
// earlier runs stored comes back, before any page is shown: the GIF links into
// the caches, the most-used GIFs (event 1205), and the stored categories with
// their thumbnails (events 1198, 1185). When the service answered, categories
// it no longer lists are dropped (their folders removed); when it could not
// be reached, every stored category is shown. An error code from the service
// on the first page brings nothing back.
//
// stop() ends the wait between cycles and the paging at once; it is kept: a
// thread stopped before it runs ends without a cycle. Core stops it at exit.
#include <QList>
#include <QString>

#include "core/stickers/GifRefreshThread.h"
#include "core/stickers/GifReply.h"

class MivuGetGifCate : public GifRefreshThread {
public:
    static constexpr int kPageSize = 25;
    static constexpr int kMaxPages = 40;
    // Most-used GIFs: the first kRecentShown are shown; from there on one
    // unused for kRecentMaxAgeMs goes, and from kRecentKept on every one.
    static constexpr int kRecentShown = 60;
    static constexpr int kRecentKept = 100;
    static constexpr qint64 kRecentMaxAgeMs = 604800000;

    static MivuGetGifCate* instance();
    // The engine uses instance(); a separate object starts in its first cycle.
    MivuGetGifCate() = default;
    ~MivuGetGifCate() override;

    int refreshOnce() override;

    // The stored-data pass of the first cycle, in this order. `serverAnswered`
    // false: the category list could not be had, nothing counts as gone.
    void restoreGifLinks(bool serverAnswered);
    void loadMostUsedGifs();
    void loadStoredCategories(bool serverAnswered);

private:
    void publish(const QList<gifreply::GifCategoryItem>& page);
    bool seen(int categoryId) const { return seenCategoryIds_.contains(categoryId); }

    bool firstCycle_ = true;
    QList<int> seenCategoryIds_;
    QList<int> prefetchedCategoryIds_;
    QList<int> storedCategoryIds_;
};
