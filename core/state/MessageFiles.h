#pragma once
// The one removal of a file that stored messages may name (a received voice
// clip, video, thumbnail, picture or GIF copy), used by every area that
// removes one: a recall or deletion, the retried removals, a download or a
// clip's protection that ends after its message went, a conversation's
// deletion, the rendition that replaces a sent GIF. Whether a stored message
// names the file is asked at the moment of the removal, never earlier: a
// message stored between the request and the removal (an original applied
// after its forward's recall) keeps its file.
#include <QString>

namespace messagefiles {

// What one removal did.
enum class Removal {
    Removed, // it was there and went
    Kept,    // outside the downloads folder, or a stored message names it
    Missing, // nothing there
    Failed,  // there, and it could not be removed
};

// True when `path` resolves (symbolic links and ".." followed) to a place
// inside the signed-in user's downloads folder ("<data>/MivuDownloads"),
// never inside the user's sticker folder.
bool removable(const QString& path);

// Removes `path` when it is removable and no stored message names it now.
Removal removeUnnamed(const QString& path);

} // namespace messagefiles
