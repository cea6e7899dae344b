// The receive batch on a private instance with a recording task factory:
// merging rules, burst suppression, last-of-batch marks, unread counts and
// clear-unreads, group delivered reports, the first show and synced messages.
#include <gtest/gtest.h>

#include <typeinfo>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/engine/MivuMain.h"
#include "core/state/MivuMisc.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/ReceiveBatch.h"
#include "core/receive/UnreadTasks.h"
#include "support/FakeFrontEnd.h"
#include "support/RecordingTaskFactory.h"

namespace {

constexpr qint64 kMe = 42;

received_msg_st* record(int kind, const char* type, qint64 from, qint64 to, qint64 msgId, qint64 actionId) {
    auto* r = new received_msg_st(kind);
    r->msgType = QString::fromLatin1(type);
    r->uidFrom = from;
    r->idTo = to;
    r->msgId = msgId;
    r->actionId = actionId;
    return r;
}

// One merged answer, built the way the reader leaves it.
struct Answer {
    QList<received_msg_st*> user, group;
    QList<delivered_receipt_st*> delivered;
    QList<qint64> seens;
    QMap<qint64, qint64> userClear, groupClear;

    Answer& msg(const char* type, qint64 from, qint64 msgId, qint64 actionId) {
        user << record(MessageKind::User, type, from, kMe, msgId, actionId);
        return *this;
    }
    Answer& groupMsg(const char* type, qint64 from, qint64 groupId, qint64 msgId) {
        group << record(MessageKind::Group, type, from, groupId, msgId, msgId);
        return *this;
    }
    void mergeInto(ReceiveBatch& b) {
        QMultiMap<qint64, received_msg_st*> ui, gi;
        for (auto* r : user)
            if (r->uidFrom != 0)
                ui.insert(r->uidFrom, r);
        for (auto* r : group)
            if (r->uidFrom != 0)
                gi.insert(r->idTo, r);
        b.addDelivered(delivered);
        b.addGroupMessages(group);
        b.addUserMessages(user);
        b.addSeens(seens);
        b.mergeGroupClearUnreads(groupClear);
        b.mergeUserClearUnreads(userClear);
        b.addGroupMessageIndex(gi);
        b.addUserMessageIndex(ui);
        b.countPolls(1);
    }
};

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        MivuModel::instance()->setMyInfo(kMe, QString(), QString());
        batch_.setTaskFactory(&tasks_);
        MivuMisc::instance()->setFirstRequestPolling(false);
        MivuSetting::instance()->setPopUp(true);
        MivuSetting::instance()->setSoundAlert(true);
        front_.drain();
        front_.clear();
    }

    // Short names of the queued tasks, in push order.
    QStringList queued() const {
        QStringList out;
        for (const auto& p : tasks_.pushedOf<mivu::mt::Message>()) {
            const mivu::mt::Message* t = p.second;
            const auto& id = typeid(*t);
            out << (id == typeid(MivuChatMsg)         ? "msg"
                    : id == typeid(MivuSendDelivered) ? "delivered"
                    : id == typeid(MivuClearUnread)   ? "clear"
                    : id == typeid(MivuSetUnread)     ? "unread"
                    : id == typeid(MivuDeliverdMsg)   ? "receipt"
                    : id == typeid(MivuUserSeens)     ? "seens"
                    : id == typeid(MivuSetShowGUI)    ? "show"
                    : id == typeid(MivuShowPopUp)     ? "popup"
                    : id == typeid(MivuSetSound)      ? "sound"
                    : id == typeid(MivuEndWritePage)  ? "page end"
                                                      : "?");
        }
        return out;
    }
    template <class T>
    std::vector<T*> of() const {
        return tasks_.tasksOf<T>();
    }

    ReceiveBatch batch_;
    testsupport::RecordingTaskFactory tasks_;
    mivutest::FakeFrontEnd front_;
};

TEST_F(Batch, MergesWhileMoreFollowsUpTo21Answers) {
    for (int i = 1; i <= 20; ++i) {
        Answer().msg("webchat", 5, 100 + i, i).mergeInto(batch_);
        EXPECT_FALSE(batch_.dueForDispatch(1)) << i;
    }
    Answer().msg("webchat", 5, 121, 21).mergeInto(batch_);
    EXPECT_TRUE(batch_.dueForDispatch(1));
    batch_.dispatch(false);
    EXPECT_EQ(of<MivuChatMsg>().size(), 21u);
    EXPECT_EQ(batch_.pollCount(), 0);
    EXPECT_TRUE(batch_.dueForDispatch(0)) << "no more: dispatch at once";
}

TEST_F(Batch, BurstSwitchesPopUpAndSoundOffUntilItsTasksRan) {
    Answer().msg("webchat", 5, 1, 1).msg("webchat", 5, 2, 2).mergeInto(batch_);
    batch_.dispatch(false);
    EXPECT_FALSE(MivuSetting::instance()->isPopUp());
    EXPECT_FALSE(MivuSetting::instance()->isSoundAlert());
    front_.drain();
    EXPECT_EQ(front_.eventsWith(ViewEvent::PopupOff).size(), 1);
    EXPECT_EQ(queued(), (QStringList{"msg", "msg", "delivered", "unread", "page end", "popup", "sound"}));
    EXPECT_TRUE(of<MivuSetSound>()[0]->on());

    tasks_.clear();
    MivuSetting::instance()->setPopUp(true);
    MivuSetting::instance()->setSoundAlert(true);
    Answer().msg("webchat", 5, 3, 3).groupMsg("webchat", 8, 77, 4).mergeInto(batch_);
    batch_.dispatch(false);
    EXPECT_TRUE(MivuSetting::instance()->isPopUp()) << "one of each is no burst";
    EXPECT_EQ(queued().filter("popup").size() + queued().filter("sound").size(), 0);
}

TEST_F(Batch, LastOfBatchSkipsTrailingRecalls) {
    struct Case {
        const char* name;
        std::vector<const char*> types;
        std::vector<bool> last;
    } cases[] = {
        {"text, recall, recall", {"webchat", "chat.undo", "chat.undo"}, {true, true, true}},
        {"text, photo", {"webchat", "chat.photo"}, {false, true}},
        {"text, deletion", {"webchat", "chat.delete"}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tasks_.clear();
        Answer a;
        for (size_t i = 0; i < c.types.size(); ++i)
            a.msg(c.types[i], 5, 10 + i, 10 + i);
        a.mergeInto(batch_);
        batch_.dispatch(false);
        std::vector<bool> last;
        for (MivuChatMsg* m : of<MivuChatMsg>()) {
            last.push_back(m->lastInBatch());
            EXPECT_FALSE(m->needSeen());
            EXPECT_FALSE(m->fromSync());
        }
        EXPECT_EQ(last, c.last);
    }
}

TEST_F(Batch, ClearUnreadAndUnreadCounts) {
    // Sender 5: action ids 10, 20, 30 and a clear-unread at 20; sender 6 only
    // a recall; conversation 9 only a clear-unread; a receipt and a seen.
    Answer a;
    a.msg("webchat", 5, 101, 10).msg("webchat", 5, 102, 20).msg("webchat", 5, 103, 30).msg("chat.undo", 6, 104, 31);
    a.userClear = {{5, 20}, {6, 25}, {9, 40}};
    a.delivered << new delivered_receipt_st{0, 555, 1};
    a.seens << 7;
    a.mergeInto(batch_);
    // A later answer's lower clear-unread does not replace the higher one.
    Answer b;
    b.userClear = {{9, 35}};
    b.mergeInto(batch_);
    batch_.dispatch(false);

    // The page of the messages is committed after their unread counts; the
    // seen, which names no message, follows the page's end.
    EXPECT_EQ(queued(), (QStringList{"msg", "msg", "msg", "msg", "delivered", "clear", "unread", "receipt", "clear",
                                     "clear", "page end", "seens", "popup", "sound"}));
    const auto clears = of<MivuClearUnread>();
    ASSERT_EQ(clears.size(), 3u);
    EXPECT_EQ(std::make_pair(clears[0]->targetId(), clears[0]->actionId()), std::make_pair(qint64(5), qint64(20)));
    EXPECT_EQ(std::make_pair(clears[1]->targetId(), clears[1]->actionId()), std::make_pair(qint64(6), qint64(25)));
    EXPECT_EQ(std::make_pair(clears[2]->targetId(), clears[2]->actionId()), std::make_pair(qint64(9), qint64(40)));
    const auto unread = of<MivuSetUnread>();
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0]->count(), 1);
    EXPECT_EQ(unread[0]->targetId(), 5);
    EXPECT_EQ(unread[0]->msgIds(), QList<qint64>{103});
    // The batch's message tasks and its unread task share what was stored.
    EXPECT_TRUE(of<MivuChatMsg>()[0]->storedIds());
    EXPECT_EQ(of<MivuChatMsg>()[0]->storedIds(), unread[0]->storedIds());
    EXPECT_EQ(of<MivuDeliverdMsg>()[0]->msgId(), 555);
    EXPECT_EQ(of<MivuUserSeens>()[0]->targetId(), 7);
}

TEST_F(Batch, GroupDeliveredReportsLeaveOutOwnMessages) {
    Answer a;
    a.groupMsg("webchat", 8, 78, 201).groupMsg("webchat", 0, 77, 202).groupMsg("webchat", kMe, 77, 203);
    a.groupMsg("webchat", 9, 77, 204).groupMsg("webchat", 8, 77, 205);
    a.mergeInto(batch_);
    batch_.dispatch(false);
    const auto reports = of<MivuSendDelivered>();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_FALSE(reports[0]->isGroup());
    EXPECT_TRUE(reports[0]->msgIds().isEmpty()) << "the one-to-one report is queued even when empty";
    EXPECT_EQ(reports[1]->groupId(), 77);
    EXPECT_EQ(reports[1]->msgIds(), (QList<qint64>{205, 204}));
    EXPECT_EQ(reports[2]->groupId(), 78);
    EXPECT_EQ(reports[2]->msgIds(), QList<qint64>{201});
    for (MivuChatMsg* m : of<MivuChatMsg>())
        EXPECT_TRUE(m->isGroup());
    EXPECT_EQ(of<MivuSetUnread>().size(), 2u);
}

TEST_F(Batch, OnlyTheFirstDispatchShowsTheFrontEnd) {
    MivuMisc::instance()->setFirstRequestPolling(true);
    batch_.dispatch(false);
    batch_.dispatch(false);
    EXPECT_EQ(queued(), (QStringList{"delivered", "show", "delivered"}));
    EXPECT_FALSE(MivuMisc::instance()->isFirstRequestPolling());
}

TEST_F(Batch, SyncedMessagesAreDispatchedFromSyncWithoutUnreadTasks) {
    batch_.flushSynced();
    EXPECT_TRUE(queued().isEmpty()) << "nothing parked: nothing happens";
    QList<received_msg_st*> user{record(MessageKind::User, "webchat", 5, kMe, 301, 1)};
    QList<received_msg_st*> group{record(MessageKind::Group, "webchat", 8, 77, 302, 2)};
    batch_.addSyncedUserMessages(user);
    batch_.addSyncedGroupMessages(group);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_EQ(batch_.syncedCount(), 2);
    batch_.flushSynced();
    EXPECT_EQ(queued(), (QStringList{"msg", "delivered", "msg", "delivered", "page end"}));
    for (MivuChatMsg* m : of<MivuChatMsg>())
        EXPECT_TRUE(m->fromSync());
    EXPECT_EQ(batch_.syncedCount(), 0);
}

TEST_F(Batch, TaskCarriesTheRecordsFields) {
    Answer a;
    a.msg("chat.location", 5, 401, 7);
    received_msg_st* r = a.user[0];
    r->kind = MessageKind::Page;
    r->cliMsgId = 77;
    r->content.texts[MessageTexts::Longitude] = "105.8";
    r->content.texts[MessageTexts::Latitude] = "21.0";
    r->content.texts[MessageTexts::Title] = "Ha Noi";
    a.mergeInto(batch_);
    batch_.setLastActionId(900);
    batch_.dispatch(false);
    MivuChatMsg* m = of<MivuChatMsg>().at(0);
    EXPECT_EQ(m->contentType(), ContentType::Location);
    EXPECT_EQ(m->msgId(), 401);
    EXPECT_EQ(m->cliMsgId(), 77);
    EXPECT_EQ(m->longitude(), "105.8");
    EXPECT_EQ(m->latitude(), "21.0");
    EXPECT_EQ(m->title(), "Ha Noi");
    EXPECT_EQ(m->listKind(), MessageKind::Page);
    EXPECT_EQ(m->batchActionId(), 900);
}

} // namespace
