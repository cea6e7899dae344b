#pragma once
// The caps of sticker archives from the network (category packages, animated
// single stickers), unpacked through the checked unpacking of
// core/state/ArchiveUnpack.h.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "core/state/ArchiveUnpack.h"

namespace stickers {

// A real package holds a few thousand small files (100 stickers of 20 frames
// are about 2,100 files and a few MB); the caps are far above that.
constexpr int kMaxArchiveEntries = 10000;
constexpr qint64 kMaxArchiveBytes = 256LL * 1024 * 1024;

inline archive::Limits archiveLimits() {
    archive::Limits limits;
    limits.maxEntries = kMaxArchiveEntries;
    limits.maxBytes = kMaxArchiveBytes;
    limits.maxEntryBytes = kMaxArchiveBytes;
    return limits;
}

// A sticker archive unpacked into `folder` under the sticker caps; the files
// unpacked, empty on any failure.
inline QStringList unpackChecked(const QString& path, const QString& folder,
                                 const archive::Limits& limits = archiveLimits()) {
    return archive::unpack(path, folder, limits);
}

} // namespace stickers
