#pragma once
// The send area's context: text, media, sticker, GIF and forward sends,
// recalls, deletions, link cards and link probing build and queue their tasks,
// push their view events and take the time through it. The engine's context
// uses the engine's own (see AreaContext); tests set their own.
//
// Beside it, what a send needs of the areas next to it, each one replaceable
// function. An empty one is filled with the engine's own when the context is
// set (withEngineDefaults, core/engine/SendWiring.cpp).
#include <QString>

#include <functional>

#include "core/state/AreaContext.h"

// A file of the image cache: its folder, and its name (the link's hash and
// extension, ".jpg" for a link without one).
struct CachedPicture {
    QString folder;
    QString name;
};

struct SendContext : AreaContext {
    // The type of a sticker category from the sticker service's category
    // detail: the type (2 when the detail names none), or a negative value
    // when it cannot be had.
    std::function<int(int categoryId)> stickerCategoryType;
    // The stored metadata of a reply whose quoted message was recalled, as the
    // receiving side writes it (the quote keeps its ids only); empty when the
    // text is not a metadata object.
    std::function<QString(const QString& metadata)> recalledQuoteMetadata;
    // Where the image cache keeps the picture of a link (the file may be
    // missing).
    std::function<CachedPicture(const QString& link)> cachedPicture;
    // Starts the download of a sent GIF's full-size rendition, which then
    // becomes the message's file; `replaced`, when not empty, is removed once
    // the rendition is there.
    std::function<void(const QString& link, const QString& gifId, int categoryId, qint64 toId, bool isGroup,
                       qint64 localId, const QString& replaced)>
        downloadGifRendition;
    // Told of each pass of a photo's shrink as it ends: its number (from 0),
    // the size it made and the bytes it wrote. The engine's own logs it.
    std::function<void(int pass, int width, int height, qint64 bytes)> shrinkPass;
    // A received message (its server id; 0: every message of the
    // conversation) was deleted: it no longer counts as unread. The engine's
    // own stores the count and tells it (1061) when it changed.
    std::function<void(int chatId, qint64 targetId, bool isGroup, qint64 serverId)> forgetUnread;
};

// The context in use. Replacing it is meant for start-up and tests, not while
// sends run.
SendContext& sendContext();
void setSendContext(const SendContext& context);
// Fills every empty function of `context` with the engine's own.
SendContext withEngineDefaults(SendContext context);
