#pragma once
// Key tables of the friend and profile answers and the records they give.
#include <QList>
#include <QString>

#include "core/protocol/json/KeyTableWalk.h"

struct _friend;
struct _not_friend;

namespace friendrecords {

// Appends one record per friend object with a positive "userId" to `out`:
// the service's status text goes into `feed`, the profile metadata the
// database keeps into `status`.
contactwalk::Status readFriends(const rapidjson::Value& root, QList<_friend*>* out);

// The readers below read only records: whether the answer was refused is the
// service call's result, which the caller takes before reading.

// Appends the "userId" of every object that carries one, at any depth and in
// document order (an id met twice is listed twice).
void readCloseFriendIds(const rapidjson::Value& root, QList<qint64>* out);

// Appends one record per profile object with a positive "userId": names,
// avatar, birthday, gender and the "isFr" value; the cover, feed and the
// service's other values stay at their defaults. `status` holds the profile
// metadata, as every contact row.
void readStrangers(const rapidjson::Value& root, QList<_not_friend*>* out);

// The signed-in user's own profile.
struct OwnProfile {
    qint64 userId = 0;
    QString userName, displayName, avatar, bgavatar, phoneNumber, cover, sdob;
    int gender = 0;
    int isActive = 0;
    qint64 lastActionTime = 0; // milliseconds
};
// Fills `out` from the first profile object; false in `found` when none.
void readOwnProfile(const rapidjson::Value& root, OwnProfile* out, bool* found);

// One user's profile as the profile service answers it by id.
struct UserProfile {
    QString userName, displayName, mivuName, avatar, bgavatar, cover, status, birthday, sdob;
    int gender = 0;
    int isFr = 0;
    int type = 0; // not 0: an official page
    int isActive = 1, isValid = 1, isActivePC = 1;
    qint64 lastActionTime = 0; // milliseconds
};
void readUserProfile(const rapidjson::Value& root, UserProfile* out, bool* found);

} // namespace friendrecords
