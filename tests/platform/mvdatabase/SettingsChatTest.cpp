// Settings rows, conversations (chat numbers), previews, unread counts and mentions.
#include "DbTestEnv.h"

using namespace mvdbtest;

// Writes each row through InsertNewSetting and reads it back through both GetSetting overloads,
// which must give the same text. The type comes back as a number: "int" gives 0, "string" gives 1,
// and another word such as "float" gives -1 while the value is still returned.
TEST_F(DbTest, SettingsTypesAndAbsentRows)
{
    struct Case {
        const char* title;
        const char* type;
        const char* value;
        int expectedType;
    };
    // The last row holds quotes and SQL text. It must come back character for character, which
    // would fail if the value were pasted unescaped into the statement.
    const Case cases[] = {
        {"s_int", "int", "12", 0},
        {"s_string", "string", "hello world", 1},
        {"s_other", "float", "1.5", -1},
        {"s_empty", "string", "", 1},
        {"s_quote", "string", "it's \"quoted\"; DROP TABLE Settings;--", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(db()->InsertNewSetting(c.title, c.type, c.value));
        // No case expects 99, so a call that leaves the type untouched fails the check below.
        int type = 99;
        QString value;
        EXPECT_TRUE(db()->GetSetting(QString::fromLatin1(c.title), type, value));
        EXPECT_EQ(type, c.expectedType);
        EXPECT_EQ(value, QString::fromUtf8(c.value));
        std::string narrow;
        EXPECT_TRUE(db()->GetSetting(std::string(c.title), type, narrow));
        EXPECT_EQ(narrow, c.value);
    }
    // Both variables start with leftovers to prove that a miss resets them: 5 must become -1 and
    // "stale" must become empty.
    int type = 5;
    QString value = QStringLiteral("stale");
    EXPECT_FALSE(db()->GetSetting(QStringLiteral("never_written"), type, value));
    EXPECT_EQ(type, -1);
    EXPECT_TRUE(value.isEmpty());

    // Replacing keeps one row; UpdateSetting keeps the type or writes a row without one.
    ASSERT_TRUE(db()->InsertNewSetting(std::string("s_int"), std::string("int"), std::string("13")));
    ASSERT_TRUE(db()->UpdateSetting("s_int", "14"));
    EXPECT_TRUE(db()->GetSetting(QStringLiteral("s_int"), type, value));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(value, QStringLiteral("14"));
    // No row has this title yet, so the update creates one. Its type reads as -1, the same as for
    // an absent row, so only the return value of GetSetting tells the two apart.
    ASSERT_TRUE(db()->UpdateSetting("phonebook_ver", "3"));
    EXPECT_TRUE(db()->GetSetting(QStringLiteral("phonebook_ver"), type, value));
    EXPECT_EQ(type, -1);
    EXPECT_EQ(value, QStringLiteral("3"));
}

// Each writer stores text under its own fixed title with type "string". Even the number 1 given to
// SaveStatusSelectFolder reads back as type 1 with the text "1".
TEST_F(DbTest, SingleSettingWriters)
{
    ASSERT_TRUE(db()->SaveFolderDownload(QStringLiteral("/home/u/Mivu Received Files")));
    ASSERT_TRUE(db()->SaveScreenShotShortCut(QStringLiteral("Ctrl, Alt, S")));
    ASSERT_TRUE(db()->SaveStatusSelectFolder(1));
    ASSERT_TRUE(db()->UpdateStickerOdrer(QStringLiteral("3,1,2")));
    const std::pair<const char*, const char*> expected[] = {{"folder_download", "/home/u/Mivu Received Files"},
                                                            {"shortcut_screenshot", "Ctrl, Alt, S"},
                                                            {"status_select", "1"},
                                                            {"sticker_order", "3,1,2"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        int type = -1;
        QString value;
        EXPECT_TRUE(db()->GetSetting(QString::fromLatin1(e.first), type, value));
        EXPECT_EQ(type, 1);
        EXPECT_EQ(value, QString::fromUtf8(e.second));
    }
}

// A conversation is found by id and kind together, so 9001 can be a P2P and a GROUP chat at once,
// with two numbers that both lead back to 9001. The steps build on each other: the later checks
// compare with the p2p and group numbers read near the start.
TEST_F(DbTest, ChatNumbersPerConversationAndKind)
{
    // Both lookups answer -1 when nothing is stored, which is why real numbers are tested below as
    // 0 or more.
    EXPECT_EQ(db()->GetChatId(9001, false), -1);
    EXPECT_EQ(db()->GetUserId(987654), -1);
    ASSERT_TRUE(db()->CreateChatInfo(9001, "P2P", ""));
    ASSERT_TRUE(db()->CreateChatInfo(9001, std::string("GROUP"), std::string()));
    const int p2p = db()->GetChatId(9001, false);
    const int group = db()->GetChatId(9001, true);
    EXPECT_GE(p2p, 0);
    EXPECT_GE(group, 0);
    EXPECT_NE(p2p, group);
    EXPECT_EQ(db()->GetUserId(p2p), 9001);
    EXPECT_EQ(db()->GetUserId(group), 9001);
    // Creating again keeps the number.
    EXPECT_TRUE(db()->CreateChatInfo(9001, "P2P", ""));
    EXPECT_EQ(db()->GetChatId(9001, false), p2p);
    // Only the two kinds exist.
    EXPECT_FALSE(db()->CreateChatInfo(9002, "group", ""));
    // The kind is matched with its case: "group" is refused, and the lookup shows that no GROUP
    // row was left behind.
    EXPECT_EQ(db()->GetChatId(9002, true), -1);

    EXPECT_TRUE(db()->UpdateMsgIdMention(p2p, 5555));
    EXPECT_EQ(db()->GetMsgIdMention(p2p), 5555);
    EXPECT_TRUE(db()->UpdateChatInfo(9001, "P2P", 1700));
    EXPECT_TRUE(db()->UpdateLastTimeChat(1800, 9001, true));
    EXPECT_TRUE(db()->UpdateLastTimeChat(1900, 123456789, false)); // no such conversation: nothing, no error
    // Unlike UpdateSetting, this update must not create the missing row.
    EXPECT_EQ(db()->GetChatId(123456789, false), -1);

    // A deleted conversation gets a new number when it comes back.
    ASSERT_TRUE(db()->DeleteChatId(9001, false));
    EXPECT_EQ(db()->GetChatId(9001, false), -1);
    // Deleting the P2P side leaves the GROUP side of the same id with its number.
    EXPECT_EQ(db()->GetChatId(9001, true), group);
    ASSERT_TRUE(db()->CreateChatInfo(9001, "P2P", ""));
    // Greater, not just different: the old number is not handed out again, so anything still
    // stored under it cannot turn up in the new conversation.
    EXPECT_GT(db()->GetChatId(9001, false), p2p);
}

TEST_F(DbTest, PreviewsAndUnreadCounts)
{
    ASSERT_TRUE(db()->InsertPreview(71, 9100, 9100, 1234, 88, 1, 0, -3, "hi", 1, false));
    QStringList p = db()->GetPreview(71);
    // Stops the test on a short list, since the next line indexes into it.
    ASSERT_EQ(p.size(), 11);
    EXPECT_EQ(p[8], QStringLiteral("hi"));
    // The same chat number again replaces the whole row. The -1 and the final true are then
    // changed by the two updates below, which is why the expected list has "2" at index 7 and "0"
    // at index 10.
    ASSERT_TRUE(db()->InsertPreview(71, 9100, 42, 1300, 90, 32, 0, -1, "photo", 0, true));
    ASSERT_TRUE(db()->UpdateStatusPreviewChat(71, 2));
    ASSERT_TRUE(db()->UpdateHasFromMeChatPreview(71, false));
    p = db()->GetPreview(71);
    // Fields come back as text in the argument order of InsertPreview.
    EXPECT_EQ(p, (QStringList{"71", "9100", "42", "1300", "90", "32", "0", "2", "photo", "0", "0"}));
    EXPECT_TRUE(db()->UpdateStatusPreviewChat(72, 2)); // absent: nothing
    EXPECT_TRUE(db()->GetPreview(72).isEmpty());
    ASSERT_TRUE(db()->DeletePreview(71));
    EXPECT_TRUE(db()->GetPreview(71).isEmpty());

    struct Case {
        qint64 id;
        bool group;
        int count;
        const char* ids;
    };
    // Id 9200 appears with both kinds, so storage keyed by the id alone would fail.
    const Case cases[] = {{9200, false, 3, "11,12,13"}, {9200, true, 1, "99"}, {9201, false, 0, ""}};
    // Everything is written before anything is read, so a row that overwrites an earlier one shows
    // up in the second loop.
    for (const Case& c : cases)
        ASSERT_TRUE(db()->SaveUnread(c.id, c.count, c.ids, c.group));
    for (const Case& c : cases) {
        // Starting at -1 proves that the call itself writes the 0 expected for 9201.
        int count = -1;
        EXPECT_EQ(db()->GetUnread(c.id, count, c.group), QString::fromLatin1(c.ids));
        EXPECT_EQ(count, c.count);
    }
    int count = -1;
    // An id never saved reads just like 9201, which was saved with a count of 0 and no ids.
    EXPECT_TRUE(db()->GetUnread(9202, count, false).isEmpty());
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(db()->SaveUnread(9200, 0, QString(), false));
    EXPECT_TRUE(db()->GetUnread(9200, count, false).isEmpty());
    EXPECT_EQ(count, 0);
}
