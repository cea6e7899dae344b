#pragma once
// What the profile directory's sources share: the view events it pushes and
// small helpers.
#include <QString>
#include <QtGlobal>

namespace Mivu {
namespace Controls {

// View events of the directory; id = the user, no payload (1271 carries one).
enum ProfileEvent : int {
    kEventBecameFriend = 1011,
    kEventNoLongerFriend = 1012,
    kEventAvatarChanged = 1026,
    kEventNameChanged = 1027,
    kEventProfileRefreshed = 1028,
    kEventDeletedStateChanged = 1105,
    kEventCoverChanged = 1248,
    kEventFetchProfiles = 1271,
};

namespace profiles {
// The picture of a user without an avatar of their own.
const QString& defaultAvatar();
void pushUserEvent(qint64 userId, int command);
// Whole seconds of the server-corrected clock.
qint64 nowSeconds();
// Milliseconds of a clock that only moves forward (the time-outs of fetches).
qint64 monotonicMs();
} // namespace profiles

} // namespace Controls
} // namespace Mivu
