/*
 * Asks the service for one category's detail, and separately stores a category that is new to this
 * machine. The request writes its answer into its public fields, which keep their defaults
 * wherever the answer is silent. The storing task works in a fixed order of pictures, database
 * row, model entry and event, and stops at the first step that fails, so a later step can rely on
 * the earlier ones.
 */
#include "core/stickers/StickerCategoryDetail.h"

#include <climits>

#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerService.h"
#include "core/stickers/StickerEvents.h"
#include "mvdatabase/DbUtils.h"

namespace {

constexpr int kDetailTimeoutSeconds = 100;
// A value outside normal use, so that a type or group of 0 still counts as named.
constexpr int kAbsent = INT_MIN;

// One object of the detail: what it names of the three keys.
struct DetailFields {
    int type = kAbsent;
    int group = kAbsent;
    QString sourceUrl;
    bool hasSource = false;
};

} // namespace

StickerCategoryDetailRequest::StickerCategoryDetailRequest(int categoryId, int kind)
    : categoryId(categoryId), kind(kind) {}

int StickerCategoryDetailRequest::request() {
    const QString& path =
        kind == kCategoryDetail ? ApiPath::MESSAGE_STICKER_CATEGORY_DETAIL : ApiPath::MESSAGE_STICKER_CATEGORY_STICKER_DETAIL;
    ServiceRequest req = stickers::request(path, QStringLiteral("{\"cid\":\"%1\"}").arg(categoryId));
    req.timeoutSeconds = kDetailTimeoutSeconds;
    // The call logs the opened data's refusal: -1 without a code, or without data.
    req.innerEnvelope = true;
    req.innerMissing = InnerMissing::Always;
    const ServiceResult result = callService(req, Core::instance()->getKey());
    // The service's code is copied only when a real answer arrived; for the three local outcomes
    // excluded here error keeps its earlier value, -1 on a new object.
    if (result.transport == 200 && result.errorCode != ServiceResult::kNoAnswer &&
        result.errorCode != ServiceResult::kUndecryptable && result.errorCode != ServiceResult::kNotSent) {
        error = result.errorCode;
        errorMessage = result.errorMessage;
    }
    if (!result.ok())
        return -1;
    // The opened envelope must carry its own "error_code": 0.
    error = result.innerResult();
    if (!result.innerMessage.isEmpty())
        errorMessage = result.innerMessage;
    if (!result.accepted())
        return -1;
    static const contactwalk::Column<DetailFields> kTable[] = {
        {"type", nullptr, &DetailFields::type},
        {"group", nullptr, &DetailFields::group},
        {"sourceUrl", &DetailFields::sourceUrl},
    };
    contactwalk::Options options;
    options.stopOnError = false;
    contactwalk::walkRecords(result.json, kTable, options, [this](const DetailFields& f) {
        // Only named keys overwrite, so several objects add up: one with type 1 and another with
        // group 5 leave type 1 and group 5. When two name the same key, the later one wins.
        if (f.type != kAbsent)
            type = f.type;
        if (f.group != kAbsent)
            group = f.group;
        if (!f.sourceUrl.isNull())
            sourceUrl = f.sourceUrl;
    });
    return 0;
}

HTTPGetStickerCat::HTTPGetStickerCat(int id, const QString& iconUrl, const QString& iconPreview,
                                     const QString& thumbImg, const QString& name, int totalImage,
                                     const QString& source, int group)
    : iconUrl_(iconUrl), iconPreview_(iconPreview), thumbImg_(thumbImg), name_(name), source_(source), id_(id),
      totalImage_(totalImage), group_(group) {}

void HTTPGetStickerCat::Handle() {
    const QString folder = stickers::categoryFolder(id_);
    // With an empty folder the picture paths below would start at the file system root.
    if (folder.isEmpty())
        return;
    QString pictures[3];
    const QString links[3] = {iconUrl_, iconPreview_, thumbImg_};
    for (int i = 0; i < 3; ++i) {
        pictures[i] = folder + QLatin1Char('/') + MivuUtil::getFileNameFromURL(links[i]);
        // Pictures fetched before a failure stay on disk, so if only the third one failed, the
        // next attempt downloads just that one.
        if (!Utils::fileExist(pictures[i]) && downloadFileWithRetry(pictures[i], links[i], QString()) != 0)
            return;
    }
    // The database comes before the model, so a failed write leaves no category in memory that
    // would be gone after a restart.
    if (!mivu::DbUtils::instance()->NewStickerCat(id_, totalImage_, pictures[0], pictures[1], pictures[2], folder,
                                                  name_, 0, source_, group_))
        return;
    MivuModel::instance()->addNewStickerCat(id_, totalImage_, false, pictures[0], name_, pictures[1], pictures[2],
                                            source_, QStringList());
    stickerContext().show(-1, false, ViewEvent::StickerCategoryStored,
                          new sticker_category_event_st(id_, false));
}
