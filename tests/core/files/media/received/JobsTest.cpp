// The user's re-download of one file per type, the picture behind a link (as
// a message and as a file), image conversion and the downloaded-file check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include "support/AmrFixture.h"
#include "MediaFixture.h"
#include "support/RecordingViewQueue.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/send/MivuChatGif.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuCheckFileExist.h"
#include "core/files/media/MivuConvertImg.h"
#include "core/files/media/MivuGetWebImage.h"
#include "core/files/media/MivuManualRetry.h"
#include "core/stickers/StickerSingle.h"
#include "support/RecordingTaskFactory.h"

using namespace mediatest;

namespace {

// Runs each media job by hand on the test's own thread, through Handle() or run(), and judges it
// by what it leaves behind: the events drained from the front end, the model's download status,
// the files on disk and the tasks caught by the recorder. The service's files are set up once for
// the suite, while the recorder and the event record start empty in each test. The model and the
// cache are singletons that outlive a test, so the tests keep to separate ranges of message ids
// (701 on, 716 on, 721 on, 741 on).
class Jobs : public ::testing::Test {
protected:
    // The paths differ in what they prove: bad.amr is served but holds plain text, so its failure
    // comes after the download, while /j/none.jpg, asked for below, is left out of this list so
    // that the download itself fails.
    static void SetUpTestSuite() {
        env();
        fakeservice::FakeService& h = *env().host;
        h.sessionFile("/j/clip.amr", amrfixture::clip(10).toStdString());
        h.sessionFile("/j/bad.amr", "nothing");
        h.file("/j/new.jpg", "new bytes");
        h.file("/j/th.jpg", "thumb");
        h.file("/j/film.mp4", "film");
        h.file("/j/cat.gif", "gif bytes");
    }
    // Draining comes before clearing: events still queued by an earlier test are first moved into
    // the record, then dropped with it. The other way round they would surface at this test's
    // first drain.
    void SetUp() override {
        useTasks(&tasks_);
        env().front->drain();
        env().front->clear();
    }
    // The context holds the address of tasks_, which dies with the fixture right after this, so it
    // has to be let go here.
    void TearDown() override { useTasks(nullptr); }

    // The events `code` drained so far whose payload passes `match`.
    template <class T, class F>
    QList<T*> events(int code, F match) {
        // Draining adds to the record and does not empty it, so a second call returns the earlier
        // matches again; a test that counts per round clears the record itself.
        env().front->drain();
        QList<T*> out;
        for (const mivutest::RecordedEvent& e : env().front->eventsWith(code))
            if (auto* p = e.payloadAs<T>())
                if (match(p))
                    out << p;
        return out;
    }
    // Null stands for "not exactly one": no event yet, or more than one for this id. A test that
    // gets a pointer has therefore also shown that the job answered once.
    local_file_event_st* fileEvent(qint64 localId) {
        const auto found = events<local_file_event_st>(ViewEvent::LocalFile,
                                                       [&](local_file_event_st* p) { return p->localId == localId; });
        return found.size() == 1 ? found[0] : nullptr;
    }

    AreaTasks tasks_;
};

TEST_F(Jobs, ManualRetryPerType) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();

    // Voice: fetched, timed and reported (once protected, on the protector's
    // queue); a body that is not AMR fails.
    for (const char* link : {"/j/clip.amr", "/j/bad.amr"}) {
        // Index 3 is the first letter after "/j/": 'c' of clip.amr gives 701, 'b' of bad.amr gives
        // 702.
        const qint64 id = link[3] == 'c' ? 701 : 702;
        MivuManualRetry(kFriend, false, QString(), env().url(link), id, ContentType::Voice).Handle();
        local_file_event_st* e = nullptr;
        QElapsedTimer waited;
        waited.start();
        // The voice answer comes from another queue after Handle() has returned, so it is polled
        // for up to 5 seconds; each look drains the front end again. On a timeout the pointer is
        // still null and the assertion below names the link.
        while (!(e = fileEvent(id)) && waited.elapsed() < 5000)
            QThread::msleep(10);
        ASSERT_TRUE(e) << link;
        const int want = id == 701 ? DownloadStatus::Downloaded : DownloadStatus::Failed;
        EXPECT_EQ(e->kind, want);
        EXPECT_EQ(model->getMessageDownloadStatus(id), want);
    }
    // The clip is built with 10 and an AMR frame lasts 20 ms: 10 x 20 = 200.
    EXPECT_EQ(model->getVoiceDuration(701), 200);

    // Photo (37): the cached path is kept; its old file is replaced by a good
    // download only (another message may show it too).
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("703.jpg"));
    ASSERT_TRUE(writeAll(kept, "old"));
    // A doodle takes the same route as a photo. The answer is there when Handle() returns, so
    // nothing is polled.
    MivuManualRetry(kFriend, false, kept, env().url("/j/new.jpg"), 703, ContentType::Doodle).Handle();
    local_file_event_st* photo = fileEvent(703);
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->kind == DownloadStatus::Downloaded && photo->path == kept);
    EXPECT_EQ(readAll(kept), "new bytes");
    // Put back to "old" because the download above left "new bytes"; only then does the last check
    // show that a failed download spared the file.
    ASSERT_TRUE(writeAll(kept, "old"));
    MivuManualRetry(kFriend, false, kept, env().url("/j/none.jpg"), 704, ContentType::Photo).Handle();
    ASSERT_TRUE(fileEvent(704));
    EXPECT_EQ(fileEvent(704)->kind, DownloadStatus::Failed);
    EXPECT_EQ(readAll(kept), "old");

    // Video: the thumbnail from its link, then the video; the link is dropped.
    cache->setLocalIdUrl(705, env().url("/j/film.mp4"));
    cache->setLocalIdThumbUrl(705, env().url("/j/th.jpg"));
    // Both path and link are passed empty, so the job has to find its links in the cache by
    // message id. The event then names the thumbnail's file, and the film lies at the path derived
    // from its own link.
    MivuManualRetry(kFriend, false, QString(), QString(), 705, ContentType::Video).Handle();
    local_file_event_st* video = fileEvent(705);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->kind, DownloadStatus::Downloaded);
    EXPECT_EQ(readAll(video->path), "thumb");
    EXPECT_TRUE(cache->getThumbUrlFromLocalId(705).isEmpty());
    EXPECT_EQ(readAll(MivuMisc::instance()->GetLocalPathFromUrl(env().url("/j/film.mp4"), ContentType::Video)), "film");

    // Sticker: unknown ids fail at once; known ones go to the sticker task.
    MivuManualRetry(kFriend, false, QString(), QString(), 706, ContentType::Sticker).Handle();
    ASSERT_TRUE(fileEvent(706));
    EXPECT_EQ(fileEvent(706)->kind, DownloadStatus::Failed);
    // Ids stored under the message are what separates this case from 706, which has none.
    cache->setLocalIdWithStickerId(707, 12, 345);
    MivuManualRetry(kFriend, true, QString(), QString(), 707, ContentType::Sticker).Handle();
    const auto stickers = tasks_.pushedOf<MivuStickerHandle>();
    ASSERT_EQ(stickers.size(), 1u);
    EXPECT_EQ(stickers[0].first, HTTPQueueSend::instance());
    EXPECT_TRUE(stickers[0].second->categoryId() == 12 && stickers[0].second->stickerId() == 345);
    // Handing the sticker over is not an answer: the event is left to the queued task, which the
    // recorder keeps here.
    EXPECT_FALSE(fileEvent(707));

    // GIF: its own download job on the pool.
    MivuManualRetry(kFriend, false, QString(), env().url("/j/cat.gif"), 708, ContentType::Gif).Handle();
    EXPECT_EQ(tasks_.pooledOf<MivuDownloadGif>().size(), 1u);
}

// The area's context carries what its tasks queue and show: with a private
// view queue, the failed re-download of a sticker whose ids are unknown is
// shown there, and a known one goes to the context's sticker download. The
// front end's queue gets none of it.
TEST_F(Jobs, TasksAndEventsGoThroughTheFilesContext) {
    testsupport::RecordingViewQueue view;
    QList<QPair<int, int>> stickers;
    FilesContext context;
    context.tasks = &tasks_;
    context.view = &view;
    // The function captures a local list by reference, so this context must be replaced before the
    // test returns.
    context.downloadSticker = [&stickers](int category, int stickerId, int, qint64, qint64, bool) {
        stickers << qMakePair(category, stickerId);
    };
    setFilesContext(context);
    MivuManualRetry(kFriend, false, QString(), QString(), 716, ContentType::Sticker).Handle();
    MivuCache::instance()->setLocalIdWithStickerId(717, 13, 346);
    MivuManualRetry(kFriend, false, QString(), QString(), 717, ContentType::Sticker).Handle();
    // Restores the fixture's context while view and stickers still exist, so nothing later can
    // reach them through the old one.
    useTasks(&tasks_);

    // A single code, for 716: had 717 been answered as well, the list would hold two.
    EXPECT_EQ(view.takeCodes(), QList<int>{ViewEvent::LocalFile});
    EXPECT_EQ(stickers, (QList<QPair<int, int>>{{13, 346}}));
    EXPECT_TRUE(tasks_.pushedOf<MivuStickerHandle>().empty());
    EXPECT_FALSE(fileEvent(716));
}

// A task keeps the context it took for as long as it holds it, while other
// threads read the context and it is replaced under them: a replacement
// changes what later look-ups get, never what a holder calls.
TEST_F(Jobs, AHeldContextOutlivesItsReplacement) {
    auto named = [this](const char* name) {
        // The lambda keeps only a pointer, which is sound because every name passed is a string
        // literal and lives as long as the program.
        FilesContext c;
        c.tasks = &tasks_;
        c.name = [name](qint64) { return QString::fromLatin1(name); };
        return c;
    };
    setFilesContext(named("first"));
    // The shared pointer is what keeps the first context alive once the loop below has replaced
    // it.
    const std::shared_ptr<const FilesContext> held = filesContext();

    std::atomic<bool> done{false};
    // Readers only count odd names, and the total is checked once after they are joined.
    std::atomic<int> strange{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            // Two ends: the flag once the replacing is over, and a fixed bound so that a reader
            // stops by itself in any case.
            for (int n = 0; n < 100000 && !done; ++n) {
                // The temporary shared pointer lives to the end of this statement, so the context
                // cannot be destroyed while its name function runs.
                const QString seen = filesContext()->name(kFriend);
                if (seen != QLatin1String("first") && seen != QLatin1String("second"))
                    ++strange;
            }
        });
    // The last round, i = 199, is odd and leaves "first" in place, the same name as the held
    // context. Hence the extra replacement after the joins: it makes the held and the current
    // context differ.
    for (int i = 0; i < 200; ++i)
        setFilesContext(named(i % 2 ? "first" : "second"));
    done = true;
    for (std::thread& t : readers)
        t.join();
    setFilesContext(named("second"));

    EXPECT_EQ(strange, 0);
    EXPECT_EQ(held->name(kFriend), QLatin1String("first"));
    EXPECT_EQ(filesContext()->name(kFriend), QLatin1String("second"));
}

TEST_F(Jobs, WebImageAsFileOrMessage) {
    // As a file: 1092 with the front end's tag and mode.
    for (const char* link : {"/j/new.jpg", ""}) {
        // Cleared in each round, since the match below accepts every saved-image event and the
        // count of 1 must cover this link alone.
        env().front->clear();
        const QString url = *link ? env().url(link) : QString();
        MivuGetWebImage(url, kFriend, false, 77, 2).Handle();
        const auto saved = events<web_image_event_st>(ViewEvent::WebImageSaved, [](web_image_event_st*) { return true; });
        ASSERT_EQ(saved.size(), 1) << link;
        // The empty link must still be answered, as a failure carrying the same tag and mode, so
        // that the asker can pair the answer with its request.
        EXPECT_EQ(saved[0]->success, *link != 0);
        EXPECT_TRUE(saved[0]->tag == 77 && saved[0]->mode == 2);
        if (*link) {
            EXPECT_EQ(readAll(saved[0]->path), "new bytes");
        }
    }

    // As a message: a GIF (by its extension, GIFs on) downloaded and sent;
    // two commands give two messages.
    Core::instance()->setEnableGif(true);
    MivuGetWebImage(env().url("/j/cat.gif"), kFriend, false, 0, MivuGetWebImage::kAsMessage).Handle();
    MivuGetWebImage(env().url("/j/cat.gif"), kFriend, false, 0, MivuGetWebImage::kAsMessage).Handle();
    QElapsedTimer t;
    t.start();
    // The sends are queued some time after Handle() returns, so they are awaited for up to 8
    // seconds.
    while (tasks_.pushedOf<MivuChatGif>().size() < 2 && t.elapsed() < 8000)
        QThread::msleep(10);
    const auto sent = tasks_.pushedOf<MivuChatGif>();
    ASSERT_EQ(sent.size(), 2u);
    // Both commands name the same link, so neither the id nor the file may be derived from the
    // link alone; a shared file would tie the two messages together.
    EXPECT_NE(sent[0].second->localId(), sent[1].second->localId());
    EXPECT_NE(sent[0].second->filePath(), sent[1].second->filePath());
    for (const auto& s : sent) {
        EXPECT_EQ(s.second->contentType(), ContentType::Gif);
        EXPECT_EQ(readAll(s.second->filePath()), "gif bytes");
    }
}

// Random pixels hardly compress, so the PNG stays near 3 bytes a pixel: 1024 x 1024 x 3 = 3145728
// bytes, exactly 3 MiB, plus the format's overhead. The fixed seed gives the same picture in every
// run.
QByteArray noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(Jobs, ConversionAnswersOncePerJob) {
    QTemporaryDir dir;
    const QByteArray png = noisePng(1024); // a little over 3 MiB
    // The "large" case depends on this: the picture must exceed its 3 MiB limit yet fit the 7 MiB
    // of the others.
    ASSERT_GT(png.size(), 3 * 1048576);
    const QString tmp = env().dataDir + QStringLiteral("/MivuDownloads/tmp/convert_copy.png");
    // A copy left by an earlier run could otherwise pass for this one's.
    QFile::remove(tmp);
    // Each failing row has one cause, size or content, and the unreadable file is tried in both
    // modes. The last row puts PNG bytes behind an upper-case JPG name.
    const struct {
        const char* name;
        QByteArray bytes;
        int limitMiB;
        int kind;
        bool ok;
    } cases[] = {
        {"inplace.png", png, 7, 1, true},
        {"copy.png", png, 7, MivuConvertImg::kCopyKind, true},
        {"large.png", png, 3, 1, false},
        {"broken.png", "not a picture", 7, 1, false},
        {"broken2.png", "not a picture", 7, MivuConvertImg::kCopyKind, false},
        {"upper.JPG", png, 7, 1, true},
    };
    qint64 id = 720;
    for (const auto& c : cases) {
        env().front->clear();
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeAll(path, c.bytes));
        Core::instance()->setMaxSizeResizePhoto(c.limitMiB);
        MivuConvertImg(path, ++id, kFriend, false, c.kind).run();
        const auto answers = events<converted_image_event_st>(
            ViewEvent::ImageConverted, [&](converted_image_event_st* p) { return p->localId == id; });
        ASSERT_EQ(answers.size(), 1) << c.name;
        EXPECT_EQ(answers[0]->success, c.ok) << c.name;
        EXPECT_EQ(answers[0]->kind, c.kind);
        const bool copy = c.kind == MivuConvertImg::kCopyKind;
        if (!c.ok) {
            EXPECT_TRUE(answers[0]->path.isEmpty());
            // A refused job must leave the source byte for byte as it was, in either mode.
            EXPECT_EQ(readAll(path), c.bytes) << c.name;
            continue;
        }
        // In place, the answer names the source itself; a copy goes to the tmp folder as
        // "convert_" and the source's name, so copy.png becomes convert_copy.png.
        EXPECT_EQ(answers[0]->path, copy ? tmp : path) << c.name;
        if (copy) {
            EXPECT_EQ(readAll(path), c.bytes); // the source is left alone
        }
        QImage converted;
        ASSERT_TRUE(converted.loadFromData(readAll(answers[0]->path))) << c.name;
        EXPECT_EQ(converted.size(), QSize(1024, 1024));
        // No temporary file is left beside the pictures.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                    [&](const auto& k) { return name == QLatin1String(k.name); }))
                << name.toStdString();
    }
}

TEST_F(Jobs, FileCheckByContentType) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("here.jpg"));
    const QString frames = dir.filePath(QStringLiteral("sticker"));
    ASSERT_TRUE(writeAll(file, "x"));
    ASSERT_TRUE(QDir().mkpath(frames) && writeAll(frames + QStringLiteral("/1.png"), "x"));
    const QString gone = dir.filePath(QStringLiteral("gone"));
    // A sticker counts as present as a ":/" resource path, which is no file on disk, or as a
    // folder of frames. The last row has a type the check does not look for on disk, so even a
    // path that does not exist is reported as downloaded.
    const struct {
        int type;
        QString path;
        bool missing;
    } cases[] = {
        {ContentType::Voice, gone, true},      {ContentType::Photo, file, false},      {ContentType::Video, gone, true},
        {ContentType::LinkLast, gone, true},   {ContentType::StickerSet, file, false}, {ContentType::Sticker, QStringLiteral(":/s/1"), false},
        {ContentType::Sticker, frames, false}, {ContentType::Sticker, gone, true},     {1, gone, false},
    };
    qint64 id = 740;
    for (const auto& c : cases) {
        MivuCheckFileExist(c.type, c.path, ++id, kFriend, false).run();
        local_file_event_st* e = fileEvent(id);
        ASSERT_TRUE(e) << c.type;
        const int want = c.missing ? DownloadStatus::Failed : DownloadStatus::Downloaded;
        EXPECT_EQ(e->kind, want) << c.type << " " << c.path.toStdString();
        EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(id), want);
        // A video's event leaves the path empty, found or not; the others give back the path they
        // were asked about.
        EXPECT_EQ(e->path, c.type == ContentType::Video ? QString() : c.path);
    }
    // A file whose download still runs is left to that download.
    MivuModel::instance()->setMessageDownloadStatus(++id, DownloadStatus::Downloading);
    MivuCheckFileExist(ContentType::Gif, gone, id, kFriend, false).run();
    EXPECT_FALSE(fileEvent(id));
    EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(id), DownloadStatus::Downloading);
}

} // namespace
