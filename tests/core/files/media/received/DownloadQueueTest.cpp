// The typed download queue as receiving hands it records (the engine's own
// receive services), and its retry entries on MivuRetry, against files on the
// fake service: events, model, cache and files per content type, newest
// first, the retry limit and its reports, and file removals.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include "support/AmrFixture.h"
#include "MediaFixture.h"
#include "cachemodel/EventPayloads.h"
#include "config/Config.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/send/MivuChatGif.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuAudioProtector.h"
#include "core/files/media/MivuRetryMessage.h"
#include "core/files/media/VoiceClip.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/ReceiveServices.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/send/MivuDeleteFile.h"
#include "core/send/SendRecords.h"
#include "support/RecordingTaskFactory.h"
#include "support/Wait.h"

using namespace mediatest;

namespace {

class DownloadQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env();
        fakeservice::FakeService& h = *env().host;
        h.sessionFile("/v/clip.amr", amrfixture::clip(40).toStdString());
        h.sessionFile("/v/empty.amr", "#!AMR\n");
        h.sessionFile("/v/notamr.amr", "plain text");
        h.file("/p/a.jpg", "jpeg bytes");
        h.file("/p/b.GIF", "gif bytes");
        h.file("/t/th.jpg", "thumb bytes");
        h.file("/m/movie.mp4", "video bytes");
    }
    void SetUp() override {
        useTasks(&tasks_);
        env().host->clearRequests();
        env().front->drain();
        env().front->clear();
    }
    void TearDown() override { useTasks(nullptr); }

    static download_item_st* item(int type, qint64 localId, const std::string& path, const QString& localPath = {}) {
        auto* d = new download_item_st;
        d->contentType = type;
        d->localId = localId;
        d->conversationId = kFriend;
        d->url = env().url(path);
        d->localPath = localPath;
        return d;
    }
    static QString picture(const QString& name) {
        QDir().mkpath(env().dataDir + QStringLiteral("/MivuDownloads/picture"));
        return env().dataDir + QStringLiteral("/MivuDownloads/picture/") + name;
    }
    // The first event `code` about `localId` (1050) or `id` (1155), waited for.
    template <class T>
    T* waitEvent(int code, qint64 id, int timeoutMs = mivutest::waitBound(8000)) {
        T* found = nullptr;
        mivutest::waitUntil(
            [&] {
                env().front->drain();
                for (const mivutest::RecordedEvent& e : env().front->eventsWith(code))
                    if (auto* p = e.payloadAs<T>())
                        if (idOf(p) == id) {
                            found = p;
                            return true;
                        }
                return false;
            },
            mivutest::ExactMs{timeoutMs}, mivutest::JustPause{}, 10);
        return found;
    }
    // The queued tasks of type T once there are at least `n` (bounded wait):
    // a task queued after the event that announced the download comes later.
    template <class T>
    std::vector<std::pair<mivu::mt::MsgThread*, T*>> waitPushed(std::size_t n, int timeoutMs = mivutest::waitBound(8000)) {
        auto out = tasks_.pushedOf<T>();
        mivutest::waitUntil(
            [&] {
                out = tasks_.pushedOf<T>();
                return out.size() >= n;
            },
            mivutest::ExactMs{timeoutMs}, mivutest::JustPause{}, 10);
        return out;
    }
    static qint64 idOf(const local_file_event_st* p) { return p->localId; }
    static qint64 idOf(const id_path_event_st* p) { return p->id; }
    static qint64 idOf(const message_status_st* p) { return p->localId; }
    static int requestsTo(const std::string& path) {
        int n = 0;
        for (const fakeservice::RecordedRequest& r : env().host->requests())
            n += r.path == path;
        return n;
    }

    AreaTasks tasks_;
};

TEST_F(DownloadQueue, VoiceClipsAreFetchedTimedAndScrambled) {
    MivuModel* model = MivuModel::instance();
    const QByteArray clear = amrfixture::clip(40);
    // The session key goes in its own pair, also after a query.
    for (const std::string& link : {std::string("/v/clip.amr"), std::string("/v/clip.amr?x=1")}) {
        env().host->clearRequests();
        const qint64 id = link.size() > 12 ? 602 : 601;
        receiveServices()->addDownload(item(ContentType::Voice, id, link));
        auto* done = waitEvent<local_file_event_st>(ViewEvent::LocalFile, id);
        ASSERT_TRUE(done) << link;
        EXPECT_EQ(done->kind, DownloadStatus::Downloaded);
        EXPECT_EQ(model->getVoiceDuration(id), 800);
        EXPECT_EQ(model->getMessageDownloadStatus(id), DownloadStatus::Downloaded);
        const auto requests = env().host->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].target.find(link.size() > 12 ? "?x=1&session_key=" : "?session_key="), std::string::npos);
        const QString path = MivuMisc::instance()->GetLocalPathFromUrl(env().url(link), ContentType::Voice);
        QByteArray scrambled = clear;
        for (int i = 0; i < scrambled.size(); ++i)
            scrambled[i] = char(clear[i] ^ kDbKey[(i % 500) % int(sizeof kDbKey - 1)]);
        QElapsedTimer t;
        t.start();
        while (readAll(path) != scrambled && t.elapsed() < 5000)
            QThread::msleep(10);
        EXPECT_EQ(readAll(path), scrambled) << link;
    }
    // A clip of no frames is a success of 0 ms.
    receiveServices()->addDownload(item(ContentType::Voice, 603, "/v/empty.amr"));
    auto* empty = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 603);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, DownloadStatus::Downloaded);
}

// A clip is reported downloaded once it is in its stored form: while its
// protection waits, no report; at the report it is scrambled, with no marker.
TEST_F(DownloadQueue, ClipIsReportedOnceItIsPlayable) {
    struct Hold : mivu::mt::Message {
        std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
        void Handle() override {
            for (int i = 0; i < 1000 && !*released; ++i)
                QThread::msleep(10);
        }
    };
    auto* hold = new Hold;
    const auto released = hold->released;
    MivuAudioProtector::instance()->PushMessage(hold);
    const std::string link = "/v/clip.amr?held=1";
    receiveServices()->addDownload(item(ContentType::Voice, 604, link));
    EXPECT_FALSE(waitEvent<local_file_event_st>(ViewEvent::LocalFile, 604, 1500)) << "reported before it is protected";
    *released = true;
    auto* done = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 604);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, DownloadStatus::Downloaded);
    const QString path = MivuMisc::instance()->GetLocalPathFromUrl(env().url(link), ContentType::Voice);
    const QByteArray clear = amrfixture::clip(40);
    EXPECT_NE(readAll(path), clear);
    EXPECT_EQ(readAll(path).size(), clear.size());
    EXPECT_FALSE(QFile::exists(voiceclip::markerPath(path)));
}

TEST_F(DownloadQueue, EachTypeReportsItsWay) {
    MivuCache* cache = MivuCache::instance();
    // Photo, and 206 for the message itself: 1050 kind 0.
    const QString photo = picture(QStringLiteral("611.jpg"));
    receiveServices()->addDownload(item(ContentType::Photo, 611, "/p/a.jpg", photo));
    auto* p = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 611);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, DownloadStatus::Downloaded);
    EXPECT_EQ(readAll(photo), "jpeg bytes");
    EXPECT_EQ(cache->getLocalPathImageFromLocalId(611), photo);

    const QString thumb = picture(QStringLiteral("612.jpg"));
    receiveServices()->addDownload(item(DownloadJob::LinkThumbnail, 612, "/t/th.jpg", thumb));
    auto* t = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 612);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->kind == DownloadStatus::Downloaded && t->path == thumb && t->path2 == thumb);

    // 206 for another requester: 1155 with its id.
    download_item_st* other = item(DownloadJob::LinkThumbnail, 613, "/t/th.jpg", picture(QStringLiteral("613.jpg")));
    other->number = 2;
    other->secondId = 9613;
    receiveServices()->addDownload(other);
    auto* o = waitEvent<id_path_event_st>(ViewEvent::ThumbnailFetched, 9613);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->path, picture(QStringLiteral("613.jpg")));

    // Video: the thumbnail, then the video.
    download_item_st* video = item(ContentType::Video, 614, "/m/movie.mp4");
    video->thumbnailUrl = env().url("/t/th.jpg");
    receiveServices()->addDownload(video);
    auto* v = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 614);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, DownloadStatus::Downloaded);
    EXPECT_EQ(readAll(cache->getLocalPathMediaFromLocalId(614)), "video bytes");
    EXPECT_EQ(readAll(cache->getLocalPathImageFromLocalId(614)), "thumb bytes");

    // 207: a failure is reported as one; an unknown type is dropped.
    receiveServices()->addDownload(item(33, 616, "/p/a.jpg", picture(QStringLiteral("616.jpg"))));
    receiveServices()->addDownload(item(DownloadJob::PlainPicture, 615, "/p/none.jpg", picture(QStringLiteral("615.jpg"))));
    auto* plain = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 615);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, DownloadStatus::Failed);
    EXPECT_FALSE(waitEvent<local_file_event_st>(ViewEvent::LocalFile, 616, 200));
    EXPECT_FALSE(QFile::exists(picture(QStringLiteral("616.jpg"))));
}

// A photo waiting to be sent goes to the photo queue once downloaded: a GIF
// by its extension while GIFs are on, else as a photo from where it lies.
TEST_F(DownloadQueue, PhotosWaitingToBeSentAreSent) {
    for (bool gifs : {true, false}) {
        Core::instance()->setEnableGif(gifs);
        tasks_.clear();
        const qint64 id = gifs ? 621 : 622;
        const QString path = picture(QStringLiteral("%1.GIF").arg(id));
        download_item_st* d = item(ContentType::Gif, id, "/p/b.GIF", path);
        d->secondFlag = true;
        receiveServices()->addDownload(d);
        ASSERT_TRUE(waitEvent<local_file_event_st>(ViewEvent::LocalFile, id));
        if (gifs) {
            const auto sent = waitPushed<MivuChatGif>(1);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, HTTPPhotoThread::instance());
            EXPECT_TRUE(sent[0].second->filePath() == path && sent[0].second->localId() == id &&
                        !sent[0].second->copyToDownloadFolder());
        } else {
            const auto sent = waitPushed<HTTPPictureMsg>(1);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, HTTPPhotoThread::instance());
        }
    }
}

TEST_F(DownloadQueue, NewestRecordFirst) {
    // The queue is busy with a slow download while three records arrive.
    fakeservice::Script slow;
    slow.delayMs = 400;
    env().host->script("/p/slow.jpg", slow);
    env().host->file("/p/slow.jpg", "slow");
    env().host->file("/p/A.jpg", "A");
    env().host->file("/p/B.jpg", "B");
    env().host->file("/p/C.jpg", "C");
    receiveServices()->addDownload(item(ContentType::Photo, 630, "/p/slow.jpg", picture(QStringLiteral("630.jpg"))));
    QThread::msleep(100);
    int id = 631;
    for (const char* name : {"A", "B", "C"}) {
        const int n = id++;
        receiveServices()->addDownload(
            item(ContentType::Photo, n, std::string("/p/") + name + ".jpg", picture(QStringLiteral("%1.jpg").arg(n))));
    }
    ASSERT_TRUE(waitEvent<local_file_event_st>(ViewEvent::LocalFile, 631));
    std::string order;
    for (const fakeservice::RecordedRequest& r : env().host->requests())
        if (r.path.size() == 8 && r.path.compare(0, 3, "/p/") == 0)
            order += r.path[3];
    EXPECT_EQ(order, "CBA");
    env().host->clearScript("/p/slow.jpg");
}

// A slow host holds the queue no longer than a bound: one that trickles (a few
// bytes a second) is given up by the rate rule, one that sends just above the
// rule's minimum (2 KiB/s against 1 KiB/s, about 100 s for each body here)
// without announcing a length by its kind's total time. The record behind it
// is fetched, and the slow one comes with its retry once the host sends at
// speed again.
TEST_F(DownloadQueue, ASlowHostDoesNotHoldTheQueue) {
    Mivu::Config::setOverride("download/stall_seconds", 1);
    const char* const times[] = {"download/time_voice_seconds", "download/time_picture_seconds",
                                 "download/time_video_seconds"};
    for (const char* key : times)
        Mivu::Config::setOverride(QString::fromLatin1(key), 2);
    env().host->sessionFile("/v/slow.amr", amrfixture::clip(400).toStdString());
    env().host->file("/p/slow.jpg", std::string(8192, 'j'));
    env().host->sessionFile("/v/long.amr", amrfixture::clip(6000).toStdString());
    env().host->file("/p/long.jpg", std::string(200000, 'j'));
    env().host->file("/m/long.mp4", std::string(200000, 'v'));
    fakeservice::Script trickle = fakeservice::Script::trickle();
    fakeservice::Script justAbove;
    justAbove.bytesPerSecond = 2048;
    justAbove.unsizedBytes = 200000;
    struct Case {
        const char* name;
        const fakeservice::Script& host;
        int slowType;
        std::string slowPath;
        int nextType;
        std::string nextPath;
    };
    const Case cases[] = {
        {"a trickled voice clip, then a photo", trickle, ContentType::Voice, "/v/slow.amr", ContentType::Photo,
         "/p/a.jpg"},
        {"a trickled photo, then a voice clip", trickle, ContentType::Photo, "/p/slow.jpg", ContentType::Voice,
         "/v/clip.amr"},
        {"a voice clip just above the rate, then a photo", justAbove, ContentType::Voice, "/v/long.amr",
         ContentType::Photo, "/p/a.jpg"},
        {"a photo just above the rate, then a voice clip", justAbove, ContentType::Photo, "/p/long.jpg",
         ContentType::Voice, "/v/clip.amr"},
        {"a video just above the rate, then a photo", justAbove, ContentType::Video, "/m/long.mp4", ContentType::Photo,
         "/p/a.jpg"},
    };
    qint64 id = 670;
    for (const Case& c : cases) {
        fakeservice::Script slow = c.host;
        slow.times = 1;
        env().host->script(c.slowPath, slow);
        const qint64 held = ++id, next = ++id;
        download_item_st* first = item(c.slowType, held, c.slowPath, picture(QStringLiteral("%1.jpg").arg(held)));
        first->thumbnailUrl = env().url("/t/th.jpg");
        receiveServices()->addDownload(first);
        ASSERT_TRUE(mivutest::waitUntil([&] { return requestsTo(c.slowPath) > 0; }, 5000)) << c.name;
        receiveServices()->addDownload(item(c.nextType, next, c.nextPath, picture(QStringLiteral("%1.jpg").arg(next))));
        auto* behind = waitEvent<local_file_event_st>(ViewEvent::LocalFile, next, 30000);
        ASSERT_TRUE(behind) << c.name << ": the record behind the slow host was not fetched";
        EXPECT_EQ(behind->kind, DownloadStatus::Downloaded) << c.name;
        auto* slowOne = waitEvent<local_file_event_st>(ViewEvent::LocalFile, held, 30000);
        ASSERT_TRUE(slowOne) << c.name;
        EXPECT_EQ(slowOne->kind, DownloadStatus::Downloaded) << c.name;
        EXPECT_EQ(requestsTo(c.slowPath), 2) << c.name;
        env().host->clearScript(c.slowPath);
        env().host->clearRequests();
    }
    for (const char* key : times)
        Mivu::Config::setOverride(QString::fromLatin1(key), QVariant());
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
}

// Twelve downloads in all (the queue's and eleven retry entries), then the
// failure is reported: a photo to be sent is marked failed too.
TEST_F(DownloadQueue, RetriesGiveUpWithTheirReports) {
    MivuModel* model = MivuModel::instance();
    const QString path = picture(QStringLiteral("640.jpg"));
    download_item_st* photo = item(ContentType::Photo, 640, "/gone/640.jpg", path);
    photo->secondFlag = true;
    receiveServices()->addDownload(photo);
    auto* failed = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 640, 15000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, DownloadStatus::Failed);
    EXPECT_EQ(requestsTo("/gone/640.jpg"), 12);
    auto* status = waitEvent<message_status_st>(ViewEvent::MessageStatus, 640, 100);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, SendStatus::Failed);
    EXPECT_EQ(model->getMessageAckStatus(640), SendStatus::Failed);
    EXPECT_EQ(model->getMessageDownloadStatus(640), DownloadStatus::Failed);
    EXPECT_EQ(MivuCache::instance()->getUrlFromLocalId(640), env().url("/gone/640.jpg"));
    EXPECT_TRUE(tasks_.pushedOf<HTTPPictureMsg>().empty());

    // A voice body that is not a clip is fetched once, reported failed and
    // not kept: fetching it again brings the same body.
    receiveServices()->addDownload(item(ContentType::Voice, 641, "/v/notamr.amr"));
    auto* clip = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 641, 15000);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind, DownloadStatus::Failed);
    EXPECT_EQ(requestsTo("/v/notamr.amr"), 1);
    EXPECT_FALSE(QFile::exists(MivuMisc::instance()->GetLocalPathFromUrl(env().url("/v/notamr.amr"), ContentType::Voice)));

    // Another requester's thumbnail that never comes: 1155 with no path.
    download_item_st* other = item(DownloadJob::LinkThumbnail, 642, "/gone/642.jpg", picture(QStringLiteral("642.jpg")));
    other->number = 2;
    other->secondId = 9642;
    receiveServices()->addDownload(other);
    auto* none = waitEvent<id_path_event_st>(ViewEvent::ThumbnailFetched, 9642, 15000);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->path.isEmpty());
    EXPECT_EQ(requestsTo("/gone/642.jpg"), 12);
}

// A video's thumbnail is fetched before the video and never again once there.
TEST_F(DownloadQueue, VideoRetriesOnlyWhatIsMissing) {
    download_item_st* noThumb = item(ContentType::Video, 650, "/m/movie.mp4");
    noThumb->thumbnailUrl = env().url("/gone/650.jpg");
    receiveServices()->addDownload(noThumb);
    ASSERT_TRUE(waitEvent<local_file_event_st>(ViewEvent::LocalFile, 650, 15000));
    EXPECT_EQ(requestsTo("/gone/650.jpg"), 12);
    EXPECT_EQ(requestsTo("/m/movie.mp4"), 0);
    EXPECT_EQ(MivuCache::instance()->getThumbUrlFromLocalId(650), env().url("/gone/650.jpg"));

    env().host->clearRequests();
    download_item_st* noVideo = item(ContentType::Video, 651, "/gone/651.mp4");
    noVideo->thumbnailUrl = env().url("/t/th.jpg");
    receiveServices()->addDownload(noVideo);
    auto* e = waitEvent<local_file_event_st>(ViewEvent::LocalFile, 651, 15000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DownloadStatus::Failed);
    EXPECT_EQ(requestsTo("/t/th.jpg"), 1);
    EXPECT_EQ(requestsTo("/gone/651.mp4"), 12);
}

// File removals on the retry queue remove only files inside the downloads
// folder; one that cannot be removed is tried again, then given up.
TEST_F(DownloadQueue, FileRemovalsStayInsideTheDownloads) {
    QTemporaryDir outside;
    const QString downloads = env().dataDir + QStringLiteral("/MivuDownloads");
    const QString inside = downloads + QStringLiteral("/old.jpg");
    const QString kept = outside.filePath(QStringLiteral("kept"));
    const QString link = downloads + QStringLiteral("/link.jpg");
    const QString stuck = downloads + QStringLiteral("/stuck");
    ASSERT_TRUE(writeAll(inside, "x") && writeAll(kept, "x"));
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(kept, link));
    ASSERT_TRUE(QDir().mkpath(stuck + QStringLiteral("/inner")));
    for (const QString& path : {inside, link, stuck}) {
        auto* entry = new MivuRetryMessage(-1, false, DownloadJob::FileRemoval, QString(), 0);
        entry->setDeletePath(path);
        receivedmedia::queueRetry(entry);
    }
    QElapsedTimer t;
    t.start();
    while (QFile::exists(inside) && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_FALSE(QFile::exists(inside));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFileInfo(stuck).isDir());
}

} // namespace
