#pragma once
// The sticker catalogue (HTTPGetListSticker): the service's list of sticker
// categories, kept in step on this machine. A shown category that is not
// downloaded gets its pictures and row (HTTPGetStickerCat); a downloaded one
// whose second group value is 0 while the cache counts it downloaded gets its
// package again (HTTPDownloadStickerCat); a hidden one is removed from the
// model and the database; every removal, and every downloaded category the
// answer no longer names, is reported with 1083. Categories are handled in
// the answer's order, one after another with a pause before each request.
//
// In its second mode (a category id of 0 or more set for a missing file) a
// successful catalogue request is followed by the download of one missing
// file of a received message instead of the category pass
// (MivuGetMissingStickerThread runs it on the global pool).
//
// The task runs on the thread of whoever owns it; it is never queued.
#include <QList>
#include <QRunnable>
#include <QString>
#include <functional>
#include <memory>

#include "mvutils/mt.h"

struct ServiceResult;

// One category of the catalogue answer.
struct sticker_category_st {
    int id = 0;
    QString name;
    QString desc;
    int totalImage = 0;
    QString thumbUrl;
    QString iconUrl;
    QString iconPreview;
    int price = 0;
    int group = 0; // 3 when sourceUrl is exactly "png"
    int status = 0;
    int version = 0;
    QString thumbImg;
    QString source;
    int type = 0;
    QString sourceUrl;
    int permission = 0;
    int expireTime = 0;
    int isHidden = 0; // 0 and 2 shown, 1 removed, other values ignored
    int order = 0;
};

class HTTPGetListSticker : public mivu::mt::Message {
public:
    // The pause before each inline category request.
    static constexpr int kPauseMs = 334;
    using Sleeper = std::function<void(int ms)>;

    HTTPGetListSticker();
    ~HTTPGetListSticker() override;
    HTTPGetListSticker(const HTTPGetListSticker&) = delete;
    HTTPGetListSticker& operator=(const HTTPGetListSticker&) = delete;

    void Handle() override;

    // The second mode: the file to fetch and where it goes.
    void setMissingFile(const QString& targetPath, const QString& url);
    // How the pauses wait (AreaContext::pauseBurst by default: the engine's stop ends them).
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    int error() const { return error_; }
    const QList<sticker_category_st*>& categories() const { return categories_; }
    const QList<int>& ids() const { return ids_; }

    // -1: catalogue mode; a category id (0 or more): missing-file mode.
    int missingCategoryId = -1;
    qint64 localId = -1;
    qint64 chatId = 0;
    bool isGroup = false;

private:
    bool readCategories(const ServiceResult& result);
    void categoryPass();
    void downloadMissing();
    static void reportFailure();

    QList<sticker_category_st*> categories_;
    QList<int> ids_;
    int error_ = -1;
    QString errorMessage_;
    QString targetPath_;
    QString url_;
    Sleeper sleeper_;
};

// Runs one catalogue task in its missing-file mode on the global pool; the
// pool deletes the runnable after run.
class MivuGetMissingStickerThread : public QRunnable {
public:
    MivuGetMissingStickerThread() = default;
    void setJob(HTTPGetListSticker* job) { job_.reset(job); }
    void run() override;

private:
    std::unique_ptr<HTTPGetListSticker> job_;
};
