// The message and file commands: the task each code builds, its arguments and
// queue, the branches of the send and file-transfer commands, the call entry,
// locations and mentions, with user 42's real databases in a temporary home.
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QFile>
#include <QUrl>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/Core.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/state/ChatMessage.h"
#include "core/state/MivuMisc.h"
#include "core/state/WorkerQueues.h"
#include "core/files/media/MivuDoPlayAudio.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/send/MivuChatGif.h"
#include "core/files/media/MivuConvertImg.h"
#include "core/contacts/GroupMemberChatDetail.h"
#include "core/files/media/MivuGetWebImage.h"
#include "core/files/media/MivuManualRetry.h"
#include "core/receive/HistoryEvents.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/receive/StoredMessageRows.h"
#include "core/send/HTTPChatForward.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/HTTPChatQuote.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/send/MivuUndoMsg.h"
#include "core/receive/ReceivedRecords.h"
#include "core/send/HTTPChatSend.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/HttpRichMessage.h"
#include "core/send/MivuGetRichMessage.h"
#include "core/receive/UnreadTasks.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/send/MivuTyping.h"
#include "core/send/MessageStatusEvent.h"
#include "core/send/SendRecords.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "os/Os.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"
#include "support/CommandBench.h"

#include <QElapsedTimer>
#include <QThread>

#include "support/Wait.h"

using Mivu::Log::Logger_p;

namespace {

// Runs message and file commands against real user databases and checks the tasks, stored rows,
// cache entries and events that come out. Most commands end in a task that the bench records and
// does not run, which `only` picks out together with its queue. File uploads and downloads differ:
// they go to managers that really run and report later on the process-wide view queue, so
// awaitStatus polls for their result. Commands that name a message check it against the database,
// so tests store it first with storeMessage. A refused command still returns true from run; the
// refusal shows as a notice in the drained events.
constexpr qint64 kUser = 501;
constexpr qint64 kGroup = 9001;

// Derives straight from the base record, so a command's cast to its own record type fails on it.
// It stands for a record of the wrong kind.
struct Other : base_event_st {};

struct MessageCommands : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its databases.
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        MivuMisc::instance()->setMyId(statetest::kUserId);
    }
    void TearDown() override {
        qDeleteAll(bench.drainView());
        // Closes the user's databases, so the next test opens its own. One test calls this itself
        // to reach the state before set-up, and it then runs a second time here.
        mivu::DbUtils::instance()->Destroy();
    }
    bool logged(const std::string& needle) {
        // Searches a copy of the recent lines for a plain substring. Lines of earlier steps count
        // too, so callers clear the log before the command they are asking about.
        const auto lines = Logger_p::getInstance()->recentLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
    // The first final status (below 0) of `localId` in event 1094, waiting (bounded)
    // for the transfer managers; the event's conversation goes to `id` and `group`.
    int awaitStatus(qint64 localId, qint64* id = nullptr, bool* group = nullptr) {
        // One polling step. It looks in `finals` first, so a status that was collected while
        // waiting for another id is found without a new event.
        const auto collect = [&] {
            if (finals.contains(localId))
                return true;
            QList<MivuEvent*> events;
            MivuViewEvent::instance()->GetAllEvent(&events); // the managers report on the process queue
            for (MivuEvent* e : events) {
                const auto* p = dynamic_cast<const message_status_st*>(e->getEvent());
                // Progress values are 0 or above and are passed over. The first negative status of
                // an id is kept and later ones are ignored.
                if (e->getCommand() == ViewEvent::FileProgress && p && p->status < 0 &&
                    !finals.contains(p->localId))
                    finals.insert(p->localId, {p->status, e->getId(), e->isGroup()});
                // The drained events are deleted whether or not they were of use, so other kinds
                // of event on the process queue are lost to whoever drains it after this.
                delete e;
            }
            return false;
        };
        // The limit of a minute is there for slow machines. Polling stops as soon as the status is
        // there.
        mivutest::waitUntil(collect, mivutest::ExactMs{60000}, mivutest::JustPause{}, 10);
        // After a timeout value() gives a default Final, so the result is 0. That cannot be
        // mistaken for a real result, because final statuses are below 0.
        const Final f = finals.value(localId);
        if (id)
            *id = f.id;
        if (group)
            *group = f.group;
        return f.status;
    }
    struct Final {
        int status = 0;
        qint64 id = 0;
        bool group = false;
    };
    // A stored message of the conversation, as a send or a receipt stores it.
    static void storeMessage(qint64 target, bool isGroup, qint64 localId, bool mine, int status,
                             int type = ContentType::Text) {
        // An own message is built with the local id given for both number arguments; a received
        // one starts empty and is filled in below.
        ChatMessage m = mine ? ChatMessage::own(type, status, MivuMisc::instance()->getChatId(target, isGroup),
                                                localId, localId)
                             : ChatMessage();
        // A received message comes from the conversation's partner and has a message id apart from
        // its local id, for example 901 and 70901, so code that mixes up the two finds nothing.
        if (!mine) {
            m.contentType = type;
            m.status = status;
            m.chatId = MivuMisc::instance()->getChatId(target, isGroup);
            m.localId = localId;
            m.msgId = localId + 70000;
            m.senderId = target;
        }
        // The text is derived from the id, so a test can tell later whether the row was
        // overwritten: message 912 must still read "m 912".
        m.body = QStringLiteral("m %1").arg(localId);
        // A fatal assertion in a helper leaves the helper and not the test, so after a failed
        // insert the test goes on and its later checks may fail too.
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(m.row()));
    }
    // The notices and the statuses (1049) the commands showed, drained.
    void drainShown(QStringList* notices, QMap<qint64, QList<int>>* statuses) {
        QList<MivuEvent*> events = bench.drainView();
        // Adds the process-wide queue to the bench's own view, since notices and statuses are
        // looked for in both. Both queues are empty afterwards.
        MivuViewEvent::instance()->GetAllEvent(&events);
        for (const MivuEvent* e : events) {
            if (const auto* t = dynamic_cast<const text_event_st*>(e->getEvent()); t && e->getCommand() == ViewEvent::Notice)
                *notices << t->text;
            // Callers interested in notices alone pass a null map. Statuses are appended to a list
            // for each id, so one shown twice stays visible as two entries.
            if (const auto* m = dynamic_cast<const message_status_st*>(e->getEvent());
                m && e->getCommand() == ViewEvent::MessageStatus && statuses)
                (*statuses)[m->localId] << m->status;
        }
        qDeleteAll(events);
    }
    // Final statuses by local id, kept for the length of one test because awaitStatus may drain
    // the status of one transfer while waiting for another.
    QHash<qint64, Final> finals;
    commandstest::FamilyBench bench{&installMessageCommands};
};

// Returns the single queued task, or null if there is not exactly one of type T. The count covers
// tasks of all types, so a second task of another type is reported as well. The checks here are
// not fatal, which is why callers test the pointer before they use it, and they must clear the
// recorder before the next command.
template <class T>
T* only(testsupport::RecordingTaskFactory& tasks, mivu::mt::MsgThread* queue) {
    const auto pushed = tasks.pushedOf<T>();
    EXPECT_EQ(tasks.pushedCount(), 1u);
    if (pushed.size() != 1)
        return nullptr;
    EXPECT_EQ(pushed[0].first, queue);
    return pushed[0].second;
}

TEST_F(MessageCommands, EachCodeQueuesItsTaskWithItsArguments) {
    MivuCache* cache = MivuCache::instance();
    // The commands are given a user or group id, but some tasks carry the chat number of the local
    // database, so both numbers are fetched up front for comparison.
    const int userChat = MivuMisc::instance()->getChatId(kUser, false);
    const int groupChat = MivuMisc::instance()->getChatId(kGroup, true);
    ASSERT_GE(userChat, 0);
    ASSERT_GE(groupChat, 0);

    // 1007: a page of history from an anchor, by the record its header names
    // (direction in `flag`, anchor in `localId`; its other fields are not
    // read), or by the two-value record of earlier front ends.
    struct Page {
        base_event_st* record;
        qint64 anchor;
        bool older;
    };
    for (const Page& page : {Page{new load_more_st(true, true, 77, 5, 6, {{1, 2}}), 77, true},
                             Page{new load_more_st(false, false, -1, -1, -1, {}), -1, false},
                             Page{new load_more_cmd_st(true, 78), 78, true}}) {
        ASSERT_TRUE(bench.run(Command::LoadMoreHistory, page.record, kGroup, true));
        if (auto* t = only<MivuLoadMoreMessage>(bench.tasks, HTTPQueueReceive::instance())) {
            EXPECT_EQ(t->chatId(), groupChat);
            EXPECT_EQ(t->anchorLocalId(), page.anchor);
            EXPECT_TRUE(t->isGroup());
            EXPECT_EQ(t->targetId(), kGroup);
            EXPECT_EQ(t->older(), page.older);
            EXPECT_FALSE(t->jump());
            // The first record also holds 5, 6 and a filled map. The -1 values and the empty
            // context show that none of them leaks into the task.
            EXPECT_EQ(t->msgId(), -1);
            EXPECT_EQ(t->cliMsgId(), -1);
            EXPECT_FALSE(t->echoFlag());
            EXPECT_TRUE(t->context().isEmpty());
        }
        bench.tasks.clear();
    }
    // A drained view without events means that neither record type was answered with a refusal
    // notice.
    EXPECT_TRUE(bench.drainView().isEmpty());

    // 1239: a stretch of history.
    auto* range = new history_range_cmd_st;
    range->unused = true;
    range->flag2 = true;
    range->msgId = 88;
    range->from = 1000;
    range->to = 2000;
    range->map.insert(3, 4);
    ASSERT_TRUE(bench.run(Command::LoadHistoryRange, range, kUser, false));
    if (auto* t = only<MivuLoadMoreMessage>(bench.tasks, HTTPQueueReceive::instance())) {
        EXPECT_EQ(t->chatId(), userChat);
        // The fields change their names on the way: the record's msgId 88 becomes the anchor,
        // `from` and `to` become msgId and cliMsgId, and flag2 becomes the echo flag. Swapping two
        // of them would load the wrong stretch.
        EXPECT_EQ(t->anchorLocalId(), 88);
        EXPECT_FALSE(t->older());
        EXPECT_TRUE(t->jump());
        EXPECT_EQ(t->msgId(), 1000);
        EXPECT_EQ(t->cliMsgId(), 2000);
        EXPECT_TRUE(t->echoFlag());
        EXPECT_EQ(t->context().value(3), 4);
    }
    bench.tasks.clear();

    // 1024, 1025: deletions.
    storeMessage(kUser, false, 55, true, SendStatus::Sent);
    // Message 55 had to be stored in this conversation just before, because a deletion is refused
    // if the conversation does not hold the message.
    ASSERT_TRUE(bench.run(Command::DeleteMessage, new delete_msg_cmd_st(55, true), kUser, false));
    if (auto* t = only<MivuDeleteMsg>(bench.tasks, MivuCommonQueue::instance())) {
        EXPECT_EQ(t->localId(), 55);
        EXPECT_EQ(t->targetId(), kUser);
        EXPECT_TRUE(t->updatePreview());
    }
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::DeleteConversation, nullptr, kGroup, true));
    if (auto* t = only<MivuDeleteConversation>(bench.tasks, MivuCommonQueue::instance())) {
        EXPECT_EQ(t->targetId(), kGroup);
        EXPECT_TRUE(t->isGroup());
    }
    bench.tasks.clear();

    // 1017: the seen receipt of the conversation.
    ASSERT_TRUE(bench.run(Command::SendSeen, nullptr, kGroup, true));
    if (auto* t = only<MivuChatAck>(bench.tasks, HTTPAckThread::instance())) {
        // The receipt is checked by chat number, the database's number for the group, and not by
        // the group's id.
        EXPECT_TRUE(t->chatId() == groupChat && t->isGroup());
    }
    bench.tasks.clear();

    // 1153, 1179: link previews.
    ASSERT_TRUE(bench.run(Command::GetRichMessage,
                          new rich_link_cmd_st(91, QStringLiteral("https://l.example/")), kUser, false));
    EXPECT_NE(only<MivuGetRichMessage>(bench.tasks, RichMessageThread::instance()), nullptr);
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::PrefetchRichMessage,
                          new rich_link_cmd_st(92, QStringLiteral("https://l.example/")), kUser, false));
    EXPECT_NE(only<MvPreGetRichMsg>(bench.tasks, MivuCommonQueue::instance()), nullptr);
    bench.tasks.clear();

    // 1095: typing.
    ASSERT_TRUE(bench.run(Command::SendTyping, nullptr, kGroup, true));
    if (auto* t = only<MivuTyping>(bench.tasks, HTTPQueueSend::instance())) {
        EXPECT_EQ(t->toId(), kGroup);
        EXPECT_TRUE(t->isGroup());
    }
    bench.tasks.clear();

    // 1078: pictures go to their image path, other items to their link's path.
    cache->setLocalIdUrl(61, QStringLiteral("https://f.example/pic.jpg"));
    // The path is cached under the local id, so the picture types find it there. Item 62 has no
    // such entry and needs a path worked out from its link.
    cache->setLocalPathImageWithLocalId(61, QStringLiteral("/img/61.jpg"));
    cache->setLocalIdUrl(62, QStringLiteral("https://f.example/clip.aac"));
    storeMessage(kUser, false, 61, false, SendStatus::Sent, ContentType::Photo);
    storeMessage(kUser, false, 62, false, SendStatus::Sent, ContentType::Voice);
    // Types 32 and 37 retry the picture 61 and both end at "/img/61.jpg". Type 31 retries 62,
    // whose destination comes from GetLocalPathFromUrl.
    for (int type : {32, 37, 31}) {
        const qint64 id = type == 31 ? 62 : 61;
        ASSERT_TRUE(bench.run(Command::RetryDownload, new retry_download_cmd_st(id, type), kUser, false));
        if (auto* t = only<MivuManualRetry>(bench.tasks, HTTPQueueSend::instance())) {
            EXPECT_EQ(t->url(), cache->getUrlFromLocalId(id)) << type;
            EXPECT_EQ(t->destination(), type == 31 ? MivuMisc::instance()->GetLocalPathFromUrl(t->url(), 31)
                                                   : QStringLiteral("/img/61.jpg"))
                << type;
            EXPECT_EQ(t->contentType(), type);
            EXPECT_EQ(t->localId(), id);
        }
        bench.tasks.clear();
    }

    // 1085, 1086: play (remembering the clip) and stop.
    ASSERT_TRUE(bench.run(Command::PlayVoiceClip, new msg_id_cmd_st(71), kUser, false));
    // Core's playing id is set by the command itself: the recorded task has not run when this is
    // checked.
    EXPECT_EQ(Core::instance()->GetAudioPlayingId(), 71);
    if (auto* t = only<MivuDoPlayAudio>(bench.tasks, MivuMainQueue::instance())) {
        EXPECT_TRUE(t->play() && t->localId() == 71);
    }
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::StopVoiceClip, new msg_id_cmd_st(72), kUser, false));
    if (auto* t = only<MivuDoPlayAudio>(bench.tasks, MivuMainQueue::instance())) {
        EXPECT_TRUE(!t->play() && t->localId() == 72);
    }
    bench.tasks.clear();

    // 1091: the two numbers pass through.
    auto* web = new web_image_cmd_st;
    web->a = 3;
    web->b = -4;
    web->link = QStringLiteral("https://img.example/a.gif");
    ASSERT_TRUE(bench.run(Command::GetWebImage, web, kGroup, true));
    if (auto* t = only<MivuGetWebImage>(bench.tasks, HTTPQueueSend::instance())) {
        EXPECT_TRUE(t->link() == QLatin1String("https://img.example/a.gif") && t->a() == 3 && t->b() == -4 &&
                    t->targetId() == kGroup && t->isGroup());
    }
    bench.tasks.clear();

    // 1163, 1237: jobs on the pool.
    auto* convert = new convert_image_cmd_st;
    convert->mode = 2;
    convert->id = 81;
    convert->path = QStringLiteral("/tmp/x.png");
    ASSERT_TRUE(bench.run(Command::ConvertImage, convert, kUser, false));
    // The command names the message by local id 82, but the job needs its message id. The cache
    // entry made here is what turns 82 into 9876.
    cache->setLocalIdMsgId(9876, 82);
    ASSERT_TRUE(bench.run(Command::GetMemberChatDetail, new msg_id_cmd_st(82), kGroup, true));
    const auto converts = bench.tasks.pooledOf<MivuConvertImg>();
    const auto details = bench.tasks.pooledOf<MivuGetListMemberChatDetail>();
    ASSERT_EQ(converts.size(), 1u);
    EXPECT_EQ(converts[0]->path(), QStringLiteral("/tmp/x.png"));
    EXPECT_EQ(converts[0]->id(), 81);
    EXPECT_EQ(converts[0]->mode(), 2);
    EXPECT_EQ(converts[0]->targetId(), kUser);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0]->msgId(), 9876);
    // Pool jobs are recorded apart from queued tasks, so a job that was pushed to a queue by
    // mistake would show in this count.
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
    bench.tasks.clear();
}

// A command without the record its code reads queues nothing and tells the
// front end, naming the record; a voice clip without its message says so in
// the words of its own.
TEST_F(MessageCommands, WithoutTheirRecordTheyAreRefusedWithWords) {
    struct Case {
        int code;
        bool withRecord; // another record, else none
        QString words;   // what the notice starts with
    };
    // Builds the refusal text that is common to the commands. The wording names the record type,
    // so renaming a record changes what the front end is told.
    const auto refused = [](int code, const char* record) {
        return QStringLiteral("Command %1 was not taken: it must carry a %2 record.").arg(code).arg(record);
    };
    QList<Case> cases;
    const std::pair<int, const char*> records[] = {
        {Command::RecallMessage, "undo_msg_cmd_st"},         {Command::LoadMoreHistory, "load_more_st"},
        {Command::SendMessage, "send_message_cmd_st"},       {Command::DeleteMessage, "delete_msg_cmd_st"},
        {Command::RetryDownload, "retry_download_cmd_st"},   {Command::GetWebImage, "web_image_cmd_st"},
        {Command::TransferFile, "share_file_cmd_st"},        {Command::RecordCall, "call_log_cmd_st"},
        {Command::GetRichMessage, "rich_link_cmd_st"},       {Command::DeleteFile, "text_cmd_st"},
        {Command::ConvertImage, "convert_image_cmd_st"},     {Command::OpenLocation, "msg_id_cmd_st"},
        {Command::PrefetchRichMessage, "rich_link_cmd_st"},  {Command::GetMemberChatDetail, "msg_id_cmd_st"},
        {Command::LoadHistoryRange, "history_range_cmd_st"}, {Command::StoreNewestMention, "msg_id_cmd_st"}};
    // Each code is run twice, once without a record and once with one of the wrong type, and both
    // must give the same words.
    for (const auto& [code, record] : records)
        cases << Case{code, false, refused(code, record)} << Case{code, true, refused(code, record)};
    // A voice command without a record has a text of its own, notice 870 for play and 871 for
    // stop. With a wrong record it gets the common refusal.
    for (int code : {Command::PlayVoiceClip, Command::StopVoiceClip})
        cases << Case{code, false, StringHelper::noticeText(code == Command::PlayVoiceClip ? 870 : 871)}
              << Case{code, true, refused(code, "msg_id_cmd_st")};
    for (const Case& c : cases) {
        ASSERT_TRUE(bench.run(c.code, c.withRecord ? new Other : nullptr, kGroup, true)) << c.code;
        QList<MivuEvent*> events = bench.drainView();
        // Exactly one event: a refused command may not also show a status or a second notice.
        ASSERT_EQ(events.size(), 1) << c.code;
        EXPECT_EQ(events[0]->getCommand(), ViewEvent::Notice);
        const auto* notice = dynamic_cast<const text_event_st*>(events[0]->getEvent());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->code, -1);
        EXPECT_EQ(notice->text, c.words) << c.code;
        qDeleteAll(events);
    }
    // The recorder is not cleared inside the loop, so these two counts cover all the rows
    // together.
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
    EXPECT_EQ(bench.tasks.pooledCount(), 0u);
}

// A send command of one content type to `target`.
send_message_cmd_st* sendOf(int contentType, QList<qint64> ids, QStringList contents = {}, QStringList captions = {}) {
    // Fills in the fields that the send tests share. The caller hands the result to run and does
    // not free it; lists that are not given stay empty, and tests set quote, mentions, forwards or
    // flag on the returned record.
    auto* p = new send_message_cmd_st;
    p->contentType = contentType;
    p->type = 6;
    // The text matters beyond text messages: the single-GIF send takes its GIF id from it, so that
    // test expects "hello" there.
    p->text = QStringLiteral("hello");
    p->localIds = ids;
    p->contents = contents;
    p->captions = captions;
    return p;
}

TEST_F(MessageCommands, SendTextMentionAndSticker) {
    // These live on the stack and the commands get pointers to them, so a command may read them
    // but must not free them. They are declared before the sends and outlive each run.
    media_info_st media;
    _mention_info_ ann{0, 3, 11, QStringLiteral("Ann")};

    // Plain: no quote, no mentions; with mentions: the mention send.
    auto* plain = sendOf(1, {301});
    plain->mediaInfo = &media;
    ASSERT_TRUE(bench.run(Command::SendMessage, plain, kGroup, true));
    EXPECT_NE(only<HTTPChatSend>(bench.tasks, HTTPTextThread::instance()), nullptr);
    bench.tasks.clear();
    auto* mention = sendOf(1, {302});
    // A mention alone changes the kind of task: the same content type without it gives
    // HTTPChatSend, with it HTTPChatMention.
    mention->mentions = {&ann};
    mention->mediaInfo = &media;
    ASSERT_TRUE(bench.run(Command::SendMessage, mention, kGroup, true));
    EXPECT_NE(only<HTTPChatMention>(bench.tasks, HTTPTextThread::instance()), nullptr);
    bench.tasks.clear();

    // Sticker: the first content and the first local id.
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(36, {303, 304}, {":/Stickers/Sticker/5.gif", "x"}),
                          kUser, false));
    if (auto* t = only<HTTPChatSticker>(bench.tasks, HTTPTextThread::instance())) {
        EXPECT_EQ(t->stickerPath(), QStringLiteral(":/Stickers/Sticker/5.gif"));
        EXPECT_EQ(t->toId(), kUser);
        EXPECT_FALSE(t->isGroup());
        EXPECT_EQ(t->localId(), 303);
    }
    bench.tasks.clear();

    // Links (203 to 205): the rich-link send, with the mentions.
    for (int type : {203, 204, 205}) {
        auto* link = sendOf(type, {qint64(type) * 10}); // an id of its own each
        link->href = QStringLiteral("https://l.example/a");
        link->mentions = {&ann};
        ASSERT_TRUE(bench.run(Command::SendMessage, link, kGroup, true));
        EXPECT_NE(only<HttpRichMessage>(bench.tasks, HTTPTextThread::instance()), nullptr) << type;
        bench.tasks.clear();
    }

    // Content types outside the list send nothing.
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(99, {305}), kUser, false));
    // An unlisted content type is accepted and builds no task. The test of the conversation times
    // relies on this to run a send without any queued work.
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

// A send pushed before the user's set-up (the user's databases not open yet)
// is refused at once, whatever its kind: nothing is queued, one notice says
// why in words (no language is loaded), and each of its local ids is shown
// not sent once.
TEST_F(MessageCommands, ASendBeforeTheSetUpIsRefusedOnceWithWords) {
    // Closing the databases puts the process back into the state before set-up, although the
    // fixture has already opened them.
    mivu::DbUtils::instance()->Destroy();
    // Both event queues are emptied here, so the counts in the loop belong to the refused sends
    // alone.
    qDeleteAll(bench.drainView());
    QList<MivuEvent*> stale;
    MivuViewEvent::instance()->GetAllEvent(&stale);
    qDeleteAll(stale);
    const QString photo = QStringLiteral("/never/read/p.png");
    struct Case {
        const char* kind;
        send_message_cmd_st* command;
    };
    // The rows differ in kind, contents and number of ids to show that the refusal comes before
    // the command looks at its kind. The forward has no items at all and is still refused for the
    // same reason.
    const Case cases[] = {
        {"text", sendOf(ContentType::Text, {8801})},
        {"photo", sendOf(ContentType::Photo, {8802}, {photo}, {QString()})},
        {"sticker", sendOf(ContentType::Sticker, {8803}, {":/Stickers/Sticker/5.gif"})},
        {"forward of two", sendOf(ContentType::Forward, {8804, 8805})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Copied before the run, since the record is handed over with it and is not read again
        // afterwards.
        const QList<qint64> ids = c.command->localIds;
        ASSERT_TRUE(bench.run(Command::SendMessage, c.command, kUser, false));
        EXPECT_EQ(bench.tasks.pushedCount(), 0u);
        QList<MivuEvent*> events = bench.drainView();
        MivuViewEvent::instance()->GetAllEvent(&events);
        QStringList notices;
        QMap<qint64, QList<int>> statuses;
        for (const MivuEvent* e : events) {
            if (const auto* t = dynamic_cast<const text_event_st*>(e->getEvent());
                t && e->getCommand() == ViewEvent::Notice)
                notices << t->text;
            if (const auto* m = dynamic_cast<const message_status_st*>(e->getEvent());
                m && e->getCommand() == ViewEvent::MessageStatus)
                statuses[m->localId] << m->status;
        }
        qDeleteAll(events);
        // One notice for the whole command, even for the forward that names two ids.
        ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(notices[0].startsWith(QStringLiteral("The message was not sent: "))) << notices[0].toStdString();
        // QMap returns its keys in ascending order, so the ids of a row have to be listed in
        // ascending order too.
        EXPECT_EQ(statuses.keys(), ids);
        for (qint64 id : ids)
            EXPECT_EQ(statuses.value(id), QList<int>{SendStatus::Failed}) << id;
    }
}

// Records when each task was queued.
struct TimedFactory : testsupport::RecordingTaskFactory {
    // Takes the time before passing the task on, so times[i] belongs to the i-th push. The lock
    // covers the list of times and is released before the base class records the task.
    void push(mivu::mt::MsgThread* queue, mivu::mt::Message* task) override {
        {
            std::lock_guard<std::mutex> g(timesLock);
            times.push_back(std::chrono::steady_clock::now());
        }
        RecordingTaskFactory::push(queue, task);
    }
    std::mutex timesLock;
    std::vector<std::chrono::steady_clock::time_point> times;
};

TEST_F(MessageCommands, SendGifsAreSpacedAndStopAtTheShortestList) {
    TimedFactory timed;
    // A context of its own puts the timing recorder in place of the bench's and uses the real
    // clock, while events still go to the bench's view.
    CommandContext ctx{timed, bench.view, &commandstest::realClock, MivuProcessEvent::instance()};

    // One GIF (type 48): the id from the text, no text of its own, the flag.
    auto* one = sendOf(48, {401}, {"gif-a"});
    one->flag = true;
    ASSERT_TRUE(bench.run(Command::SendMessage, one, kGroup, true, &ctx));
    const auto single = timed.pushedOf<MivuChatGif>();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].first, HTTPPhotoThread::instance());
    EXPECT_EQ(single[0].second->contentType(), 48);
    // For a single GIF the message text is the GIF's id and the first content is the file. The
    // text is used up by this, so the task's own text is empty.
    EXPECT_EQ(single[0].second->gifId(), QStringLiteral("hello"));
    EXPECT_TRUE(single[0].second->text().isEmpty());
    EXPECT_EQ(single[0].second->filePath(), QStringLiteral("gif-a"));
    EXPECT_TRUE(single[0].second->announceFile());
    timed.clear();
    // The times belong to the derived recorder and are not emptied by its clear(), so they need a
    // clear of their own or the count below would be 3.
    timed.times.clear();

    // Several GIFs (type 47): three ids but two contents: two are sent, 333 ms
    // apart, and the short list is logged.
    Logger_p::getInstance()->clearRecentLines();
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(47, {411, 412, 413}, {"g1", "g2"}, {"c1", "c2", "c3"}),
                          kGroup, true, &ctx));
    const auto gifs = timed.pushedOf<MivuChatGif>();
    // The shortest list sets the number: three ids, two contents and three captions give min(3, 2,
    // 3) = 2, so id 413 and caption c3 are dropped.
    ASSERT_EQ(gifs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(gifs[i].second->contentType(), 47);
        EXPECT_TRUE(gifs[i].second->gifId().isEmpty());
        EXPECT_EQ(gifs[i].second->text(), QStringLiteral("c%1").arg(i + 1));
        EXPECT_EQ(gifs[i].second->filePath(), QStringLiteral("g%1").arg(i + 1));
        // Ids, contents and captions are matched by position: item 0 is 411 with g1 and c1, item 1
        // is 412 with g2 and c2.
        EXPECT_EQ(gifs[i].second->localId(), 411 + i);
    }
    ASSERT_EQ(timed.times.size(), 2u);
    // Measured between the two pushes, so this checks that the pause lies between the items and
    // not just somewhere in the command.
    EXPECT_GE(timed.times[1] - timed.times[0], std::chrono::milliseconds(333));
    EXPECT_TRUE(logged("lists shorter than the 3 items; only 2 sent"));
}

TEST_F(MessageCommands, PhotosAreSpacedAcrossCommands) {
    // A photo went out just now (an earlier command): each of the next two
    // waits for its 333 ms, and the last photo time moves on.
    MivuProcessEvent* d = MivuProcessEvent::instance();
    // The last photo time is kept in a process-wide object, which is how a command knows of a
    // photo that an earlier command sent. Setting it to now makes even the first photo of this
    // command wait.
    d->setLastPhotoTimeMs(commandstest::realClock());
    const qint64 before = d->lastPhotoTimeMs();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(32, {1001, 1002}, {"/p/a.jpg", "/p/b.jpg"}, {"", ""}),
                          kUser, false));
    // Two waits of 333 ms make 666 ms. The 2 ms less allow for the start being taken shortly after
    // the last photo time and from a different clock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 333 - 2));
    // Both times come from the same field, so no allowance is needed: each photo moves it by at
    // least 333 ms, 666 ms in all.
    EXPECT_GE(d->lastPhotoTimeMs() - before, 2 * 333);
}

TEST_F(MessageCommands, QuotePhotosForwardsAndRecall) {
    _mention_info_ ann{0, 3, 11, QStringLiteral("Ann")};
    // The quote wins over the mentions; the command frees its quote record.
    auto* quoted = sendOf(1, {311});
    // The quote is allocated because the command frees it, while the mention next to it is on the
    // stack and must be left alone.
    quoted->quote = new _quote_info_;
    quoted->mentions = {&ann};
    ASSERT_TRUE(bench.run(Command::SendMessage, quoted, kGroup, true));
    EXPECT_NE(only<HTTPChatQuote>(bench.tasks, HTTPTextThread::instance()), nullptr);
    bench.tasks.clear();

    // Photos: one task each, on the photo queue.
    for (int captions : {1, 2}) {
        QStringList paths, texts;
        QList<qint64> ids;
        for (int i = 0; i < captions; ++i) {
            paths << QStringLiteral("/p/%1.jpg").arg(i);
            texts << QString();
            // Gives 330 for the single photo and then 340 and 341, so no id comes twice in the
            // test. A send under an id already in use would be refused.
            ids << 320 + 10 * captions + i; // ids of their own
        }
        auto* photos = sendOf(32, ids, paths, texts);
        photos->mentions = {&ann};
        ASSERT_TRUE(bench.run(Command::SendMessage, photos, kGroup, true));
        const auto pushed = bench.tasks.pushedOf<HTTPPictureMsg>();
        // One task for each path; the mention in the record does not add a task or move the photos
        // to another queue.
        ASSERT_EQ(pushed.size(), std::size_t(captions));
        for (const auto& t : pushed)
            EXPECT_EQ(t.first, HTTPPhotoThread::instance());
        bench.tasks.clear();
    }

    // Forwards: only file items.
    auto* fwd = sendOf(208, {601, 602, 603});
    // Three items with three ids, but just the one of type 201 makes a task. The items of type 1
    // and 32 are passed over without ending the command.
    fwd->forwards = {new forward_item_st{1, "text", "", "", "", 0}, new forward_item_st{201, "u", "n", "c", "e", 9},
                     new forward_item_st{32, "p", "", "", "", 0}};
    ASSERT_TRUE(bench.run(Command::SendMessage, fwd, kUser, false));
    EXPECT_NE(only<HTTPChatForward>(bench.tasks, HTTPTextThread::instance()), nullptr);
    bench.tasks.clear();

    // 1003: a recall on the text queue.
    storeMessage(kUser, false, 700, true, SendStatus::Sent);
    // The message to recall is the second value of the record, 700, and it was stored in this
    // conversation just before, as the command requires.
    ASSERT_TRUE(bench.run(Command::RecallMessage, new undo_msg_cmd_st(4, 700), kUser, false));
    EXPECT_NE(only<MivuUndoMsg>(bench.tasks, HTTPTextThread::instance()), nullptr);
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::RecallMessage, nullptr, kUser, false));
    // Without a record nothing is queued. The refusal notice stays in the view and is thrown away
    // by TearDown.
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

TEST_F(MessageCommands, SendFilesAndForwards) {
    MivuSendFileManager::instance()->start(); // as Core starts it
    // Files: one upload per local id, cut to the contents there are. The files
    // do not exist: each upload ends as failed in its group conversation.
    Logger_p::getInstance()->clearRecentLines();
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(201, {501, 502, 503}, {"/f/a.pdf", "/f/b.zip"}),
                          kGroup, true));
    // The third id, 503, has no content and is cut off, so waiting for it would run into the time
    // limit.
    for (qint64 localId : {501, 502}) {
        qint64 id = 0;
        bool group = false;
        // The uploads run on their own time, so the result has to be waited for. Here -5 is how an
        // upload ends when its file is not there.
        EXPECT_EQ(awaitStatus(localId, &id, &group), -5) << localId;
        EXPECT_EQ(id, kGroup);
        EXPECT_TRUE(group);
    }
    // A new send records the file message with its path.
    const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(501);
    // The row is there although the upload failed: the message is stored for the send itself and
    // does not depend on its outcome.
    ASSERT_GE(row.size(), 2);
    EXPECT_EQ(row[1], QStringLiteral("/f/a.pdf"));
    EXPECT_TRUE(logged("Send (files): lists shorter than the 3 items; only 2 sent"));

    // Forwards: only items of files go; an item of another type is skipped.
    auto* fwd = sendOf(208, {611, 612});
    fwd->forwards = {new forward_item_st{1, "text", "", "", "", 0}, new forward_item_st{201, "f", "", "", "", 9}};
    Logger_p::getInstance()->clearRecentLines();
    ASSERT_TRUE(bench.run(Command::SendMessage, fwd, kUser, false));
    // Item 611 is a text and is passed over, item 612 is a file and makes the single task.
    EXPECT_EQ(bench.tasks.pushedCount(), 1u);
}

TEST_F(MessageCommands, SendMovesTheConversationUp) {
    MivuCache* cache = MivuCache::instance();
    // Both conversations start from the small value 5, so a change to the present time cannot be
    // missed.
    cache->cacheLastTimeChat(kUser, 5);
    cache->cacheLastTimeChat(kGroup, 5);
    const qint64 before = commandstest::realClock();
    // Content type 99 builds no task, so a moved time comes from the send command itself and not
    // from later work on a message.
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(99, {701}), kGroup, true));
    EXPECT_EQ(cache->getLastTimeChat(kGroup), 5); // a group only in the database
    ASSERT_TRUE(bench.run(Command::SendMessage, sendOf(99, {702}), kUser, false));
    // The clock was read before the commands ran, so the new time must not lie before it.
    EXPECT_GE(cache->getLastTimeChat(kUser), before);
}

// A command that names a message by its local id acts only on a message of
// the conversation it is pushed for: one naming a message of another
// conversation, or one no conversation holds, queues nothing, changes nothing
// (no chat number is made for the conversation named) and says why.
TEST_F(MessageCommands, CommandsNamingAMessageActOnlyInItsConversation) {
    // Two ways for a conversation not to hold the message: 502 gets a chat number below but has no
    // messages, 503 never gets a chat number.
    constexpr qint64 kOther = 502, kUnknown = 503;
    storeMessage(kUser, false, 901, false, SendStatus::Sent);
    storeMessage(kUser, false, 902, true, SendStatus::Failed, ContentType::File);
    struct Case {
        const char* name;
        int code;
        qint64 localId;
        qint64 target;
        bool taken;
    };
    // Builds a fresh record for a row. Resend and download share one command code and differ in
    // isUpload, so the table marks the download with a negative code, and the loop takes the
    // absolute value before running it.
    const auto record = [](int code, qint64 localId) -> base_event_st* {
        if (code == Command::DeleteMessage)
            return new delete_msg_cmd_st(localId, true);
        if (code == Command::RecallMessage)
            return new undo_msg_cmd_st(0, localId);
        if (code == Command::RetryDownload)
            return new retry_download_cmd_st(localId, ContentType::Text);
        auto* p = new share_file_cmd_st; // a negative code: a download
        p->isUpload = code > 0;
        p->localId = localId;
        p->localPath = QStringLiteral("/f/never.bin");
        return p;
    };
    const Case cases[] = {
        {"delete, its own conversation", Command::DeleteMessage, 901, kUser, true},
        {"delete, another conversation's message", Command::DeleteMessage, 901, kOther, false},
        {"delete, a conversation never stored", Command::DeleteMessage, 901, kUnknown, false},
        {"delete, no such message", Command::DeleteMessage, 999, kUser, false},
        {"recall, its own conversation", Command::RecallMessage, 902, kUser, true},
        {"recall, another conversation's message", Command::RecallMessage, 902, kOther, false},
        {"resend, another conversation's file", Command::TransferFile, 902, kOther, false},
        {"resend, no such file", Command::TransferFile, 998, kUser, false},
        {"download, another conversation's file", -Command::TransferFile, 902, kOther, false},
        {"retry of a download, another conversation's message", Command::RetryDownload, 901, kOther, false},
    };
    // Looking up the chat number here creates the conversation 502, so its rows test a known
    // conversation without the message and not an unknown one.
    MivuMisc::instance()->getChatId(kOther, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.tasks.clear();
        const int code = std::abs(c.code);
        ASSERT_TRUE(bench.run(code, record(c.code, c.localId), c.target, false));
        QStringList notices;
        drainShown(&notices, nullptr);
        if (c.taken) {
            // A taken deletion or recall is recorded but not run, so messages 901 and 902 are
            // still stored for the rows that follow.
            EXPECT_EQ(bench.tasks.pushedCount(), 1u);
            EXPECT_TRUE(notices.isEmpty());
            continue;
        }
        EXPECT_EQ(bench.tasks.pushedCount(), 0u);
        EXPECT_EQ(notices.size(), 1);
        if (notices.isEmpty())
            continue; // the next row is looked at all the same
        EXPECT_EQ(notices[0], QStringLiteral("Command %1 was not taken: the message it names is not one of its "
                                             "conversation's.")
                                  .arg(code));
        // Asks the database directly, where -1 means that it has no such conversation.
        // MivuMisc::getChatId would not do here, as the tests use it to create one.
        EXPECT_EQ(mivu::DbUtils::instance()->GetChatId(kUnknown, false), -1);
    }
    // Nothing of the other conversation's commands reached the message.
    EXPECT_FALSE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(901).isEmpty());
    // The upload manager's mark for 902 was not touched by the refused resend or download.
    EXPECT_FALSE(MivuSendFileManager::instance()->isCancelled(902));
}

// A send whose messages cannot each have a local id of their own is refused
// whatever its kind: nothing is queued or stored, a notice says why, and only
// the ids that name no other message are shown not sent. The one id that may
// come again is that of the user's own message not sent, in its conversation.
TEST_F(MessageCommands, ASendWithoutAnIdOfItsOwnIsRefused) {
    // One stored message for each way an id can be taken. Of the four, just 913 may be sent again:
    // it is the user's own, has failed and is in the conversation the sends go to.
    storeMessage(kUser, false, 911, false, SendStatus::Sent);   // received
    storeMessage(kUser, false, 912, true, SendStatus::Sending); // on its way
    storeMessage(kUser, false, 913, true, SendStatus::Failed);  // not sent
    storeMessage(kGroup, true, 914, true, SendStatus::Failed);  // not sent, elsewhere
    const QString photo = QStringLiteral("/never/read/p.png");
    struct Case {
        const char* name;
        send_message_cmd_st* command;
        QString why;            // the refusal's words; empty: taken
        QList<qint64> notSent;  // the ids shown not sent
    };
    auto* forward = sendOf(ContentType::Forward, {921});
    // Two file items for the single id 921, so the second item is the one left without an id.
    forward->forwards = {new forward_item_st{201, "u", "n", "c", "e", 9}, new forward_item_st{201, "v", "n", "c", "e", 9}};
    const char* const kUsed = "a message of it has the local id of another message";
    // An id is listed as not sent only if it names no stored message. The files row shows the
    // difference: 917 is new and is listed, 912 belongs to a send on its way and must not be
    // marked as failed.
    const Case cases[] = {
        {"text without an id", sendOf(ContentType::Text, {}), "a message of it has no local id", {}},
        {"text with id 0", sendOf(ContentType::Text, {0}), "a message of it has no local id", {}},
        {"text naming a received message", sendOf(ContentType::Text, {911}), kUsed, {}},
        {"text naming a send on its way", sendOf(ContentType::Text, {912}), kUsed, {}},
        {"text naming a message not sent elsewhere", sendOf(ContentType::Text, {914}),
         kUsed, {}},
        {"sticker naming a send on its way", sendOf(ContentType::Sticker, {912}, {":/Stickers/Sticker/5.gif"}),
         kUsed, {}},
        {"photos under one id", sendOf(ContentType::Photo, {915, 915}, {photo, photo}, {"", ""}),
         "two of its messages have the same local id", {915}},
        {"photos with an id short", sendOf(ContentType::Photo, {916}, {photo, photo}, {"", ""}),
         "a message of it has no local id", {916}},
        {"files, one naming a send on its way", sendOf(ContentType::File, {917, 912}, {"/f/a", "/f/b"}),
         kUsed, {917}},
        {"forward with an id short", forward, "a message of it has no local id", {921}},
        {"text sent again under its own id", sendOf(ContentType::Text, {913}), QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.tasks.clear();
        ASSERT_TRUE(bench.run(Command::SendMessage, c.command, kUser, false));
        QStringList notices;
        QMap<qint64, QList<int>> statuses;
        drainShown(&notices, &statuses);
        // No refusal words means the row must be taken: one task and no notice.
        if (c.why.isEmpty()) {
            EXPECT_EQ(bench.tasks.pushedCount(), 1u);
            EXPECT_TRUE(notices.isEmpty()) << notices.join(QLatin1Char('|')).toStdString();
            continue;
        }
        EXPECT_EQ(bench.tasks.pushedCount(), 0u);
        EXPECT_EQ(notices.size(), 1);
        if (notices.isEmpty())
            continue; // the next row is looked at all the same
        EXPECT_EQ(notices[0], QStringLiteral("The message was not sent: %1 (take each message's id from the engine).")
                                  .arg(c.why));
        // An empty list here means that no status may be shown at all. The ids come sorted and
        // once each, so the row with 915 twice expects a single 915.
        EXPECT_EQ(statuses.keys(), c.notSent);
        for (qint64 id : c.notSent) {
            // Exactly one failed status, even for an id the command named twice.
            EXPECT_EQ(statuses.value(id), QList<int>{SendStatus::Failed});
            // A refusal must not leave part of the send behind, so not even the usable ids of the
            // command have a row.
            EXPECT_TRUE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(id).isEmpty());
        }
    }
    // The messages the refused sends named are as they were.
    ChatMessage onItsWay;
    // Three of the refused sends named message 912. Its status is still Sending and its text is
    // not the "hello" that those sends carried.
    ASSERT_TRUE(ChatMessage::readStored(MivuMisc::instance()->getChatId(kUser, false), 912, &onItsWay));
    EXPECT_EQ(onItsWay.status, SendStatus::Sending);
    EXPECT_EQ(onItsWay.body, QStringLiteral("m 912"));
}

// Adds running transfer managers and a temporary folder to the message fixture. The managers are
// process-wide objects, so their marks stay from test to test and each test uses local ids of its
// own. Downloads that can be served from a copy on disk finish inside the command; the others are
// left to the managers and need awaitStatus.
struct FileTransfer : MessageCommands {
    void SetUp() override {
        MessageCommands::SetUp();
        // Running, as Core starts them.
        MivuSendFileManager::instance()->start();
        MivuDownloadFileManager::instance()->start();
        silent->clear();
    }
    // A record that asks for a download as it stands. Tests turn it into an upload or a
    // cancellation by setting isUpload or isCancel, and an empty `cached` means that the front end
    // names no copy.
    share_file_cmd_st* download(qint64 localId, const QString& to, const QString& cached = QString()) {
        auto* p = new share_file_cmd_st;
        p->localId = localId;
        p->localPath = to;
        p->cachedPath = cached;
        p->name = QStringLiteral("report.pdf");
        return p;
    }
    QString write(const QString& path, const QByteArray& bytes) {
        // Creates the missing parent folders first, since opening a file for writing does not. The
        // path is returned so the call can stand where the path is needed.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    MivuSendFileManager* uploads = MivuSendFileManager::instance();
    MivuDownloadFileManager* downloads = MivuDownloadFileManager::instance();
    SilentDownloadQueue* silent = SilentDownloadQueue::instance();
    QTemporaryDir dir;
};

TEST_F(FileTransfer, CancelAndResumeUpload) {
    // The same id is cancelled once as an upload and once as a download, and each manager keeps
    // its own mark. No message 801 is stored, so a cancellation does not need one.
    for (bool upload : {true, false}) {
        auto* p = download(801, dir.filePath("x"));
        p->isCancel = true;
        p->isUpload = upload;
        ASSERT_TRUE(bench.run(Command::TransferFile, p, kUser, false));
    }
    EXPECT_TRUE(uploads->isCancelled(801));
    EXPECT_TRUE(downloads->isCancelled(801));
    // The mark is set on purpose before the resend. Were it left in place, the upload would be
    // treated as cancelled and not run.
    uploads->cancelSendFile(802);
    storeMessage(kGroup, true, 802, true, SendStatus::Failed, ContentType::File);

    auto* resume = download(802, QStringLiteral("/f/up.bin"));
    resume->isUpload = true;
    ASSERT_TRUE(bench.run(Command::TransferFile, resume, kGroup, true));
    EXPECT_FALSE(uploads->isCancelled(802)); // the resend cleared the mark
    qint64 id = 0;
    bool group = false;
    EXPECT_EQ(awaitStatus(802, &id, &group), -5); // runs (the file is not there), not cancelled
    EXPECT_EQ(id, kGroup);
    EXPECT_TRUE(group);
    // A resend inserts no message row: it revives the one stored.
    EXPECT_EQ(mivu::DbUtils::instance()->GetChatMessageWithLocalId(802).value(3).toInt(),
              MivuMisc::instance()->getChatId(kGroup, true));
    // Transfers go to their managers directly, so the recorder sees nothing of them.
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

TEST_F(FileTransfer, DownloadCompletesFromACopyOnDisk) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    struct Case {
        const char* name;
        bool named;  // the front end names an existing copy
        int kind;
    };
    qint64 id = 810;
    // The rows cover the two sources of a copy, the one named by the front end and the cached one
    // of the link, and then a named copy with kind -3, which leaves the stored path alone.
    for (const Case& k : {Case{"named copy", true, 0}, Case{"cached copy of the link", false, 0},
                          Case{"path not recorded", true, -3}}) {
        ++id;
        const QString link = QStringLiteral("https://f.example/%1").arg(id);
        // Ties the link to the message id. In the second row this is the only way to the copy,
        // because its place on disk is worked out from the link.
        cache->setLocalIdWithUrlShareFile(id, link);
        // The two sources hold different bytes, so the finished file tells which of them was used.
        const QString cached = k.named ? write(dir.filePath(QString::number(id)), "named")
                                       : write(MivuMisc::GetLocalPathForCacheFile(link), "cached");
        const QString to = dir.filePath(QStringLiteral("out/%1.pdf").arg(id));
        // The target folder has to exist for the copy to work; without it the command falls back
        // to a download job.
        QDir().mkpath(dir.filePath("out"));
        auto* p = download(id, to, k.named ? cached : QString());
        p->kind = k.kind;
        // Stores the row with the path "/old", so that both a changed and an unchanged path can be
        // told from the result.
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(201, 0, QString(), QStringLiteral("old"), 0, 0,
                                                             MivuMisc::instance()->getChatId(kUser, false), kUser,
                                                             QStringLiteral("/old"), QString(), -1, 1, -1, -1, id, 0, 0,
                                                             QString(), QString(), QString(), 0, QString(), QString(),
                                                             0, 0));
        ASSERT_TRUE(bench.run(Command::TransferFile, p, kUser, false)) << k.name;
        // The row learns the path, unless its path is not to be recorded.
        const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(id);
        ASSERT_GE(row.size(), 2) << k.name;
        EXPECT_EQ(row[1], k.kind == -3 ? QStringLiteral("/old") : to) << k.name;

        QFile f(to);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << k.name;
        EXPECT_EQ(f.readAll(), k.named ? QByteArray("named") : QByteArray("cached")) << k.name;
        EXPECT_EQ(model->getShareFileProgress(id), FileStatus::Downloaded) << k.name;
        QList<MivuEvent*> events = bench.drainView();
        // The event is already there when run returns, which shows that the copy was made within
        // the command and not by the download manager.
        ASSERT_EQ(events.size(), 1) << k.name;
        EXPECT_EQ(events[0]->getCommand(), ViewEvent::FileProgress);
        EXPECT_EQ(events[0]->getId(), kUser);
        const auto* status = dynamic_cast<const message_status_st*>(events[0]->getEvent());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->localId, id);
        EXPECT_EQ(status->status, FileStatus::Downloaded);
        qDeleteAll(events);
    }

}

TEST_F(FileTransfer, DownloadJobWhenNoCopyServes) {
    MivuCache* cache = MivuCache::instance();
    // The named copy exists but cannot be copied (no destination folder): the
    // download is queued at once, the cached copy of the link is not tried.
    const QString link = QStringLiteral("https://f.example/821");
    cache->setLocalIdWithUrlShareFile(821, link);
    cache->setLocalIdWithFileSize(821, 4096);
    // A cached copy is laid down as well, so this is a case where a second source does exist and
    // is still left aside.
    write(MivuMisc::GetLocalPathForCacheFile(link), "cached");
    const QString named = write(dir.filePath("named821"), "named");
    const QString to = dir.filePath("missing/folder/821.pdf");
    auto* p = download(821, to, named);
    p->kind = 4;
    storeMessage(kGroup, true, 821, false, SendStatus::Sent, ContentType::File);
    // Marks the download as cancelled beforehand. The new command has to clear that mark or its
    // own job would count as cancelled.
    downloads->cancelDownload(821);
    ASSERT_TRUE(bench.run(Command::TransferFile, p, kGroup, true));
    EXPECT_FALSE(QFile::exists(to));
    EXPECT_FALSE(downloads->isCancelled(821));
    // The download runs: its folder is missing, so it ends before any request.
    qint64 id = 0;
    bool group = false;
    // The job's own result for a missing folder is -3, a different status from the -5 of an upload
    // without its file.
    EXPECT_EQ(awaitStatus(821, &id, &group), -3);
    EXPECT_EQ(id, kGroup);
    EXPECT_TRUE(group);
}

TEST_F(MessageCommands, CallEntry) {
    const int chatId = MivuMisc::instance()->getChatId(kUser, false);
    ASSERT_GE(chatId, 0);
    auto* none = new call_log_cmd_st;
    // A negative duration makes no call entry: there is no event and no row under the id 900.
    none->duration = -1;
    none->partnerId = kUser;
    none->msgId = 900;
    ASSERT_TRUE(bench.run(Command::RecordCall, none, kUser, false));
    EXPECT_TRUE(bench.drainView().isEmpty());
    EXPECT_TRUE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(900).isEmpty());

    struct Case {
        int direction;
        qint64 msgId;
        qint64 sender;
    };
    // Direction 0 is a call by the user, so the sender is the user; direction 1 comes from the
    // partner. The order matters: the second row still expects the own-message flag, which the
    // first row's call has set.
    for (const Case& k : {Case{0, 901, statetest::kUserId}, Case{1, 902, kUser}}) {
        auto* call = new call_log_cmd_st;
        call->duration = 75;
        call->direction = k.direction;
        call->partnerId = kUser;
        call->msgId = k.msgId;
        // Adding the id gives each call a time of its own, so a preview left from the first row
        // cannot pass for the second.
        call->time = 1700000000000 + k.msgId;
        ASSERT_TRUE(bench.run(Command::RecordCall, call, kUser, false));
        const QString text = Utils::formatPreviewCall(75, k.direction == 0);
        QList<MivuEvent*> events = bench.drainView();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0]->getCommand(), ViewEvent::Preview);
        EXPECT_EQ(events[0]->getId(), kUser);
        const auto* preview = dynamic_cast<const _preview_event*>(events[0]->getEvent());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->localId, k.msgId);
        EXPECT_EQ(preview->contentType, ContentType::Call);
        EXPECT_EQ(preview->status, SendStatus::Sent);
        EXPECT_EQ(preview->text, text);
        EXPECT_EQ(preview->senderId, k.sender);
        EXPECT_EQ(preview->time, 1700000000000 + k.msgId);
        // The conversation holds the user's call from the first entry on,
        // shown and stored (the preview's has-own-message flag).
        EXPECT_TRUE(preview->ownMessage) << k.msgId;
        EXPECT_EQ(mivu::DbUtils::instance()->GetPreview(chatId).value(9), "1") << k.msgId;
        qDeleteAll(events);
        // The model hands out an object that the caller owns, hence the unique_ptr.
        std::unique_ptr<DataMessage> m(MivuModel::instance()->getMessage(kUser, false, k.msgId));
        ASSERT_NE(m, nullptr) << k.msgId;
        EXPECT_EQ(m->type, 202);
        EXPECT_EQ(m->text, text);
        EXPECT_EQ(m->value1, -100);
        // The model words the entry again from its record, now and after a
        // reload from the stored row: an answered call is not a missed one.
        MivuModel* model = MivuModel::instance();
        // The text already holds the wording of the call. The model has to arrive at the same
        // preview from the message record as formatting that text does.
        EXPECT_EQ(model->getMessagePreview(m.get()), Utils::formatPreview(202, text)) << k.msgId;
        const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(k.msgId);
        ASSERT_FALSE(row.isEmpty()) << k.msgId;
        EXPECT_EQ(row[0], QStringLiteral("202"));
        const QStringList stored = testsupport::storedRow(k.msgId, kUser, false);
        ASSERT_FALSE(stored.isEmpty()) << k.msgId;
        EXPECT_EQ(stored[MessageColumn::IsMine], k.direction == 0 ? "1" : "0");
        // Built from the stored row alone, as after a restart. Fields that were set in memory but
        // not saved would give another preview here.
        std::unique_ptr<DataMessage> reloaded(mivu::receive::messageFromStoredRow(stored));
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(model->getMessagePreview(reloaded.get()), Utils::formatPreview(202, text)) << k.msgId;
    }
}

TEST_F(MessageCommands, LocationOpensOnlyTwoNumbers) {
    std::vector<QUrl> opened;
    // Takes the place of the system's opener, so no browser starts and the links are collected
    // instead. The lambda refers to the local vector, so it has to be removed before the test
    // ends.
    Mivu::Os::setOpenerForTests([&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    Core::instance()->setGmapUrl(QStringLiteral("https://maps.example/?q"));
    MivuCache* cache = MivuCache::instance();
    struct Case {
        const char* longitude;
        const char* latitude;
        const char* url; // null: nothing opened
    };
    // The cache takes longitude first, but the link wants latitude first: 105.8342 and 21.0278
    // become "q=21.0278,105.8342". In the second row the spaces around 51.25 are gone from the
    // link, so the parts are trimmed.
    const Case cases[] = {
        {"105.8342", "21.0278", "https://maps.example/?q=21.0278,105.8342"},
        {"-0.5", " 51.25 ", "https://maps.example/?q=51.25,-0.5"},
        {"105.8", "", nullptr},                               // one part
        {"105.8", "21&x=javascript:alert(1)", nullptr},       // not a number
        {"1e999", "2", nullptr},                              // not finite
    };
    qint64 id = 950;
    for (const Case& k : cases) {
        opened.clear();
        // The id moves on for each row, 951 to 955, so a row never sees the position of the one
        // before it.
        cache->setLongLatId(++id, QString::fromUtf8(k.longitude), QString::fromUtf8(k.latitude));
        ASSERT_TRUE(bench.run(Command::OpenLocation, new msg_id_cmd_st(id), kUser, false));
        if (!k.url) {
            EXPECT_TRUE(opened.empty()) << cache->getLongLat(id).toStdString();
            continue;
        }
        ASSERT_EQ(opened.size(), 1u) << k.url;
        EXPECT_EQ(opened[0].toString(), QString::fromUtf8(k.url));
    }
    // Must come before `opened` goes out of scope, since the installed opener holds a reference to
    // it.
    Mivu::Os::setOpenerForTests({});
}

TEST_F(MessageCommands, NewestMentionAndFileDeletion) {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = MivuMisc::instance()->getChatId(kGroup, true);
    ASSERT_GE(chatId, 0);
    ASSERT_TRUE(bench.run(Command::StoreNewestMention, new msg_id_cmd_st(31), kGroup, true));
    EXPECT_EQ(cache->getMsgIdMention(chatId), 31);
    // The command writes both places, the cache and the database, and the next step depends on
    // telling them apart.
    EXPECT_EQ(db->GetMsgIdMention(chatId), 31);
    // The same id as the cached one writes nothing.
    cache->cacheMsgIdMention(chatId, 32);
    ASSERT_TRUE(bench.run(Command::StoreNewestMention, new msg_id_cmd_st(32), kGroup, true));
    // The cache was set to 32 by hand while the database still holds 31. That it stays 31 shows
    // the command compared with the cache and stopped before writing.
    EXPECT_EQ(db->GetMsgIdMention(chatId), 31);
    // A user target does nothing.
    const int userChat = MivuMisc::instance()->getChatId(kUser, false);
    ASSERT_TRUE(bench.run(Command::StoreNewestMention, new msg_id_cmd_st(33), kUser, false));
    // Mentions are kept for groups, so the user's chat number must not have been given the id 33.
    EXPECT_NE(cache->getMsgIdMention(userChat), 33);

    // 1156 deletes the file, and ignores one that is not there.
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.tmp");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Closed before the command runs, because some platforms do not delete a file that is still
    // open.
    f.close();
    ASSERT_TRUE(bench.run(Command::DeleteFile, new text_cmd_st(path)));
    EXPECT_FALSE(QFile::exists(path));
    // The file is gone by now; running the command again must still succeed.
    ASSERT_TRUE(bench.run(Command::DeleteFile, new text_cmd_st(path)));
}

} // namespace
