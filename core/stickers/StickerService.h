#pragma once
// What every sticker task shares: requests to the sticker chat service (the
// login answer's "sticker" base) go through callService, sealed under the
// session's request key; the opened data is a second envelope
// {error_code, error_message, data}, read with the contact walker. The
// application texts the sticker tasks show, the download statuses they report
// and the sticker folders are named here once; their view events are
// ViewEvent's (core/ProtocolCodes.h).
#include <QString>
#include <QtGlobal>

#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceCall.h"

struct base_event_st;

namespace stickers {


// Application texts of the failure notices.
enum Text : int {
    kTextPackageFailed = 813,
    kTextCatalogueFailed = 814,
    kTextStickerFailed = 858,
};

// Download status of a message's sticker (view event 1050 and the model).
enum DownloadStatus : int {
    kStatusDone = 0,
    kStatusDownloading = 1,
    kStatusFailed = 3,
};

// A request to the sticker service: `path` with the common query, and the
// parameters sealed under the session's request key when there are any.
ServiceRequest request(const QString& path, const QString& paramsJson = QString());

// 1051 {-1, the application text}; none once the engine exits (the failure
// is the exit cutting the request short).
void pushNotice(int text, qint64 id = -1, bool isGroup = false);

// <data>/sticker and <data>/sticker/<category>, created when missing; empty
// when there is no signed-in user's data folder or it cannot be created.
QString stickerFolder();
QString categoryFolder(int categoryId);

// What package and single-sticker unpackings of an earlier process left in
// the sticker folder and its category folders, removed (run at the start).
void removeUnpackLeftovers();

// The category's sticker type from the service's category detail: the type
// (2 when the detail names none), or -1 when the detail cannot be had.
int fetchCategoryType(int categoryId);

} // namespace stickers
