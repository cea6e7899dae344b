#pragma once
// What the profile directory's sources share: small helpers.
#include <QString>
#include <QtGlobal>

class ProfileResponseData;

namespace Mivu {
namespace Controls {

namespace profiles {
// The picture of a user without an avatar of their own.
const QString& defaultAvatar();
void pushUserEvent(qint64 userId, int command);
// Whole seconds of the server-corrected clock.
qint64 nowSeconds();
// Milliseconds of a clock that only moves forward (the time-outs of fetches,
// the contact refresh's ticks).
qint64 monotonicMs();
// The signed-in user's own id (the model's, else the sign-in's).
bool isOwnId(qint64 userId);
// The signed-in user's own profile is of its own type (user type 0, never a
// friend, never blocked), whatever a profile answer says of the account.
void keepOwnType(ProfileResponseData* ownProfile);
} // namespace profiles

} // namespace Controls
} // namespace Mivu
