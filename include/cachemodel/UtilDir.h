#pragma once
// Where the engine keeps its files: the per-machine home folder, the signed-in
// user's folder and its sticker folder. Folders are cached after their first
// use; a different user id drops the cached user and sticker folders.

#include "cachemodel/cachemodel_export.h"

#include <QString>
#include <QtGlobal>

class MIVU_CACHEMODEL_EXPORT UtilDir {
public:
    UtilDir() = delete;

    // -1 means no signed-in user.
    static void setMyUserId(qint64 id);
    static qint64 getMyUserId();
    // "<XDG data home>/MivuPC/", created level by level on first use.
    static QString getHomeDir();
    // The home folder + the decimal user id; empty while no user is set. Not created here.
    static QString getUserDir();
    // The user folder + "/sticker"; empty while no user is set. Not created here.
    static QString getStickerHomeDir();
    // Category 0: the built-in ":/Stickers/Sticker/<id>.gif"; otherwise
    // "<sticker folder>/<category>/<id>". Empty for a negative category, an id
    // below 1 or no signed-in user.
    static QString getStickerFilePath(int stickerId, int categoryId);
};
