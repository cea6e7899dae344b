#pragma once
// A sticker category's detail from the sticker service, asked on the caller's
// thread (StickerCategoryDetailRequest), and the task that stores a category
// new to this machine with its icon, preview and thumbnail pictures
// (HTTPGetStickerCat).
#include <QString>

#include "mvutils/mt.h"

class StickerCategoryDetailRequest {
public:
    // The sticker detail path ("/api/message/sticker/category/sticker_detail"),
    // which every caller asks; the category detail path is the other kind.
    static constexpr int kStickerDetail = 1;
    static constexpr int kCategoryDetail = 2;

    StickerCategoryDetailRequest(int categoryId, int kind);

    // 0 when the detail was read (its envelope must say "error_code": 0
    // itself), -1 otherwise; then type, group and sourceUrl hold what it said.
    int request();

    int type = 2;   // 2 stays when the detail names no type
    int error = -1; // 0, the service's code, or -1
    int categoryId;
    int group = 3;  // 3 stays when the detail names no group
    int kind;
    QString errorMessage;
    QString sourceUrl;
};

// Downloads the category's three pictures into <data>/sticker/<id> (each
// named by the last part of its link; a picture already there is kept), then
// stores the category in the database and the model and pushes 1056 {id,
// false}. A failed picture or database write ends it silently: the next
// catalogue pass tries again.
class HTTPGetStickerCat : public mivu::mt::Message {
public:
    HTTPGetStickerCat(int id, const QString& iconUrl, const QString& iconPreview, const QString& thumbImg,
                      const QString& name, int totalImage, const QString& source, int group);
    void Handle() override;

private:
    QString iconUrl_, iconPreview_, thumbImg_, name_, source_;
    int id_, totalImage_, group_;
};
