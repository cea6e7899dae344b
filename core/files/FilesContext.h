#pragma once
// The files area's context: the received-media downloads and their retries,
// the manual re-downloads, the voice-clip protection, the web images and the
// file transfers build and queue their tasks and push their view events
// through it. It also carries what the area asks of the other areas (sends,
// sticker and GIF downloads, the removal rule, profile names), each one
// replaceable function; the engine fills the empty ones with its own
// (withEngineDefaults, core/engine/FilesWiring.cpp), tests install fakes.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

#include "core/state/AreaContext.h"

struct FilesContext : AreaContext {
    // Sends again, from where it lies, a downloaded picture that was waiting
    // for its download: as a GIF message of `contentType` when `gif`, else as
    // a photo.
    std::function<void(bool gif, int contentType, qint64 chatId, bool isGroup, qint64 localId, const QString& path)>
        sendPicture;
    // Queues the download of a message's sticker (category, sticker, the
    // category's type).
    std::function<void(int category, int stickerId, int stickerType, qint64 localId, qint64 chatId, bool isGroup)>
        downloadSticker;
    // Starts the download of a message's GIF from `link` into its
    // conversation's folder, taken from the local GIF store when it is there.
    std::function<void(const QString& link, qint64 chatId, bool isGroup, qint64 localId)> downloadMessageGif;
    // Called as message `localId`'s download or clip protection has put its
    // file in place (and named it in the row): removes the file when no
    // stored message names it any more; true then, and also when the message
    // itself went meanwhile (deleted or recalled) while another message still
    // names the file, which stays: nothing more is reported of it.
    std::function<bool(qint64 localId, const QString& path)> dropUnnamed;
    // The user's name as the profile directory knows it (empty when unknown).
    std::function<QString(qint64 userId)> name;
};

// The context in use, shared and never changed: the area's threads read it
// while a test or the start-up may replace it, and a replacement leaves the
// one a caller holds whole (`filesContext()->show(...)` holds it for the call).
std::shared_ptr<const FilesContext> filesContext();
// Replaces the context; its empty functions get the engine's own.
void setFilesContext(const FilesContext& context);
// Fills every empty function of `context` with the engine's own (defined by
// the engine's wiring, core/engine/FilesWiring.cpp).
FilesContext withEngineDefaults(FilesContext context);
