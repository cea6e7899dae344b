#include "core/contacts/FriendRecords.h"

#include "core/ProfileControl.h"
#include "mvdatabase/Records.h"

namespace friendrecords {

namespace {
using C = contactwalk::Column<_friend>;
const C kFriendTable[] = {
    {"userId", nullptr, nullptr, &_friend::userId},
    {"username", &_friend::userName},
    {"displayName", &_friend::displayName},
    {"mivuName", &_friend::mivuName},
    {"avatar", &_friend::avatar},
    {"cover", &_friend::cover},
    {"status", &_friend::feed},
    {"gender", nullptr, &_friend::gender},
    {"dob", &_friend::birthday, nullptr, nullptr, true},
    {"isFr", nullptr, &_friend::dbUserType},
    {"lastActionTime", nullptr, nullptr, &_friend::lastActionTime},
    {"isActive", nullptr, &_friend::isActive},
    {"isValid", nullptr, &_friend::isFriend},
    {"isActivePC", nullptr, &_friend::usePC},
    {"lastUpdateTime", nullptr, nullptr, &_friend::lastUpdateTime},
};
} // namespace

contactwalk::Status readFriends(const rapidjson::Value& root, QList<_friend*>* out) {
    return contactwalk::walkRecords(root, kFriendTable, contactwalk::Options{}, [out](_friend& f) {
        if (f.userId <= 0)
            return;
        f.status = Mivu::Controls::ProfileControl::buildProfileMetadata(&f);
        out->append(new _friend(f));
    });
}

} // namespace friendrecords
