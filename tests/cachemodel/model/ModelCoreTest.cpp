/*
 * Exercises the model through its public calls: identity values, user and group records, member
 * lists and message storage. Each test builds its own model with newModel(), so no state passes
 * between tests. Group data goes in through addGroup and the setters and is read back by group id,
 * while the returned record pointers show whether a record was reused. The last test makes some of
 * the same calls from four threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ModelFixture.h"

namespace {

using mivutest::newModel;

TEST(ModelCore, IdentityAndLimitDefaults) {
    auto m = newModel();
    EXPECT_EQ(m->myUserId(), -1);
    EXPECT_TRUE(m->myContactName().isNull());
    // A null and an empty QString both compare equal to "", so only isNull() shows that the
    // contact name starts null while the ISDN starts empty but not null.
    EXPECT_FALSE(m->myISDN().isNull());
    EXPECT_TRUE(m->myISDN().isEmpty());
    EXPECT_FALSE(m->getDataDir().isNull());
    EXPECT_EQ(m->getMaxGroupMember(), 100);
    EXPECT_EQ(m->getMaxGroupJoin(), 100);
    EXPECT_EQ(m->getMaxLengStringNameGroup(), 30);
    EXPECT_EQ(m->getLimitPinMessage(), 5);
    EXPECT_FALSE(m->isEnableForceRenameGroup());

    m->setMyInfo(77, "+84", "me");
    m->SetPhoneNumber("0901", "VN");
    EXPECT_EQ(m->myUserId(), 77);
    EXPECT_EQ(m->myISDN(), "+84");
    EXPECT_EQ(m->myContactName(), "me");
    EXPECT_EQ(m->myPhoneNumber(), "0901");
    EXPECT_EQ(m->myIsoCoutryCode(), "VN");
}

TEST(ModelCore, AddUserTwiceGivesTheSameRecord) {
    auto m = newModel();
    DataUser* u = m->addUser(5);
    EXPECT_EQ(m->addUser(5), u);
    EXPECT_EQ(u->userId, 5);
    EXPECT_EQ(u->int3, 1);
    EXPECT_EQ(u->int8, -999);
}

TEST(ModelCore, AddGroupUpdatesAnExistingGroup) {
    auto m = newModel();
    DataGroup* g = m->addGroup(9, "old", 1, {1, 2}, "d", 1, "local", "link");
    // An existing id updates the same record in place. Creator 3 moves to the front, so {1, 2, 3}
    // reads back as {3, 1, 2}, and the two empty avatar texts leave "local" and "link" standing.
    EXPECT_EQ(m->addGroup(9, "new", 3, {1, 2, 3}, "d2", 2, "", ""), g);
    QString name, description, avatarLocal, avatarLink;
    qint64 creator = 0;
    QList<qint64> members;
    int type = 0;
    ASSERT_TRUE(m->getGroupData(9, &name, nullptr, &creator, &members, &description, &type, &avatarLocal,
                                &avatarLink));
    EXPECT_EQ(name, "new");
    EXPECT_EQ(creator, 3);
    EXPECT_EQ(members, (QList<qint64>{3, 1, 2}));
    EXPECT_EQ(description, "d2");
    EXPECT_EQ(type, 2);
    EXPECT_EQ(avatarLocal, "local");
    EXPECT_EQ(avatarLink, "link");
    // Each output pointer may be null; the return value alone then tells whether the group exists.
    EXPECT_TRUE(m->getGroupData(9, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(m->getGroupData(10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(ModelCore, MembersAreAddedAndRemovedKeepingTheCreatorFirst) {
    auto m = newModel();
    DataGroup* g = m->addGroup(1, "g", 50, {10, 20}, "", 0, "", "");
    m->setGroupAvatarData(1, 0, "piece");
    // 20 is already a member, so only 50 and 30 are new. 50 is the creator and goes to the front:
    // {10, 20} becomes {50, 10, 20, 30}.
    m->addGroupMembers(1, {20, 50, 30});
    EXPECT_EQ(m->getGroupListMember(1), (QList<qint64>{50, 10, 20, 30}));
    EXPECT_TRUE(g->avatarData.isEmpty());

    m->setGroupAvatarData(1, 0, "piece");
    m->addGroupMembers(1, {10}); // nothing new, the avatar pieces still go
    EXPECT_TRUE(g->avatarData.isEmpty());

    m->addGroup(2, "dup", -1, {10, 20, 10}, "", 0, "", "");
    // One removal takes out only the first 10 of {10, 20, 10}, and the unknown 99 is ignored.
    m->remGroupMembers(2, {10, 99});
    EXPECT_EQ(m->getGroupListMember(2), (QList<qint64>{20, 10}));
}

TEST(ModelCore, UnknownGroupsReadEmpty) {
    auto m = newModel();
    EXPECT_TRUE(m->getGroupName(3).isEmpty());
    EXPECT_FALSE(m->getGroupName(3).isNull());
    EXPECT_TRUE(m->getGroupListMember(3).isEmpty());
    // Calls on an unknown id must not create the group, or the name set below would read back.
    m->addGroupMembers(3, {1});
    m->remGroup(3);
    m->setGroupName(3, "x");
    EXPECT_TRUE(m->getGroupName(3).isEmpty());

    m->addGroup(3, "g", 1, {1}, "", 0, "", "");
    m->setGroupName(3, "renamed");
    m->setGroupType(3, 8);
    EXPECT_EQ(m->getGroupName(3), "renamed");
    m->addMessage(3, true, mivutest::makeMessage(1));
    m->remGroup(3);
    EXPECT_TRUE(m->getGroupName(3).isEmpty());
    // The messages go with the group: the count is -1, not 0.
    EXPECT_EQ(m->getCountMessage(3, true), -1);
}

// Group removal racing message traffic on the same group: nothing is used
// after it is freed (run under AddressSanitizer) and nothing deadlocks.
TEST(ModelCore, RemovingGroupsWhileOtherThreadsStoreAndRead) {
    auto m = newModel();
    // The atomic counter gives the three storing threads distinct keys, starting at 1, so the
    // check for keys above 0 holds.
    std::atomic<qint64> nextKey{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                m->addMessage(i % 4, true, mivutest::makeMessage(nextKey++));
                bool older = false, newer = false;
                for (DataMessage* msg : m->getMessages(i % 4, true, true, -1, 5, &older, &newer, false))
                    EXPECT_GT(msg->localId, 0);
                // The caller owns the returned message and must delete it; a null result is
                // harmless here.
                delete m->getNewestMessage(i % 4, true);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i)
            m->remGroup(i % 4);
    });
    for (auto& t : threads)
        t.join();
}

} // namespace
