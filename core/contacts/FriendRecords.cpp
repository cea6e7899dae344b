/*
 * Turns parsed service answers into contact and profile records. For each kind of answer a table
 * pairs JSON keys with the members that take their values; contactwalk::walkRecords applies it to
 * the document and passes the records to a callback. The list readers filter there and append to
 * the caller's list, while the single-profile readers keep the first record. Only the friend list
 * uses the walk's default options and returns its status; the other readers go on past an error
 * code.
 */
#include "core/contacts/FriendRecords.h"

#include "core/contacts/ProfileControl.h"
#include "mvdatabase/Records.h"

namespace friendrecords {

namespace {
using C = contactwalk::Column<_friend>;
// After the key come three member slots, for text, int and 64-bit values; a row fills one of them.
// Key and member names differ in places: "status" goes into feed because the status member is
// overwritten with metadata later, "isFr" goes into dbUserType and "isValid" into isFriend.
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

// A record with just the id, for answers of which nothing else is kept.
struct IdOnly {
    qint64 userId = 0;
};
const contactwalk::Column<IdOnly> kIdTable[] = {
    {"userId", nullptr, nullptr, &IdOnly::userId},
};

using S = contactwalk::Column<_not_friend>;
const S kStrangerTable[] = {
    {"userId", nullptr, nullptr, &_not_friend::userId},
    {"username", &_not_friend::userName},
    {"displayName", &_not_friend::displayName},
    {"mivuName", &_not_friend::mivuName},
    {"avatar", &_not_friend::avatar},
    {"gender", nullptr, &_not_friend::gender},
    {"dob", &_not_friend::birthday, nullptr, nullptr, true},
    {"isFr", nullptr, &_not_friend::dbUserType},
};

using O = contactwalk::Column<OwnProfile>;
// The birthday is taken from "sdob" alone; this table has no "dob" row.
const O kOwnTable[] = {
    {"userId", nullptr, nullptr, &OwnProfile::userId},
    {"username", &OwnProfile::userName},
    {"displayName", &OwnProfile::displayName},
    {"avatar", &OwnProfile::avatar},
    {"bgavatar", &OwnProfile::bgavatar},
    {"gender", nullptr, &OwnProfile::gender},
    {"sdob", &OwnProfile::sdob},
    {"isActive", nullptr, &OwnProfile::isActive},
    {"lastActionTime", nullptr, nullptr, &OwnProfile::lastActionTime},
    {"phoneNumber", &OwnProfile::phoneNumber},
    {"cover", &OwnProfile::cover},
};

using U = contactwalk::Column<UserProfile>;
// Has no "userId" row, since the record has no such member: the caller asked by id and knows it.
// "dob" and "sdob" fill separate members.
const U kUserTable[] = {
    {"username", &UserProfile::userName},
    {"displayName", &UserProfile::displayName},
    {"mivuName", &UserProfile::mivuName},
    {"avatar", &UserProfile::avatar},
    {"bgavatar", &UserProfile::bgavatar},
    {"gender", nullptr, &UserProfile::gender},
    {"dob", &UserProfile::birthday, nullptr, nullptr, true},
    {"isFr", nullptr, &UserProfile::isFr},
    {"lastActionTime", nullptr, nullptr, &UserProfile::lastActionTime},
    {"type", nullptr, &UserProfile::type},
    {"isActive", nullptr, &UserProfile::isActive},
    {"isValid", nullptr, &UserProfile::isValid},
    {"isActivePC", nullptr, &UserProfile::isActivePC},
    {"cover", &UserProfile::cover},
    {"status", &UserProfile::status},
    {"sdob", &UserProfile::sdob},
};

// The answers below carry their refusal beside the data, which the service
// call reads: the walk reads on past a non-zero code.
contactwalk::Options readAll() {
    contactwalk::Options o;
    o.stopOnError = false;
    return o;
}

// The first record of a single-profile answer.
template <class Record, std::size_t N>
void readFirst(const rapidjson::Value& root, const contactwalk::Column<Record> (&table)[N], Record* out,
               bool* found) {
    *found = false;
    // The callback returns nothing and so can't end the walk: with profiles A and B, B is visited
    // but dropped. With no record, `out` keeps what the caller put there.
    contactwalk::walkRecords(root, table, readAll(), [out, found](Record& r) {
        if (*found)
            return;
        *out = r;
        *found = true;
    });
}
} // namespace

// Does not clear `out` on an error status, so the caller has to decide about records already in
// it.
contactwalk::Status readFriends(const rapidjson::Value& root, QList<_friend*>* out) {
    return contactwalk::walkRecords(root, kFriendTable, contactwalk::Options{}, [out](_friend& f) {
        if (f.userId <= 0)
            return;
        // Built from the filled record and set before the copy below, so the copy in the list
        // carries it.
        f.status = Mivu::Controls::ProfileControl::buildProfileMetadata(&f);
        out->append(new _friend(f));
    });
}

void readCloseFriendIds(const rapidjson::Value& root, QList<qint64>* out) {
    // Unlike the two record lists, this one has no check for a positive id: a zero or negative one
    // is appended too.
    contactwalk::walkRecords(root, kIdTable, readAll(), [out](IdOnly& r) { out->append(r.userId); });
}

void readStrangers(const rapidjson::Value& root, QList<_not_friend*>* out) {
    contactwalk::walkRecords(root, kStrangerTable, readAll(), [out](_not_friend& s) {
        if (s.userId <= 0)
            return;
        s.status = Mivu::Controls::ProfileControl::buildProfileMetadata(&s);
        // The walk lends its record by reference, so the list gets a heap copy, which whoever
        // holds the list must delete.
        out->append(new _not_friend(s));
    });
}

void readOwnProfile(const rapidjson::Value& root, OwnProfile* out, bool* found) {
    readFirst(root, kOwnTable, out, found);
}

void readUserProfile(const rapidjson::Value& root, UserProfile* out, bool* found) {
    readFirst(root, kUserTable, out, found);
}

} // namespace friendrecords
