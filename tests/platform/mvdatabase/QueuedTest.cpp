// Queued update and delete queries, name checks, and the database thread's order and drain.
#include "DbTestEnv.h"

#include <mvdatabase/MivuDatabaseThread.h>
#include <mvdatabase/MivuDbUtils.h>

#include <Logger/Logger.h>

#include <chrono>
#include <thread>

#include "support/EngineState.h"

using namespace mvdbtest;

// Checks that queued update and delete queries change a row only when database, table, columns,
// type code and conditions are acceptable, then checks how the database thread orders its work.
// The first test calls Handle itself, so no thread is involved, and judges the outcome by return
// values, log lines and what is left in the tables. The second holds the thread with semaphore
// messages while writes pile up, then releases it and reads the rows back. Its steps depend on
// order: fill the queue, release, wait for the stop, release the drain, join, and only then read
// the results.
TEST_F(DbTest, QueuedQueriesCheckNames)
{
    ASSERT_TRUE(db()->InsertNewSetting("actionId", "int", "5"));
    ASSERT_TRUE(db()->CreateChatInfo(5001, "GROUP", ""));
    // Both rows share user id 5001 and differ by name, so the group delete below has to honour
    // both of its conditions to leave this one in place.
    ASSERT_TRUE(db()->CreateChatInfo(5001, "P2P", ""));
    const QString settingsDb = QStringLiteral("mivu_settings.db");
    const QString chatDb = QStringLiteral("mivu_chatinfo.db");
    using L = QList<_mivu_data>;
    // The first argument is a type code: the cases pair 1 with integers and 2 with text, and 7
    // stands for a code that must be refused.
    const _mivu_data whereAction = CreateData::doCreate(2, QStringLiteral("SettingTitle"), "actionId");

    struct Case {
        const char* name;
        QString database, table;
        L set, where;
        bool accepted;
    };
    // The accepted case comes first and the refused ones try to write other values, so finding
    // 8000000000 at the end shows that none of them got through. That number does not fit in 32
    // bits, so a narrowed value would show up too.
    const Case updates[] = {
        {"cursor", settingsDb, "Settings", {CreateData::doCreate(1, "SettingValue", qint64(8000000000LL))}, {whereAction}, true},
        {"unknown database", "mivu_other.db", "Settings", {CreateData::doCreate(1, "SettingValue", qint64(1))}, {whereAction}, false},
        {"table of another database", chatDb, "Settings", {CreateData::doCreate(1, "SettingValue", qint64(1))}, {whereAction}, false},
        {"unknown table", settingsDb, "Settings; DROP TABLE Settings", {CreateData::doCreate(1, "SettingValue", qint64(1))}, {whereAction}, false},
        {"unknown set column", settingsDb, "Settings", {CreateData::doCreate(1, "Value", qint64(1))}, {whereAction}, false},
        {"hostile where column", settingsDb, "Settings", {CreateData::doCreate(1, "SettingValue", qint64(1))},
         {CreateData::doCreate(2, "SettingTitle OR 1=1", "x")}, false},
        {"unknown type code", settingsDb, "Settings", {CreateData::doCreate(7, "SettingValue", qint64(1))}, {whereAction}, false},
        {"no conditions", settingsDb, "Settings", {CreateData::doCreate(1, "SettingValue", qint64(1))}, {}, false},
        {"renames the cursor row", settingsDb, "Settings", {CreateData::doCreate(2, "SettingTitle", "hijacked")},
         {whereAction}, false},
        {"moves a conversation to another user", chatDb, "ChatInfo", {CreateData::doCreate(1, "UserId", qint64(9))},
         {CreateData::doCreate(1, "UserId", qint64(5001))}, false},
    };
    // Without this, a line logged earlier could satisfy the search below.
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    for (const Case& c : updates) {
        SCOPED_TRACE(c.name);
        MivuUpdateQuery q(c.table, c.database);
        q.setData(c.set, c.where);
        // The same data goes through the direct call, which reports its verdict, and through the
        // queued object, whose effect shows only in the stored value.
        EXPECT_EQ(db()->runUpdate(c.database, c.table, c.set, c.where), c.accepted);
        q.Handle();
    }
    // Every refusal is logged with the name it refused.
    bool logged = false;
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        logged = logged || line.find("refused column \"SettingTitle OR 1=1\"") != std::string::npos;
    EXPECT_TRUE(logged);
    int type = 0;
    QString value;
    ASSERT_TRUE(db()->GetSetting(QStringLiteral("actionId"), type, value));
    EXPECT_EQ(value, QStringLiteral("8000000000"));

    const Case deletes[] = {
        {"hostile", chatDb, "ChatInfo", {}, {CreateData::doCreate(2, "Name='GROUP' OR 1=1 --", "x")}, false},
        {"no conditions", chatDb, "ChatInfo", {}, {}, false},
        {"group row", chatDb, "ChatInfo", {}, {CreateData::doCreate(2, "Name", "GROUP"), CreateData::doCreate(1, "UserId", qint64(5001))}, true},
    };
    for (const Case& c : deletes) {
        SCOPED_TRACE(c.name);
        MivuDeleteQuery q(c.table, c.database);
        q.setData(c.where);
        q.Handle();
    }
    // The group row is gone while the other row for 5001 remains. Had either refused delete run
    // unfiltered, the second lookup would fail as well.
    EXPECT_EQ(db()->GetChatId(5001, true), -1);
    EXPECT_GE(db()->GetChatId(5001, false), 0);
}

namespace {
// Holds the database thread until released, so that everything is queued behind it.
class Gate : public mivu::mt::Message {
public:
    explicit Gate(mivu::mt::Semaphore& s) : s_(s) {}
    // The wait is bounded to 5 seconds, so a test that fails before releasing the gate does not
    // block the thread forever.
    void Handle() override { s_.Wait(std::chrono::milliseconds(5000)); }

private:
    // Held by reference, so the semaphore must outlive the handling of this message.
    mivu::mt::Semaphore& s_;
};
} // namespace

TEST_F(DbTest, DatabaseThreadRunsEverythingQueuedBeforeStopping)
{
    MIVU_IN_OWN_PROCESS(); // the database thread ends for good
    MivuDatabaseThread* t = MivuDatabaseThread::instance();
    ASSERT_FALSE(t->isRunning());
    // Not running yet: the asynchronous write happens at once.
    MivuDbUtils::InsertOrUpdateProfileAsync(new _friend, 1); // user id 0
    MivuDbUtils::InsertOrUpdateProfileAsync(6000, "u", "d", "m", "a", "c", "f", "b", 1, 2, 0, "");
    _base_contact got;
    // Read back with no wait, which works only if the write ran inside the call.
    ASSERT_TRUE(db()->GetContact(6000, got));
    EXPECT_EQ(got.displayName, QStringLiteral("d"));

    t->doStart();
    t->doStart(); // once only
    mivu::mt::Semaphore gate;
    // Must be the first message pushed; otherwise the thread could run some of the writes before
    // the check that nothing ran yet.
    t->PushMessage(new Gate(gate));
    // A direct call, not a queued one: the row exists before the held updates look for it.
    ASSERT_TRUE(db()->InsertNewSetting("actionIdOther", "int", "1"));
    for (int i = 0; i < 50; ++i) {
        auto* q = new MivuUpdateQuery(QStringLiteral("Settings"), QStringLiteral("mivu_settings.db"));
        // Values run from 100 to 149, so the last update in push order leaves 149.
        q->setData({CreateData::doCreate(1, "SettingValue", qint64(100 + i))},
                   {CreateData::doCreate(2, "SettingTitle", "actionIdOther")});
        t->PushMessage(q);
    }
    // The caller frees its records as soon as the call returns.
    QList<_friend*> friends;
    for (qint64 id = 6001; id <= 6003; ++id) {
        friends << new _friend;
        friends.last()->userId = id;
        friends.last()->displayName = QStringLiteral("F%1").arg(id);
    }
    // The list's record type decides the flag: these rows read back with isFriend 1, the
    // _not_friend one below with 0, though the test sets neither.
    MivuDbUtils::InsertOrUpdateContactListAsync(friends);
    qDeleteAll(friends);
    QList<_not_friend*> strangers{new _not_friend};
    strangers.first()->userId = 6004;
    MivuDbUtils::InsertOrUpdateContactListAsync(strangers);
    qDeleteAll(strangers);
    auto* p = new _base_contact;
    p->userId = 6005;
    MivuDbUtils::InsertOrUpdateProfileAsync(p, 4);
    t->PushMessage(new mivu::mt::QuitMessage(t));
    // Queued behind the quit task: still carried out.
    auto* late = new MivuDeleteQuery(QStringLiteral("Contact"), QStringLiteral("mivu_contact.db"));
    late->setData({CreateData::doCreate(1, "UserId", qint64(6000))});
    // Contact 6000 was written before the thread started, so its absence at the end proves that
    // this delete ran.
    t->PushMessage(late);
    mivu::mt::Semaphore drainGate;
    // This second gate sits behind the quit task and stops the drain halfway, with the older write
    // for 6007 still waiting after it.
    t->PushMessage(new Gate(drainGate));
    MivuDbUtils::InsertOrUpdateProfileAsync(6007, "", "older", "", "", "", "", "", 0, 0, -1, "");
    EXPECT_FALSE(db()->GetContact(6001, got)); // nothing ran yet
    gate.Release();

    // Polls for up to 500 x 10 ms, about 5 seconds. The stop is reported while the drain is still
    // held at the second gate.
    for (int i = 0; i < 500 && !t->IsStopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(t->IsStopped());
    // Draining: a newer write queues behind the older one instead of running
    // at once and being overwritten by it.
    MivuDbUtils::InsertOrUpdateProfileAsync(6007, "", "newer", "", "", "", "", "", 0, 0, -1, "");
    // Release before joining, or Join would sit until the gate's own wait runs out.
    drainGate.Release();
    t->Join();
    EXPECT_FALSE(t->isRunning());
    ASSERT_TRUE(db()->GetContact(6007, got));
    EXPECT_EQ(got.displayName, QStringLiteral("newer"));
    // A query pushed after the last drain runs at once instead of never.
    auto* afterEnd = new MivuDeleteQuery(QStringLiteral("Contact"), QStringLiteral("mivu_contact.db"));
    afterEnd->setData({CreateData::doCreate(1, "UserId", qint64(6007))});
    t->PushMessage(afterEnd);
    // The row held "newer" a moment ago, so its absence right after the push shows that the delete
    // ran on the calling thread.
    EXPECT_FALSE(db()->GetContact(6007, got));

    int type = 0;
    QString value;
    ASSERT_TRUE(db()->GetSetting(QStringLiteral("actionIdOther"), type, value));
    EXPECT_EQ(value, QStringLiteral("149")); // push order kept
    for (qint64 id = 6001; id <= 6003; ++id) {
        ASSERT_TRUE(db()->GetContact(id, got));
        EXPECT_EQ(got.displayName, QStringLiteral("F%1").arg(id));
        EXPECT_EQ(got.isFriend, 1);
    }
    ASSERT_TRUE(db()->GetContact(6004, got));
    EXPECT_EQ(got.isFriend, 0);
    ASSERT_TRUE(db()->GetContact(6005, got));
    EXPECT_EQ(got.dbUserType, 4);
    EXPECT_FALSE(db()->GetContact(6000, got));

    // Stopped: writes happen at once again.
    MivuDbUtils::InsertOrUpdateProfileAsync(6006, "", "late", "", "", "", "", "", 0, 0, -1, "");
    EXPECT_TRUE(db()->GetContact(6006, got));
}
