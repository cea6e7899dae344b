#pragma once
// A sticker message (command 1018, content type 36), run once on
// HTTPTextThread. Built-in stickers are ":/Stickers/Sticker/<id>.gif"
// (category 0, type 2); a downloaded sticker's path gives its id and category,
// and its category's type comes from the cache, else from the category
// details (SendContext::stickerCategoryType; type 7 when they cannot be had;
// nothing cached then). The click count rises before the send, whatever its
// outcome. The answer, storage and status event are those of the text send.
#include <QString>

#include "core/send/SendQueue.h"

// The id of a built-in sticker, whose path reads ":/Stickers/Sticker/<id>.gif"
// (category 0, type 2); -1 for a path that does not start with ":/".
int builtInStickerId(const QString& path);

// Why `path` names no sticker, empty when it names one. A sticker is a
// built-in one (":/Stickers/Sticker/<id>.gif") or one of a package unpacked
// in the user's sticker folder: "<dataDir>/sticker/<category>/<id>" with an
// extension (a flat package's "2.png"), or without (an animated sticker's
// folder, a single sticker's file), present on disk; category and id are
// numbers above 0. The category's own pictures there (icon.png, preview.png,
// thumb.png) are no stickers.
QString notAStickerReason(const QString& path, const QString& dataDir);

class HTTPChatSticker : public SendTask {
public:
    HTTPChatSticker(const QString& stickerPath, qint64 toId);
    ~HTTPChatSticker() override;

    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLocalId(qint64 localId) { localId_ = localId; }

    // The sticker at SendStatus::Sending, its id and category read from its path.
    ChatMessage takenRow() override;
    void Handle() override;

    const QString& stickerPath() const { return stickerPath_; }
    qint64 toId() const { return toId_; }
    bool isGroup() const { return isGroup_; }
    qint64 localId() const { return localId_; }

private:
    // The sticker's id and category (0 for a built-in one) from its path.
    void readPath(int* stickerId, int* categoryId) const;
    // The sticker's row with `status` and `serverId`, in conversation `chatId`.
    ChatMessage row(int status, qint64 serverId, int chatId, int stickerId, int categoryId);

    QString stickerPath_;
    qint64 toId_;
    int errorCode_ = -1;
    QString errorMessage_;
    qint64 serverId_ = -1;
    qint64 localId_ = 0;
    bool isGroup_ = false;
};
