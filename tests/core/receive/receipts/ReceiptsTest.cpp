// Delivered and seen reports as the service receives them, what each answer
// leads to (failure file, ids put back), receipts of own messages (statuses
// only rise) and the unread-count tasks.
#include <gtest/gtest.h>
#include <functional>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/UnreadTasks.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

using namespace testsupport;

namespace {

constexpr qint64 kMe = 42;

class Receipts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        services();
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatTextUrl(httpsBase());
        urls->setChatGroupUrl(httpsBase());
        Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
        MvProtocolConfig::instance()->setMaxRetries(1);
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->getDataDir(kMe);
        ASSERT_TRUE(testsupport::openUserDatabases(home_->path(), kMe));
    }

    static void TearDownTestSuite() {
        testsupport::closeUserDatabases(home_);
    }
    void SetUp() override {
        front_.drain();
        front_.clear();
        for (const char* p : {"/api/message/delivered", "/api/group/delivered", "/api/message/seen", "/api/group/seen"})
            services().https->clearScript(p);
        removeFailureFiles();
    }

    // Every report to `path` is recorded and answered with `answer`.
    void answerWith(const char* path, fakeservice::ApiAnswer answer) {
        services().https->api(path, [this, answer](const fakeservice::ApiCall& c) {
            QMutexLocker l(&lock_);
            calls_.push_back({c.path, c.params});
            return answer;
        });
        QMutexLocker l(&lock_);
        calls_.clear();
    }
    std::vector<std::pair<std::string, std::string>> calls() {
        QMutexLocker l(&lock_);
        return calls_;
    }

    static QStringList failureFiles() {
        return QDir(MivuMisc::instance()->getDataDir()).entryList({"listMsgId.*"}, QDir::Files);
    }
    static void removeFailureFiles() {
        for (const QString& f : failureFiles())
            QFile::remove(MivuMisc::instance()->getDataDir() + "/" + f);
    }

    static mivutest::TempHome* home_;
    QMutex lock_;
    std::vector<std::pair<std::string, std::string>> calls_;
    mivutest::FakeFrontEnd front_;
};
mivutest::TempHome* Receipts::home_ = nullptr;

const fakeservice::ApiAnswer kAccepted{0, "", "{\"error_code\":0,\"error_message\":\"\"}"};

TEST_F(Receipts, DeliveredBodiesAreExact) {
    struct Case {
        const char* name;
        QList<qint64> ids;
        bool isGroup;
        qint64 groupId;
        const char* path;
        std::string body;
    } cases[] = {
        {"group", {5, 7}, true, 12, "/api/group/delivered", "{\"grid\":12,\"msg_ids\":[5,7],\"seen\":0}"},
        {"one-to-one", {9}, false, -1, "/api/message/delivered", "{\"msg_ids\":[9],\"seen\":0}"},
    };
    EXPECT_EQ(cases[0].body.size(), 36u);
    EXPECT_EQ(cases[1].body.size(), 24u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.path, kAccepted);
        MivuSendDelivered task(c.ids, c.isGroup, c.groupId);
        EXPECT_EQ(task.body().toStdString(), c.body);
        task.Handle();
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].first, c.path);
        EXPECT_EQ(calls()[0].second, c.body);
        EXPECT_TRUE(failureFiles().isEmpty());
    }
}

TEST_F(Receipts, EmptyDeliveredListSendsNothing) {
    answerWith("/api/message/delivered", kAccepted);
    MivuSendDelivered({}, false, -1).Handle();
    EXPECT_TRUE(calls().empty());
}

TEST_F(Receipts, RefusedDeliveredReportsAreKeptInTheFailureFile) {
    struct Case {
        const char* name;
        fakeservice::ApiAnswer answer;
        fakeservice::Script script; // status 0: none
        bool fileWritten;
    } cases[] = {
        {"accepted", kAccepted, {}, false},
        {"inner answer without error_code", {0, "", "{\"error_message\":\"\"}"}, {}, true},
        {"no data at all", {0, "", ""}, {}, true},
        {"service error", {-5, "busy", ""}, {}, true},
        {"inner error", {0, "", "{\"error_code\":3}"}, {}, true},
        {"inner code as text: accepted", {0, "", "{\"error_code\":\"0\"}"}, {}, false},
        {"inner error as text", {0, "", "{\"error_code\":\"3\"}"}, {}, true},
        {"inner code not a number", {0, "", "{\"error_code\":\"zero\"}"}, {}, true},
        {"HTTP 500: dropped, no file", kAccepted, fakeservice::Script{500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeFailureFiles();
        answerWith("/api/message/delivered", c.answer);
        services().https->clearScript("/api/message/delivered");
        if (c.script.status)
            services().https->script("/api/message/delivered", c.script);
        MivuSendDelivered task({9, 10}, false, -1);
        task.Handle();
        const QStringList files = failureFiles();
        ASSERT_EQ(files.size(), c.fileWritten ? 1 : 0);
        if (c.fileWritten) {
            QFile f(MivuMisc::instance()->getDataDir() + "/" + files[0]);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray cipher = f.readAll();
            EXPECT_FALSE(cipher.endsWith('\n'));
            EXPECT_EQ(Mivu::Utility::AESUtils::decryptData(QString::fromLatin1(kCipherKey), QString::fromLatin1(cipher)),
                      task.body());
        }
    }
    services().https->clearScript("/api/message/delivered");
}

// A receipt of an own message: the cached status is the gate, model and
// database follow, one 1049 per raise.
TEST_F(Receipts, IncomingReceiptsOnlyRaiseStatuses) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    const int chat = MivuMisc::instance()->getChatId(6, false);
    ASSERT_GT(chat, 0);
    const int groupChat = MivuMisc::instance()->getChatId(77, true);
    struct Case {
        const char* name;
        qint64 msgId, localId;
        int chatId;
        bool groupMessage;
        int cachedBefore;
        int seen;
        QList<int> events; // 1049 statuses pushed
        int cachedAfter;
    } cases[] = {
        {"delivered", 501, 11, chat, false, SendStatus::Sent, 0, {SendStatus::Delivered}, SendStatus::Delivered},
        {"seen", 502, 12, chat, false, SendStatus::Sent, 1, {SendStatus::Seen}, SendStatus::Seen},
        {"delivered after seen changes nothing", 503, 13, chat, false, SendStatus::Seen, 0, {}, SendStatus::Seen},
        {"seen of a group message counts as delivered", 504, 14, groupChat, true, SendStatus::Sent, 1,
         {SendStatus::Delivered}, SendStatus::Delivered},
        {"local id 0 stops after caching", 505, 0, chat, false, SendStatus::Sent, 0, {}, SendStatus::Delivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.groupMessage)
            MivuMisc::instance()->setMsgIdOfGroup(c.msgId);
        cache->cacheStatusMessage(c.msgId, c.cachedBefore);
        cache->setLocalIdMsgId(c.msgId, c.localId);
        cache->setMsgIdAndChatId(c.chatId, c.msgId);
        model->setMessageAckStatus(c.localId, c.cachedBefore);
        MivuDeliverdMsg(c.msgId, c.seen).Handle();
        EXPECT_EQ(front_.statuses(c.localId), c.events);
        EXPECT_EQ(cache->getStatusMessage(c.msgId), c.cachedAfter);
        if (!c.events.isEmpty()) {
            EXPECT_EQ(model->getMessageAckStatus(c.localId), c.events.last());
        }
    }
}

// A status the front end is shown is stored already: a kill right after the
// front end saw it does not take it back. While the messages database is
// busy (a write of another thread holds it) the receipt's task waits, and
// shows nothing until its status is stored.
TEST_F(Receipts, AStatusIsStoredBeforeItIsShown) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    const int chat = MivuMisc::instance()->getChatId(36, false);
    ASSERT_GT(chat, 0);
    struct Case {
        const char* name;
        qint64 msgId, localId;
        std::function<void(qint64 msgId)> receipt;
        int status;
    } cases[] = {
        {"delivered", 801, 81, [](qint64 id) { MivuDeliverdMsg(id, 0).Handle(); }, SendStatus::Delivered},
        {"seen", 802, 82, [](qint64 id) { MivuDeliverdMsg(id, 1).Handle(); }, SendStatus::Seen},
        {"the partner saw the conversation", 803, 83, [](qint64) { MivuUserSeens(36, false).Handle(); },
         SendStatus::Seen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendsteps::storeSending(chat, QStringLiteral("stored before shown"), 1700000000000 + c.localId,
                                            c.localId, 0));
        sendsteps::writeWaitingRows();
        ASSERT_TRUE(mivu::DbUtils::instance()->UpdateMessageStatus(c.localId, SendStatus::Sent));
        cache->cacheStatusMessage(c.msgId, SendStatus::Sent);
        cache->setLocalIdMsgId(c.msgId, c.localId);
        cache->setMsgIdAndChatId(chat, c.msgId);
        cache->setMsgIdNeedSeen(c.msgId, c.localId);
        model->setMessageAckStatus(c.localId, SendStatus::Sent);
        front_.drain();
        front_.clear();
        std::thread task;
        // A second, or until the message's status was shown.
        QList<int> shownWhileBusy;
        mivu::DbUtils::instance()->inTransaction(mivu::DbUtils::Messages, [&] {
            task = std::thread(c.receipt, c.msgId);
            QElapsedTimer waited;
            waited.start();
            while (shownWhileBusy.isEmpty() && waited.elapsed() < 1000) {
                front_.waitFor(ViewEvent::MessageStatus, 50);
                shownWhileBusy = front_.statuses(c.localId);
            }
            return true;
        });
        task.join();
        EXPECT_EQ(shownWhileBusy, QList<int>{}) << "shown before it was stored";
        EXPECT_EQ(front_.statuses(c.localId), QList<int>{c.status});
        const QStringList row = testsupport::storedRow(c.localId, 36, false);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(MessageColumn::Status), QString::number(c.status));
    }
}

// A receipt got again after a restart (its status unknown to this run's
// cache) for a message whose row is stored seen lowers nothing and shows
// nothing, whether or not the conversation's history has already put the
// message's local id in the cache.
TEST_F(Receipts, AReceiptGotAgainAfterARestartLowersNoStoredStatus) {
    MivuCache* cache = MivuCache::instance();
    const int chat = MivuMisc::instance()->getChatId(37, false);
    ASSERT_GT(chat, 0);
    const struct {
        const char* name;
        qint64 msgId, localId;
        bool historyCachedIt;
    } cases[] = {{"not in the cache", 811, 91, false}, {"in the cache from the history", 812, 92, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendsteps::storeSending(chat, QStringLiteral("seen before the restart"), 1700000000000 + c.localId,
                                            c.localId, 0));
        sendsteps::writeWaitingRows();
        // The row as a run that was answered and then saw it seen left it.
        ASSERT_TRUE(mivu::DbUtils::instance()->UpdateMsgGif(c.localId, SendStatus::Seen, c.msgId));
        if (c.historyCachedIt) {
            cache->setLocalIdMsgId(c.msgId, c.localId);
            cache->setMsgIdAndChatId(chat, c.msgId);
        }
        front_.drain();
        front_.clear();
        MivuDeliverdMsg(c.msgId, 0).Handle();
        front_.drain();
        EXPECT_EQ(front_.statuses(c.localId), QList<int>{});
        const QStringList row = testsupport::storedRow(c.localId, 37, false);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(MessageColumn::Status), QString::number(SendStatus::Seen));
    }
}

TEST_F(Receipts, ReceiptForUnknownMessageOnlyCachesItsStatus) {
    MivuDeliverdMsg(99901, 0).Handle();
    EXPECT_EQ(MivuCache::instance()->getStatusMessage(99901), SendStatus::Delivered);
    front_.drain();
    EXPECT_TRUE(front_.eventsWith(ViewEvent::MessageStatus).isEmpty());
}

TEST_F(Receipts, SeenReportBodyKeysAndPutBackOnFailure) {
    MivuMisc* misc = MivuMisc::instance();
    const int chat = misc->getChatId(9, false);
    ASSERT_GT(chat, 0);

    answerWith("/api/message/seen", kAccepted);
    MivuChatAck(chat, false).Handle();
    EXPECT_TRUE(calls().empty()) << "nothing pending, nothing sent";

    misc->cachedMsgIdForSeen(chat, 5);
    misc->cachedMsgIdForSeen(chat, 7);
    MivuChatAck(chat, false).Handle();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].second, "{\"msgIds\":[\"7,5\"],\"toid\":9}");
    EXPECT_TRUE(misc->getListMsgIdToSeen(chat).isEmpty());

    const int group = misc->getChatId(77, true);
    misc->cachedMsgIdForSeen(group, 8);
    answerWith("/api/group/seen", kAccepted);
    MivuChatAck(group, true).Handle();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].second, "{\"msgIds\":[\"8\"],\"grid\":77}");

    struct Failure {
        const char* name;
        fakeservice::ApiAnswer answer;
        int status;
    } failures[] = {
        {"HTTP 500", kAccepted, 500},
        {"service error", {-5, "", ""}, 0},
        {"inner answer without error_code", {0, "", "{}"}, 0},
    };
    // The messages reported are stored, as a batch counts only those.
    for (qint64 msgId : {5, 7}) {
        MessageRow r;
        r.contentType = 1;
        r.chatId = chat;
        r.localId = 9000 + msgId;
        r.msgId = msgId;
        r.senderId = 9;
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(r));
    }
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        misc->cachedMsgIdForSeen(chat, 5);
        misc->cachedMsgIdForSeen(chat, 7);
        answerWith("/api/message/seen", f.answer);
        services().https->clearScript("/api/message/seen");
        if (f.status)
            services().https->script("/api/message/seen", fakeservice::Script{f.status});
        MivuChatAck(chat, false).Handle();
        // Put back one by one from the report's first id, each in front.
        EXPECT_EQ(misc->getListMsgIdToSeen(chat), (QList<qint64>{5, 7}));
    }
    // A message deleted while the report was out is not put back: it no
    // longer counts as unread.
    misc->cachedMsgIdForSeen(chat, 5);
    misc->cachedMsgIdForSeen(chat, 7);
    services().https->api("/api/message/seen", [](const fakeservice::ApiCall&) {
        mivu::DbUtils::instance()->DeleteOneMessage(9007);
        return fakeservice::ApiAnswer{-5, "", ""};
    });
    MivuChatAck(chat, false).Handle();
    EXPECT_EQ(misc->getListMsgIdToSeen(chat), (QList<qint64>{5}));
}

TEST_F(Receipts, PartnerSeenMovesSentAndDeliveredToSeen) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    const int chat = MivuMisc::instance()->getChatId(31, false);
    struct Msg {
        qint64 msgId, localId;
        int status;
    } msgs[] = {{701, 71, SendStatus::Sent}, {702, 72, SendStatus::Delivered}, {703, 73, SendStatus::Failed},
                {704, 74, SendStatus::Seen}, {705, 75, SendStatus::Sending}};
    // A send still going out has no server id linked to its local id yet:
    // its answer links it.
    auto add = [&](const Msg& m) {
        cache->setMsgIdAndChatId(chat, m.msgId);
        cache->setMsgIdNeedSeen(m.msgId, m.localId);
        if (m.status != SendStatus::Sending)
            cache->setLocalIdMsgId(m.msgId, m.localId);
        model->setMessageAckStatus(m.localId, m.status);
    };
    for (const Msg& m : msgs)
        add(m);
    MivuUserSeens(31, false).Handle();
    for (const Msg& m : msgs) {
        const bool raised = m.status == SendStatus::Sent || m.status == SendStatus::Delivered;
        EXPECT_EQ(front_.statuses(m.localId), raised ? QList<int>{SendStatus::Seen} : QList<int>{}) << m.msgId;
        EXPECT_EQ(model->getMessageAckStatus(m.localId), raised ? SendStatus::Seen : m.status) << m.msgId;
    }

    // Later the send still going out has gone out (-3) and one more is sent:
    // the next receipt raises exactly those two. The messages already seen
    // give no second event; their cached status follows the model's.
    front_.clear();
    cache->setLocalIdMsgId(705, 75);
    model->setMessageAckStatus(75, SendStatus::Sent);
    add({706, 76, SendStatus::Sent});
    MivuUserSeens(31, false).Handle();
    for (qint64 localId : {71, 72, 73, 74})
        EXPECT_EQ(front_.statuses(localId), QList<int>{}) << localId;
    for (qint64 localId : {75, 76}) {
        EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Seen}) << localId;
        EXPECT_EQ(model->getMessageAckStatus(localId), SendStatus::Seen) << localId;
    }
    for (qint64 msgId : {701, 702, 704})
        EXPECT_EQ(cache->getStatusMessage(msgId), SendStatus::Seen) << msgId;
}

TEST_F(Receipts, UnreadCountTasks) {
    MivuMisc* misc = MivuMisc::instance();
    const int chat = misc->getChatId(55, false);
    auto unreadEvents = [this] {
        front_.drain();
        QList<int> counts;
        for (const auto& e : front_.eventsWith(ViewEvent::UnreadCount))
            counts << e.payloadAs<unread_count_st>()->count;
        front_.clear();
        return counts;
    };

    auto stored = [] {
        int count = 0;
        const QString ids = mivu::DbUtils::instance()->GetUnread(55, count, false);
        return QStringLiteral("%1: %2").arg(count).arg(ids);
    };
    // With ids: each counts once, by its server id, and only when its batch
    // stored it (a repeat of a stored message is not); the event says the
    // conversation's whole count, the ids wait to be reported as seen, and the
    // count is stored with them.
    struct Case {
        const char* name;
        QList<qint64> ids;
        QSet<qint64> storedByTheBatch;
        QList<int> events;
        const char* row;
    };
    const Case cases[] = {
        {"two new", {11, 12}, {11, 12}, {2}, "2: 12,11"},
        {"the same again, not stored again", {11, 12}, {}, {}, "2: 12,11"},
        {"the same again, listed twice", {12, 13, 13}, {12, 13}, {3}, "3: 13,12,11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MivuSetUnread task(c.ids.size(), 55, false);
        task.setMsgIds(new QList<qint64>(c.ids));
        task.setStoredIds(std::make_shared<QSet<qint64>>(c.storedByTheBatch));
        task.Handle();
        EXPECT_EQ(unreadEvents(), c.events);
        EXPECT_EQ(stored(), QLatin1String(c.row));
    }
    EXPECT_EQ(misc->getListMsgIdToSeen(chat), (QList<qint64>{13, 12, 11}));

    // Count 0: the pending ids are dropped and the front end told; nothing
    // to tell when none was pending.
    misc->cachedMsgIdForSeen(chat, 13);
    MivuSetUnread(0, 55, false).Handle();
    EXPECT_EQ(unreadEvents(), QList<int>{0});
    EXPECT_TRUE(misc->getListMsgIdToSeen(chat).isEmpty());
    MivuSetUnread(0, 55, false).Handle();
    EXPECT_EQ(unreadEvents(), QList<int>{});

    // Read on another device: event with 0, pending ids dropped.
    misc->cachedMsgIdForSeen(chat, 14);
    MivuClearUnread(55, 900, 0).Handle();
    EXPECT_EQ(unreadEvents(), QList<int>{0});
    EXPECT_TRUE(misc->getListMsgIdToSeen(chat).isEmpty());
}

// Seen and unread entries of a conversation this user does not hold (an id
// the service sent by mistake) make no conversation row.
TEST_F(Receipts, EntriesOfAnUnknownConversationCreateNoChat) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    struct Case {
        const char* name;
        std::function<void()> run;
        qint64 target;
        bool isGroup;
    };
    const Case cases[] = {
        {"seen", [] { MivuUserSeens(910001, false).Handle(); }, 910001, false},
        {"seen in a group", [] { MivuUserSeens(910002, true).Handle(); }, 910002, true},
        {"read elsewhere", [] { MivuClearUnread(910003, 5, 0).Handle(); }, 910003, false},
        {"unread count 0", [] { MivuSetUnread(0, 910004, true).Handle(); }, 910004, true},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(db->GetChatId(c.target, c.isGroup), -1) << c.name;
        EXPECT_EQ(MivuMisc::instance()->findChatId(c.target, c.isGroup), -1) << c.name;
    }
}

TEST_F(Receipts, ShowGuiAndSound) {
    MivuSetShowGUI().Handle();
    front_.drain();
    QList<int> codes;
    for (const auto& e : front_.events())
        codes << e.command;
    EXPECT_EQ(codes, (QList<int>{ViewEvent::MainWindow, ViewEvent::PopupOn, ViewEvent::SignInNotRemembered}));

    MivuSetSound(false).Handle();
    EXPECT_FALSE(MivuSetting::instance()->isSoundAlert());
    MivuSetSound(true).Handle();
    EXPECT_TRUE(MivuSetting::instance()->isSoundAlert());
}

// Last in this file: the engine's exit cannot be undone in this process. A
// report that the exit keeps from being sent is kept like a refused one.
TEST_F(Receipts, ReportsTheExitKeepsFromBeingSentAreKept) {
    removeFailureFiles();
    answerWith("/api/message/delivered", kAccepted);
    Core::instance()->setExitProgram();
    MivuSendDelivered task({21, 22}, false, -1);
    task.Handle();
    const QStringList files = failureFiles();
    ASSERT_EQ(files.size(), 1);
    QFile f(MivuMisc::instance()->getDataDir() + "/" + files[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(Mivu::Utility::AESUtils::decryptData(QString::fromLatin1(kCipherKey), QString::fromLatin1(f.readAll())),
              task.body());
}

} // namespace

