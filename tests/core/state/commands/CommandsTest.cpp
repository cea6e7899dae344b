// The registrar's rules and the command families, each run on a private
// table with a recording task factory and a private view queue; and the
// completeness of the command interface.
#include <gtest/gtest.h>

#include <QList>
#include <algorithm>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/MivuProcessEvent.h"
#include "core/commands/CommandRegistrar.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/GroupBlockList.h"
#include "core/protocol/KeepConnection.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuLoginPopup.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/CommandTable.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/state/MivuMisc.h"
#include "core/commands/ContactCommands.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/SessionUpkeep.h"
#include "support/RecordingTaskFactory.h"
#include "core/contacts/HTTPAvatarHandle.h"
#include "cachemodel/MvAvatarGroupDefault.h"

using Mivu::Log::Logger_p;

namespace {

// A record that no handler here asks for, used as the wrong payload.
struct Other : base_event_st {};

// A fixed time, so that text containing it can be compared exactly.
qint64 fixedClock() { return 1234567; }

// A private table, recording factory and view queue for one test.
struct Bench {
    CommandTable table;
    // Members are built in the order they are declared: the registrar refers to the table, and the
    // context to the task factory and the view queue, so those have to stay above their users.
    CommandRegistrar registrar{table};
    testsupport::RecordingTaskFactory tasks;
    MivuEventQueue view;
    CommandContext context{tasks, view, &fixedClock, nullptr};

    // Runs `code` with `payload` (owned by the command) as the dispatcher would.
    bool run(int code, base_event_st* payload, qint64 id = -1, bool isGroup = false) {
        // Built before the lookup, so the payload has an owner even when the code turns out to
        // have no handler.
        MivuEvent command(id, isGroup, code, payload);
        auto handler = table.find(code);
        if (!handler)
            return false;
        (*handler)(command, context);
        // Says only that a handler was found. A command refused for its payload, or one that
        // queued nothing, also gives true, so tests must check the effects as well.
        return true;
    }
    // Empties the queue and hands the events to the caller, who has to delete them.
    QList<MivuEvent*> drainView() {
        QList<MivuEvent*> out;
        view.GetAllEvent(&out);
        return out;
    }
};

// Finds the text anywhere in a recent line. Clear the recent lines before the step under test, or
// an older message could satisfy the check.
bool logged(const std::string& needle) {
    const auto lines = Logger_p::getInstance()->recentLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

TEST(CommandRegistrar, Rules) {
    Bench b;
    std::vector<QString> seen;
    EXPECT_TRUE(b.registrar.on<text_cmd_st>(
        Command::SetStatus, [&](const MivuEvent& e, const text_cmd_st& p, CommandContext& ctx) {
            // Joins the three inputs into one string: text "on", id 42 and clock 1234567 give
            // "on421234567", so one comparison shows that all of them arrived.
            seen.push_back(p.text + QString::number(e.getId()) + QString::number(ctx.nowMs()));
        }));
    int bare = 0;
    EXPECT_TRUE(b.registrar.onNoPayload(Command::GetOnlineFriends,
                                        [&](const MivuEvent&, CommandContext&) { ++bare; }));

    // The typed handler gets its record, the target and the context.
    EXPECT_TRUE(b.run(Command::SetStatus, new text_cmd_st("on"), 42));
    EXPECT_EQ(seen, std::vector<QString>{"on421234567"});

    // Without its payload, or with another record: refused, with a log line
    // and a notice that names the record.
    Logger_p::getInstance()->clearRecentLines();
    EXPECT_TRUE(b.run(Command::SetStatus, nullptr));
    // The record is there but of another type; it is treated just like a missing one.
    EXPECT_TRUE(b.run(Command::SetStatus, new Other));
    // Still the one entry from the good call: neither refused command reached the handler.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(logged("Command 1193 refused: it carries no text_cmd_st"));
    QList<MivuEvent*> notices = b.drainView();
    ASSERT_EQ(notices.size(), 2);
    for (const MivuEvent* e : notices) {
        EXPECT_EQ(e->getCommand(), ViewEvent::Notice);
        // The cast gives null for any other record type, so it is asserted before the text is
        // read.
        const auto* notice = dynamic_cast<const text_event_st*>(e->getEvent());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text, QStringLiteral("Command 1193 was not taken: it must carry a text_cmd_st record."));
    }
    qDeleteAll(notices);

    // A handler without payload runs whatever the command carries.
    EXPECT_TRUE(b.run(Command::GetOnlineFriends, nullptr));
    EXPECT_EQ(bare, 1);

    // Registering twice and unknown codes are refused; the first handler stays.
    Logger_p::getInstance()->clearRecentLines();
    // The code alone decides: a handler without payload cannot take over a code that already has a
    // typed one.
    EXPECT_FALSE(b.registrar.onNoPayload(Command::SetStatus, [](const MivuEvent&, CommandContext&) {}));
    EXPECT_TRUE(logged("Command 1193 not registered: it already has a handler"));
    for (int code : std::initializer_list<int>{ViewEvent::HistoryPageLoaded, Command::CallRequestStarted,
                                               ViewEvent::OwnAvatarUploadFailed, -1})
        EXPECT_FALSE(b.registrar.onNoPayload(code, [](const MivuEvent&, CommandContext&) {})) << code;
    // Refusals are kept in the order they happened, the duplicate first and then the four codes
    // that are not accepted as commands.
    EXPECT_EQ(b.registrar.refused(),
              (std::vector<int>{Command::SetStatus, ViewEvent::HistoryPageLoaded, Command::CallRequestStarted,
                                ViewEvent::OwnAvatarUploadFailed, -1}));
    // The first handler still answers after the refused second registration, which brings the
    // count to 2.
    EXPECT_TRUE(b.run(Command::SetStatus, new text_cmd_st("again")));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(CommandFamilies, EveryCodeHasAHandlerExceptThoseStillToCome) {
    // A table of its own, so what the process dispatcher has installed can neither hide a gap nor
    // cause a duplicate.
    CommandTable table;
    // Every family the engine installs registers without a refusal (no code
    // twice across files).
    EXPECT_EQ(installCommandFamilies(table), std::vector<int>());
    std::vector<int> missing;
    for (int code : Command::kInterface)
        if (!table.find(code))
            missing.push_back(code);
    // Collects the names so that a failure tells which commands lack a handler, not just that some
    // do.
    std::string names;
    for (int code : missing)
        names += std::string(" ") + Command::name(code);
    EXPECT_TRUE(missing.empty()) << "commands of the interface without a handler:" << names;
}

TEST(ContactCommands, KeepAliveOnlyWhenOnAndAChatUrlIsKnown) {
    Bench b;
    installContactCommands(b.registrar);
    auto* map = MivuCore::Request::ServiceMapManager::getInstance();
    MivuCache* cache = MivuCache::instance();
    struct Case {
        const char* name;
        int enabled;
        const char* url;
        // The target id carries the reason: -1000 marks a keep-alive forced by the connection
        // watch, -1 an ordinary one.
        qint64 id;
        bool queued;
        bool forced;
    };
    const Case cases[] = {
        {"off", 0, "http://127.0.0.1:1/chat", -1, false, false},
        {"no chat URL yet", 1, "", -1, false, false},
        {"ordinary", 1, "http://127.0.0.1:1/chat", -1, true, false},
        {"forced by the connection watch", 1, "http://127.0.0.1:1/chat", -1000, true, true},
    };
    for (const Case& k : cases) {
        // The factory keeps what was pushed, so without this the tasks of one case would be
        // counted in the next.
        b.tasks.clear();
        cache->setParamEnableKeepAlive(k.enabled);
        map->setChatTextUrl(QString::fromLatin1(k.url));
        // True in the "off" and "no chat URL yet" cases too: the handler runs and simply queues
        // nothing.
        ASSERT_TRUE(b.run(Command::KeepAlive, nullptr, k.id)) << k.name;
        const auto queued = b.tasks.pushedOf<MivuKeepAlive>();
        ASSERT_EQ(queued.size(), k.queued ? 1u : 0u) << k.name;
        if (!k.queued)
            continue;
        EXPECT_EQ(queued[0].first, HTTPTextThread::instance()) << k.name;
        EXPECT_EQ(queued[0].second->forced(), k.forced) << k.name;
        // Only the start is compared: the chat URL with "/keepalive" added. What follows it is
        // left open by this test.
        EXPECT_TRUE(queued[0].second->url().startsWith(QStringLiteral("http://127.0.0.1:1/chat/keepalive"))) << k.name;
    }
    b.tasks.clear();
    // The service map and the cache are shared by the whole process, so the chat URL and the
    // keep-alive switch are put back for later tests.
    map->setChatTextUrl(QString());
    cache->setParamEnableKeepAlive(0);
}

// 1252 by type code: the block list goes to the main queue for the record's group.
TEST(ContactCommands, GroupBlockListRequest) {
    Bench b;
    installContactCommands(b.registrar);
    ASSERT_TRUE(b.run(Command::GroupRequest, new group_event_st(77, -1, GroupType::kBlockList), 77));
    // The same command with another type code: it must not add a second block-list request to the
    // one for group 77.
    ASSERT_TRUE(b.run(Command::GroupRequest, new group_event_st(78, -1, GroupType::kNameChanged), 78));
    const auto queued = b.tasks.pushedOf<MivuRequestGroupBlockList>();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, MivuMainQueue::instance());
    // The group id travels as a JSON string, in quotes, and not as a number.
    EXPECT_TRUE(queued[0].second->params().contains("\"grid\":\"77\""));
    b.tasks.clear();
}

// Pictures: 1233 an avatar and 1247 a cover of the command's owner, 1234 one
// catalogue picture per link; all on the avatar queue, nothing without a payload.
TEST(ContactCommands, PictureDownloads) {
    Bench b;
    installContactCommands(b.registrar);
    ASSERT_TRUE(b.run(Command::DownloadAvatar, new text_cmd_st(QStringLiteral("http://h/a.jpg")), 77));
    ASSERT_TRUE(
        b.run(Command::DownloadAvatar, new text_cmd_st(QStringLiteral("http://h/g.jpg")), 5001, true));
    ASSERT_TRUE(b.run(Command::DownloadCover, new text_cmd_st(QStringLiteral("http://h/c.jpg")), 78));
    ASSERT_TRUE(b.run(Command::DownloadAvatar, nullptr, 79));
    auto* list = new avatar_download_event_st;
    // One command with two links has to become two tasks, in the order of the list.
    list->urls = QStringList{QStringLiteral("http://h/1.png"), QStringLiteral("http://h/2.png")};
    ASSERT_TRUE(b.run(Command::DownloadGroupAvatars, list));
    const auto pictures = b.tasks.pushedOf<HTTPAvatarHandle>();
    // Four single-picture commands but three tasks: the one for 79 carries no link and is dropped.
    ASSERT_EQ(pictures.size(), 3u);
    struct Want {
        qint64 owner;
        // avatar is false for a cover: both kinds use the same task class, and only this flag
        // tells them apart.
        bool group, avatar;
        const char* link;
    } want[] = {{77, false, true, "http://h/a.jpg"}, {5001, true, true, "http://h/g.jpg"},
                {78, false, false, "http://h/c.jpg"}};
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].first, AvatarThreadHandle::instance());
        EXPECT_EQ(pictures[i].second->ownerId(), want[i].owner);
        EXPECT_EQ(pictures[i].second->ownerIsGroup(), want[i].group);
        EXPECT_EQ(pictures[i].second->isAvatar(), want[i].avatar);
        EXPECT_EQ(pictures[i].second->link(), want[i].link);
    }
    const auto catalogue = b.tasks.pushedOf<HTTPAvatarGroupHandle>();
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].second->link(), "http://h/1.png");
    EXPECT_EQ(catalogue[1].second->link(), "http://h/2.png");
    // Catalogue pictures share the avatar queue with the single downloads above.
    EXPECT_EQ(catalogue[1].first, AvatarThreadHandle::instance());
    b.tasks.clear();
}

TEST(ContactCommands, ServerTextConfirmationStopAndPhoneSignIn) {
    Bench b;
    installContactCommands(b.registrar);

    // 1167: the text goes to the front end as notice 5015.
    ASSERT_TRUE(b.run(Command::ShowNotice, new text_cmd_st("maintenance at 22:00")));
    QList<MivuEvent*> events = b.drainView();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), ViewEvent::Notice);
    const auto* notice = dynamic_cast<const text_event_st*>(events[0]->getEvent());
    ASSERT_NE(notice, nullptr);
    // The text record has a code of its own, apart from the event's command, and the front end
    // gets both.
    EXPECT_EQ(notice->code, 5015);
    EXPECT_EQ(notice->text, QStringLiteral("maintenance at 22:00"));
    qDeleteAll(events);

    // 1230: login type 1 stops the phone-number wait (-2), any other the other one (-1).
    MvProtocolConfig* c = MvProtocolConfig::instance();
    struct Case {
        int loginType;
        qint64 stopped;
        qint64 untouched;
    };
    // Only 1 selects the phone-number wait. 0, 2 and the negative -3 all fall to the other one, so
    // an unknown type still stops a wait.
    for (const Case& k : {Case{1, -2, -1}, Case{0, -1, -2}, Case{2, -1, -2}, Case{-3, -1, -2}}) {
        // Both flags live in a process-wide object and stay set once stopped; cleared here, each
        // case shows its own effect on both.
        c->clearTransferStopped(-1);
        c->clearTransferStopped(-2);
        ASSERT_TRUE(b.run(Command::StopSignInWait, new int_cmd_st(k.loginType)));
        EXPECT_TRUE(c->isStopped(k.stopped)) << k.loginType;
        EXPECT_FALSE(c->isStopped(k.untouched)) << k.loginType;
    }
    // Cleared once more, so that the checks after the command without payload cannot see the flags
    // of the last case.
    c->clearTransferStopped(-1);
    c->clearTransferStopped(-2);
    ASSERT_TRUE(b.run(Command::StopSignInWait, nullptr)); // no payload: nothing stopped, refused with words
    EXPECT_FALSE(c->isStopped(-1));
    QList<MivuEvent*> refused = b.drainView();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0]->getCommand(), ViewEvent::Notice);
    qDeleteAll(refused);
    // Showing a notice and stopping a wait are done on the spot: up to here nothing has been
    // queued as a task.
    EXPECT_EQ(b.tasks.pushedCount(), 0u);

    // 1243: the phone sign-in request goes to the general background queue.
    ASSERT_TRUE(b.run(Command::PhoneSignIn, nullptr)); // no payload: ignored
    ASSERT_TRUE(b.run(Command::PhoneSignIn, new login_popup_st(7, "+84 912", "t", "VN")));
    const auto popups = b.tasks.pushedOf<MivuLoginPopup>();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].first, MivuMainQueue::instance());
    // Takes the part after "?" and of that the first two parameters. "+84 912" has to become
    // "%2B84%20912", since a bare "+" in a query is commonly read as a space.
    EXPECT_EQ(popups[0].second->requestUrl().section('?', 1).section('&', 0, 1), "phone_num=%2B84%20912&iso_country_code=VN");
}

TEST(CommandFamilies, TheDispatcherRunsThemWithItsContext) {
    // The process dispatcher installs the families; its pass hands handlers
    // the real view queue.
    MivuProcessEvent* d = MivuProcessEvent::instance();
    // The real view queue is shared by the process; events left by earlier tests would break the
    // count of one below.
    QList<MivuEvent*> stale;
    MivuViewEvent::instance()->GetAllEvent(&stale);
    qDeleteAll(stale);
    MivuControlEvent::instance()->PushEvent(
        new MivuEvent(-1, false, Command::ShowNotice, new text_cmd_st("hello")));
    // Makes the pass on the test's own thread, so the notice is in the view queue when the call
    // returns.
    d->GetEvent();
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), ViewEvent::Notice);
    qDeleteAll(events);
}

} // namespace

// The session steps reach the controller and the sign-in through their
// services; uploads and the screen-lock report are queued on the send queue.
TEST(ContactCommands, SessionSteps) {
    Bench b;
    installContactCommands(b.registrar);
    // Each service writes one line here, so comparing the whole list shows both that the right one
    // was called and that no other was.
    QStringList calls;
    SessionStepServices s;
    s.signOut = [&](int action, bool request) { calls << QStringLiteral("sign-out %1 %2").arg(action).arg(request); };
    s.exitWith = [&](std::optional<int> code) {
        // An empty optional is recorded as plain "exit", which keeps "no code given" apart from
        // any real code, 0 included.
        calls << (code ? QStringLiteral("exit %1").arg(*code) : QStringLiteral("exit"));
    };
    // Captured by reference: changing it to 500 further down changes the answer of the service
    // already installed.
    int feedbackStatus = 200;
    s.sendFeedback = [&](const QString& email, const QString& mobile, const QString& content, bool noSession) {
        calls << QStringLiteral("feedback %1 %2 %3 %4").arg(email, mobile, content).arg(noSession);
        return feedbackStatus;
    };
    s.startSavedSession = [&] { calls << QStringLiteral("saved session"); };
    s.setLoginState = [&](int state) { calls << QStringLiteral("state %1").arg(state); };
    setSessionStepServices(s);
    // The user's own number differs from the 0911 in the feedback record, so the recorded call
    // shows which was used: SendFeedback takes this one, SendFeedbackWithNumber the record's.
    MivuMisc::instance()->setMyMsisdn(QStringLiteral("0900000001"));
    // Makes a new record for each use, because the command that carries it owns it.
    auto feedback = [] {
        auto* f = new feedback_cmd_st;
        f->mobile = QStringLiteral("0911");
        f->email = QStringLiteral("a@b.c");
        f->content = QStringLiteral("hi");
        return f;
    };

    struct Case {
        int code;
        // Handed over to the command when the case runs, so each case can be run only once.
        base_event_st* payload;
        QString call;     // empty: none
        int feedbackView; // 1077 expected with this value (0 false, 1 true), -1 none, -2 a refusal (1051)
    };
    // A missing payload means different things: Exit goes on without a code, while SignOut and
    // SendFeedbackWithNumber are refused with a notice and no service is called.
    const Case cases[] = {
        {Command::AbandonSignIn, nullptr, "state 19081984", -1},
        {Command::SignOut, new logout_cmd_st(2, false), "sign-out 2 0", -1},
        {Command::SignOut, nullptr, "", -2},
        {Command::Exit, new int_cmd_st(5003), "exit 5003", -1},
        {Command::Exit, nullptr, "exit", -1}, // the engine keeps its exit code
        {Command::SendFeedback, feedback(), "feedback a@b.c 0900000001 hi 0", 1},
        {Command::SendFeedbackWithNumber, feedback(), "feedback a@b.c 0911 hi 1", 1},
        {Command::SendFeedbackWithNumber, nullptr, "", -2},
        {Command::StartSavedSession, nullptr, "saved session", -1},
    };
    for (const Case& k : cases) {
        calls.clear();
        ASSERT_TRUE(b.run(k.code, k.payload)) << k.code;
        EXPECT_EQ(calls, k.call.isEmpty() ? QStringList() : QStringList{k.call}) << k.code;
        QList<MivuEvent*> events = b.drainView();
        // -1 expects an empty view queue, every other value exactly one event; asserted because
        // events[0] is read next.
        ASSERT_EQ(events.size(), k.feedbackView == -1 ? 0 : 1) << k.code;
        if (k.feedbackView == -2)
            EXPECT_EQ(events[0]->getCommand(), ViewEvent::Notice) << k.code;
        if (k.feedbackView >= 0) {
            EXPECT_EQ(events[0]->getCommand(), ViewEvent::FeedbackSent);
            auto* sent = dynamic_cast<const bool_event_st*>(events[0]->getEvent());
            ASSERT_NE(sent, nullptr);
            EXPECT_EQ(sent->value, k.feedbackView == 1);
        }
        qDeleteAll(events);
    }
    // A failed upload is reported as not sent.
    feedbackStatus = 500;
    ASSERT_TRUE(b.run(Command::SendFeedback, feedback()));
    QList<MivuEvent*> events = b.drainView();
    ASSERT_EQ(events.size(), 1);
    EXPECT_FALSE(dynamic_cast<const bool_event_st*>(events[0]->getEvent())->value);
    qDeleteAll(events);
    // The lambdas refer to local variables of this test, so they must not stay installed after it
    // ends.
    setSessionStepServices({});

    // 1090: the QR code again, only while its view was left.
    Core* core = Core::instance();
    core->setQRCodePath(QStringLiteral("/tmp/qr.png"));
    // While the flag is off, the command shows nothing even though a path is set.
    core->setQRCodeLeave(false);
    ASSERT_TRUE(b.run(Command::ShowQrCodeAgain, nullptr));
    EXPECT_TRUE(b.drainView().isEmpty());
    core->setQRCodeLeave(true);
    ASSERT_TRUE(b.run(Command::ShowQrCodeAgain, nullptr));
    events = b.drainView();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), ViewEvent::ShowQrCode);
    EXPECT_EQ(dynamic_cast<const path_event_st*>(events[0]->getEvent())->path, QStringLiteral("/tmp/qr.png"));
    qDeleteAll(events);
    // Core is shared by the process, so the flag is switched off again for later tests.
    core->setQRCodeLeave(false);

    // Uploads (1080 quality log, 1099 action log) and the screen lock (1102).
    b.tasks.clear();
    ASSERT_TRUE(b.run(Command::UploadQualityLog, new text_cmd_st("/q.txt")));
    ASSERT_TRUE(b.run(Command::UploadQualityText, new text_cmd_st("/a.txt")));
    ASSERT_TRUE(b.run(Command::SetDeviceInactive, new bool_cmd_st(true)));
    const auto uploads = b.tasks.pushedOf<MivuPushQOS>();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].first, HTTPQueueSend::instance());
    EXPECT_EQ(uploads[0].second->path(), "/q.txt");
    // The two upload commands give the same kind of task and differ in this number: 1 for
    // UploadQualityLog, 2 for UploadQualityText.
    EXPECT_EQ(uploads[0].second->kind(), 1);
    EXPECT_EQ(uploads[1].second->kind(), 2);
    const auto locks = b.tasks.pushedOf<MivuInactiveDevice>();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].first, HTTPQueueSend::instance());
    // The report carries the flag as a number: true in the command arrives as 1.
    EXPECT_EQ(locks[0].second->locked(), 1);
}
