// The contact, group, GIF and avatar commands: per code, the tasks each
// builds with their arguments and the queue (or the pool) each goes to, and
// what each asks of the areas reached through ContactCommandServices.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <vector>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/ProfileRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/commands/ContactCommands.h"
#include "core/stickers/GifEvents.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/stickers/MivuGetGifGiphy.h"
#include "core/stickers/MivuGetGifLocal.h"
#include "support/TempHome.h"
#include "core/contacts/AvatarUpload.h"
#include "core/contacts/ContactActions.h"
#include "core/contacts/GroupBlockList.h"
#include "core/contacts/GroupChanges.h"
#include "core/contacts/GroupCreate.h"
#include "core/contacts/UpdateInfoTasks.h"
#include "core/contacts/GroupRefreshTasks.h"
#include "core/state/MivuSleep.h"
#include "core/contacts/MuteRequests.h"
#include "core/contacts/OnlinePresence.h"
#include "core/send/MivuDeleteTasks.h"
#include "support/CommandBench.h"

using commandstest::FamilyBench;
using Mivu::Log::Logger_p;

namespace {

struct ContactFamily : ::testing::Test {
    void SetUp() override {
        ContactCommandServices s;
        s.getProfileSilent = [this](qint64 id, int type) { calls << QStringLiteral("profile %1 %2").arg(id).arg(type); };
        s.reloadContacts = [this] { calls << QStringLiteral("reload contacts"); };
        s.answerFriendOnlineNotice = [this](qint64 id, bool show) {
            calls << QStringLiteral("online notice %1 %2").arg(id).arg(show);
        };
        // Reads the field at the time of the call, so a test can change `activeThreads` between
        // two commands without installing the services again.
        s.activePoolThreads = [this] { return activeThreads; };
        setContactCommandServices(s);
    }
    void TearDown() override {
        // The installed lambdas capture this fixture. Empty services must replace them before the
        // fixture is destroyed, or a later command would call through a dangling pointer.
        setContactCommandServices({});
        qDeleteAll(bench.drainView());
    }
    // The queued tasks of every kind, in push order.
    std::vector<std::pair<mivu::mt::MsgThread*, mivu::mt::Message*>> queued() const {
        // Asking for the base class matches tasks of whatever kind, which keeps the order between
        // different kinds visible. Callers cast back down with dynamic_cast.
        return bench.tasks.pushedOf<mivu::mt::Message>();
    }

    // The events the GIF jobs pushed onto the process's view queue (the caller owns them).
    static QList<MivuEvent*> drainProcessQueue() {
        QList<MivuEvent*> events;
        // The queue is a singleton that outlives the fixture, so events left by an earlier step
        // would be counted in the next one unless they are taken out first.
        MivuViewEvent::instance()->GetAllEvent(&events);
        return events;
    }

    // Built with the fixture, before SetUp runs, so the commands are installed first and their
    // services are set afterwards.
    FamilyBench bench{installContactCommands};
    QStringList calls;
    int activeThreads = 0;
};

// Goes through the codes one section at a time. Counts such as pushedCount cover everything since
// the last clear, so a new section has to clear before it runs its commands.
TEST_F(ContactFamily, ProfilesAndContacts) {
    // 1008: a user's profile in the background; a group's information when due.
    ASSERT_TRUE(bench.run(Command::RefreshInfo, nullptr, 1002, false));
    // The whole list is compared, so an extra call fails as well as a wrong one. This code asks
    // with ForceOnlineWithDeltaTime, while the list refresh further down asks with ForceOnline.
    EXPECT_EQ(calls, QStringList{QStringLiteral("profile 1002 %1").arg(Mivu::Controls::ForceOnlineWithDeltaTime)});
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
    ASSERT_TRUE(bench.run(Command::RefreshInfo, nullptr, 903001, true));
    ASSERT_TRUE(bench.run(Command::RefreshInfo, nullptr, 903001, true)); // not due again yet
    auto infos = bench.tasks.pushedOf<MivuGroupInfo>();
    // Two runs for group 903001 leave one task: the second request comes before the group is due
    // again and is dropped, though the command still returns true.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].first, MivuUpdateInfoThread::instance());
    EXPECT_EQ(infos[0].second->groupId(), 903001);
    EXPECT_FALSE(infos[0].second->notifyStatus());

    // 1052: the contact thread reloads, and the front end hears 1045.
    calls.clear();
    ASSERT_TRUE(bench.run(Command::RefreshContacts, nullptr));
    EXPECT_EQ(calls, QStringList{"reload contacts"});
    QList<MivuEvent*> events = bench.drainView();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), ViewEvent::MainWindow);
    // The event is a bare signal: it carries no record, so a reader of it must accept a null
    // payload.
    EXPECT_EQ(events[0]->getEvent(), nullptr);
    qDeleteAll(events);

    // 1150: groups a pause apart on the update-info queue; users fetched.
    calls.clear();
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::RefreshProfiles, nullptr));
    // A missing record and an empty list are both accepted and do nothing; neither may queue a
    // lone pause.
    ASSERT_TRUE(bench.run(Command::RefreshProfiles, new profile_refresh_cmd_st));
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
    EXPECT_TRUE(calls.isEmpty());
    auto* list = new profile_refresh_cmd_st;
    list->items << new profile_refresh_item_st{true, 31} << new profile_refresh_item_st{true, 32}
                << new profile_refresh_item_st{false, 1003};
    ASSERT_TRUE(bench.run(Command::RefreshProfiles, list));
    const auto all = queued();
    // Two groups give an information task and a pause each, 2 x 2 = 4. The user, 1003, adds no
    // task because it goes through the profile service.
    ASSERT_EQ(all.size(), 4u);
    for (const auto& q : all)
        EXPECT_EQ(q.first, MivuUpdateInfoThread::instance());
    const qint64 groups[] = {31, 32};
    for (int i = 0; i < 2; ++i) {
        // Tasks alternate, so group i is at 2 * i and its pause right behind it: 31 at 0 with its
        // pause at 1, 32 at 2 with its pause at 3. The pause follows the last group too.
        auto* info = dynamic_cast<MivuGroupInfo*>(all[2 * i].second);
        ASSERT_NE(info, nullptr) << i;
        EXPECT_EQ(info->groupId(), groups[i]);
        // Here the group task is built with the status notice on, unlike the one from RefreshInfo
        // above, where it is off.
        EXPECT_TRUE(info->notifyStatus());
        auto* pause = dynamic_cast<MivuSleep*>(all[2 * i + 1].second);
        ASSERT_NE(pause, nullptr) << i;
        EXPECT_EQ(pause->ms(), 333);
    }
    EXPECT_EQ(calls, QStringList{QStringLiteral("profile 1003 %1").arg(Mivu::Controls::ForceOnline)});

    // 1166, 1176, 1180, 1193, 1195, 1203.
    bench.tasks.clear();
    calls.clear();
    ASSERT_TRUE(bench.run(Command::FollowPage, nullptr, 5005));
    auto* mute = new mute_cmd_st;
    mute->durationMs = 3600000;
    ASSERT_TRUE(bench.run(Command::SetMute, mute, 903001, true));
    auto* action = new contact_action_cmd_st;
    action->extra = 9;
    action->action = 4;
    action->linkedId = 88;
    action->message = QStringLiteral("hello");
    action->linkedToken = QStringLiteral("tok-SECRET-1");
    action->linkedName = QStringLiteral("Binh");
    action->linkedEmail = QStringLiteral("binh@example.invalid");
    // Emptied just before the command runs, so the log check below looks at lines written from
    // here on and not at those of earlier steps.
    Logger_p::getInstance()->clearRecentLines();
    ASSERT_TRUE(bench.run(Command::ContactAction, action, 1002, true));
    ASSERT_TRUE(bench.run(Command::SetStatus, new text_cmd_st("busy")));
    ASSERT_TRUE(bench.run(Command::GetOnlineFriends, nullptr));
    ASSERT_TRUE(bench.run(Command::FriendOnlineNoticeAnswer, new bool_cmd_st(true), 1002));
    ASSERT_TRUE(bench.run(Command::FriendOnlineNoticeAnswer, nullptr, 1002));
    // One line for two runs: the answer with a record reaches the service, with true printed as 1,
    // and the one without a record is dropped.
    EXPECT_EQ(calls, QStringList{"online notice 1002 1"});

    const auto follow = bench.tasks.pushedOf<MivuFollowPage>();
    ASSERT_EQ(follow.size(), 1u);
    EXPECT_EQ(follow[0].first, MivuUpdateInfoThread::instance());
    EXPECT_EQ(follow[0].second->pageId(), 5005);
    const auto mutes = bench.tasks.pushedOf<MivuSetMute>();
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].first, MivuUpdateInfoThread::instance());
    EXPECT_EQ(mutes[0].second->durationMs(), 3600000);
    EXPECT_EQ(mutes[0].second->conversationId(), 903001);
    EXPECT_TRUE(mutes[0].second->isGroup());
    const auto actions = bench.tasks.pushedOf<MivuContactAction>();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].first, MivuUpdateInfoThread::instance());
    const MivuContactAction& a = *actions[0].second;
    // Compared as one tuple so that two swapped fields show up. The record's linkedId 88 becomes
    // fbId, the other linked fields follow the same way, and `extra` 9 becomes the tag.
    EXPECT_EQ(std::make_tuple(a.userId(), a.action(), a.message(), a.fbId(), a.fbToken(), a.fbName(), a.fbEmail(),
                              a.tag()),
              std::make_tuple(qint64(1002), 4, QStringLiteral("hello"), qint64(88), QStringLiteral("tok-SECRET-1"),
                              QStringLiteral("Binh"), QStringLiteral("binh@example.invalid"), 9));
    // The token and the e-mail address travel in the task but must not reach the log, so adding
    // the record's fields to a log line would fail here.
    for (const std::string& line : Logger_p::getInstance()->recentLines()) {
        EXPECT_EQ(line.find("tok-SECRET-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("binh@example"), std::string::npos) << line;
    }
    const auto status = bench.tasks.pushedOf<MivuSetStatus>();
    ASSERT_EQ(status.size(), 1u);
    // The status, like the request for online friends below, goes to the HTTP send queue, while
    // the page, mute and contact tasks above go to the update-info thread.
    EXPECT_EQ(status[0].first, HTTPQueueSend::instance());
    EXPECT_EQ(status[0].second->status(), QStringLiteral("busy"));
    const auto online = bench.tasks.pushedOf<MivuGetOnlineFriend>();
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].first, HTTPQueueSend::instance());

    // Without their records: nothing.
    bench.tasks.clear();
    // The commands still return true without a record; the refusal shows only in the missing task.
    for (int code : {Command::SetMute, Command::ContactAction, Command::SetStatus})
        ASSERT_TRUE(bench.run(code, nullptr, 1002));
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

// The first part runs four different commands and then checks queue and total once for all of
// them. The second part feeds one code, GroupChange, with different types and records.
TEST_F(ContactFamily, GroupRequestsGoToTheMainQueue) {
    auto* create = new create_group_cmd_st;
    create->name = QStringLiteral("Team");
    create->description = QStringLiteral("d");
    create->picturePath = QStringLiteral("/p.png");
    create->pictureLink = QStringLiteral("http://127.0.0.1:1/p.png");
    create->memberIds = {1002, 1003};
    ASSERT_TRUE(bench.run(Command::CreateGroup, create));
    auto* rename = new group_name_cmd_st;
    rename->name = QStringLiteral("New name");
    ASSERT_TRUE(bench.run(Command::RenameGroup, rename, 903001, true));
    ASSERT_TRUE(bench.run(Command::ChangeGroupAvatar, new text_cmd_st("/g.png"), 903001, true));
    ASSERT_TRUE(bench.run(Command::LeaveGroup, nullptr, 903001, true));

    const auto created = bench.tasks.tasksOf<MivuCreateGroup>();
    ASSERT_EQ(created.size(), 1u);
    const MivuCreateGroup& c = *created[0];
    EXPECT_EQ(std::make_tuple(c.name(), c.description(), c.memberIds(), c.avatar(), c.avatarLink()),
              std::make_tuple(QStringLiteral("Team"), QStringLiteral("d"), QList<qint64>{1002, 1003},
                              QStringLiteral("/p.png"), QStringLiteral("http://127.0.0.1:1/p.png")));
    const auto renamed = bench.tasks.tasksOf<MivuUpdateGroupInfo>();
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]->groupId(), 903001);
    EXPECT_TRUE(renamed[0]->isName());
    // The parameters are a JSON text, so the check looks for the name under its key and leaves the
    // other keys open.
    EXPECT_TRUE(renamed[0]->params().contains(QStringLiteral("\"gname\":\"New name\"")));
    const auto pictures = bench.tasks.tasksOf<MivuChangeAvatarGroup>();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->groupId(), 903001);
    EXPECT_EQ(pictures[0]->path(), QStringLiteral("/g.png"));
    const auto left = bench.tasks.tasksOf<MivuLeaveGroup>();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->groupId(), 903001);
    for (const auto& q : queued())
        EXPECT_EQ(q.first, MivuMainQueue::instance());
    // With one task of each of the four kinds found above, a total of 4 rules out an extra task of
    // another kind.
    EXPECT_EQ(bench.tasks.pushedCount(), 4u);

    // 1252 by type: settings, member changes by kind, the block list; the
    // types the front end does not ask for, nothing.
    struct Case {
        int type;
        int change; // MivuGroupChangeMember's kind, -1: another task or none
    };
    // The pairs follow no single formula, so they are spelled out: 1002 gives kind 4 but 1004
    // gives kind 2. A new type needs a row of its own.
    const Case members[] = {{1002, 4}, {1003, 5}, {1004, 2}, {1005, 3}, {1006, 0}, {1007, 1}};
    for (const Case& k : members) {
        bench.tasks.clear();
        auto* r = new group_member_id_event_st(903001, -1, k.type);
        r->memberIds = {1002, 1004};
        ASSERT_TRUE(bench.run(ViewEvent::GroupChange, r, 903001, true));
        const auto changes = bench.tasks.pushedOf<MivuGroupChangeMember>();
        ASSERT_EQ(changes.size(), 1u) << k.type;
        EXPECT_EQ(changes[0].first, MivuMainQueue::instance());
        const MivuGroupChangeMember& m = *changes[0].second;
        // The task keeps both numbers: `kind` is the translated value, `action` the type as it
        // came in the record.
        EXPECT_EQ(std::make_tuple(m.groupId(), m.memberIds(), m.kind(), m.action()),
                  std::make_tuple(qint64(903001), QList<qint64>{1002, 1004}, k.change, k.type));
    }
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(ViewEvent::GroupChange, new group_setting_event_st(903001, -1, 1, 0, 1), 903001, true));
    const auto settings = bench.tasks.pushedOf<MivuUpdateGroupInfo>();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].first, MivuMainQueue::instance());
    EXPECT_FALSE(settings[0].second->isName());
    // Compared as a whole string, so key order and quoting count: keys are alphabetical and
    // numbers are written as strings. Of the values 1, 0, 1 the middle one is the 0 that ends up
    // in signAdminMsg.
    EXPECT_EQ(settings[0].second->params(),
              QStringLiteral("{\"addMemberOnly\":\"1\",\"blockName\":\"1\",\"grid\":\"903001\",\"signAdminMsg\":\"0\"}"));
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(ViewEvent::GroupChange, new group_event_st(903001, -1, GroupType::kBlockList), 903001, true));
    ASSERT_EQ(bench.tasks.pushedOf<MivuRequestGroupBlockList>().size(), 1u);
    bench.tasks.clear();
    for (int type : {1008, 1009, 1010, 1011, 1000, 1013, 0, -5})
        ASSERT_TRUE(bench.run(ViewEvent::GroupChange, new group_member_id_event_st(903001, -1, type), 903001, true));
    // A member change without its member list: nothing.
    ASSERT_TRUE(bench.run(ViewEvent::GroupChange, new group_event_st(903001, -1, 1006), 903001, true));
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

// GIF searches are pool jobs, so they are read with pooledOf; the sticker deletion is pushed to a
// queue and read with pushedOf.
TEST_F(ContactFamily, StickerCategoryAndGifSearches) {
    ASSERT_TRUE(bench.run(Command::DeleteStickerCategory, new int_cmd_st(12)));
    const auto deleted = bench.tasks.pushedOf<MivuDeleteSticker>();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].first, MivuMainQueue::instance());
    EXPECT_EQ(deleted[0].second->categoryId(), 12);

    // 1194: one result first, then a page of 25, for the command's target.
    ASSERT_TRUE(bench.run(Command::SearchGifs, new text_cmd_st("cat"), 903001, true));
    const auto searches = bench.tasks.pooledOf<MivuGetGifGiphy>();
    // One command builds both jobs, and their order matters: the single-result search must come
    // before the page.
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0]->limit(), 1);
    EXPECT_EQ(searches[1]->limit(), 25);
    // 1208: a keyword search asking for a full page (the flag) or a short one.
    for (const bool full : {true, false}) {
        bench.tasks.clear();
        auto* local = new gif_local_cmd_st;
        local->flag = full;
        local->categoryId = -1;
        local->keyword = QStringLiteral("dog");
        ASSERT_TRUE(bench.run(Command::GetLocalGifs, local));
        const auto locals = bench.tasks.pooledOf<MivuGetGifLocal>();
        ASSERT_EQ(locals.size(), 1u);
        EXPECT_EQ(locals[0]->pageSize(), full ? MivuGetGifLocal::kPageSize : MivuGetGifLocal::kShortPage);
        // The job's empty result names its category and keyword.
        drainProcessQueue();
        // Called directly, so the test sees the job's closing events without running the search
        // itself. The end event is the first of the two.
        locals[0]->pushEmptyResult();
        const QList<MivuEvent*> events = drainProcessQueue();
        ASSERT_EQ(events.size(), 2);
        auto* end = dynamic_cast<gif_list_end_event_st*>(events[0]->getEvent());
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->categoryId, -1);
        EXPECT_EQ(end->keyword, QStringLiteral("dog"));
        qDeleteAll(events);
    }
}

// 1249: each GIF not already downloading is marked before its download runs,
// so a download that ends at once (inline, or a fast pool job) clears its mark
// and the GIF can be asked for again. Thumbnails of a category go into the
// category's store folder and are announced under the category's name.
TEST_F(ContactFamily, GifDownloadsMarkBeforeTheyRun) {
    // The store path depends on the home folder and on the user id, so both are set before
    // getDataDir is asked for it.
    mivutest::TempHome home;
    MivuMisc::instance()->setMyId(4242);
    const QString store = MivuMisc::instance()->getDataDir() + QStringLiteral("/gif/5/");
    MivuCache* cache = MivuCache::instance();
    const int retries = MvProtocolConfig::instance()->maxRetries();
    // One try makes the failing downloads end quickly. The setting belongs to a singleton, so the
    // old value is kept above and put back at the end.
    MvProtocolConfig::instance()->setMaxRetries(1);
    // The links lead nowhere, so every download fails at once.
    auto request = [](const QStringList& ids) {
        auto* p = new gif_download_cmd_st;
        p->categoryId = 5;
        p->categoryName = QStringLiteral("Animals");
        for (const QString& id : ids)
            p->items << new gif_download_item_st{id, QStringLiteral("http://127.0.0.1:1/") + id};
        return p;
    };
    // The failed downloads announced (1186) as "<id>:<category>:<list key>".
    auto announced = [] {
        QStringList out;
        const QList<MivuEvent*> events = drainProcessQueue();
        for (MivuEvent* e : events)
            if (auto* d = dynamic_cast<gif_download_event_st*>(e->getEvent()))
                out << QStringLiteral("%1:%2:%3%4").arg(d->gifId).arg(d->categoryId).arg(d->listKey,
                                                                                       d->path.isEmpty() ? "" : ":ok");
        qDeleteAll(events);
        return out;
    };
    struct Case {
        const char* name;
        int active;
        bool onPool;
    };
    // The two rows sit on either side of the limit. Going by their names the pool has 50 threads:
    // 50 - 46 = 4 free runs the downloads inline, 50 - 45 = 5 free puts them on the pool.
    const Case cases[] = {{"4 free threads: inline", 46, false}, {"5 free threads: on the pool", 45, true}};
    for (const Case& k : cases) {
        bench.tasks.clear();
        drainProcessQueue();
        activeThreads = k.active;
        for (const char* id : {"g1", "g2", "busy"})
            cache->delGifIdDownloading(QString::fromLatin1(id));
        cache->setGifIdDownloading(QStringLiteral("busy"));
        // The marked id stands between the other two, which shows that skipping it does not end
        // the walk through the list: g1 and g2 are still handled.
        ASSERT_TRUE(bench.run(Command::DownloadGifs, request({"g1", "busy", "g2"})));
        const auto jobs = bench.tasks.pooledOf<MivuDownloadGif>();
        ASSERT_EQ(jobs.size(), k.onPool ? 2u : 0u) << k.name;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            EXPECT_EQ(jobs[i]->storeFile(), store + (i == 0 ? "g1" : "g2") + "_thumb.gif") << k.name;
        // Inline downloads have ended and cleared their marks; pool jobs
        // (recorded, not run) still hold theirs.
        EXPECT_EQ(announced(), k.onPool ? QStringList() : QStringList({"g1:5:Animals", "g2:5:Animals"})) << k.name;
        EXPECT_EQ(cache->gifIdIsDownloading("g1"), k.onPool) << k.name;
        EXPECT_EQ(cache->gifIdIsDownloading("g2"), k.onPool) << k.name;
        EXPECT_TRUE(cache->gifIdIsDownloading("busy")) << k.name;
        // Running the recorded job by hand stands in for the pool. Only g1 is run, so g2 keeps its
        // mark until the cleanup at the end.
        if (k.onPool) {
            // A pool job that reports clears the mark it was started with.
            jobs[0]->run();
            EXPECT_EQ(announced(), QStringList{"g1:5:Animals"});
            EXPECT_FALSE(cache->gifIdIsDownloading("g1"));
        }
    }
    // An id already downloading is skipped: no job built for it.
    bench.tasks.clear();
    // With no active threads a job would go to the pool, so a pooled count of 0 means the id was
    // skipped and not that it ran inline.
    activeThreads = 0;
    ASSERT_TRUE(bench.run(Command::DownloadGifs, request({"busy"})));
    EXPECT_EQ(bench.tasks.pooledCount(), 0u);
    ASSERT_TRUE(bench.run(Command::DownloadGifs, nullptr));
    EXPECT_EQ(bench.tasks.pooledCount(), 0u);
    for (const char* id : {"g1", "g2", "busy"})
        cache->delGifIdDownloading(QString::fromLatin1(id));
    MvProtocolConfig::instance()->setMaxRetries(retries);
    // The user id and the download marks live in singletons, so they are reset here to keep later
    // tests from seeing them.
    MivuMisc::instance()->setMyId(-1);
}

// The text record's text is taken as the path of the picture.
TEST_F(ContactFamily, OwnPicture) {
    // 1277: the user's own new picture, uploaded from the main queue.
    ASSERT_TRUE(bench.run(Command::ChangeOwnAvatar, new text_cmd_st("/me.png")));
    const auto own = bench.tasks.pushedOf<MivuChangeAvatarMe>();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].first, MivuMainQueue::instance());
    EXPECT_EQ(own[0].second->path(), QStringLiteral("/me.png"));
}

} // namespace
