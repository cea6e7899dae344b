// The friend list's key table over answers of several shapes: one record per
// friend object, each from the defaults, error codes wherever they stand.
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/contacts/ProfileControl.h"
#include "core/contacts/FriendRecords.h"
#include "core/contacts/ProfileFetches.h"
#include "mvdatabase/Records.h"

namespace {

struct Read {
    contactwalk::Status status;
    QList<_friend*> list;
    ~Read() { qDeleteAll(list); }
};

void read(const char* json, Read* out) {
    rapidjson::Document doc;
    doc.Parse(json);
    ASSERT_FALSE(doc.HasParseError()) << json;
    out->status = friendrecords::readFriends(doc, &out->list);
}

QList<qint64> ids(const QList<_friend*>& list) {
    QList<qint64> out;
    for (const _friend* f : list)
        out << f->userId;
    return out;
}

TEST(FriendTable, RecordsPerFriendObject) {
    struct Case {
        const char* name;
        const char* json;
        QList<qint64> ids;
        bool ok;
    } cases[] = {
        {"flat array", R"({"error_code":0,"data":[{"userId":"1"},{"userId":"2"}]})", {1, 2}, true},
        // Enclosing containers are no friends: no repeat of the last one.
        {"nested containers", R"({"error_code":0,"data":{"friends":[[{"userId":"1"}],{"userId":"2"}]}})", {1, 2},
         true},
        {"64-bit id as number and text",
         R"({"error_code":0,"data":[{"userId":9007199254740993},{"userId":"9223372036854775807"}]})",
         {9007199254740993LL, 9223372036854775807LL}, true},
        {"id 0, negative or missing skipped",
         R"({"error_code":0,"data":[{"userId":"0"},{"userId":"-5"},{"username":"x"},{"userId":"3"}]})", {3}, true},
        {"empty list", R"({"error_code":0,"data":[]})", {}, true},
        // The answer's own code is the service call's: none here is no refusal.
        {"no error_code", R"({"data":[{"userId":"1"}]})", {1}, true},
        {"inner refusal", R"({"error_code":114,"error_message":"no","data":[{"userId":"1"}]})", {}, false},
        {"refusal after a friend", R"({"data":[{"userId":"1"}],"error_code":226})", {1}, false},
        // A code met in a friend, by the one rule: only a readable 0 reads on.
        {"code 0 as text in a friend", R"({"data":[{"userId":"1"},{"userId":"2","error_code":"0"}]})", {1, 2}, true},
        {"code true in a friend", R"({"data":[{"userId":"1"},{"userId":"2","error_code":true}]})", {1}, false},
        {"code as a word in a friend", R"({"data":[{"userId":"1"},{"userId":"2","error_code":"abc"}]})", {1}, false},
        {"code beyond 32 bits in a friend", R"({"data":[{"userId":"1"},{"userId":"2","error_code":4294967296}]})",
         {1}, false},
        {"fractional code in a friend", R"({"data":[{"userId":"1"},{"userId":"2","error_code":0.5}]})", {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        read(c.json, &r);
        EXPECT_EQ(ids(r.list), c.ids);
        EXPECT_EQ(r.status.ok(), c.ok);
    }
}

TEST(FriendTable, EachFriendStartsFromDefaults) {
    Read r;
    read(R"({"error_code":0,"data":[
        {"userId":"1","username":"u1","displayName":"One","mivuName":"M1","avatar":"http://h/a1.jpg",
         "cover":"http://h/c1.jpg","status":"hello","gender":1,"dob":0,"isFr":1,
         "lastActionTime":"1700000000123","isActive":1,"isValid":1,"isActivePC":0,"lastUpdateTime":"1700000000456"},
        {"userId":"2","displayName":"Two","dob":-1}]})",
         &r);
    ASSERT_EQ(r.list.size(), 2);
    const _friend& a = *r.list[0];
    EXPECT_EQ(a.userName, "u1");
    EXPECT_EQ(a.displayName, "One");
    EXPECT_EQ(a.mivuName, "M1");
    EXPECT_EQ(a.avatar, "http://h/a1.jpg");
    EXPECT_EQ(a.cover, "http://h/c1.jpg");
    EXPECT_EQ(a.feed, "hello"); // the status text is the feed; `status` keeps the metadata
    EXPECT_EQ(a.status, Mivu::Controls::ProfileControl::buildProfileMetadata(&a));
    EXPECT_EQ(a.gender, 1);
    EXPECT_EQ(a.birthday, QDateTime::fromSecsSinceEpoch(0).toString("dd/MM/yy"));
    EXPECT_EQ(a.dbUserType, 1);
    EXPECT_EQ(a.lastActionTime, 1700000000123LL);
    EXPECT_EQ(a.lastUpdateTime, 1700000000456LL);
    EXPECT_EQ(a.usePC, 0);
    const _friend& b = *r.list[1];
    EXPECT_EQ(b.cover, QString());
    EXPECT_EQ(b.feed, QString());
    EXPECT_EQ(b.userName, QString());
    EXPECT_EQ(b.birthday, QString());
    EXPECT_EQ(b.gender, 0);
    EXPECT_EQ(b.lastActionTime, 0);
    EXPECT_EQ(b.usePC, 1);
}

// The close-friend ids: every "userId" at any depth, repeats kept; an answer
// that does not say 0 itself is no success.
// A document built deeper than any parsed text may nest (not from a parse):
// the walk stops there as a failure instead of taking the stack with it; the
// friends before it were read, one at the deepest allowed level too.
TEST(FriendTable, AWalkStopsAtTheParsersDepth) {
    struct Case {
        const char* name;
        int depth; // nested arrays around the friend object
        bool tooDeep;
    } cases[] = {
        {"at the parser's depth", Mivu::Utility::JsonUtils::kMaxDepth - 2, false},
        {"100,000 levels", 100000, true},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        auto& alloc = doc.GetAllocator();
        doc.SetObject();
        doc.AddMember("error_code", 0, alloc);
        doc.AddMember("data", rapidjson::Value(rapidjson::kArrayType), alloc);
        rapidjson::Value* inner = &doc["data"];
        for (int i = 1; i < c.depth; ++i) {
            inner->PushBack(rapidjson::Value(rapidjson::kArrayType), alloc);
            inner = &(*inner)[inner->Size() - 1];
        }
        rapidjson::Value f(rapidjson::kObjectType);
        f.AddMember("userId", 7, alloc);
        inner->PushBack(f, alloc);
        QList<_friend*> list;
        const contactwalk::Status s = friendrecords::readFriends(doc, &list);
        EXPECT_EQ(s.tooDeep, c.tooDeep) << c.name;
        EXPECT_EQ(s.ok(), !c.tooDeep) << c.name;
        EXPECT_EQ(ids(list), c.tooDeep ? QList<qint64>() : QList<qint64>({7})) << c.name;
        qDeleteAll(list);
    }
}

TEST(CloseFriendTable, IdsInOrderAtAnyDepth) {
    struct Case {
        const char* name;
        const char* json;
        QList<qint64> ids;
    } cases[] = {
        {"flat", R"({"error_code":0,"data":[{"userId":"7"},{"userId":"8"}]})", {7, 8}},
        {"repeat and depth", R"({"error_code":0,"data":{"list":[{"userId":"7"},[{"userId":7}]]}})", {7, 7}},
        {"empty", R"({"error_code":0,"data":[]})", {}},
        {"no code", R"({"data":[{"userId":"7"}]})", {7}},
        {"read on past a refusal", R"({"error_code":3,"data":[{"userId":"7"}]})", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rapidjson::Document doc;
        doc.Parse(c.json);
        QList<qint64> ids;
        friendrecords::readCloseFriendIds(doc, &ids);
        EXPECT_EQ(ids, c.ids);
    }
}

// Strangers: one record per profile, each from the defaults; the cover and
// the service's other values are not kept.
TEST(StrangerTable, RecordsStartFromDefaults) {
    rapidjson::Document doc;
    doc.Parse(R"({"error_code":0,"data":[
        {"userId":"11","username":"a","displayName":"A","mivuName":"MA","avatar":"http://h/a.jpg","bgavatar":"http://h/b.jpg",
         "cover":"http://h/c.jpg","status":"hi","gender":1,"dob":0,"isFr":1,"lastActionTime":1700000000123,"isActive":1},
        {"userId":"12","displayName":"B","dob":-1}]})");
    QList<_not_friend*> list;
    friendrecords::readStrangers(doc, &list);
    ASSERT_EQ(list.size(), 2);
    const _not_friend& a = *list[0];
    EXPECT_EQ(a.userId, 11);
    EXPECT_EQ(a.userName, "a");
    EXPECT_EQ(a.mivuName, "MA");
    EXPECT_EQ(a.avatar, "http://h/a.jpg");
    EXPECT_EQ(a.cover, QString());
    EXPECT_EQ(a.feed, QString());
    EXPECT_EQ(a.dbUserType, 1);
    EXPECT_EQ(a.isFriend, 0);
    EXPECT_EQ(a.lastActionTime, 0);
    EXPECT_EQ(a.birthday, QDateTime::fromSecsSinceEpoch(0).toString("dd/MM/yy"));
    EXPECT_EQ(a.status, Mivu::Controls::ProfileControl::buildProfileMetadata(&a));
    const _not_friend& b = *list[1];
    EXPECT_EQ(b.userName, QString());
    EXPECT_EQ(b.avatar, QString());
    EXPECT_EQ(b.gender, 0);
    EXPECT_EQ(b.dbUserType, 0);
    EXPECT_EQ(b.birthday, QString());
    qDeleteAll(list);
}

// The own profile and a profile by id: 64-bit times, "sdob" as written (none:
// empty), and an answer without "isValid" or "type" counts as a valid person.
TEST(ProfileTables, SingleProfiles) {
    rapidjson::Document doc;
    doc.Parse(R"({"error_code":0,"data":{"userId":"9007199254740993","username":"me","displayName":"Me",
        "avatar":"http://h/me.jpg","bgavatar":"http://h/bg.jpg","gender":2,"dob":0,"isActive":1,
        "lastActionTime":1700000000123,"phoneNumber":"8490","cover":"http://h/c.jpg"}})");
    friendrecords::OwnProfile own;
    bool found = false;
    friendrecords::readOwnProfile(doc, &own, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(own.userId, 9007199254740993LL);
    EXPECT_EQ(own.lastActionTime, 1700000000123LL);
    EXPECT_EQ(own.sdob, QString()); // "dob" is not read here
    EXPECT_EQ(own.phoneNumber, "8490");
    EXPECT_EQ(own.bgavatar, "http://h/bg.jpg");

    doc.Parse(R"({"error_code":0,"data":[{"userId":"5","username":"u","type":"1","lastActionTime":"1700000000123",
        "sdob":"01/02/1990","status":"away"}]})");
    friendrecords::UserProfile user;
    friendrecords::readUserProfile(doc, &user, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(user.type, 1);
    EXPECT_EQ(user.lastActionTime, 1700000000123LL);
    EXPECT_EQ(user.isValid, 1);
    EXPECT_EQ(user.isActive, 1);
    EXPECT_EQ(user.sdob, "01/02/1990");
    EXPECT_EQ(user.status, "away");
}

// The ids travel as JSON numbers, written by the writer (no text spliced in).
TEST(ProfileTables, IdsParameters) {
    EXPECT_EQ(friendrecords::profileIdsParams({1, 2}), R"({"avatar_size":240,"friend_ids":[1,2]})");
    EXPECT_EQ(friendrecords::profileIdsParams({9223372036854775807LL}),
              R"({"avatar_size":240,"friend_ids":[9223372036854775807]})");
}

} // namespace
