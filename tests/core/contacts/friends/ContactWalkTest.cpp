// The friend list's key table over answers of several shapes: one record per
// friend object, each from the defaults, error codes wherever they stand.
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/ProfileControl.h"
#include "core/contacts/FriendRecords.h"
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
        {"no error_code", R"({"data":[{"userId":"1"}]})", {1}, false},
        {"inner refusal", R"({"error_code":114,"error_message":"no","data":[{"userId":"1"}]})", {}, false},
        {"refusal after a friend", R"({"data":[{"userId":"1"}],"error_code":226})", {1}, false},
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

} // namespace
