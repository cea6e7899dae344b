/*
 * Checks the record types by themselves, without a filled model. A message is cloned and compared
 * field by field, including who owns the nested mention records. The group tests then cover which
 * texts an update may overwrite and how the member list is ordered around the creator.
 */
#include <gtest/gtest.h>

#include "cachemodel/DataRecords.h"
#include "ModelFixture.h"

namespace {

TEST(DataMessageCopy, CopiesFieldsAndMentionsButNoActions) {
    QList<_mention_info_*> mentions;
    for (int i = 0; i < 3; ++i)
        mentions.append(new _mention_info_{i * 5, 4, 100 + i, QString("name%1").arg(i)});
    auto* action = new _contentAct{"open", "t", "d", "h", "th", "{}"};
    // The numbers and texts differ from field to field, so a copy that swapped two of the compared
    // fields would fail.
    auto* source = new DataMessage(11, 22, 33, 49, "hello", "prev", "thumb", "t4", 1234, true, "t5", "t6", "t7",
                                   "t8", "sum", "t10", -100, -1, mentions, 3, 640, 480, "link", {action});
    // Flags are set after construction, so a clone that merely repeated the constructor arguments
    // would lose them.
    source->flags = 6;

    DataMessage* copy = MivuModel::cloneDataMessage(source);
    ASSERT_NE(copy, nullptr);
    // Actions are left out of the copy and not moved into it: the source still has its one.
    EXPECT_TRUE(copy->actions.isEmpty());
    EXPECT_EQ(source->actions.size(), 1);
    EXPECT_EQ(copy->localId, 11);
    EXPECT_EQ(copy->senderId, 22);
    EXPECT_EQ(copy->value64, 33);
    EXPECT_EQ(copy->type, 49);
    EXPECT_EQ(copy->flags, 6);
    EXPECT_EQ(copy->extra, 1234);
    EXPECT_TRUE(copy->isLocal);
    EXPECT_EQ(copy->text, "hello");
    EXPECT_EQ(copy->checksum, "sum");
    EXPECT_EQ(copy->text10, "t10");
    EXPECT_EQ(copy->value1, -100);
    EXPECT_EQ(copy->value2, -1);
    EXPECT_EQ(copy->value3, 3);
    EXPECT_EQ(copy->width, 640);
    EXPECT_EQ(copy->height, 480);
    EXPECT_EQ(copy->fileLink, "link");
    ASSERT_EQ(copy->mentions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The pointers must differ while the contents match. With shared mention records, deleting
        // the copy could pull them from under the source.
        EXPECT_NE(copy->mentions[i], source->mentions[i]);
        EXPECT_EQ(copy->mentions[i]->pos, i * 5);
        EXPECT_EQ(copy->mentions[i]->uid, 100 + i);
        EXPECT_EQ(copy->mentions[i]->name, QString("name%1").arg(i));
    }
    delete copy;
    // The source's own mention records are untouched by the copy's destruction.
    EXPECT_EQ(source->mentions[2]->name, "name2");
    delete source;
    EXPECT_EQ(MivuModel::cloneDataMessage(nullptr), nullptr);
}

TEST(DataMessageSetters, FileSizeKeepsTheLow32Bits) {
    DataMessage m;
    // 2^32 + 5 loses its upper half and leaves 5. 0xffffffff has all 32 low bits set, which reads
    // as -1 in the signed field.
    m.setFileSize((qint64(1) << 32) + 5);
    EXPECT_EQ(m.extra, 5);
    m.setFileSize(0xffffffffLL);
    EXPECT_EQ(m.extra, -1);
}

TEST(DataGroupRecord, SetDataKeepsAvatarsOnlyForEmptyTexts) {
    DataGroup g("g", 1, {1, 2}, "d", 3, "local", "link");
    g.setData("g2", 2, {2, 3}, "d2", 4, "", "");
    EXPECT_EQ(g.avatarLocal, "local");
    EXPECT_EQ(g.avatarLink, "link");
    EXPECT_EQ(g.name, "g2");
    EXPECT_EQ(g.type, 4);
    // The two avatar texts are judged separately: a non-empty link is replaced even though the
    // local path beside it is empty.
    g.setData("g2", 2, {2, 3}, "d2", 4, "", "newlink");
    EXPECT_EQ(g.avatarLink, "newlink");
}

TEST(DataGroupRecord, CreatorFirst) {
    struct Case {
        qint64 creator;
        QList<qint64> members, expected;
    };
    // The creator is moved, not swapped: {10, 20, 30, 40} with creator 30 keeps 10, 20, 40 in
    // order. A creator missing from the list, such as -1 or 99, is not inserted, while 0 counts as
    // an ordinary id.
    const Case cases[] = {
        {30, {10, 20, 30, 40}, {30, 10, 20, 40}},
        {10, {10, 20}, {10, 20}},
        {-1, {20, 10}, {20, 10}},
        {99, {20, 10}, {20, 10}},
        {0, {5, 0}, {0, 5}},
    };
    for (const Case& c : cases) {
        DataGroup g("g", c.creator, c.members, "", 0, "", "");
        EXPECT_EQ(g.members, c.expected) << "creator " << c.creator;
    }
}

} // namespace
