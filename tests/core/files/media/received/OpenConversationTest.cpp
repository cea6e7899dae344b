// Pictures received into a conversation the front end has open, through the
// engine as it ships (support/SignedInEngine.h): the contact's message comes
// by the long poll, the front end's own download of the picture fails, and
// the user asks for it again (1078).
#include <gtest/gtest.h>

#include <QFile>

#include <string>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "core/HistoryEvents.h"
#include "core/MessageCommandPayloads.h"
#include "core/MvProtocol.h"
#include "core/ProtocolCodes.h"
#include "core/files/media/MediaContext.h"
#include "fakeservice/World.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

constexpr qint64 kContact = fakeservice::Scenario::kContact;
mivutest::SignedInEngine* g_engine = nullptr;

mivutest::SignedInEngine& engine() { return *g_engine; }
mivutest::FakeFrontEnd& front() { return engine().front(); }
// What a wait does between two checks: the view queue drained into the front end.
void drainFront() {
    front().drain();
}

// The first recorded event `code` of the contact's conversation whose
// payload `T` passes `match`; null until there is one.
template <class T>
const T* eventOf(int code, const std::function<bool(const T&)>& match) {
    for (const mivutest::RecordedEvent& e : front().eventsWith(code))
        if (const T* p = e.payloadAs<T>(); p && e.id == kContact && !e.isGroup && match(*p))
            return p;
    return nullptr;
}

// The front end opens the conversation at its newest message (1239), which
// puts the conversation's newest page in the model when it is not there.
bool openConversation() {
    qint64 newest = 0;
    if (!mivutest::waitUntil(
            [&] {
                for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::Preview))
                    if (auto* p = e.payloadAs<_preview_event>(); p && e.id == kContact && !e.isGroup)
                        newest = p->localId;
                return newest > 0;
            },
            20000, drainFront, 10))
        return false;
    auto* jump = new history_range_cmd_st;
    jump->msgId = newest;
    mivutest::FakeFrontEnd::push(Command::LoadHistoryRange, kContact, false, jump);
    return mivutest::waitUntil(
        [&] {
            return eventOf<load_more_st>(ViewEvent::HistoryJump, [&](const load_more_st& p) {
                       return p.flag && p.localId == newest;
                   }) != nullptr;
        },
        20000, drainFront, 10);
}

// The picture entries the engine keeps for a message.
struct PictureEntries {
    QString link, imagePath, thumbLink;
    bool operator==(const PictureEntries& o) const {
        return link == o.link && imagePath == o.imagePath && thumbLink == o.thumbLink;
    }
};
std::ostream& operator<<(std::ostream& out, const PictureEntries& e) {
    return out << "{link " << e.link.toStdString() << ", image " << e.imagePath.toStdString() << ", thumb link "
               << e.thumbLink.toStdString() << "}";
}
PictureEntries entriesOf(qint64 localId) {
    MivuCache* cache = MivuCache::instance();
    return {cache->getUrlFromLocalId(localId), cache->getLocalPathImageFromLocalId(localId),
            MivuModel::instance()->getThumbFileUrl(localId)};
}

// A plain GET as the front end's picture download makes it; the HTTP status.
int frontEndFetch(const QString& link) {
    MvProtocol request(-1, 0);
    request.setUrl(link);
    return request.perform(10);
}

TEST(OpenConversation, ReceivedPictureIsDownloadedAgainToItsPath) {
    ASSERT_TRUE(openConversation());
    struct Case {
        const char* name;
        const char* msgType;
        int contentType; // of 1078
        std::string file; // on the chat host
        std::string extraContent;
    };
    const Case cases[] = {
        {"photo", "chat.photo", receivedmedia::type::photo, "/pictures/open-photo.jpg",
         R"(,"params":"{\"hd\":\"\",\"width\":640,\"height\":480}")"},
        {"doodle", "chat.doodle", receivedmedia::type::image, "/pictures/open-doodle.png", ""},
    };
    fakeservice::FakeService& chat = engine().chat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string("picture bytes of the ") + c.name;
        chat.file(c.file, bytes);
        // The first request for the picture, the front end's, is not served.
        fakeservice::Script notFound;
        notFound.status = 404;
        notFound.times = 1;
        chat.script(c.file, notFound);
        const std::string link = chat.baseUrl() + c.file;
        const long long msgId = engine().scenario().contactSends(
            c.msgType, "{\"title\":\"\",\"description\":\"\",\"href\":" + fakeservice::jsonText(link) +
                           ",\"thumb\":" + fakeservice::jsonText(link) + c.extraContent + "}");
        ASSERT_GT(msgId, 0);

        // The message as the front end is shown it: its local id and path.
        const message_item_st* item = nullptr;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                const auto* list = eventOf<message_list_event_st>(
                    ViewEvent::MessageList, [&](const message_list_event_st& l) {
                        return !l.items.isEmpty() && l.items.first()->serverId == msgId;
                    });
                item = list ? list->items.first() : nullptr;
                return item != nullptr;
            },
            20000, drainFront, 10));
        const qint64 localId = item->localId;
        const QString path = item->localPath;
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(frontEndFetch(QString::fromStdString(link)), 404);
        EXPECT_FALSE(QFile::exists(path));
        const PictureEntries received = entriesOf(localId);

        // The user asks for the picture again.
        mivutest::FakeFrontEnd::push(Command::RetryDownload, kContact, false,
                                     new retry_download_cmd_st(localId, c.contentType));
        const local_file_event_st* report = nullptr;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                report = eventOf<local_file_event_st>(
                    ViewEvent::LocalFile, [&](const local_file_event_st& e) { return e.localId == localId; });
                return report != nullptr;
            },
            20000, drainFront, 10));
        EXPECT_EQ(report->kind, receivedmedia::kDownloaded);
        EXPECT_EQ(report->path.toStdString(), path.toStdString());
        QFile landed(path);
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(landed.readAll().toStdString(), bytes);

        // Read again from its stored row (the front end jumps to it), the
        // message holds the entries it got when it was received.
        auto* jump = new history_range_cmd_st;
        jump->from = msgId;
        mivutest::FakeFrontEnd::push(Command::LoadHistoryRange, kContact, false, jump);
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                return eventOf<load_more_st>(ViewEvent::HistoryJump, [&](const load_more_st& p) {
                           return p.flag && p.msgId == msgId;
                       }) != nullptr;
            },
            20000, drainFront, 10));
        EXPECT_EQ(entriesOf(localId), received);
        EXPECT_EQ(received.link.toStdString(), link);
        EXPECT_EQ(received.imagePath.toStdString(), path.toStdString());
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
