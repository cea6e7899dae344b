#pragma once
// The steps the received-media tasks share (the download queue, the retry
// entries, the manual re-download): the download of one file, the reports of
// its end, the retry queue and the send of a picture that waited for its
// download. What they reach outside the area goes through the files context
// (core/files/FilesContext.h).
#include <QString>
#include <QtGlobal>

#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/DownloadPolicy.h"

namespace mivu {
namespace mt {
class Message;
}
} // namespace mivu

namespace receivedmedia {

// Queues a retry entry on MivuRetry.
void queueRetry(mivu::mt::Message* entry);

// One plain download of `link` into `path` (a file there is replaced only by
// a good answer), its body cut at the cap of `kind`; 0 on success,
// MivuDownloadFile::kRefused for a link or body the download policy refuses
// (not worth trying again).
int download(const QString& path, const QString& link, DownloadPolicy::Kind kind);
// The voice clip's link with the session key as a query pair ("?" or "&")
// when the link is one of the service's own hosts; any other link as it is.
QString voiceLink(const QString& url);

// Called once message `localId`'s downloaded file is in place and named in
// its row (and before it is reported): true when the message was deleted or
// recalled meanwhile, its removal having come before the file; the file is
// removed now unless another message names it (FilesContext::dropUnnamed),
// and nothing more is done with it.
bool unwanted(qint64 localId, const QString& path);

// Download status 0 and event 1050 {0, local id, "", ""}.
void reportDone(qint64 chatId, bool isGroup, qint64 localId);
// Download status 3 and event 1050 {3, local id, "", ""}.
void reportFailed(qint64 chatId, bool isGroup, qint64 localId);
// A thumbnail at `path`: for the message's own (`mode` 1) stored as the row's
// thumbnail and reported downloaded (model, the LocalFile event with the path
// twice) unless its message went meanwhile (unwanted); for another requester, event ThumbnailFetched {secondId, path}.
void thumbnailArrived(qint64 chatId, bool isGroup, qint64 localId, int mode, qint64 secondId, const QString& path);
// A downloaded clip measured above 0 ms: path and duration stored (row,
// model), protection queued, and reported downloaded (reportDone) once it is
// protected, unless its message went meanwhile (unwanted: the clip the
// protection wrote again after its removal goes too).
void storeClip(qint64 chatId, bool isGroup, qint64 localId, const QString& path, int durationMs);
// A voice body that is not a clip: removed and reported failed at once
// (fetching it again would bring the same body).
void dropNonClip(qint64 chatId, bool isGroup, qint64 localId, const QString& path);
// Sends a downloaded photo or GIF that was waiting for its download: a GIF
// (by extension, when GIFs are on) as a GIF message, else as a photo, from
// where it lies.
void sendDownloaded(int contentType, qint64 chatId, bool isGroup, qint64 localId, const QString& path, bool gifByExtension);

// A pause of the retry queue that ends at once when the download queue stops.
void pause(int ms);
void endPauses();

} // namespace receivedmedia
