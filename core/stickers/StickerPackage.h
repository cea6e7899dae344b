#pragma once
// A sticker category's package: the category's detail first (its type decides
// how the package is listed), then the zip from the sticker service, unpacked
// into <data>/sticker/<id> through the checked extraction. Flat packages hold
// one file per sticker ("12.png", "13.gif"), folder packages one folder of
// frames and a "metadata" file per sticker ("12/1.png", "12/metadata"). The
// list text of the stickers ("12.png,13.png" or "12,13") is stored in the
// database, the sticker paths in the model, the type in the cache; progress
// and outcome go to the front end as 1055 and 1056, failures as 1051 (813).
//
// Downloads of one category run one at a time (a front-end download may meet
// the catalogue's), each through its own temporary archive.
#include "mvutils/mt.h"

class HTTPDownloadStickerCat : public mivu::mt::Message {
public:
    // packageType: the category's group value as the caller knows it; 3 asks
    // for a flat package.
    HTTPDownloadStickerCat(int categoryId, int packageType);
    void Handle() override;

    int categoryId() const { return categoryId_; }
    int packageType() const { return packageType_; }

private:
    void fail(bool progressFailed);

    int categoryId_;
    int packageType_;
};
