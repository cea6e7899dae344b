#pragma once
// A sticker message (command 1018, content type 36), run once on
// HTTPTextThread. Built-in stickers are ":/Stickers/Sticker/<id>.gif"
// (category 0, type 2); a downloaded sticker's id and category are those its
// path gave when the command was taken (`notAStickerReason`), and its
// category's type comes from the cache, else from the category
// details (SendContext::stickerCategoryType; type 7 when they cannot be had;
// nothing cached then). The click count rises before the send, whatever its
// outcome. The answer, storage and status event are those of the text send.
#include <QString>

#include "core/send/SendQueue.h"

// The id of a built-in sticker, whose path reads ":/Stickers/Sticker/<id>.gif"
// (category 0, type 2); -1 for any other path, and for an id that is not a
// number of digits within the range of an int.
int builtInStickerId(const QString& path);

// A sticker as a path names it: the path in its one spelling (cleaned of
// ".", ".." and doubled separators), its category (0 for a built-in one) and id.
struct StickerRef {
    QString path;
    int categoryId = 0;
    int stickerId = 0;
};

// Why `path` names no sticker, empty when it names one, which is then written
// to `*sticker`. A sticker is a built-in one (":/Stickers/Sticker/<id>.gif")
// or one of a package unpacked in the user's sticker folder:
// "<dataDir>/sticker/<category>/<id>" with an extension (a flat package's
// "2.png"), or without (an animated sticker's folder, a single sticker's
// file), present on disk; category and id are numbers above 0 within the
// range of an int, written without sign or leading zero. The path is read
// once it is cleaned, so another spelling of a sticker's path names that
// sticker. The category's own pictures there (icon.png, preview.png,
// thumb.png) are no stickers.
QString notAStickerReason(const QString& path, const QString& dataDir, StickerRef* sticker = nullptr);

class HTTPChatSticker : public SendTask {
public:
    // `sticker` as `notAStickerReason` read it.
    HTTPChatSticker(const StickerRef& sticker, qint64 toId);
    ~HTTPChatSticker() override;

    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLocalId(qint64 localId) { localId_ = localId; }

    // The sticker at SendStatus::Sending.
    ChatMessage takenRow() override;
    void Handle() override;

    const QString& stickerPath() const { return sticker_.path; }
    qint64 toId() const { return toId_; }
    bool isGroup() const { return isGroup_; }
    qint64 localId() const { return localId_; }

private:
    // The sticker's row with `status` and `serverId`, in conversation `chatId`.
    ChatMessage row(int status, qint64 serverId, int chatId);

    StickerRef sticker_;
    qint64 toId_;
    int errorCode_ = -1;
    QString errorMessage_;
    qint64 serverId_ = -1;
    qint64 localId_ = 0;
    bool isGroup_ = false;
};
