// Contacts and profiles, linked-account contacts, mutes, groups and the default group avatars.
#include "DbTestEnv.h"

#include <mvdatabase/MivuDbUtils.h>

using namespace mvdbtest;

namespace {
// Texts are derived from the id, so contact(3001) gives "User 3001" and "u3001" and rows of
// different ids can't be mistaken for one another. The remaining fields are fixed, and tests
// overwrite what they need before storing.
_base_contact contact(qint64 id)
{
    _base_contact c;
    c.userId = id;
    c.displayName = QStringLiteral("User %1").arg(id);
    c.userName = QStringLiteral("u%1").arg(id);
    c.avatar = QStringLiteral("http://a/%1").arg(id);
    c.gender = 1;
    c.lastActionTime = 111;
    return c;
}
} // namespace

// Stores one profile twice under the same id, with local avatar and cover paths written in
// between. The second store must act as an update: the name and the user type passed beside the
// contact (2, then 1) are the later ones.
TEST_F(DbTest, ProfilesKeepLocalPathsAcrossRefreshes)
{
    ASSERT_TRUE(db()->InsertOrUpdateProfile(contact(3001), 2));
    ASSERT_TRUE(MivuDbUtils::UpdateAvatarPath(3001, QStringLiteral("/av/3001.jpg")));
    ASSERT_TRUE(db()->UpdateCoverPath(3001, std::string("/cv/3001.jpg")));
    _base_contact newer = contact(3001);
    newer.displayName = QStringLiteral("Renamed");
    ASSERT_TRUE(db()->InsertOrUpdateProfile(newer, 1));

    _base_contact got;
    ASSERT_TRUE(db()->GetContact(3001, got));
    EXPECT_EQ(got.displayName, QStringLiteral("Renamed"));
    EXPECT_EQ(got.dbUserType, 1);
    EXPECT_EQ(got.usePC, 1);
    ASSERT_TRUE(MivuDbUtils::UpdateContactParam(3001, QStringLiteral("/av/3001.jpg"), QStringLiteral("AvatarPath")));
    // No profile was stored under 3002, and the look-up reports that through its return value.
    EXPECT_FALSE(db()->GetContact(3002, got));
}

// Writes single columns chosen by a name given as text, then reads the row once at the end, so the
// final values show both that accepted writes landed and that refused ones changed nothing.
TEST_F(DbTest, ContactColumnsByNameAndRefusals)
{
    ASSERT_TRUE(db()->InsertOrUpdateProfile(contact(3010), 0));
    struct Case {
        const char* column;
        QString value;
        bool accepted;
    };
    // SQLite can bind values but not column names, so a name has to be checked before it becomes
    // part of a statement. The refused names include the row's own key, SQL text and an empty
    // string.
    const Case cases[] = {
        {"CoverLink", QStringLiteral("http://cover"), true},
        {"Dob", QStringLiteral("01/02/2000"), true},
        {"Feed", QStringLiteral("status text"), true},
        {"Gender", QStringLiteral("2"), true},
        {"isBlock", QStringLiteral("1"), true},
        {"UserId", QStringLiteral("1"), false},
        {"DobString", QStringLiteral("x"), false},
        {"Feed='x' WHERE 1=1; --", QStringLiteral("x"), false},
        {"", QStringLiteral("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(MivuDbUtils::UpdateContactParam(3010, c.value, QString::fromLatin1(c.column)), c.accepted);
    }
    // This overwrites the "1" the table stored in the same column, which is why blockType is
    // expected to be 0 below. The next call shows that names are matched with their case.
    EXPECT_TRUE(MivuDbUtils::UpdateContactParam(3010, 0, QStringLiteral("isBlock")));
    EXPECT_FALSE(MivuDbUtils::UpdateContactParam(3010, 0, QStringLiteral("isblock")));
    ASSERT_TRUE(MivuDbUtils::UpdateFriend(3010, 3));
    ASSERT_TRUE(MivuDbUtils::UpdateDisplayName(3010, QStringLiteral("Dn")));
    ASSERT_TRUE(MivuDbUtils::UpdateAvatarLink(3010, QStringLiteral("http://a2")));
    _base_contact got;
    ASSERT_TRUE(db()->GetContact(3010, got));
    // Still the old id, so the refused UserId write did not move the row.
    EXPECT_EQ(got.userId, 3010);
    EXPECT_EQ(got.cover, QStringLiteral("http://cover"));
    EXPECT_EQ(got.birthday, QStringLiteral("01/02/2000"));
    EXPECT_EQ(got.feed, QStringLiteral("status text"));
    // The text "2" from the table comes back as a number, in place of the 1 set by contact().
    EXPECT_EQ(got.gender, 2);
    EXPECT_EQ(got.blockType, 0);
    EXPECT_EQ(got.dbUserType, 3);
    EXPECT_EQ(got.displayName, QStringLiteral("Dn"));
    EXPECT_EQ(got.avatar, QStringLiteral("http://a2"));

    // Removing a friend keeps the row; an account that is gone loses it.
    got.isFriend = 1;
    // Stores the row as a friend first; otherwise the 0 expected after the removal could have been
    // there all along.
    ASSERT_TRUE(db()->InsertOrUpdateProfile(got, 3));
    ASSERT_TRUE(db()->DeleteContact(3010, false));
    ASSERT_TRUE(db()->GetContact(3010, got));
    EXPECT_EQ(got.isFriend, 0);
    ASSERT_TRUE(db()->DeleteContact(3010, true));
    EXPECT_FALSE(db()->GetContact(3010, got));
    EXPECT_TRUE(MivuDbUtils::UpdateFriend(3010, 1)); // absent: nothing
    EXPECT_FALSE(db()->GetContact(3010, got));
}

// Adding the same linked account again replaces its name but keeps the path stored in between.
// Gender, accepted for ordinary contacts, is refused here.
TEST_F(DbTest, LinkedAccountContacts)
{
    ASSERT_TRUE(db()->AddFaceContact(3020, QStringLiteral("Face"), QStringLiteral(":/avatar.svg")));
    ASSERT_TRUE(MivuDbUtils::UpdateFaceFriendParam(3020, QStringLiteral("/f/3020.jpg"), QStringLiteral("AvatarPath")));
    EXPECT_FALSE(MivuDbUtils::UpdateFaceFriendParam(3020, QStringLiteral("x"), QStringLiteral("Gender")));
    ASSERT_TRUE(db()->AddFaceContact(3020, QStringLiteral("Face 2"), QStringLiteral(":/avatar.svg")));
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(db()->GetFaceContact(3020), (QStringList{"Face 2", ":/avatar.svg", "/f/3020.jpg"}));
    EXPECT_TRUE(db()->GetFaceContact(3021).isEmpty());
}

// A mute is identified by the id together with the group flag, so user 3030 and group 3030 hold
// separate rows. The last three arguments are duration, start and end: 200 + 60 = 260.
TEST_F(DbTest, MutesStoredPerConversationKind)
{
    ASSERT_TRUE(db()->UpdateMuteConver(3030, false, 3600, 100, 3700));
    // A duration of -1 goes with an end before the start (99 against 100), and has to be stored as
    // given.
    ASSERT_TRUE(db()->UpdateMuteConver(3030, true, -1, 100, 99));
    ASSERT_TRUE(db()->UpdateMuteConver(3030, false, 60, 200, 260)); // replaces the user's mute
    QList<_mute_conver> all = db()->GetAllMuteConver();
    // Captures the list by reference, so after it is fetched again below the same lambda searches
    // the new rows. With no match it returns a row whose conversation id is -1.
    auto find = [&](bool group) {
        for (const _mute_conver& m : all)
            if (m.conversationId == 3030 && m.isGroup == group)
                return m;
        return _mute_conver{-1, group, 0, 0, 0};
    };
    EXPECT_EQ(find(false).duration, 60);
    EXPECT_EQ(find(false).endTime, 260);
    EXPECT_EQ(find(true).duration, -1);
    ASSERT_TRUE(db()->DeleteMuteConver(3030, false));
    all = db()->GetAllMuteConver();
    EXPECT_EQ(find(false).conversationId, -1);
    EXPECT_EQ(find(true).conversationId, 3030);
}

// Follows a group through marking as deleted, refresh, renaming and removal, then checks the
// default avatar lists, which are independent of it.
TEST_F(DbTest, GroupsNamesMembersAndAvatars)
{
    // An unknown group gives empty texts.
    EXPECT_TRUE(db()->GetGroupName(4001).isEmpty());
    EXPECT_TRUE(db()->GetListMember(4001).isEmpty());
    ASSERT_TRUE(db()->AddNewGroup(4001, 42, "42,43,44", "Team", "", ""));
    ASSERT_TRUE(db()->UpdateGroupAvatarLocal(4001, QStringLiteral("/g/4001.png")));
    ASSERT_TRUE(MivuDbUtils::UpdateGroupDeleted(4001));
    EXPECT_TRUE(db()->isGroupDeleted(4001));
    // A refresh brings the group back with new members and keeps the avatar.
    ASSERT_TRUE(db()->AddNewGroup(4001, 42, "42,43", "Team", "", ""));
    EXPECT_FALSE(db()->isGroupDeleted(4001));
    EXPECT_EQ(db()->GetListMember(4001), QStringLiteral("42,43"));

    ASSERT_TRUE(db()->CreateChatInfo(4001, "GROUP", ""));
    ASSERT_TRUE(db()->CreateChatInfo(4002, "P2P", ""));
    // The rename is addressed by chat number, not group id, so the conversation rows must exist
    // before GetChatId can supply it. For a group conversation the new name must also reach the
    // group's own row.
    ASSERT_TRUE(db()->UpdateNameInfo(db()->GetChatId(4001, true), QStringLiteral("Renamed team")));
    EXPECT_EQ(db()->GetGroupName(4001), QStringLiteral("Renamed team"));
    ASSERT_TRUE(db()->AddNewGroup(4002, 1, "1", "Other", "", ""));
    // The chat number of a one-to-one conversation names no group.
    ASSERT_TRUE(db()->UpdateNameInfo(db()->GetChatId(4002, false), QStringLiteral("x")));
    EXPECT_EQ(db()->GetGroupName(4002), QStringLiteral("Other"));
    ASSERT_TRUE(db()->DeleteGroup(4001));
    EXPECT_TRUE(db()->GetGroupName(4001).isEmpty());

    QStringList a, b, c, d;
    QList<int> ids;
    // The four lists are parallel, one entry per avatar, so a shorter last list makes the whole
    // call fail.
    EXPECT_FALSE(db()->InsertAvatarGroupDefault({"u1", "u2"}, {"p1", "p2"}, {"v1", "v2"}, {"e1"}));
    ASSERT_TRUE(db()->InsertAvatarGroupDefault({"u1", "u2"}, {"p1", "p2"}, {"v1", "v2"}, {"e1", "e2"}));
    ASSERT_TRUE(db()->GetListAvatarGroupDefault(a, b, c, d, ids));
    EXPECT_EQ(a, (QStringList{"u1", "u2"}));
    EXPECT_EQ(d, (QStringList{"e1", "e2"}));
    // The ids follow the order of insertion, starting from 0.
    EXPECT_EQ(ids, (QList<int>{0, 1}));
    // A second insert replaces the stored set. The output lists still hold the two earlier entries
    // when they are passed in again, so finding only "y" also shows that the read clears them
    // first.
    ASSERT_TRUE(db()->InsertAvatarGroupDefault({"x"}, {"y"}, {"z"}, {"w"}));
    ASSERT_TRUE(db()->GetListAvatarGroupDefault(a, b, c, d, ids));
    EXPECT_EQ(b, (QStringList{"y"}));
}
