// Messages that change other messages (recalls, deletions) and media that
// land in files, sent by other contacts, a stranger, the right sender and
// the user's other device, through the engine as it ships
// (support/SignedInEngine.h): each arrives by the long poll and takes the
// whole receive path.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/HistoryEvents.h"
#include "core/state/MivuMisc.h"
#include "fakeservice/Scenario.h"
#include "fakeservice/StickerEndpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/Steps.h"
#include "MivuUtils/JsonUtils.h"
#include "support/AmrFixture.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;
using fakeservice::Session;
using fakeservice::jsonText;

constexpr long long kOtherContact = 1003; // a friend of the user, and the group's third member

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::SignedInEngine& engine() { return *g_engine; }
mivutest::FakeFrontEnd& front() { return engine().front(); }
void drainFront() { front().drain(); }
fakeservice::World& world() { return engine().api().world(); }

long long g_clientId = 880000000;
std::string nextClientId() { return std::to_string(++g_clientId); }

// A message someone's session sends; its server and client ids.
struct Sent {
    long long msgId = 0;
    long long cliMsgId = 0;
};
Sent send(const Session& from, long long to, bool isGroup, const std::string& msgType, const std::string& content) {
    const std::string cli = nextClientId();
    return {world().route(from, to, isGroup, msgType, content, cli), std::stoll(cli)};
}

// The local id of the received message `msgId` once it is stored; -1 when it never was.
qint64 shown(long long msgId) {
    qint64 localId = -1;
    mivutest::waitUntil(
        [&] {
            localId = MivuCache::instance()->getLocalIdFromMsgId(msgId);
            return localId > 0 && !mivu::DbUtils::instance()->GetContentToDelete(localId).isEmpty();
        },
        20000, drainFront, 10);
    return localId > 0 && !mivu::DbUtils::instance()->GetContentToDelete(localId).isEmpty() ? localId : -1;
}

// Whether an event `code` names `localId` (recalled, 1003; deleted, 1134).
bool eventFor(int code, qint64 localId) {
    drainFront();
    for (const mivutest::RecordedEvent& e : front().eventsWith(code)) {
        if (auto* r = e.payloadAs<recall_event_st>(); r && r->localId == localId)
            return true;
        if (auto* d = e.payloadAs<delete_msg_event_st>(); d && d->localId == localId)
            return true;
        if (auto* f = e.payloadAs<local_file_event_st>(); f && f->localId == localId && f->kind == DownloadStatus::Downloaded)
            return true;
    }
    return false;
}

// The stored row's content type, file path and thumbnail path; empty when no row.
QStringList stored(qint64 localId) { return mivu::DbUtils::instance()->GetContentToDelete(localId); }

std::string recallOf(const Sent& m) {
    return "{\"globalMsgId\":" + std::to_string(m.msgId) + ",\"cliMsgId\":" + std::to_string(m.cliMsgId) + "}";
}
// A deletion item: kind (1 message, 2 conversation, 3 group message, 4 group),
// the message's author and conversation, and the message.
std::string deletionOf(int kind, long long author, long long conversation, const Sent& m) {
    return "[{\"type\":" + std::to_string(kind) + ",\"uidFrom\":" + std::to_string(author) +
           ",\"uidTo\":" + std::to_string(conversation) + ",\"clientDelMsgId\":" + std::to_string(m.cliMsgId) +
           ",\"globalDelMsgId\":" + std::to_string(m.msgId) + "}]";
}

// A message of `from` under a client id it chose, with further members of
// the message object (a quote, mentions) as written.
Sent sendAs(const Session& from, long long to, bool isGroup, const std::string& msgType, const std::string& content,
            const std::string& cliMsgId, const std::string& members = {}) {
    return {world().route(from, to, isGroup, msgType, content, cliMsgId, members), std::stoll(cliMsgId)};
}

// The stored metadata of a message; empty when no row.
QString metadataOf(qint64 localId) {
    const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(localId);
    QList<QStringList> rows;
    if (row.isEmpty() || !mivu::DbUtils::instance()->GetChatMessage(row.value(3).toInt(), 1, localId, true, rows, true))
        return QString();
    return rows.value(0).value(MessageColumn::Metadata);
}

// The quote member of a message naming `m` by `owner`.
std::string quoteOf(long long owner, const Sent& m, const std::string& text) {
    return ",\"quote\":{\"ownerId\":" + std::to_string(owner) + ",\"cliMsgId\":" + std::to_string(m.cliMsgId) +
           ",\"globalMsgId\":" + std::to_string(m.msgId) + ",\"cliMsgType\":1,\"msg\":" + jsonText(text) +
           ",\"fromD\":\"\"}";
}

// Whether an event 1004 listed `localId`, under the conversation `id`.
bool quoteEventFor(qint64 localId, qint64 id = -1) {
    drainFront();
    for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::RecalledQuotesUpdated))
        if (auto* l = e.payloadAs<id_list_event_st>(); l && l->ids.contains(localId) && (id == -1 || e.id == id))
            return true;
    return false;
}

// The bytes of a file; "(none)" when it cannot be read.
std::string contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

TEST(WhoMayChange, RecallsAndDeletionsApplyOnlyFromTheirSender) {
    fakeservice::FakeService& chat = engine().chat();
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    const Session stranger = world().login(Scenario::kStranger, "phone");
    const Session ownPhone = world().login(Scenario::kUser, "phone"); // the user's other device

    // What the others try to change: the contact's text, video and group
    // message, the user's own message to the contact (sent from the phone),
    // and a text of the contact's that the user deletes last.
    chat.file("/who/video.mp4", "the contact's video");
    chat.file("/who/video.jpg", "the contact's thumbnail");
    const Sent text = send(contact, Scenario::kUser, false, "webchat", jsonText("a text of the contact's"));
    const Sent video = send(contact, Scenario::kUser, false, "chat.video.msg",
                            "{\"title\":\"clip\",\"href\":" + jsonText(chat.baseUrl() + "/who/video.mp4") +
                                ",\"thumb\":" + jsonText(chat.baseUrl() + "/who/video.jpg") +
                                ",\"params\":{\"duration\":3}}");
    const Sent inGroup = send(contact, Scenario::kGroup, true, "webchat", jsonText("the contact in the group"));
    const Sent mine = send(ownPhone, Scenario::kContact, false, "webchat", jsonText("the user's own, from the phone"));
    const Sent spare = send(contact, Scenario::kUser, false, "webchat", jsonText("deleted by the user"));
    struct Target {
        const char* name;
        const Sent& sent;
        qint64 localId = -1;
        QStringList row = {};
    } targets[] = {{"text", text}, {"video", video}, {"group message", inGroup}, {"own message", mine},
                   {"spare", spare}};
    for (Target& t : targets) {
        t.localId = shown(t.sent.msgId);
        ASSERT_GT(t.localId, 0) << t.name;
    }
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            const QStringList row = stored(targets[1].localId);
            return row.size() == 3 && QFile::exists(row.at(1)) && QFile::exists(row.at(2));
        },
        20000, drainFront, 10))
        << "the video and its thumbnail were not downloaded";
    for (Target& t : targets)
        t.row = stored(t.localId);

    // Recalls and deletions from those who may not make them; each sender's
    // marker text after them is shown once they were handled.
    struct Attempt {
        const char* name;
        const Session& from;
        long long to;
        bool isGroup;
        const char* msgType;
        std::string content;
    };
    const Attempt refused[] = {
        {"another contact recalls the contact's text", other, Scenario::kUser, false, "chat.undo", recallOf(text)},
        {"another contact recalls the contact's video", other, Scenario::kUser, false, "chat.undo", recallOf(video)},
        {"another member recalls the contact's group message", other, Scenario::kGroup, true, "chat.undo",
         recallOf(inGroup)},
        {"another contact recalls the user's message", other, Scenario::kUser, false, "chat.undo", recallOf(mine)},
        {"the contact recalls the user's message", contact, Scenario::kUser, false, "chat.undo", recallOf(mine)},
        {"a stranger recalls the contact's video", stranger, Scenario::kUser, false, "chat.undo", recallOf(video)},
        {"another contact deletes the contact's text", other, Scenario::kUser, false, "chat.delete",
         deletionOf(1, Scenario::kContact, Scenario::kContact, text)},
        {"another member deletes the whole group", other, Scenario::kGroup, true, "chat.delete",
         deletionOf(4, Scenario::kContact, Scenario::kGroup, inGroup)},
        {"a stranger deletes the conversation with the contact", stranger, Scenario::kUser, false, "chat.delete",
         deletionOf(2, Scenario::kContact, Scenario::kContact, text)},
        {"the contact deletes its own text", contact, Scenario::kUser, false, "chat.delete",
         deletionOf(1, Scenario::kContact, Scenario::kContact, text)},
    };
    for (const Attempt& a : refused) {
        SCOPED_TRACE(a.name);
        ASSERT_GT(send(a.from, a.to, a.isGroup, a.msgType, a.content).msgId, 0);
        const Sent marker = send(a.from, a.to, a.isGroup, "webchat", jsonText(std::string("after: ") + a.name));
        EXPECT_GT(shown(marker.msgId), 0);
    }
    // The user's own deletion from the phone, queued behind any deletion
    // taken above, is applied.
    ASSERT_GT(send(ownPhone, Scenario::kContact, false, "chat.delete",
                   deletionOf(1, Scenario::kContact, Scenario::kContact, spare))
                  .msgId,
              0);
    EXPECT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::MessageDeleted, targets[4].localId); }, 20000,
                                    drainFront, 10));
    EXPECT_TRUE(stored(targets[4].localId).isEmpty());

    for (const Target& t : targets) {
        if (&t == &targets[4])
            continue;
        SCOPED_TRACE(t.name);
        EXPECT_EQ(stored(t.localId), t.row);
        EXPECT_FALSE(MivuModel::instance()->isMessageUndone(t.localId));
        EXPECT_FALSE(eventFor(ViewEvent::MessageRecalled, t.localId));
        EXPECT_FALSE(eventFor(ViewEvent::MessageDeleted, t.localId));
    }
    EXPECT_TRUE(QFile::exists(targets[1].row.value(1)));
    EXPECT_TRUE(QFile::exists(targets[1].row.value(2)));
    EXPECT_TRUE(front().eventsWith(ViewEvent::ConversationDeleted).isEmpty());

    // Their senders recall them: the contact its video and its group message,
    // the user, from the phone, the user's own message.
    const Attempt allowed[] = {
        {"the contact recalls its video", contact, Scenario::kUser, false, "chat.undo", recallOf(video)},
        {"the contact recalls its group message", contact, Scenario::kGroup, true, "chat.undo", recallOf(inGroup)},
        {"the user's phone recalls the user's message", ownPhone, Scenario::kContact, false, "chat.undo",
         recallOf(mine)},
    };
    const qint64 recalledIds[] = {targets[1].localId, targets[2].localId, targets[3].localId};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(allowed[i].name);
        ASSERT_GT(send(allowed[i].from, allowed[i].to, allowed[i].isGroup, allowed[i].msgType, allowed[i].content)
                      .msgId,
                  0);
        EXPECT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::MessageRecalled, recalledIds[i]); }, 20000,
                                        drainFront, 10));
        EXPECT_EQ(stored(recalledIds[i]).value(0).toInt(), ContentType::Recall);
        EXPECT_TRUE(MivuModel::instance()->isMessageUndone(recalledIds[i]));
    }
    EXPECT_FALSE(QFile::exists(targets[1].row.value(1)));
    EXPECT_FALSE(QFile::exists(targets[1].row.value(2)));
    EXPECT_EQ(stored(targets[0].localId), targets[0].row); // the text nobody may recall but the contact
}

// A recall rewrites the quotes of the recalled message only: those naming its
// own client id and its sender. Client ids are each sender's own, so the
// contact's group message carries the friend's one here, and the stranger's
// and the contact's recalls name it.
TEST(WhoMayChange, RecallRewritesOnlyTheQuotesOfTheRecalledMessage) {
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    const Session stranger = world().login(Scenario::kStranger, "phone");
    const std::string shared = nextClientId();
    const Sent friends = sendAs(other, Scenario::kGroup, true, "webchat", jsonText("the friend's words"), shared);
    const Sent contacts = sendAs(contact, Scenario::kGroup, true, "webchat", jsonText("the contact's words"), shared);
    const Sent quotesFriend = sendAs(contact, Scenario::kGroup, true, "webchat", jsonText("quoting the friend"),
                                     nextClientId(), quoteOf(kOtherContact, friends, "the friend's words"));
    const Sent quotesContact = sendAs(other, Scenario::kGroup, true, "webchat", jsonText("quoting the contact"),
                                      nextClientId(), quoteOf(Scenario::kContact, contacts, "the contact's words"));
    const Sent strangers = send(stranger, Scenario::kUser, false, "webchat", jsonText("the stranger's own"));
    const Sent contactsOwn = send(contact, Scenario::kUser, false, "webchat", jsonText("the contact's own"));
    qint64 quoteOfFriend = shown(quotesFriend.msgId), quoteOfContact = shown(quotesContact.msgId);
    ASSERT_GT(quoteOfFriend, 0);
    ASSERT_GT(quoteOfContact, 0);
    const QString friendQuote = metadataOf(quoteOfFriend), contactQuote = metadataOf(quoteOfContact);
    ASSERT_TRUE(friendQuote.contains(QStringLiteral("the friend's words"))) << friendQuote.toStdString();
    ASSERT_TRUE(contactQuote.contains(QStringLiteral("the contact's words"))) << contactQuote.toStdString();

    // Each recall names its own message by server id and the shared client id.
    const auto recall = [&](const Sent& own) {
        return "{\"globalMsgId\":" + std::to_string(own.msgId) + ",\"cliMsgId\":" + shared + "}";
    };
    struct Case {
        const char* name;
        const Session& from;
        long long to;
        bool isGroup;
        const Sent& recalled;
        bool contactQuoteRecalled; // the friend's quote of the contact's message
    };
    const Case cases[] = {
        {"a stranger recalls its own message", stranger, Scenario::kUser, false, strangers, false},
        {"the contact recalls its own message to the user", contact, Scenario::kUser, false, contactsOwn, false},
        {"the contact recalls its group message", contact, Scenario::kGroup, true, contacts, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 recalled = shown(c.recalled.msgId);
        ASSERT_GT(recalled, 0);
        ASSERT_GT(send(c.from, c.to, c.isGroup, "chat.undo", recall(c.recalled)).msgId, 0);
        ASSERT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::MessageRecalled, recalled); }, 20000,
                                        drainFront, 10));
        EXPECT_EQ(metadataOf(quoteOfFriend).toStdString(), friendQuote.toStdString());
        EXPECT_FALSE(quoteEventFor(quoteOfFriend));
        EXPECT_EQ(metadataOf(quoteOfContact) == contactQuote, !c.contactQuoteRecalled);
        EXPECT_EQ(quoteEventFor(quoteOfContact, Scenario::kGroup), c.contactQuoteRecalled);
    }
    EXPECT_FALSE(metadataOf(quoteOfContact).contains(QStringLiteral("the contact's words")));
}

// A voice clip and a video are named by their whole link, so a forward shares
// its original's files: a recall or a deletion removes a file only once no
// other message names it.
TEST(WhoMayChange, AFileStaysWhileAnotherMessageNamesIt) {
    fakeservice::FakeService& chat = engine().chat();
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    chat.file("/shared/clip.mp4", "the friend's video");
    chat.file("/shared/clip.jpg", "the friend's thumbnail");
    chat.file("/shared/voice.amr", amrfixture::clip(20).toStdString());
    chat.file("/shared/second.amr", amrfixture::clip(21).toStdString());
    const std::string video = "{\"title\":\"clip\",\"href\":" + jsonText(chat.baseUrl() + "/shared/clip.mp4") +
                              ",\"thumb\":" + jsonText(chat.baseUrl() + "/shared/clip.jpg") +
                              ",\"params\":{\"duration\":3}}";
    const auto voice = [&](const char* path) { return "{\"href\":" + jsonText(chat.baseUrl() + path) + "}"; };
    // The friend's originals, then the contact's forwards of them.
    const Sent sent[] = {
        send(other, Scenario::kUser, false, "chat.video.msg", video),
        send(other, Scenario::kUser, false, "chat.voice", voice("/shared/voice.amr")),
        send(other, Scenario::kUser, false, "chat.voice", voice("/shared/second.amr")),
        send(contact, Scenario::kUser, false, "chat.video.msg", video),
        send(contact, Scenario::kUser, false, "chat.voice", voice("/shared/voice.amr")),
        send(contact, Scenario::kUser, false, "chat.voice", voice("/shared/second.amr")),
    };
    enum { FriendVideo, FriendVoice, FriendSecond, Video, Voice, Second };
    qint64 ids[6];
    QStringList rows[6];
    for (int i = 0; i < 6; ++i) {
        ids[i] = shown(sent[i].msgId);
        ASSERT_GT(ids[i], 0) << i;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                rows[i] = stored(ids[i]);
                // A voice clip is done once its own download reports it:
                // its stored form is then in place.
                return QFile::exists(rows[i].value(1)) && (i % 3 != 0 || QFile::exists(rows[i].value(2))) &&
                       (i % 3 == 0 || eventFor(ViewEvent::LocalFile, ids[i]));
            },
            20000, drainFront, 10))
            << "message " << i << " was not downloaded: " << rows[i].join(' ').toStdString();
    }
    const QStringList files = {rows[Video].value(1), rows[Video].value(2), rows[Voice].value(1),
                               rows[Second].value(1)};
    ASSERT_EQ(files, (QStringList{rows[FriendVideo].value(1), rows[FriendVideo].value(2), rows[FriendVoice].value(1),
                                  rows[FriendSecond].value(1)}))
        << "the forwards do not share their originals' files";

    // The user opens the contact's conversation at its newest message (the
    // page read puts the messages' links where a retry finds them) and asks
    // again for a forward's voice clip, video or thumbnail while its link
    // fails: the failed download keeps the file the friend's message shows,
    // as it was.
    auto* jump = new history_range_cmd_st;
    jump->msgId = ids[Second];
    mivutest::FakeFrontEnd::push(Command::LoadHistoryRange, Scenario::kContact, false, jump);
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            drainFront();
            for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::HistoryJump))
                if (auto* p = e.payloadAs<load_more_st>(); p && p->flag && p->localId == ids[Second])
                    return true;
            return false;
        },
        20000, drainFront, 10));
    const auto bytesOf = [&] {
        std::vector<std::string> out;
        for (const QString& file : files)
            out.push_back(contentOf(file));
        return out;
    };
    const std::vector<std::string> before = bytesOf();
    struct Retry {
        const char* name;
        int forward;
        int contentType;
        const char* failing;
    };
    const Retry retries[] = {
        {"voice clip", Voice, ContentType::Voice, "/shared/voice.amr"},
        {"video's thumbnail", Video, ContentType::Video, "/shared/clip.jpg"},
        {"video", Video, ContentType::Video, "/shared/clip.mp4"},
    };
    for (const Retry& r : retries) {
        SCOPED_TRACE(r.name);
        fakeservice::Script gone;
        gone.status = 404;
        chat.script(r.failing, gone);
        const auto failedReports = [&] {
            drainFront();
            int n = 0;
            for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::LocalFile))
                if (auto* f = e.payloadAs<local_file_event_st>())
                    n += f->localId == ids[r.forward] && f->kind == DownloadStatus::Failed;
            return n;
        };
        const int reported = failedReports();
        mivutest::FakeFrontEnd::push(Command::RetryDownload, Scenario::kContact, false,
                                     new retry_download_cmd_st(ids[r.forward], r.contentType));
        EXPECT_TRUE(mivutest::waitUntil([&] { return failedReports() > reported; }, 20000, drainFront, 10));
        chat.clearScript(r.failing);
        const std::vector<std::string> after = bytesOf();
        for (int i = 0; i < files.size(); ++i)
            EXPECT_TRUE(after[size_t(i)] == before[size_t(i)]) << files[i].toStdString() << " changed or went";
    }

    // The contact recalls its forwards: the friend's messages keep their files.
    for (int forward : {Video, Voice}) {
        ASSERT_GT(send(contact, Scenario::kUser, false, "chat.undo", recallOf(sent[forward])).msgId, 0);
        ASSERT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::MessageRecalled, ids[forward]); }, 20000,
                                        drainFront, 10));
    }
    // The user deletes one of the two messages of the second voice clip, then the other.
    mivutest::FakeFrontEnd::push(Command::DeleteMessage, Scenario::kContact, false, new delete_msg_cmd_st(ids[Second]));
    // A deletion queued behind it ends after it, removals included.
    mivutest::FakeFrontEnd::push(Command::DeleteMessage, Scenario::kContact, false, new delete_msg_cmd_st(ids[Video]));
    ASSERT_TRUE(mivutest::waitUntil([&] { return stored(ids[Second]).isEmpty() && stored(ids[Video]).isEmpty(); },
                                    20000, drainFront, 10));
    for (const QString& file : files)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    EXPECT_EQ(stored(ids[FriendVideo]), rows[FriendVideo]);
    EXPECT_EQ(stored(ids[FriendVoice]), rows[FriendVoice]);

    // Once no message names it, a file goes.
    mivutest::FakeFrontEnd::push(Command::DeleteMessage, kOtherContact, false,
                                 new delete_msg_cmd_st(ids[FriendSecond]));
    EXPECT_TRUE(mivutest::waitUntil([&] { return !QFile::exists(rows[FriendSecond].value(1)); }, 20000, drainFront,
                                    10));
}

// A message deleted by the user or recalled by its sender while its media
// is being stored: a voice clip whose scrambled copy is written but not yet
// renamed over it, a video whose thumbnail has come but not the video. The
// removal comes first, and what the download or the protection writes after
// it leaves no file behind that no message names; nothing reports it. The
// engine's step hook holds the work at that moment.
TEST(WhoMayChange, MediaStoredWhileItsMessageGoesLeavesNoFile) {
    fakeservice::FakeService& chat = engine().chat();
    const Session contact = world().login(Scenario::kContact, "phone");
    chat.file("/going/deleted.amr", amrfixture::clip(22).toStdString());
    chat.file("/going/recalled.amr", amrfixture::clip(23).toStdString());
    chat.file("/going/movie.mp4", "the contact's video");
    chat.file("/going/movie.jpg", "the contact's thumbnail");
    const auto voice = [&](const char* path) { return "{\"href\":" + jsonText(chat.baseUrl() + path) + "}"; };
    const std::string video = "{\"title\":\"movie\",\"href\":" + jsonText(chat.baseUrl() + "/going/movie.mp4") +
                              ",\"thumb\":" + jsonText(chat.baseUrl() + "/going/movie.jpg") +
                              ",\"params\":{\"duration\":3}}";
    const struct {
        const char* name;
        const char* msgType;
        std::string content;
        bool recall;
        const char* heldAt; // the step the work is held at, its first pass
        int heldFile;       // the row's member written by then (1 file, 2 thumbnail)
        const char* endsAt; // the step that ends the work once it goes on
    } cases[] = {
        {"clip deleted by the user", "chat.voice", voice("/going/deleted.amr"), false, "clip scrambled", 1, "clip stored"},
        {"clip recalled by its sender", "chat.voice", voice("/going/recalled.amr"), true, "clip scrambled", 1,
         "clip stored"},
        {"video recalled by its sender", "chat.video.msg", video, true, "media downloaded", 2, "media stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Held {
            std::mutex lock;
            std::condition_variable changed;
            bool reached = false;
            bool released = false;
            bool ended = false;
        };
        auto held = std::make_shared<Held>();
        const std::string heldAt = c.heldAt, endsAt = c.endsAt;
        mivu::steps::setHookForTests([held, heldAt, endsAt](const char* step) {
            std::unique_lock<std::mutex> g(held->lock);
            if (step == heldAt && !held->reached) {
                held->reached = true;
                held->changed.notify_all();
                held->changed.wait_for(g, std::chrono::seconds(60), [&] { return held->released; });
            } else if (step == endsAt && held->released) {
                held->ended = true;
            }
        });
        struct Unhook {
            std::shared_ptr<Held> held;
            ~Unhook() {
                {
                    std::lock_guard<std::mutex> g(held->lock);
                    held->released = true;
                }
                held->changed.notify_all();
                mivu::steps::setHookForTests({});
            }
        } unhook{held};
        const auto seen = [&held](bool Held::*flag) {
            return [&held, flag] {
                std::lock_guard<std::mutex> g(held->lock);
                return (*held).*flag;
            };
        };

        const Sent sent = send(contact, Scenario::kUser, false, c.msgType, c.content);
        const qint64 id = shown(sent.msgId);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(mivutest::waitUntil(seen(&Held::reached), 20000, drainFront, 10)) << "never reached " << c.heldAt;
        const QStringList row = stored(id);
        QStringList files = {row.value(1), row.value(2)};
        files.removeDuplicates(); // a clip's row names it twice
        ASSERT_TRUE(QFile::exists(row.value(c.heldFile))) << row.join(' ').toStdString();

        if (c.recall) {
            ASSERT_GT(send(contact, Scenario::kUser, false, "chat.undo", recallOf(sent)).msgId, 0);
        } else {
            mivutest::FakeFrontEnd::push(Command::DeleteMessage, Scenario::kContact, false, new delete_msg_cmd_st(id));
        }
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                const QStringList now = stored(id);
                return (c.recall ? now.value(0).toInt() == ContentType::Recall : now.isEmpty()) &&
                       !QFile::exists(row.value(c.heldFile));
            },
            20000, drainFront, 10))
            << "the message and its file were not removed";

        {
            std::lock_guard<std::mutex> g(held->lock);
            held->released = true;
        }
        held->changed.notify_all();
        ASSERT_TRUE(mivutest::waitUntil(seen(&Held::ended), 20000, drainFront, 10)) << "never reached " << c.endsAt;
        for (const QString& file : files) {
            EXPECT_FALSE(QFile::exists(file)) << "written after its removal: " << file.toStdString();
            EXPECT_FALSE(QFile::exists(file + QLatin1String(".mivu"))) << "a scrambled copy stays";
        }
        EXPECT_FALSE(eventFor(ViewEvent::LocalFile, id)) << "media whose message went is reported downloaded";
    }
}

// A forward of a voice clip or video and its recall or deletion, applied
// before the original is stored (in one answer an answer's one-to-one
// messages come before its group messages, and a forward may come before its
// original; a deletion from the user's other device is applied on a queue of
// its own, here before the original's answer came): when the removal is
// asked, no stored message names the file and none is there yet, so it waits
// on the retry queue. That queue is held here by another clip's retry whose
// host answers slowly, so the removal runs once the original's download has
// put the file in place and reported it: the file the original names stays,
// and the recalled forward's own download of it is not reported.
TEST(WhoMayChange, AQueuedRemovalLeavesAFileAnotherMessageNames) {
    fakeservice::FakeService& chat = engine().chat();
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    const Session ownPhone = world().login(Scenario::kUser, "phone"); // the user's other device
    const auto requestsTo = [&](const std::string& path) {
        int n = 0;
        for (const fakeservice::RecordedRequest& r : chat.requests())
            n += r.path == path;
        return n;
    };
    // Each retry of the stalling clip is answered 404 after this pause.
    fakeservice::Script slowFailure;
    slowFailure.status = 404;
    slowFailure.delayMs = 8000;
    enum class Removal { Recall, Deletion };
    const struct {
        const char* name;
        const Session& original; // its sender
        long long originalTo;
        bool inGroup;
        const Session& forwarder; // a one-to-one forward
        long long forwardTo;
        bool video;
        Removal removal;
        bool oneAnswer; // else the original comes once the removal was applied
    } cases[] = {
        {"a group clip, another contact's forward recalled in the same answer", contact, Scenario::kGroup, true,
         other, Scenario::kUser, false, Removal::Recall, true},
        {"a group clip, the user's other device's forward recalled in the same answer", contact, Scenario::kGroup,
         true, ownPhone, Scenario::kContact, false, Removal::Recall, true},
        {"a group clip, the user's other device's forward deleted", contact, Scenario::kGroup, true, ownPhone,
         Scenario::kContact, false, Removal::Deletion, false},
        {"a group video with its thumbnail, another contact's forward recalled in the same answer", contact,
         Scenario::kGroup, true, other, Scenario::kUser, true, Removal::Recall, true},
        {"a one-to-one clip, another contact's forward recalled before it in the same answer", other,
         Scenario::kUser, false, contact, Scenario::kUser, false, Removal::Recall, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = "/queued/" + std::to_string(++row);
        std::string msgType = "chat.voice";
        std::string content = "{\"href\":" + jsonText(chat.baseUrl() + base + ".amr") + "}";
        chat.file(base + ".amr", amrfixture::clip(30 + row).toStdString());
        if (c.video) {
            msgType = "chat.video.msg";
            content = "{\"title\":\"clip\",\"href\":" + jsonText(chat.baseUrl() + base + ".mp4") +
                      ",\"thumb\":" + jsonText(chat.baseUrl() + base + ".jpg") + ",\"params\":{\"duration\":3}}";
            chat.file(base + ".mp4", "the video " + base);
            chat.file(base + ".jpg", "the thumbnail " + base);
        }

        // The retry queue is held: the stalling clip's download failed (its
        // host has no such file yet), and a retry of it waits for the slow
        // answer.
        const std::string stallPath = base + "-stall.amr";
        const Sent stall = send(contact, Scenario::kUser, false, "chat.voice",
                                "{\"href\":" + jsonText(chat.baseUrl() + stallPath) + "}");
        ASSERT_TRUE(mivutest::waitUntil([&] { return requestsTo(stallPath) >= 1; }, 20000, drainFront, 10));
        chat.script(stallPath, slowFailure);
        const int unscripted = requestsTo(stallPath);
        ASSERT_TRUE(mivutest::waitUntil([&] { return requestsTo(stallPath) > unscripted; }, 20000, drainFront, 10));

        // The forward, its removal and the original (in one answer, or the
        // original once the removal was applied).
        world().holdStreamAfter(Scenario::kUser, 1);
        const Sent marker = send(contact, Scenario::kUser, false, "webchat", jsonText(std::string("before: ") + c.name));
        const Sent forward = send(c.forwarder, c.forwardTo, false, msgType, content);
        if (c.removal == Removal::Recall)
            ASSERT_GT(send(c.forwarder, c.forwardTo, false, "chat.undo", recallOf(forward)).msgId, 0);
        else
            ASSERT_GT(send(ownPhone, c.forwardTo, false, "chat.delete",
                           deletionOf(1, Scenario::kUser, c.forwardTo, forward))
                          .msgId,
                      0);
        Sent original;
        if (c.oneAnswer)
            original = send(c.original, c.originalTo, c.inGroup, msgType, content);
        EXPECT_GT(shown(marker.msgId), 0);
        // The forward's recall or deletion is the only one here.
        const int removedCode = c.removal == Removal::Recall ? ViewEvent::MessageRecalled : ViewEvent::MessageDeleted;
        drainFront();
        const int removedBefore = front().eventsWith(removedCode).size();
        world().releaseStream(Scenario::kUser);
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                drainFront();
                return front().eventsWith(removedCode).size() > removedBefore;
            },
            20000, drainFront, 10))
            << "the forward was not removed";
        if (!c.oneAnswer)
            original = send(c.original, c.originalTo, c.inGroup, msgType, content);
        const qint64 id = shown(original.msgId);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::LocalFile, id); }, 20000, drainFront, 10))
            << "the original was not downloaded";
        const QStringList files = stored(id).mid(1);

        // The stalled retry ends and is queued again behind the removal: its
        // next request comes once the removal ran, and finds the clip.
        const int asked = requestsTo(stallPath);
        chat.file(stallPath, amrfixture::clip(40 + row).toStdString());
        chat.clearScript(stallPath);
        ASSERT_TRUE(mivutest::waitUntil([&] { return requestsTo(stallPath) > asked; }, 30000, drainFront, 10));
        ASSERT_TRUE(mivutest::waitUntil([&] { return eventFor(ViewEvent::LocalFile, shown(stall.msgId)); }, 20000,
                                        drainFront, 10));
        for (const QString& file : files)
            EXPECT_TRUE(QFile::exists(file)) << "removed while the original names it: " << file.toStdString();
        EXPECT_EQ(stored(id).mid(1), files);
        // The recalled forward's own download is not reported.
        if (c.removal == Removal::Recall)
            EXPECT_FALSE(eventFor(ViewEvent::LocalFile, MivuCache::instance()->getLocalIdFromMsgId(forward.msgId)))
                << "the recalled forward is reported downloaded";
    }
}

// A group text naming far more mentions than its text can hold, in the
// costliest order (descending), followed by a text of another conversation:
// the mentions kept are spans of the text, no more than the bound, and the
// next text is read.
TEST(ReceivedMentions, MentionsPastTheTextAreCutAndHoldNothingBack) {
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    constexpr int kText = 50000;     // characters, each one mentioned
    constexpr int kMentions = 100000; // the rest name places past the text
    std::string mentions = ",\"mentions\":[";
    mentions.reserve(size_t(kMentions) * 40);
    for (int i = kMentions - 1; i >= 0; --i) {
        const int pos = i < kText ? i : kText + (i - kText) * 3;
        mentions += "{\"uid\":" + std::to_string(i % 2 ? Scenario::kContact : Scenario::kUser) +
                    ",\"pos\":" + std::to_string(pos) + ",\"len\":1}" + (i > 0 ? "," : "");
    }
    mentions += "]";
    const Sent many = sendAs(other, Scenario::kGroup, true, "webchat", jsonText(std::string(kText, 'x')),
                             nextClientId(), mentions);
    const Sent next = send(contact, Scenario::kUser, false, "webchat", jsonText("the next message"));
    EXPECT_GT(shown(next.msgId), 0);
    const qint64 manyId = shown(many.msgId);
    ASSERT_GT(manyId, 0);

    // Kept: the first 1,000 inside the text as read (the highest positions,
    // sent first), in position order.
    constexpr int kKept = 1000;
    rapidjson::Document doc;
    const rapidjson::Value& kept =
        Mivu::Utility::JsonUtils::tryGetJsonArray(Mivu::Utility::JsonUtils::tryParseJson(doc, metadataOf(manyId)),
                                                  "mentions");
    ASSERT_TRUE(kept.IsArray());
    ASSERT_EQ(int(kept.Size()), kKept);
    for (int i = 0; i < kKept; i += kKept / 10)
        EXPECT_EQ(Mivu::Utility::JsonUtils::tryGetInt(kept[rapidjson::SizeType(i)], "pos", -1), kText - kKept + i);
}

// Two senders' videos whose links end in the same file name: each message
// keeps its own video and thumbnail file.
TEST(ReceivedMedia, TwoVideosOfOneFileNameLandInTwoFiles) {
    fakeservice::FakeService& chat = engine().chat();
    const Session senders[] = {world().login(Scenario::kContact, "phone"), world().login(kOtherContact, "phone")};
    qint64 localIds[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const std::string folder = "/videos-of-" + std::to_string(i);
        chat.file(folder + "/film.mp4", "video " + std::to_string(i));
        chat.file(folder + "/film.jpg", "thumbnail " + std::to_string(i));
        const Sent sent = send(senders[i], Scenario::kUser, false, "chat.video.msg",
                               "{\"title\":\"film\",\"href\":" + jsonText(chat.baseUrl() + folder + "/film.mp4") +
                                   ",\"thumb\":" + jsonText(chat.baseUrl() + folder + "/film.jpg") +
                                   ",\"params\":{\"duration\":2}}");
        localIds[i] = shown(sent.msgId);
        ASSERT_GT(localIds[i], 0);
    }
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QStringList row = stored(localIds[i]);
        ASSERT_EQ(row.size(), 3);
        EXPECT_TRUE(mivutest::waitUntil([&] { return QFile::exists(row.at(1)) && QFile::exists(row.at(2)); }, 20000,
                                        drainFront, 10));
        EXPECT_EQ(read(row.at(1)), "video " + std::to_string(i));
        EXPECT_EQ(read(row.at(2)), "thumbnail " + std::to_string(i));
    }
    EXPECT_NE(stored(localIds[0]).value(1), stored(localIds[1]).value(1));
    EXPECT_NE(stored(localIds[0]).value(2), stored(localIds[1]).value(2));
}

// A sticker-set card's icon is the card's own picture: a sticker of that set
// from anyone is still fetched from the service, whatever the icon's link
// names.
TEST(ReceivedMedia, AStickerSetCardNeverStandsInForASticker) {
    fakeservice::FakeService& chat = engine().chat();
    constexpr int kCategory = 602; // not installed
    constexpr int kSticker = 5;
    chat.file("/cards/602/5.png", "the contact's icon");
    engine().scenario().stickers().setSticker(kSticker, 3, "\x89PNG the service's sticker 5");
    const auto requestsTo = [&](const std::string& path) {
        int n = 0;
        for (const fakeservice::RecordedRequest& r : chat.requests())
            n += r.path == path ? 1 : 0;
        return n;
    };
    // A run before this one in the process fetched the sticker already.
    QDir(MivuMisc::instance()->getDataDir() + QStringLiteral("/sticker/%1").arg(kCategory)).removeRecursively();
    const int icons = requestsTo("/cards/602/5.png");
    const int stickers = requestsTo(fakeservice::kStickerSinglePath);
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    const Sent card = send(contact, Scenario::kUser, false, "chat.recommended",
                           "{\"title\":\"a set\",\"description\":\"\",\"href\":\"\",\"thumb\":\"\","
                           "\"action\":\"recommened.stickerset\",\"params\":" +
                               jsonText("{\"iconPreview\":" + jsonText(chat.baseUrl() + "/cards/602/5.png") +
                                        ",\"id\":\"" + std::to_string(kCategory) + "\"}") +
                               "}");
    const qint64 cardId = shown(card.msgId);
    ASSERT_GT(cardId, 0);
    ASSERT_TRUE(mivutest::waitUntil([&] { return contentOf(stored(cardId).value(1)) == "the contact's icon"; }, 20000,
                                    drainFront, 10));
    EXPECT_GT(requestsTo("/cards/602/5.png"), icons);

    const Sent sticker = send(other, Scenario::kUser, false, "chat.sticker",
                              "{\"catId\":" + std::to_string(kCategory) + ",\"id\":" + std::to_string(kSticker) +
                                  ",\"type\":3}");
    const qint64 stickerId = shown(sticker.msgId);
    ASSERT_GT(stickerId, 0);
    EXPECT_TRUE(mivutest::waitUntil(
        [&] { return contentOf(stored(stickerId).value(1)) == "\x89PNG the service's sticker 5"; }, 20000, drainFront,
        10))
        << stored(stickerId).join(' ').toStdString();
    EXPECT_GT(requestsTo(fakeservice::kStickerSinglePath), stickers);
    EXPECT_EQ(contentOf(stored(cardId).value(1)), "the contact's icon");
}

// A sticker-set card whose icon link answers a body past the picture cap:
// fetched as a picture, cut at its cap, nothing kept.
TEST(ReceivedMedia, StickerSetIconPastThePictureCapIsNotKept) {
    fakeservice::FakeService& chat = engine().chat();
    const std::string iconPath = "/who/set-icon.png";
    chat.file(iconPath, "");
    fakeservice::Script endless;
    endless.unsizedBytes = DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture) + (1 << 20);
    chat.script(iconPath, endless);
    const auto iconRequests = [&] {
        int n = 0;
        for (const fakeservice::RecordedRequest& r : chat.requests())
            n += r.path == iconPath ? 1 : 0;
        return n;
    };
    // Fetched before by a repeat of the test in this process.
    const int before = iconRequests();
    const int category = 778; // a set the catalogue does not hold
    const long long msgId = engine().scenario().contactSends(
        "chat.recommended",
        "{\"title\":\"a set\",\"description\":\"\",\"href\":\"\",\"thumb\":\"\",\"action\":\"recommened.stickerset\","
        "\"params\":" +
            jsonText("{\"iconPreview\":" + jsonText(chat.baseUrl() + iconPath) + ",\"id\":\"" +
                     std::to_string(category) + "\"}") +
            "}");
    const qint64 localId = shown(msgId);
    ASSERT_GT(localId, 0);
    // Fetched, and the fetch ended: no part file left beside the card's icon.
    const QFileInfo icon(stored(localId).value(1));
    ASSERT_FALSE(icon.fileName().isEmpty());
    const QDir folder = icon.dir();
    const QString parts = icon.fileName() + QStringLiteral("*");
    ASSERT_TRUE(mivutest::waitUntil([&] { return iconRequests() > before; }, 20000, drainFront, 10));
    ASSERT_TRUE(mivutest::waitUntil([&] { return folder.entryList({parts}, QDir::Files).isEmpty(); }, 20000,
                                    drainFront, 10))
        << folder.entryList({parts}, QDir::Files).join(' ').toStdString();
    for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::LocalFile)) {
        if (auto* f = e.payloadAs<local_file_event_st>(); f && f->localId == localId) {
            EXPECT_NE(f->kind, DownloadStatus::Downloaded);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
