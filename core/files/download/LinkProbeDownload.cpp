/*
 * Builds the pair of callbacks through which link probing reaches the download manager: start
 * queues a request for a link and returns the manager's object, and read copies the address, image
 * size and two headers of a response into the probe's answer.
 */
#include "core/files/download/LinkProbeDownload.h"

#include "core/files/MvDownloadManager.h"

namespace MivuDownload {

Mivu::Controls::LinkProbeServices linkProbeServices() {
    Mivu::Controls::LinkProbeServices s;
    s.start = [](const QString& link) -> QObject* {
        MvDownloadRequest request(link, QString(), MvDownloadRequest::High, false, -1);
        request.setTryGetImageSize(true);
        return MvDownloadManager::instance()->doDownloadFile(request);
    };
    s.read = [](QObject* object, Mivu::Controls::LinkProbeAnswer* out) {
        // A null object or one of another type yields false and leaves the answer untouched.
        auto* response = qobject_cast<MvDownloadResponse*>(object);
        if (!response)
            return false;
        out->url = response->getUrl();
        out->imageSize = response->getImageSize();
        out->contentType =
            QString::fromUtf8(response->getHeader(MvDownloadResponse::ContentType).toByteArray());
        out->contentLength =
            QString::fromUtf8(response->getHeader(MvDownloadResponse::ContentLength).toByteArray());
        return true;
    };
    return s;
}

} // namespace MivuDownload
