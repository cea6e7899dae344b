#pragma once
// The one unpacking of zip archives that come from the network (sticker
// packages, animated single stickers, the update archive).
//
// Every entry is checked before anything is written: at most `maxEntries`
// entries, folder entries included (the listing stops at the cap); no entry
// declaring more than `maxEntryBytes`; no absolute name, no "..", nothing
// resolving outside the target folder (also through what is already on
// disk), no symbolic link. The archive is then unpacked entry by entry into a
// staging folder beside the target, counting the bytes as they are written
// (never past `maxEntryBytes` for one entry or `maxBytes` for the archive),
// and put in the target's place only when the whole archive unpacked. Files
// of the same name already in the target are replaced, the others kept: the
// staging folder gets the target's other entries as hard links and then
// swaps places with the target in one step (renameat2 RENAME_EXCHANGE), so
// that after any kill the target is the old set or the new one, never a
// mixture. A folder of the old set where a new file goes (or the reverse)
// refuses the archive. A refused entry, a passed cap, an archive that does
// not open or a failed write leaves nothing of the archive behind; what a
// killed process left beside the target (".unpack-<pid>-*", ".replaced-<pid>-*")
// is removed by removeLeftovers at the next start.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace archive {

struct Limits {
    int maxEntries = 0;        // entries of one archive, folder entries included
    qint64 maxBytes = 0;       // bytes written for the whole archive
    qint64 maxEntryBytes = 0;  // bytes of one entry, as declared and as written
};

struct Listing {
    QStringList files;   // file entries (not folders), in archive order
    QList<qint64> sizes; // their declared sizes
};

// Lists the archive and checks every entry against `folder` and `limits`;
// false (and nothing listed) when the archive cannot be read or is refused.
bool checkEntries(const QString& archive, const QString& folder, const Limits& limits, Listing* listing);

// The target paths (folder + "/" + entry name) of the files unpacked, in
// archive order; empty on any failure. Folder entries make no path. The
// target folder is created when missing.
QStringList unpack(const QString& archive, const QString& folder, const Limits& limits);

// Removes what replacements of earlier processes left in `parent` (the folder
// holding the targets): staging folders, and set-aside folders, whose old set
// first goes back where its new set never took its place. Those of this
// process are left alone.
void removeLeftovers(const QString& parent);

// Called with the name of each step of an unpacking ("listed" once the
// entries are checked, "entry" after each file staged, "unpacked", "joined", "rename" before each rename, "set aside",
// "swapped"): tests kill the process at a chosen step. Empty: nothing is called.
void setStepHookForTests(std::function<void(const char* step)> hook);
// false: the swap takes the set-aside road at once, as on a file system that
// cannot swap two paths (tests only).
void setOneStepSwapForTests(bool tried);

} // namespace archive
