#pragma once
// The client id of every message this account sends, whatever its kind and
// whichever queue sends it (texts, pictures, stickers, GIFs, links, forwards,
// files, recalls): the service, the receipts and a deletion made on another
// device name a send by it, and the engine finds its row by it, so no two
// sends of the process ever share one.
#include <QtGlobal>

namespace clientids {

// The millisecond clock, or `atLeast` when that is later; one above the last
// id handed out when neither is past it. Ids rise strictly in the process.
qint64 next(qint64 atLeast = 0);

} // namespace clientids
