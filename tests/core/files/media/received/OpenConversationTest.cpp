// Media received into a conversation the front end has open, through the
// engine as it ships (support/SignedInEngine.h): the contact's message comes
// by the long poll, the front end's own download of the picture fails, and
// the user asks for it again (1078); links a sender chose (another host,
// other schemes, redirects, endless bodies, bodies longer than they say) are
// fetched within the download policy and never carry the session.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "config/Config.h"
#include "core/receive/HistoryEvents.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/MvProtocol.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/files/media/MediaContext.h"
#include "core/protocol/DownloadPolicy.h"
#include "mvdatabase/DbUtils.h"
#include "support/AmrFixture.h"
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
        {"photo", "chat.photo", ContentType::Photo, "/pictures/open-photo.jpg",
         R"(,"params":"{\"hd\":\"\",\"width\":640,\"height\":480}")"},
        {"doodle", "chat.doodle", ContentType::Doodle, "/pictures/open-doodle.png", ""},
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
        EXPECT_EQ(report->kind, DownloadStatus::Downloaded);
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

// A loopback port that counts the connections made to it and answers none:
// what another scheme (gopher, dict, ftp) would reach.
class CountingPort {
public:
    CountingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++connections_;
                    ::close(c);
                }
            }
        });
    }
    ~CountingPort() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The received message `msgId` as the front end is shown it; null when none came.
const message_item_st* shownItem(long long msgId) {
    const message_item_st* item = nullptr;
    mivutest::waitUntil([&] {
        const auto* list = eventOf<message_list_event_st>(ViewEvent::MessageList, [&](const message_list_event_st& l) {
            return !l.items.isEmpty() && l.items.first()->serverId == msgId;
        });
        item = list ? list->items.first() : nullptr;
        return item != nullptr;
    }, 20000, drainFront, 10);
    return item;
}

// The contact sends a voice clip, photo or video of `link` (a video with the
// thumbnail `thumb`); a voice clip or video is fetched as it arrives, a photo
// when the user asks (1078). The photo's item as shown (null for the others),
// the message's local id (0 when it was not stored) and the first 1050
// report about it (null when none came within `waitMs`).
struct Fetched {
    const message_item_st* item = nullptr;
    qint64 localId = 0;
    const local_file_event_st* report = nullptr;
};
Fetched receiveAndFetch(int type, const std::string& link, const std::string& thumb, int waitMs) {
    Fetched f;
    std::string content = "{\"href\":" + fakeservice::jsonText(link);
    if (type == ContentType::Photo)
        content += ",\"thumb\":" + fakeservice::jsonText(link);
    if (type == ContentType::Video)
        content += ",\"title\":\"t\",\"thumb\":" + fakeservice::jsonText(thumb) + R"(,"params":"{\"duration\":3}")";
    const char* msgType = type == ContentType::Voice   ? "chat.voice"
                          : type == ContentType::Photo ? "chat.photo"
                                                       : "chat.video.msg";
    const long long msgId = engine().scenario().contactSends(msgType, content + "}");
    if (msgId <= 0)
        return f;
    // A photo is shown as an item with its path; a voice clip or video by its stored row.
    f.item = type == ContentType::Photo ? shownItem(msgId) : nullptr;
    f.localId = f.item ? f.item->localId : 0;
    if (type != ContentType::Photo)
        mivutest::waitUntil([&] { return (f.localId = mivu::DbUtils::instance()->getLocalIdFromMsgId(msgId)) > 0; },
                            20000, drainFront, 10);
    if (f.localId <= 0)
        return f;
    if (type == ContentType::Photo)
        mivutest::FakeFrontEnd::push(Command::RetryDownload, kContact, false,
                                     new retry_download_cmd_st(f.localId, ContentType::Photo));
    mivutest::waitUntil(
        [&] {
            f.report = eventOf<local_file_event_st>(
                ViewEvent::LocalFile, [&](const local_file_event_st& e) { return e.localId == f.localId; });
            return f.report != nullptr;
        },
        waitMs, drainFront, 10);
    return f;
}

TEST(ReceivedLinks, SessionStaysWithTheServiceAndDownloadsAreBounded) {
    ASSERT_TRUE(openConversation());
    fakeservice::FakeService& chat = engine().chat();
    // Another host on another loopback port, and a port no scheme may reach.
    fakeservice::FakeService foreign(engine().hostOptions());
    CountingPort trap;
    const std::string own = MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl().toStdString();
    ASSERT_FALSE(own.empty());
    const std::string away = foreign.baseUrl();
    const std::string trapAt = "127.0.0.1:" + std::to_string(trap.port());
    const std::string clip = amrfixture::clip(20).toStdString();
    chat.sessionFile("/links/own.amr", clip);
    foreign.file("/links/away.amr", clip);
    foreign.file("/links/away.jpg", "picture bytes");
    foreign.file("/links/away-thumb.jpg", "thumb bytes");
    foreign.file("/links/away.mp4", "video bytes");
    chat.file("/links/endless.amr", "");
    chat.file("/links/endless.jpg", "");
    fakeservice::Script endlessVoice;
    endlessVoice.unsizedBytes = DownloadPolicy::capBytes(DownloadPolicy::Kind::Voice) + (1 << 20);
    chat.script("/links/endless.amr", endlessVoice);
    fakeservice::Script endlessPicture;
    endlessPicture.unsizedBytes = DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture) + (1 << 20);
    chat.script("/links/endless.jpg", endlessPicture);
    // A body that runs on past its Content-Length: only the announced bytes are the body.
    chat.file("/links/excess.mp4", "video bytes as announced");
    fakeservice::Script excess;
    excess.excessBytes = 1 << 20;
    chat.script("/links/excess.mp4", excess);
    fakeservice::Script toGopher;
    toGopher.redirect = "gopher://" + trapAt + "/_INFO";
    chat.script("/links/to-gopher.amr", toGopher);

    const int photo = ContentType::Photo, video = ContentType::Video, voice = ContentType::Voice;
    struct Case {
        const char* name;
        int type;
        std::string link;
        int kind;             // the 1050 report
        std::string path = {}; // the endless body's path on the chat host: fetched once
        std::string holds = {}; // non-empty: the bytes the downloaded file holds
    };
    const int done = DownloadStatus::Downloaded, failed = DownloadStatus::Failed;
    const Case cases[] = {
        {"voice on the service's host", voice, own + "/links/own.amr", done},
        {"voice on another host", voice, away + "/links/away.amr", done},
        {"photo on another host", photo, away + "/links/away.jpg", done},
        {"video on another host", video, away + "/links/away.mp4", done},
        {"gopher", voice, "gopher://" + trapAt + "/_INFO", failed},
        {"dict", voice, "dict://" + trapAt + "/info", failed},
        {"ftp", video, "ftp://" + trapAt + "/movie.mp4", failed},
        {"file", voice, "file:///etc/hostname", failed},
        {"redirect to gopher", voice, own + "/links/to-gopher.amr", failed},
        {"voice without length past its cap", voice, own + "/links/endless.amr", failed, "/links/endless.amr"},
        {"photo without length past its cap", photo, own + "/links/endless.jpg", failed, "/links/endless.jpg"},
        {"video longer than its Content-Length", video, own + "/links/excess.mp4", done, {}, "video bytes as announced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat.clearRequests();
        const Fetched f = receiveAndFetch(c.type, c.link, away + "/links/away-thumb.jpg", 20000);
        ASSERT_TRUE(f.report);
        const message_item_st* item = f.item;
        const local_file_event_st* report = f.report;
        // The session-only clip on the service's host came: the session went there.
        EXPECT_EQ(report->kind, c.kind);
        if (c.kind == failed) {
            const QString path = item ? item->localPath
                                     : MivuMisc::instance()->GetLocalPathFromUrl(QString::fromStdString(c.link), c.type);
            EXPECT_FALSE(path.isEmpty());
            EXPECT_FALSE(QFile::exists(path)) << "nothing is kept: " << path.toStdString();
        }
        if (!c.holds.empty()) {
            QFile landed(MivuMisc::instance()->GetLocalPathFromUrl(QString::fromStdString(c.link), c.type));
            ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
            EXPECT_EQ(landed.readAll().toStdString(), c.holds) << "nothing past the announced length is kept";
        }
        if (!c.path.empty()) {
            int fetched = 0;
            for (const fakeservice::RecordedRequest& r : chat.requests())
                fetched += r.path == c.path;
            EXPECT_EQ(fetched, 1) << "a body past its cap is not fetched again";
        }
    }
    // No session reached the other host; the service's own host had it.
    for (const fakeservice::RecordedRequest& r : foreign.requests()) {
        EXPECT_EQ(r.target.find("session_key"), std::string::npos) << r.target;
        EXPECT_EQ(r.header("Cookie").find("mvpw_sek"), std::string::npos) << r.target;
    }
    EXPECT_GE(foreign.requests().size(), 4u);
    EXPECT_EQ(trap.connections(), 0) << "another scheme reached a port";
}

// Sets configuration values for one test and puts the built-in ones back.
class ConfigFor {
public:
    ConfigFor(std::initializer_list<std::pair<const char*, int>> values) {
        for (const auto& v : values) {
            keys_.push_back(QString::fromLatin1(v.first));
            Mivu::Config::setOverride(keys_.back(), v.second);
        }
    }
    ~ConfigFor() {
        for (const QString& key : keys_)
            Mivu::Config::setOverride(key, QVariant());
    }

private:
    std::vector<QString> keys_;
};

// A received medium's download is given its kind's time (1 s here), or more
// when the body its host announces needs more at the least rate the rate
// rule accepts (1 KiB/s): a body sent steadily above that rate arrives, on
// the download queue as on the user's own retry, however long it takes; a
// host below the rate, or one that announces no length and outlasts the
// time, is still given up.
TEST(ReceivedLinks, ABodyAtTheAcceptedRateArrivesHoweverLongItTakes) {
    ASSERT_TRUE(openConversation());
    const ConfigFor config{{"download/stall_seconds", 2},
                           {"download/min_bytes_per_second", 1024},
                           {"download/time_voice_seconds", 1},
                           {"download/time_picture_seconds", 1},
                           {"download/time_video_seconds", 1}};
    fakeservice::FakeService& chat = engine().chat();
    const std::string own = MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl().toStdString();
    ASSERT_FALSE(own.empty());
    // About 12 KiB each: 3 s at 4 KiB/s, three times the kind's time.
    const std::string clip = amrfixture::clip(384).toStdString();
    const std::string picture(12 * 1024, 'p');
    const std::string movie(12 * 1024, 'v');
    const int photo = ContentType::Photo, video = ContentType::Video, voice = ContentType::Voice;
    const int done = DownloadStatus::Downloaded, failed = DownloadStatus::Failed;
    struct Case {
        const char* name;
        int type;
        std::string path;
        std::string body;
        long long bytesPerSecond;
        bool announced; // the answer says its length
        int kind;       // the 1050 report
    };
    const Case cases[] = {
        {"voice clip on the download queue", voice, "/steady/clip.amr", clip, 4096, true, done},
        {"video on the download queue", video, "/steady/movie.mp4", movie, 4096, true, done},
        {"photo on the user's retry", photo, "/steady/photo.jpg", picture, 4096, true, done},
        {"photo below the least rate", photo, "/steady/slow.jpg", picture, 512, true, failed},
        {"photo of no announced length past its time", photo, "/steady/unsized.jpg", std::string(40 * 1024, 'u'),
         4096, false, failed},
    };
    chat.file("/steady/thumb.jpg", "thumb bytes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat.clearRequests();
        chat.file(c.path, c.announced ? c.body : std::string());
        fakeservice::Script steady;
        steady.bytesPerSecond = c.bytesPerSecond;
        if (!c.announced)
            steady.unsizedBytes = (long long)c.body.size();
        chat.script(c.path, steady);
        const std::string link = own + c.path;
        const Fetched f = receiveAndFetch(c.type, link, own + "/steady/thumb.jpg", 60000);
        ASSERT_TRUE(f.report);
        const message_item_st* item = f.item;
        const local_file_event_st* report = f.report;
        EXPECT_EQ(report->kind, c.kind);
        int fetched = 0;
        for (const fakeservice::RecordedRequest& r : chat.requests())
            fetched += r.path == c.path;
        // Given up by the first answer's end, the queue's download would be
        // fetched again by its retries.
        EXPECT_EQ(fetched, 1);
        if (c.kind == done && c.type != voice) {
            const QString path = item ? item->localPath
                                     : MivuMisc::instance()->GetLocalPathFromUrl(QString::fromStdString(link), c.type);
            EXPECT_EQ(QFileInfo(path).size(), qint64(c.body.size())) << path.toStdString();
        }
        chat.clearScript(c.path);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
