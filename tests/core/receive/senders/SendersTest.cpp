// Messages that change other messages (recalls, deletions) and media that
// land in files, sent by other contacts, a stranger, the right sender and
// the user's other device, through the engine as it ships
// (support/SignedInEngine.h): each arrives by the long poll and takes the
// whole receive path.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <string>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/HistoryEvents.h"
#include "core/state/MivuMisc.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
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
    const QDir folder(MivuMisc::instance()->getDataDir() + QStringLiteral("/sticker/%1").arg(category));
    const long long msgId = engine().scenario().contactSends(
        "chat.recommended",
        "{\"title\":\"a set\",\"description\":\"\",\"href\":\"\",\"thumb\":\"\",\"action\":\"recommened.stickerset\","
        "\"params\":" +
            jsonText("{\"iconPreview\":" + jsonText(chat.baseUrl() + iconPath) + ",\"id\":\"" +
                     std::to_string(category) + "\"}") +
            "}");
    const qint64 localId = shown(msgId);
    ASSERT_GT(localId, 0);
    // Fetched, and the fetch ended: no part file left in the set's folder.
    ASSERT_TRUE(mivutest::waitUntil([&] { return iconRequests() > before; }, 20000, drainFront, 10));
    ASSERT_TRUE(mivutest::waitUntil(
        [&] { return folder.entryList({QStringLiteral("*.tmp*")}, QDir::Files).isEmpty(); }, 20000, drainFront, 10));
    EXPECT_TRUE(folder.entryList(QDir::Files).isEmpty()) << folder.entryList(QDir::Files).join(' ').toStdString();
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
