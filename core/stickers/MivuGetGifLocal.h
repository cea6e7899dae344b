#pragma once
// One page of GIFs from the own GIF service: the GIFs of a category
// ("/api/message/giphy/gifs" with "cate_id"), of a keyword dictionary
// (".../gifsbydict" with "dict_id", no translation) or of a keyword search
// (".../search" with the keyword's English form). The page is read with the
// GIF list parser, kept in the model and the caches, announced (view events
// 1185, 1206, 1207, all with id -1) and its thumbnails downloaded.
//
// Paging lives in MivuCache per keyword: each processed page moves the
// keyword's offset on by the page size (25; 2 for a keyword search that is
// not a full page; 25 to 100 by the thumbnails on disk with the adaptive
// size); no page is offered past offset 100.
//
// A keyword the service does not know (212) goes to the outside GIF search
// with the service's translation, and so does every later search for it.
//
// For a category (id above 0) the stored original links follow the pages:
// changed links are written, and once a first page (offset 0) says that no
// more follow, stored links of the category that it does not list are
// removed. Later or partial pages never remove anything.
#include <QRunnable>
#include <QString>

class MivuGetGifLocal : public QRunnable {
public:
    static constexpr int kPageSize = 25;
    static constexpr int kShortPage = 2;
    static constexpr int kOffsetCeiling = 100;

    MivuGetGifLocal(int categoryId, const QString& keyword, bool fullPage);
    ~MivuGetGifLocal() override;

    void setAdaptiveLimit(bool on);
    // Off: the page's GIFs are listed for a later download
    // (MivuModel::setListRequestDownloadGif) instead of downloaded now.
    void setDownloadNow(bool on);
    void run() override;
    // 1206 {category, keyword}, then 1207 {false, category, keyword}.
    void pushEmptyResult();

    bool adaptiveLimit() const { return adaptiveLimit_; }
    bool downloadNow() const { return downloadNow_; }
    // The page size the job asks for.
    int pageSize() const;

private:
    int categoryId_;
    bool adaptiveLimit_ = false;
    bool fullPage_;
    bool downloadNow_ = true;
    QString keyword_;
};
