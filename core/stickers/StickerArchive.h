#pragma once
// Unpacking of sticker archives from the network (category packages, animated
// single stickers). Every entry is checked before anything is written: no
// absolute name, no "..", nothing resolving outside the target folder (also
// through what is already on disk), no symbolic link. Entries are unpacked one
// by one into a staging folder beside the target, counted against the caps
// below, and moved into the target only when the whole archive unpacked; a
// refused entry, a passed cap, an archive that does not open or a failed
// write leaves nothing of the archive behind. Files of the same name already
// in the target are replaced.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace stickers {

// A real package holds a few thousand small files (100 stickers of 20 frames
// are about 2,100 files and a few MB); the caps are far above that.
constexpr int kMaxArchiveFiles = 10000;
constexpr qint64 kMaxArchiveBytes = 256LL * 1024 * 1024;

struct ArchiveLimits {
    int maxFiles = kMaxArchiveFiles;      // file entries of one archive
    qint64 maxBytes = kMaxArchiveBytes;   // unpacked bytes of one archive (as written, not as declared)
};

// The target paths (folder + "/" + entry name) of the files unpacked, in
// archive order; empty on any failure. Folder entries make no path. The
// target folder is created when missing.
QStringList unpackChecked(const QString& archive, const QString& folder, const ArchiveLimits& limits = {});

} // namespace stickers
