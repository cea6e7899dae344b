// The received-message task and the unknown-sender task: which branch each
// message takes, what is stored, queued and announced, and the cursor write.
#include "ReceiveFixture.h"

#include <algorithm>
#include <functional>

#include "cachemodel/EventPayloads.h"
#include "core/receive/HTTPNotFriend.h"
#include "support/RecordingViewQueue.h"
#include "core/engine/MivuMain.h"
#include "core/receive/ReceiveBatch.h"
#include "core/receive/ReceiveCursor.h"
#include "core/receive/UnreadTasks.h"
#include "core/session/SessionUpkeep.h"
#include "core/send/SendRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace receivetest {
namespace {

using Row = QStringList;

TEST_F(ReceiveTest, KnownPartnerTextIsStoredAnnouncedAndMovesTheCursor) {
    MivuChatMsg* m = message(1, 1, partner_, 0, QStringLiteral("hello"));
    m->setLastInBatch(true);
    m->setBatchLastActionId(cursor_ + 50);
    run(m);

    const Row row = onlyRow(partner_, false);
    EXPECT_EQ(row.value(MessageColumn::ContentType), "1");
    EXPECT_EQ(row.value(MessageColumn::Body), "hello");
    EXPECT_EQ(row.value(MessageColumn::SenderId).toLongLong(), partner_);
    EXPECT_EQ(row.value(MessageColumn::MsgId).toLongLong(), msgIdOf(1));
    EXPECT_EQ(row.value(MessageColumn::IsMine), "0");
    const qint64 localId = row.value(MessageColumn::LocalId).toLongLong();
    DataMessage* record = MivuModel::instance()->getMessage(partner_, false, localId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text, "hello");
    delete record;
    EXPECT_TRUE(mivu::DbUtils::instance()->hasMsgId(msgIdOf(1)));
    EXPECT_EQ(MivuCache::instance()->getLocalIdFromMsgId(msgIdOf(1)), localId);
    EXPECT_EQ(count(ViewEvent::UserUpdated), 1); // fresh message of another user
    ASSERT_EQ(count(ViewEvent::Preview), 1);     // the batch's preview
    EXPECT_EQ(front_.eventsWith(ViewEvent::Preview).first().payloadAs<_preview_event>()->text, "hello");
    // The batch's action id, since the message is last of its batch.
    EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_ + 50);
    EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().size(), 1u);
    EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().front().first, MivuDatabaseThread::instance());
    // A newest page is loaded for a conversation the model did not hold.
    EXPECT_EQ(tasks_.pushedOf<MivuLoadMoreMessage>().size(), 1u);
}

// The receive area's context carries what a message task queues and shows:
// with the recording task factory and a private view queue, the cursor save
// and the page load are recorded, and the message's events reach only that
// queue.
TEST_F(ReceiveTest, TasksAndEventsGoThroughTheReceiveContext) {
    testsupport::RecordingViewQueue view;
    ReceiveServices s = fakes_.services(&tasks_);
    s.view = &view;
    setReceiveServices(s);
    MivuChatMsg* m = message(1, 1, partner_, 0, QStringLiteral("hello"));
    m->setLastInBatch(true);
    m->setBatchLastActionId(cursor_ + 50);
    run(m);
    EXPECT_TRUE(view.takeCodes().contains(ViewEvent::Preview));
    EXPECT_EQ(count(ViewEvent::Preview), 0);
    EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().size(), 1u);
    EXPECT_EQ(tasks_.pushedOf<MivuLoadMoreMessage>().size(), 1u);
}

TEST_F(ReceiveTest, DuplicateIsDroppedWithoutMovingTheCursor) {
    run(message(1, 1, partner_, 0, QStringLiteral("once")));
    const qint64 cursor = Core::instance()->getLastActionInsert();
    front_.clear();
    run(message(1, 1, partner_, 0, QStringLiteral("twice")));
    EXPECT_EQ(rows(partner_, false).size(), 1);
    EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor);
    EXPECT_TRUE(front_.events().isEmpty());
}

TEST_F(ReceiveTest, CursorNeverMovesBackwards) {
    const qint64 ahead = cursor_ + 100;
    Core::instance()->setLastActionInsert(ahead);
    run(message(1, 1, partner_, 0, QStringLiteral("old cursor")));
    EXPECT_EQ(Core::instance()->getLastActionInsert(), ahead);
    EXPECT_TRUE(tasks_.pushedOf<MivuSaveCursor>().empty());
    EXPECT_EQ(rows(partner_, false).size(), 1);
}

TEST_F(ReceiveTest, OwnMessageFromAnotherDeviceUsesOwnIdAndTheRecipient) {
    run(message(1, 1, 0, partner_, QStringLiteral("from my phone")));
    const Row row = onlyRow(partner_, false);
    EXPECT_EQ(row.value(MessageColumn::SenderId).toLongLong(), kMe);
    EXPECT_EQ(row.value(MessageColumn::IsMine), "1");
    EXPECT_EQ(row.value(MessageColumn::SenderName), "Me");
    EXPECT_EQ(MivuCache::instance()->getChatIdFromMsgId(msgIdOf(1)),
              MivuMisc::instance()->getChatId(partner_, false));
    EXPECT_EQ(count(ViewEvent::UserUpdated), 0);
    EXPECT_EQ(MivuCache::instance()->getUserIdStrangerHasFromMe(partner_), 1);
}

// A batch's preview, shown (1041 `ownMessage`) and stored (the row's
// has-own-message flag), says whether the conversation holds a message of this
// account: the user's own from another device makes it so, and the partner's
// next message keeps it, also after a restart emptied this run's marks. A
// group always counts as holding one.
TEST_F(ReceiveTest, ThePreviewSaysWhetherTheConversationHoldsAMessageOfMine) {
    MivuModel::instance()->addGroup(group_, QStringLiteral("G"), kMe, {kMe, partner_}, QString(), 0, QString(),
                                    QString());
    struct Step {
        const char* name;
        qint64 from, to;
        bool isGroup;
        bool restart; // this run's marks forgotten first
        bool holdsOwn;
    };
    const Step steps[] = {
        {"the partner writes first", partner_, 0, false, false, false},
        {"the user, from another device", 0, partner_, false, false, true},
        {"the partner again, after a restart", partner_, 0, false, true, true},
        {"the partner in a group", partner_, group_, true, false, true},
    };
    qint64 n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.restart)
            MivuCache::instance()->setUserIdStrangerHasFromMe(partner_, 0);
        ++n;
        MivuChatMsg* m = message(ContentType::Text, n, step.from, step.to, QStringLiteral("text %1").arg(n));
        m->setIsGroup(step.isGroup);
        m->setLastInBatch(true);
        run(m);
        const qint64 conversation = step.isGroup ? group_ : partner_;
        const auto previews = front_.eventsWith(ViewEvent::Preview);
        ASSERT_EQ(previews.size(), 1);
        EXPECT_EQ(previews.first().id, conversation);
        EXPECT_EQ(previews.first().payloadAs<_preview_event>()->ownMessage, step.holdsOwn);
        const QStringList stored =
            mivu::DbUtils::instance()->GetPreview(MivuMisc::instance()->getChatId(conversation, step.isGroup));
        EXPECT_EQ(stored.value(9), step.holdsOwn ? "1" : "0"); // the has-own-message flag
        front_.clear();
    }
}

TEST_F(ReceiveTest, UnknownPartnerIsHandedToTheUnknownSenderTask) {
    const qint64 stranger = partner_ + 500000;
    MivuChatMsg* m = message(1, 1, stranger, 0, QStringLiteral("hi"));
    m->setFromSync(true);
    run(m);
    EXPECT_TRUE(rows(stranger, false).isEmpty());
    const auto handed = tasks_.pushedOf<HTTPNotFriend>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed.front().first, MivuMainQueue::instance());
    EXPECT_EQ(handed.front().second->args().conversationId, stranger);
    EXPECT_TRUE(handed.front().second->args().fromSync);
    EXPECT_FALSE(handed.front().second->args().isGroup);
}

// A restart gets again what followed the saved cursor, so the cursor never
// passes a message that is not stored yet: a message handed to the unknown
// sender's task holds it back, also for the known partner's message behind it,
// until that task stored it (or was dropped unrun).
TEST_F(ReceiveTest, HandedOverMessageHoldsTheCursorUntilStored) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "hand-over stored" : "hand-over dropped unrun");
        tasks_.clear();
        const qint64 start = Core::instance()->getLastActionInsert();
        cursor_ = start;
        const qint64 stranger = partner_ + 500000 + (stored ? 1 : 2);
        run(message(1, stored ? 1 : 3, stranger, 0, QStringLiteral("from a stranger")));
        run(message(1, stored ? 2 : 4, partner_, 0, QStringLiteral("from the partner")));
        EXPECT_EQ(Core::instance()->getLastActionInsert(), start);
        EXPECT_TRUE(tasks_.pushedOf<MivuSaveCursor>().empty());

        const auto handed = tasks_.pushedOf<HTTPNotFriend>();
        ASSERT_EQ(handed.size(), 1u);
        if (stored) {
            handed.front().second->Handle();
            EXPECT_EQ(rows(stranger, false).size(), 1);
        } else {
            tasks_.clear(); // deletes the task unrun
            run(message(1, 5, partner_, 0, QStringLiteral("the next one")));
        }
        // Nothing is pending: the cursor passes every message, written once.
        EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_);
        EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().size(), 1u);
    }
}

// A dispatched page is written in one transaction: the cursor stays where it
// was until the page's last task has committed, then passes every message of
// it at once. A page whose last task was dropped unrun is committed, and the
// cursor written, by the next page's last task.
TEST_F(ReceiveTest, PageHoldsTheCursorUntilItsLastTaskCommits) {
    tasks_.clear();
    const qint64 start = Core::instance()->getLastActionInsert();
    cursor_ = start;
    for (int i = 1; i <= 3; ++i) {
        MivuChatMsg* m = message(1, 10 + i, partner_, 0, QStringLiteral("page %1").arg(i));
        m->setPageBounds(i == 1, i == 3);
        if (i == 3) {
            EXPECT_EQ(Core::instance()->getLastActionInsert(), start);
            EXPECT_TRUE(tasks_.pushedOf<MivuSaveCursor>().empty());
        }
        run(m);
    }
    EXPECT_EQ(rows(partner_, false).size(), 3);
    EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_);
    EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().size(), 1u);

    tasks_.clear();
    const qint64 afterFirst = cursor_;
    MivuChatMsg* first = message(1, 20, partner_, 0, QStringLiteral("open"));
    first->setPageBounds(true, false);
    run(first);
    MivuChatMsg* dropped = message(1, 21, partner_, 0, QStringLiteral("dropped"));
    dropped->setPageBounds(false, true);
    delete dropped;
    EXPECT_EQ(Core::instance()->getLastActionInsert(), afterFirst);
    MivuChatMsg* next = message(1, 22, partner_, 0, QStringLiteral("next page"));
    next->setPageBounds(true, true);
    run(next);
    EXPECT_EQ(rows(partner_, false).size(), 5);
    EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_);
    EXPECT_EQ(tasks_.pushedOf<MivuSaveCursor>().size(), 1u);
}

// An answer without messages (receipts only) that arrives while a message
// waits for its storage does not move the saved cursor past that message; the
// storage then writes the highest cursor allowed meanwhile.
TEST_F(ReceiveTest, AnswerWithoutMessagesWaitsForAHandedOverMessage) {
    tasks_.clear();
    const qint64 start = Core::instance()->getLastActionInsert();
    cursor_ = start;
    const qint64 stranger = partner_ + 600000;
    run(message(1, 1, stranger, 0, QStringLiteral("waits")));
    const qint64 quiet = cursor_ + 30;
    MivuUpdateActionId(quiet, 0).Handle();
    EXPECT_EQ(Core::instance()->getLastActionInsert(), start);
    EXPECT_TRUE(tasks_.pushedOf<MivuSaveCursor>().empty());

    const auto handed = tasks_.pushedOf<HTTPNotFriend>();
    ASSERT_EQ(handed.size(), 1u);
    handed.front().second->Handle();
    EXPECT_EQ(Core::instance()->getLastActionInsert(), quiet);
    const auto saves = tasks_.pushedOf<MivuSaveCursor>();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves.front().second->rows(), (QList<QPair<QString, qint64>>{{QStringLiteral("actionId"), quiet}}));
}

// What an earlier run stored is not stored again after a restart, though this
// run's cache of received ids does not hold it; the cursor may pass it.
TEST_F(ReceiveTest, MessageStoredByAnEarlierRunIsDropped) {
    struct Case {
        const char* name;
        bool idRecorded; // the received-id table holds it
        bool rowStored;  // the conversation holds its row
    } cases[] = {
        {"id recorded, row trimmed since", true, false},
        {"row stored, id not yet recorded (ended in between)", false, true},
    };
    qint64 n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        if (c.idRecorded)
            mivu::DbUtils::instance()->InsertMsgId(msgIdOf(n));
        if (c.rowStored) {
            MessageRow row;
            row.contentType = 1;
            row.body = QStringLiteral("stored before");
            row.chatId = MivuMisc::instance()->getChatId(partner_, false);
            row.senderId = partner_;
            row.msgId = msgIdOf(n);
            row.localId = MivuModel::instance()->getLocalId();
            ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(row));
        }
        const int before = rows(partner_, false).size();
        front_.clear();
        run(message(1, n, partner_, 0, QStringLiteral("again")));
        EXPECT_EQ(rows(partner_, false).size(), before);
        EXPECT_EQ(count(ViewEvent::UserUpdated), 0);
        EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_);
    }
}

TEST_F(ReceiveTest, PageMessagesMarkThePageOnce) {
    struct Case {
        const char* name;
        bool cached;
        int userType;
        int typeWrites, silentFetches;
    } cases[] = {
        {"cached page", true, 2, 0, 0},
        {"cached, not yet a page", true, 1, 1, 0},
        {"not cached", false, 0, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.userTypes.clear();
        fakes_.friendFlags.clear();
        fakes_.silentFetches.clear();
        fakes_.cached.clear();
        if (c.cached)
            fakes_.cached.insert(partner_, CachedProfile{QString(), QString(), c.userType, 0});
        MivuChatMsg* m = message(1, ++n, partner_, 0, QStringLiteral("page"));
        m->setListKind(0);
        run(m);
        EXPECT_EQ(fakes_.userTypes.size(), c.typeWrites);
        EXPECT_EQ(fakes_.friendFlags.size(), c.typeWrites);
        EXPECT_EQ(fakes_.silentFetches.size(), c.silentFetches);
    }
}

TEST_F(ReceiveTest, DeletionNeverFetchesGroupOrProfile) {
    MivuChatMsg* m = message(45, 1, 0, group_); // from the user's other device
    m->setIsGroup(true);
    m->setDeletionLists({partner_}, {partner_}, {1}, {2}, {1});
    auto* inMemory = new DataMessage();
    inMemory->localId = MivuModel::instance()->getLocalId();
    MivuModel::instance()->addMessage(partner_, false, inMemory, false); // the conversation is in memory
    run(m);
    EXPECT_TRUE(fakes_.groupFetches.isEmpty());
    EXPECT_TRUE(fakes_.profileFetches.isEmpty());
    EXPECT_TRUE(tasks_.pushedOf<HTTPNotFriend>().empty());
    ASSERT_EQ(tasks_.pushedOf<MivuSyncDelete>().size(), 1u);
    EXPECT_EQ(tasks_.pushedOf<MivuSyncDelete>().front().first, MivuDatabaseThread::instance());
}

// ---- groups

TEST_F(ReceiveTest, UnknownGroupIsFetchedWithItsUnknownMembersInOneRequest) {
    const qint64 member = partner_;
    const qint64 newcomer1 = partner_ + 900001, newcomer2 = partner_ + 900002;
    fakes_.group = FetchedGroup{0, QStringLiteral("Climbers"), member,
                                {QString::number(member), QString::number(newcomer1), QString::number(newcomer2)}};
    MivuChatMsg* m = message(1, 1, member, group_, QStringLiteral("hi all"));
    m->setIsGroup(true);
    run(m);

    EXPECT_EQ(fakes_.groupFetches, QList<qint64>{group_});
    ASSERT_EQ(fakes_.notFriendFetches.size(), 1);
    EXPECT_EQ(fakes_.notFriendFetches.first(), (QStringList{QString::number(newcomer1), QString::number(newcomer2)}));
    EXPECT_EQ(MivuModel::instance()->getGroupName(group_), "Climbers");
    ASSERT_EQ(count(ViewEvent::GroupAdded), 1);
    EXPECT_EQ(front_.eventsWith(ViewEvent::GroupAdded).first().payloadAs<id_list_event_st>()->ids,
              (QList<qint64>{member, newcomer1, newcomer2}));
    EXPECT_EQ(onlyRow(group_, true).value(MessageColumn::Body), "hi all");
    EXPECT_TRUE(MivuMisc::instance()->isMsgIdOfGroup(msgIdOf(1)));
}

TEST_F(ReceiveTest, FailedGroupFetchKeepsTheMessageAndAsksForTheGroupAgain) {
    fakes_.group = FetchedGroup{-1, {}, 0, {}};
    const qint64 otherBefore = Core::instance()->getLastActionOtherInsert();
    MivuChatMsg* m = message(1, 1, partner_, group_, QStringLiteral("not lost"));
    m->setIsGroup(true);
    run(m);
    EXPECT_EQ(onlyRow(group_, true).value(MessageColumn::Body), "not lost");
    EXPECT_EQ(fakes_.groupRefreshes, QList<qint64>{group_});
    // Stored: the group lane's cursor passes it.
    EXPECT_EQ(Core::instance()->getLastActionOtherInsert(), std::max(otherBefore, cursor_));

    // The same message delivered again is not stored twice.
    MivuChatMsg* again = message(1, 1, partner_, group_, QStringLiteral("not lost"));
    again->setIsGroup(true);
    run(again);
    EXPECT_EQ(rows(group_, true).size(), 1);
}

TEST_F(ReceiveTest, UnknownMemberOfAKnownGroupIsHandedOver) {
    MivuModel::instance()->addGroup(group_, QStringLiteral("G"), kMe, {kMe}, QString(), 0, QString(), QString());
    const qint64 stranger = partner_ + 700000;
    MivuChatMsg* m = message(1, 1, stranger, group_, QStringLiteral("who am I"));
    m->setIsGroup(true);
    m->setListKind(0);
    run(m);
    EXPECT_TRUE(fakes_.groupFetches.isEmpty());
    const auto handed = tasks_.pushedOf<HTTPNotFriend>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed.front().second->args().isGroup);
    EXPECT_EQ(handed.front().second->listKind(), 1);
    EXPECT_EQ(handed.front().second->args().senderId, stranger);
    EXPECT_TRUE(rows(group_, true).isEmpty());
}

TEST_F(ReceiveTest, GroupMessageMentioningMeSetsTheFlagAndRaises1272) {
    MivuModel::instance()->addGroup(group_, QStringLiteral("G"), kMe, {kMe, partner_}, QString(), 0, QString(),
                                    QString());
    fakes_.names.insert(kMe, QStringLiteral("Me"));
    auto* mention = new _mention_info_{0, 3, kMe, QString()};
    const qint64 msgId = msgIdOf(1);
    auto* m = new MivuChatMsg(1, partner_, group_, msgId, msgId, MvTimeUtilities::currentMSecsSinceEpoch(),
                              QStringLiteral("P"), QStringLiteral("@me look"), QString(), QString(), -1, -1, 0,
                              ++cursor_, 1, {mention}, {});
    m->setIsGroup(true);
    run(m);
    const Row row = onlyRow(group_, true);
    EXPECT_EQ(row.value(MessageColumn::Flags), "1");
    EXPECT_TRUE(row.value(MessageColumn::Metadata).contains("mentions"));
    EXPECT_EQ(count(ViewEvent::MentionsMe), 1);
}

// ---- senders not yet known

class NotFriendTest : public ReceiveTest {
protected:
    HTTPNotFriend* stranger(qint64 sender, qint64 conversation, bool isGroup, int listKind) {
        auto* t = new HTTPNotFriend(QStringLiteral("hello"), sender, conversation, 1, -1, -1, 0, QString(),
                                    msgIdOf(9), MvTimeUtilities::currentMSecsSinceEpoch(), QString(), QString(),
                                    false, ++cursor_, {}, nullptr, {});
        t->setIsGroup(isGroup);
        t->setListKind(listKind);
        return t;
    }
    // A handed-over message is stored apart from the page it came in (whose
    // last message may have been stored and its previews written already):
    // the stored preview names its row without any later message.
    static void expectStoredPreviewNames(const Row& row, qint64 conversation, bool isGroup) {
        const QStringList preview =
            mivu::DbUtils::instance()->GetPreview(MivuMisc::instance()->getChatId(conversation, isGroup));
        ASSERT_FALSE(preview.isEmpty()) << "no stored preview";
        EXPECT_EQ(preview.value(4), row.value(MessageColumn::LocalId));
    }
};

TEST_F(NotFriendTest, FetchedStrangerIsRegisteredStoredAsSentAndAcknowledged) {
    const qint64 who = partner_ + 800000;
    FetchedProfile p;
    p.displayName = QStringLiteral("Stranger");
    p.isFriend = 1;
    fakes_.fetchable.insert(who, p);
    run(stranger(who, who, false, 1));

    EXPECT_EQ(fakes_.profileFetches, QList<qint64>{who});
    ASSERT_EQ(fakes_.temps.size(), 1);
    EXPECT_TRUE(fakes_.temps.first().isFriend);
    EXPECT_EQ(fakes_.temps.first().userType, 1);
    const Row row = onlyRow(who, false);
    EXPECT_EQ(row.value(MessageColumn::Status), QString::number(SendStatus::Sent));
    EXPECT_EQ(row.value(MessageColumn::SenderName), "Stranger");
    // A message status is for the user's own sends, never a received message.
    EXPECT_EQ(count(ViewEvent::MessageStatus), 0);
    EXPECT_EQ(fakes_.delivered, QList<QList<qint64>>{{msgIdOf(9)}});
    expectStoredPreviewNames(row, who, false);
}

TEST_F(NotFriendTest, PageIsNeverAFriendCandidate) {
    const qint64 page = partner_ + 800001;
    FetchedProfile p;
    p.isFriend = 1;
    fakes_.fetchable.insert(page, p);
    run(stranger(page, page, false, 0));
    ASSERT_EQ(fakes_.temps.size(), 1);
    EXPECT_FALSE(fakes_.temps.first().isFriend);
    EXPECT_EQ(fakes_.temps.first().userType, 2);
}

TEST_F(NotFriendTest, FailedFetchRegistersNothingButStoresTheMessage) {
    const qint64 who = partner_ + 800002;
    run(stranger(who, who, false, 1));
    EXPECT_TRUE(fakes_.temps.isEmpty());
    EXPECT_EQ(onlyRow(who, false).value(MessageColumn::Body), "hello");
    // Still unknown: the next message fetches the profile again.
    run(stranger(who, who, false, 1));
    EXPECT_EQ(fakes_.profileFetches.size(), 2);
}

TEST_F(NotFriendTest, GroupMemberProfileIsFetchedNotTheGroups) {
    const qint64 member = partner_ + 800003;
    run(stranger(member, group_, true, 1));
    EXPECT_EQ(fakes_.profileFetches, QList<qint64>{member});
    const Row row = onlyRow(group_, true);
    EXPECT_EQ(row.value(MessageColumn::SenderId).toLongLong(), member);
    EXPECT_EQ(count(ViewEvent::MessageStatus), 0);
    expectStoredPreviewNames(row, group_, true);
}

// A partner's seen receipt is about the user's own messages: the messages
// received from that partner keep the status they were received with, as
// shown when received, also once the conversation's page was loaded; the
// user's own sent message becomes seen.
TEST_F(NotFriendTest, PartnerSeenReceiptChangesOnlyOwnMessages) {
    const qint64 stranger = partner_ + 850000; // apart from the other tests' strangers
    fakes_.fetchable.insert(stranger, FetchedProfile());
    // A text as the receive batch builds it: the service's status 1 is "sent".
    const auto text = [&](qint64 from, qint64 to, qint64 msgId) {
        return new MivuChatMsg(1, from, to, msgId, msgId + 7, MvTimeUtilities::currentMSecsSinceEpoch(),
                               QStringLiteral("Sender"), QStringLiteral("text"), QString(), QString(), -1, -1, 0,
                               ++cursor_, MivuMisc::instance()->getChatStatus(1), {}, {});
    };
    struct Case {
        const char* name;
        qint64 partner;
        std::function<void()> receive; // one message from the partner
    };
    const Case cases[] = {
        {"known partner", partner_, [&] { run(text(partner_, 0, msgIdOf(1))); }},
        {"partner met in this message", stranger, [&] { run(this->stranger(stranger, stranger, false, 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tasks_.clear();
        c.receive();
        run(text(0, c.partner, c.partner * 1000 + 50)); // the user's own, from another device
        // The conversation's newest page, as the first message queued it.
        for (MivuLoadMoreMessage* page : tasks_.tasksOf<MivuLoadMoreMessage>())
            page->Handle();
        qint64 received = -1, mine = -1;
        for (const Row& r : rows(c.partner, false))
            (r.value(MessageColumn::IsMine) == "1" ? mine : received) = r.value(MessageColumn::LocalId).toLongLong();
        ASSERT_GT(received, 0);
        ASSERT_GT(mine, 0);
        const int receivedStatus = MivuModel::instance()->getMessageAckStatus(received);
        QString storedStatus;
        for (const Row& r : rows(c.partner, false))
            if (r.value(MessageColumn::LocalId).toLongLong() == received)
                storedStatus = r.value(MessageColumn::Status);
        front_.clear();

        run(new MivuUserSeens(c.partner, false));
        EXPECT_EQ(front_.statuses(mine), QList<int>{SendStatus::Seen});
        EXPECT_EQ(count(ViewEvent::MessageStatus), 1) << "only the own message is raised";
        EXPECT_EQ(MivuModel::instance()->getMessageAckStatus(received), receivedStatus);
        EXPECT_EQ(MivuModel::instance()->getMessageAckStatus(mine), SendStatus::Seen);
        for (const Row& r : rows(c.partner, false))
            EXPECT_EQ(r.value(MessageColumn::Status),
                      r.value(MessageColumn::IsMine) == "1" ? QString::number(SendStatus::Seen) : storedStatus);
    }
}

// The group lane's cursor is saved as the pages of group messages are stored,
// as the user lane's is: a stop between two pages keeps the first page's
// cursor, and a group message's own action id never becomes the user lane's.
TEST_F(ReceiveTest, GroupLaneCursorIsSavedAsItsPagesAreStored) {
    MivuModel::instance()->addGroup(group_, QStringLiteral("G"), kMe, {kMe, partner_}, QString(), 0, QString(),
                                    QString());
    Core* core = Core::instance();
    const qint64 user = core->getLastActionInsert();
    const qint64 other = std::max(core->getLastActionOtherInsert(), user) + 100;
    ReceiveBatch batch;
    batch.setTaskFactory(&tasks_);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        tasks_.clear();
        QList<received_msg_st*> group;
        for (int i = 1; i <= 3; ++i) {
            auto* r = new received_msg_st(MessageKind::Group);
            r->msgType = QStringLiteral("webchat");
            r->uidFrom = partner_;
            r->idTo = group_;
            r->msgId = msgIdOf(100 + page * 10 + i);
            r->cliMsgId = r->msgId + 7;
            r->ts = MvTimeUtilities::currentMSecsSinceEpoch();
            r->actionId = other + page * 10 + i;
            group << r;
        }
        batch.addGroupMessages(group);
        batch.countPolls(1);
        batch.setLastActionId(user);
        batch.setLastActionIdOther(other + page * 10 + 5); // past an entry the service kept back
        batch.dispatch(false);
        for (MivuChatMsg* m : tasks_.tasksOf<MivuChatMsg>())
            m->Handle();
        // The unread counts, then the page's commit, as the queue would run them.
        for (MivuSetUnread* t : tasks_.tasksOf<MivuSetUnread>())
            t->Handle();
        for (MivuEndWritePage* t : tasks_.tasksOf<MivuEndWritePage>())
            t->Handle();
        // The burst's switches come back on, as the queue would run them.
        for (MivuShowPopUp* t : tasks_.tasksOf<MivuShowPopUp>())
            t->Handle();
        for (MivuSetSound* t : tasks_.tasksOf<MivuSetSound>())
            t->Handle();
        EXPECT_EQ(rows(group_, true).size(), 3 * (page + 1));
        QList<QPair<QString, qint64>> saved;
        for (MivuSaveCursor* s : tasks_.tasksOf<MivuSaveCursor>())
            saved += s->rows();
        EXPECT_EQ(saved, (QList<QPair<QString, qint64>>{{QStringLiteral("actionIdOther"), other + page * 10 + 5}}));
        EXPECT_EQ(core->getLastActionOtherInsert(), other + page * 10 + 5);
        EXPECT_EQ(core->getLastActionInsert(), user);
    }
}

TEST_F(ReceiveTest, ServerErrorIsShownAsAReceivedMessage) {
    server_error_message_st e;
    e.contentType = 1;
    e.senderId = partner_;
    e.msgId = msgIdOf(3);
    e.time = MvTimeUtilities::currentMSecsSinceEpoch();
    e.text = QStringLiteral("refused");
    e.lastActionId = cursor_ + 5;
    std::unique_ptr<MivuChatMsg> t(MivuChatMsg::fromServerError(e));
    EXPECT_FALSE(t->needSeen());
    EXPECT_TRUE(t->lastInBatch());
    EXPECT_EQ(t->status(), SendStatus::Sent);
    run(t.release());
    EXPECT_EQ(onlyRow(partner_, false).value(MessageColumn::Body), "refused");
    EXPECT_EQ(Core::instance()->getLastActionInsert(), cursor_ + 5);
}

} // namespace
} // namespace receivetest
