// The background loaders driven with generated fixtures: the events each job
// pushes, what it stores, the queue rules and the concurrency limits.
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/BackgroundWorker.h"
#include "support/FakeFrontEnd.h"
#include "support/GifWriter.h"
#include "cachemodel/GiphyRecords.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvCacheImage.h"
#include "support/SanitizerBuild.h"
#include "support/TempHome.h"
#include "support/ThreadWakeUps.h"
#include "support/Wait.h"
#include "cachemodel/Utils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

using mivutest::FakeFrontEnd;
using mivutest::RecordedEvent;

namespace {

// Keeps a dispatcher at its limit, so that jobs added meanwhile wait.
template <typename D>
struct Hold {
    // Raises the dispatcher's count of running jobs without starting one. The count to pass
    // differs: BackgroundWorker waits once the count reaches limit(), while LoaderMedia still
    // starts a job at limit() and needs limit() + 1.
    explicit Hold(int count) : count(count) {
        for (int i = 0; i < count; ++i)
            D::instance()->modifyCountThread(true);
        QThread::msleep(40); // lets a dispatcher already past its count check go idle
    }
    ~Hold() { release(); }
    void release() {
        // Counts down to zero, so the destructor does nothing after an explicit release. Each
        // raise is matched by one lowering, or the dispatcher would stay short of slots for later
        // tests.
        for (; count > 0; --count)
            D::instance()->modifyCountThread(false);
    }
    int count;
};
// Has to agree with the limit the dispatchers use. On a machine with 4 threads, BackgroundWorker
// is held with 4 and LoaderMedia with 5.
int limit() { return qMax(1, QThread::idealThreadCount()); }

// Builds one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data, so the two are computed from different byte ranges.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out;
    auto be32 = [&out](quint32 v) {
        // Shifts of 24, 16, 8 and 0 write the high byte first, as PNG requires.
        for (int s = 24; s >= 0; s -= 8)
            out.append(char((v >> s) & 0xff));
    };
    be32(quint32(data.size()));
    const QByteArray body = type + data;
    out.append(body);
    be32(quint32(Utils::hashCrc32(body.constData(), unsigned(body.size()))));
    return out;
}

// A well-formed PNG claiming w x h, with a few bytes of pixel data.
QByteArray pngHeader(quint32 w, quint32 h) {
    // The header data is 13 bytes: four for the width, four for the height and five format bytes.
    // A width of 65535 is written as 00 00 ff ff.
    QByteArray ihdr;
    for (quint32 v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(char((v >> s) & 0xff));
    ihdr.append("\x08\x06\0\0\0", 5);
    // The checksums are correct, so a reader cannot reject the file for damage; what remains to
    // refuse is the claimed size.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\0\0\0\0\x01", 8)) + pngChunk("IEND", QByteArray());
}

// Gives each test a fresh folder and event recorder. The model and the dispatchers are
// process-wide and outlive the test, so tests use their own keys, ids and indexes to keep entries
// from mixing.
class Loaders : public ::testing::Test {
protected:
    void SetUp() override {
        // Events still on their way from an earlier test are received first and then dropped.
        // Clearing without draining would let them arrive in the middle of this test.
        fe.drain();
        fe.clear();
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        // The file is closed when f goes out of scope, so the bytes are on disk before a job opens
        // the path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString gif(const QString& name, const giftest::GifSpec& spec) { return file(name, giftest::makeGif(spec)); }
    // The format is taken from the suffix, so the name must end in one that Qt can write.
    QString png(const QString& name, int w, int h) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(Qt::green);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path));
        return path;
    }
    // Lists the commands of one conversation in the order of arrival, so a test can check both
    // which events came and their sequence.
    QList<int> commandsFor(qint64 conversationId) {
        fe.drain();
        QList<int> out;
        for (const RecordedEvent& e : fe.events())
            if (e.id == conversationId)
                out << e.command;
        return out;
    }
    // GIF events (1196, 1214) of one GIF, in order.
    QList<RecordedEvent> gifEvents(int kind, qint64 key, const QString& name, int index) {
        // Events with another payload type give a null pointer and are skipped. The other four
        // values together identify a GIF: kind, key, name and index.
        fe.drain();
        QList<RecordedEvent> out;
        for (const RecordedEvent& e : fe.events())
            if (auto* p = e.payloadAs<gif_frames_event_st>())
                if (p->kind == kind && p->key == key && p->name == name && p->index == index)
                    out << e;
        return out;
    }
    // Waits until the model's loading entry for this GIF is gone. Add the job first, because a GIF
    // that is not registered counts as done at once. Tests read events and frames right after this
    // returns, so a job has to publish its results before it clears the entry.
    bool gifDone(int kind, qint64 key, const QString& name, int index) {
        return mivutest::waitUntil(
            [&] { return !MivuModel::instance()->getGifLoading(kind, key, name, index); });
    }

    // Members are made in this order, so the temporary home exists before the model instance is
    // first asked for. Keep it ahead of the others.
    mivutest::TempHome home;
    QTemporaryDir dir;
    FakeFrontEnd fe;
    MivuModel* model = MivuModel::instance();
};

} // namespace

TEST_F(Loaders, MessageGifsAreStreamedFromTheThirdFrame) {
    // Five frames give one GifFrames event and then 5 - 2 = 3 GifFrame events. One or two frames
    // give the GifFrames event alone.
    struct Case { int frames; QList<int> events; } cases[] = {
        {2, {ViewEvent::GifFrames}},
        {5, {ViewEvent::GifFrames, ViewEvent::GifFrame, ViewEvent::GifFrame, ViewEvent::GifFrame}},
        {1, {ViewEvent::GifFrames}},
    };
    // Each case gets its own key, 501 to 503, so the events of one GIF are not counted for the
    // next.
    qint64 key = 500;
    for (const Case& c : cases) {
        ++key;
        giftest::GifSpec spec;
        spec.frames = c.frames;
        const QString path = gif(QStringLiteral("m%1.gif").arg(key), spec);
        // addItemLoader takes the key before the kind, while gifDone, gifEvents and getGifLoading
        // take the kind first. Swapping them compiles without complaint, since both are integers.
        const qint64 jobId = LoaderMedia::instance()->addItemLoader(key, 0, path, QString(), 0, -1, -1, true);
        ASSERT_GE(jobId, 0);
        ASSERT_TRUE(gifDone(0, key, QString(), 0));
        RecordedEvent thumb;
        ASSERT_TRUE(fe.waitFor(ViewEvent::GifThumbnail, 2000, &thumb));
        EXPECT_EQ(thumb.payloadAs<gif_thumb_event_st>()->path, path);
        EXPECT_FALSE(model->takePixmapThumbGif(path).isEmpty());

        const QList<RecordedEvent> events = gifEvents(0, key, QString(), 0);
        QList<int> codes;
        for (const RecordedEvent& e : events)
            codes << e.command;
        EXPECT_EQ(codes, c.events) << c.frames << " frames";
        ASSERT_FALSE(events.isEmpty());
        const auto* first = events.first().payloadAs<gif_frames_event_st>();
        // The first event carries status 5 and the full frame count. Later ones carry status 1 and
        // a count of 0, so the total has to be remembered from the first.
        EXPECT_EQ(first->status, 5);
        EXPECT_EQ(first->frameCount, c.frames);
        EXPECT_EQ(first->jobId, jobId);
        for (int i = 1; i < events.size(); ++i) {
            const auto* p = events.at(i).payloadAs<gif_frames_event_st>();
            EXPECT_EQ(p->status, 1);
            EXPECT_EQ(p->frameCount, 0);
            EXPECT_EQ(p->jobId, jobId);
        }
        // The frames of a message GIF are fetched by job id, not by key. Five frames come with
        // five delays of 50 ms, one for each frame.
        EXPECT_EQ(model->takePixmapsGifMsg(jobId).size(), c.frames);
        EXPECT_EQ(model->takeDelaysGifMsg(jobId), QList<int>(QVector<int>(c.frames, 50).toList()));
        EXPECT_EQ(model->isExitThreadLoadGif(jobId), 0) << "the stop flag goes with the job";
    }
}

TEST_F(Loaders, PreviewAndGiphyFramesAreResizedAndStoredOnce) {
    giftest::GifSpec spec;
    spec.frames = 3;
    spec.width = 40;
    spec.height = 30;
    const QString path = gif("p.gif", spec);
    // A preview (kind 1) is told apart by its index and a Giphy picture (kind 2) by its name, so
    // both jobs can share key 0.
    BackgroundWorker::instance()->addLoadGif(0, 1, path, QString(), 3, 20, 10, false);
    BackgroundWorker::instance()->addLoadGif(0, 2, path, QStringLiteral("g1"), 0, 16, 16, false);
    ASSERT_TRUE(gifDone(1, 0, QString(), 3));
    ASSERT_TRUE(gifDone(2, 0, QStringLiteral("g1"), 0));

    // The frames are fetched while the table is built, which is why both jobs must have ended
    // above. The sizes are the requested ones: the 40 x 30 source is stretched to 20 x 10 without
    // keeping its shape.
    struct Case { int kind; QString name; int index; QSize size; QList<QByteArray> frames; } cases[] = {
        {1, QString(), 3, {20, 10}, model->takePixmapsGifPreview(3)},
        {2, QStringLiteral("g1"), 0, {16, 16}, model->takePixmapsGiphy(QStringLiteral("g1"))},
    };
    for (const Case& c : cases) {
        const QList<RecordedEvent> events = gifEvents(c.kind, 0, c.name, c.index);
        ASSERT_EQ(events.size(), 1) << "kind " << c.kind;
        const auto* p = events.first().payloadAs<gif_frames_event_st>();
        EXPECT_EQ(events.first().command, ViewEvent::GifFrames);
        EXPECT_EQ(p->status, 5);
        EXPECT_EQ(p->frameCount, 3);
        // Jobs of kinds 1 and 2 have no job id; the event says -1 and the frames are found by
        // index or name.
        EXPECT_EQ(p->jobId, -1);
        ASSERT_EQ(c.frames.size(), 3);
        EXPECT_EQ(QImage::fromData(c.frames.first()).size(), c.size);
    }
    EXPECT_EQ(model->takeDelaysGiphy(QStringLiteral("g1")).size(), 3);
}

TEST_F(Loaders, BadOrOversizedGifsFailBeforeDecoding) {
    // At four bytes a pixel such a screen would need about 17 GB, although the file itself is
    // tiny. The size must therefore be judged from the header.
    giftest::GifSpec huge; // a tiny frame on a 65535 x 65535 screen
    huge.frames = 1;
    huge.screenWidth = 65535;
    huge.screenHeight = 65535;
    // Frames of one pixel keep the memory small, so it is the number of frames, 1001, that gets
    // this file refused.
    giftest::GifSpec many;
    many.width = many.height = 1;
    many.frames = 1001;
    struct Case { const char* name; QString path; int frameCount; } cases[] = {
        {"no frame", file("empty.gif", QByteArray()), -1},
        {"huge screen", gif("huge.gif", huge), 1},
        {"too many frames", gif("many.gif", many), 1001},
    };
    qint64 key = 700;
    for (const Case& c : cases) {
        ++key;
        const qint64 jobId = LoaderMedia::instance()->addItemLoader(key, 0, c.path, QString(), 0, -1, -1, true);
        ASSERT_TRUE(gifDone(0, key, QString(), 0)) << c.name;
        const QList<RecordedEvent> events = gifEvents(0, key, QString(), 0);
        ASSERT_EQ(events.size(), 1) << c.name;
        const auto* p = events.first().payloadAs<gif_frames_event_st>();
        EXPECT_EQ(p->status, 3) << c.name;
        // An empty file has no frame count to report, and any value up to 0 is accepted. The -1 in
        // the table just selects this branch.
        if (c.frameCount > 0)
            EXPECT_EQ(p->frameCount, c.frameCount) << c.name;
        else
            EXPECT_LE(p->frameCount, 0) << c.name;
        EXPECT_TRUE(model->takePixmapsGifMsg(jobId).isEmpty()) << c.name;
    }
    // A refused GIF must not leave a thumbnail event behind either, since making one would mean
    // decoding the screen.
    fe.drain();
    for (const RecordedEvent& e : fe.eventsWith(ViewEvent::GifThumbnail))
        EXPECT_FALSE(e.payloadAs<gif_thumb_event_st>()->path.contains("huge")) << "no thumbnail of a rejected file";
}

TEST_F(Loaders, StoppedMessageGifPushesNothing) {
    giftest::GifSpec spec;
    spec.frames = 5;
    const QString path = gif("stop.gif", spec);
    qint64 jobId;
    {
        // The hold keeps the job in the queue, so the stop flag goes from 1 (registered) to 2
        // (stop) before the job can start. Leaving the inner block releases the hold and lets the
        // job run.
        Hold<LoaderMedia> hold(limit() + 1);
        jobId = LoaderMedia::instance()->addItemLoader(900, 0, path, QString(), 0, -1, -1, false);
        EXPECT_EQ(model->isExitThreadLoadGif(jobId), 1);
        model->setExitThreadLoadGif(jobId, 2);
    }
    // A stopped job still has to finish its bookkeeping: the loading entry and the flag are both
    // cleared, though no event or frame comes out.
    ASSERT_TRUE(gifDone(0, 900, QString(), 0));
    EXPECT_TRUE(gifEvents(0, 900, QString(), 0).isEmpty());
    EXPECT_EQ(model->isExitThreadLoadGif(jobId), 0);
    EXPECT_TRUE(model->takePixmapsGifMsg(jobId).isEmpty());
}

TEST_F(Loaders, GifQueueRules) {
    LoaderMedia* media = LoaderMedia::instance();
    // Nothing starts during this test, so x.gif need not exist and the entries stay in place until
    // they are removed.
    Hold<LoaderMedia> hold(limit() + 1);
    // Kinds 1 and 2 are queued too, but return -1. Kind 0 draws ids from a counter, so two adds in
    // a row differ by one.
    EXPECT_EQ(media->addItemLoader(1, 1, "x.gif", QString(), 4, 0, 0, false), -1);
    EXPECT_EQ(media->addItemLoader(1, 2, "x.gif", "n", 0, 0, 0, false), -1);
    const qint64 a = media->addItemLoader(1, 0, "x.gif", QString(), 0, 0, 0, false);
    const qint64 b = media->addItemLoader(2, 0, "x.gif", QString(), 0, 0, 0, false);
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(model->getGifLoading(0, 2, QString(), 0));
    // The tuples hold key, kind, name and index, in the order remItemLoader takes them;
    // getGifLoading wants the kind first. Removing the four jobs also empties the queue before the
    // hold ends.
    for (auto k : {std::make_tuple(1, 1, QString(), 4), std::make_tuple(1, 2, QString("n"), 0),
                   std::make_tuple(1, 0, QString(), 0), std::make_tuple(2, 0, QString(), 0)}) {
        EXPECT_TRUE(media->remItemLoader(std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), true));
        EXPECT_FALSE(model->getGifLoading(std::get<1>(k), std::get<0>(k), std::get<2>(k), std::get<3>(k)));
    }
    // No waiting job: false, but the registry entry still goes.
    model->setGifLoading(1, 0, QString(), 9);
    EXPECT_FALSE(BackgroundWorker::instance()->remLoadGif(0, 1, QString(), 9, true));
    EXPECT_FALSE(model->getGifLoading(1, 0, QString(), 9));
}

TEST_F(Loaders, ImageJobOutcomes) {
    const QString photo = png("photo.png", 800, 400);
    const QString text = file("notes.txt", "not a picture");
    // The text file and this one both yield no thumbnail, yet as stills they end differently: text
    // gives 1165 and status 1, a claimed size past the cap gives status 3 alone.
    const QString hostile = file("hostile.png", pngHeader(65535, 65535));
    // A duration of -1 marks a still picture and 0 or more a video. Status 0 means a thumbnail was
    // stored. Status 1 is a still that exists but gives no thumbnail, and 3 is a failure, which is
    // also the answer for a video without a thumbnail.
    struct Case { const char* name; QString path; int duration; QList<int> events; int status; bool stored; }
    cases[] = {
        {"photo", photo, -1, {1050}, 0, true},
        {"still without thumbnail", text, -1, {1165, 1050}, 1, false},
        {"video without thumbnail", text, 0, {1050}, 3, false},
        {"missing file", dir.filePath("none.png"), -1, {1050}, 3, false},
        {"crafted size", hostile, -1, {1050}, 3, false},
    };
    qint64 id = 3000;
    for (const Case& c : cases) {
        // A new id for each case, from 3001 on, keeps earlier events out of commandsFor. The same
        // number serves as conversation and local id.
        ++id;
        BackgroundWorker::instance()->addLoadImage(id, true, id, c.path, c.duration, false);
        RecordedEvent done;
        ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 5000, &done)) << c.name;
        EXPECT_TRUE(done.isGroup);
        EXPECT_EQ(done.payloadAs<local_file_event_st>()->kind, c.status) << c.name;
        EXPECT_EQ(done.payloadAs<local_file_event_st>()->localId, id);
        EXPECT_EQ(commandsFor(id), c.events) << c.name;
        QByteArray thumb;
        model->getThumbImage(id, &thumb);
        EXPECT_EQ(Utils::isValidImageData(thumb), c.stored) << c.name;
        EXPECT_FALSE(model->getThumbReading(id));
        // Status 1 is also the one outcome that sets the message's download status to 1.
        EXPECT_EQ(model->getMessageDownloadStatus(id) == 1, c.status == 1) << c.name;
    }
    // A valid thumbnail already in the model is kept without reading the file.
    model->setThumbImage(++id, Utils::getImageData(QImage(photo), "PNG"));
    // Reading this path would end in status 3, as the missing file did above, so status 0 shows
    // that the thumbnail in the model was used.
    BackgroundWorker::instance()->addLoadImage(id, false, id, dir.filePath("gone.png"), -1, false);
    RecordedEvent kept;
    ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 5000, &kept));
    EXPECT_EQ(kept.payloadAs<local_file_event_st>()->kind, 0);
}

TEST_F(Loaders, ScaledImagesGoToTheImageCache) {
    const QString photo = png("wide.png", 300, 100);
    const QString hostile = file("hostile2.png", pngHeader(60000, 60000));
    struct Case { QString path; int status; } cases[] = {{photo, 0}, {hostile, 3}};
    for (const Case& c : cases) {
        // With setLoadThumb and a size, the result goes to MvCacheImage under the path and that
        // size. The item is not touched after addLoadImage, because the job may already be
        // running.
        auto* item = new ImageLoadItem(4000, false, 4000, c.path, -1, false);
        item->setLoadThumb(true);
        item->setSize(QSize(50, 50));
        BackgroundWorker::instance()->addLoadImage(item);
        RecordedEvent done;
        ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 5000, &done));
        EXPECT_EQ(done.payloadAs<local_file_event_st>()->kind, c.status);
        // A failed job must leave no entry in the cache, or later lookups would take the picture
        // as loaded.
        EXPECT_EQ(MvCacheImage::instance()->isExistImage(c.path, QSize(50, 50)), c.status == 0);
    }
    EXPECT_EQ(MvCacheImage::instance()->getImage(photo, QSize(50, 50)).size(), QSize(50, 50));
}

TEST_F(Loaders, WaitingImageJobIsReplacedAndNewestServedFirst) {
    const QString photo = png("p5.png", 40, 40);
    BackgroundWorker* worker = BackgroundWorker::instance();
    // One pool thread: jobs end in the order the dispatcher started them.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, so its size is remembered here and put back
    // at the end.
    const int poolThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    {
        Hold<BackgroundWorker> hold(limit());
        // The first job for local id 5 names a missing file and would end in status 3. The second
        // one for the same id takes its place, so status 0 later proves which of them ran.
        worker->addLoadImage(5000, false, 5, dir.filePath("missing.png"), -1, false);
        worker->addLoadImage(5000, false, 5, photo, -1, false);
        worker->addLoadImage(5000, false, 6, photo, -1, false);
        EXPECT_TRUE(model->getThumbReading(5));
        // The reading flag is set by hand with no job behind it. remLoadImage returns false and
        // leaves the flag alone, unlike remLoadGif, which clears its entry even when no job is
        // waiting.
        model->setThumbReading(777, true);
        EXPECT_FALSE(worker->remLoadImage(777, true));
        EXPECT_TRUE(model->getThumbReading(777));
        // Gives a dispatcher that ignored the limit time to start a job and be caught.
        QThread::msleep(50);
        fe.drain();
        EXPECT_TRUE(fe.eventsWith(ViewEvent::LocalFile).isEmpty())
            << "nothing starts while the limit is reached";
    }
    RecordedEvent first, second;
    ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 5000, &first));
    ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 5000, &second));
    // Id 6 was added last and is served first.
    EXPECT_EQ(first.payloadAs<local_file_event_st>()->localId, 6);
    EXPECT_EQ(second.payloadAs<local_file_event_st>()->localId, 5);
    EXPECT_EQ(second.payloadAs<local_file_event_st>()->kind, 0) << "the replacing job ran";
    // A third event would mean that the replaced job had run as well.
    EXPECT_FALSE(fe.waitFor(ViewEvent::LocalFile, 100));
    pool->setMaxThreadCount(poolThreads);
}

TEST_F(Loaders, LoaderMediaRunsOneJobBeyondTheLimit) {
    giftest::GifSpec spec;
    spec.frames = 1;
    const QString path = gif("limit.gif", spec);
    {
        // With a limit of 4, a count of 4 still lets this job start, and a count of 5 makes the
        // next one wait. Indexes 21 and 22 keep the two jobs apart in the model.
        Hold<LoaderMedia> atLimit(limit());
        LoaderMedia::instance()->addItemLoader(0, 1, path, QString(), 21, -1, -1, false);
        EXPECT_TRUE(gifDone(1, 0, QString(), 21)) << "started while the count equals the limit";
    }
    Hold<LoaderMedia> beyond(limit() + 1);
    LoaderMedia::instance()->addItemLoader(0, 1, path, QString(), 22, -1, -1, false);
    // Long enough for a one-frame GIF to have finished if it had been started.
    QThread::msleep(60);
    EXPECT_TRUE(model->getGifLoading(1, 0, QString(), 22)) << "waits above the limit";
    beyond.release();
    EXPECT_TRUE(gifDone(1, 0, QString(), 22));
}

// Both dispatchers, once used, sleep until there is work: an idle second
// wakes the process's other threads fewer than 20 times (polling woke ~200).
TEST_F(Loaders, IdleDispatchersDoNotWakeUp) {
    giftest::GifSpec spec;
    spec.frames = 1;
    const QString path = gif("idle.gif", spec);
    // Each dispatcher gets one job, because the test is about threads that have worked and then
    // run out of work.
    LoaderMedia::instance()->addItemLoader(0, 1, path, QString(), 31, -1, -1, false);
    BackgroundWorker::instance()->addLoadGif(0, 1, path, QString(), 32, -1, -1, false);
    ASSERT_TRUE(gifDone(1, 0, QString(), 31));
    ASSERT_TRUE(gifDone(1, 0, QString(), 32));
    // Pool threads that are still finishing would add to the count of switches, so they are waited
    // for before the first reading.
    QThreadPool::globalInstance()->waitForDone(5000);
    QThread::msleep(100); // the last job's end has been seen
    const mivutest::ThreadSwitches before = mivutest::otherThreadsSwitches();
    QThread::msleep(1000);
    EXPECT_LT(mivutest::wakeUpsSince(before), 20);
}

TEST_F(Loaders, LanguageJobLoadsTheOtherLanguageOnce) {
    {
        // Both adds happen while the dispatcher is held. Without the hold the first job could
        // start at once, and there would be nothing left to replace.
        Hold<BackgroundWorker> hold(limit());
        BackgroundWorker::instance()->addLoadLanguage();
        BackgroundWorker::instance()->addLoadLanguage();
    }
    ASSERT_TRUE(fe.waitFor(ViewEvent::LanguageLoaded, 5000));
    EXPECT_FALSE(fe.waitFor(ViewEvent::LanguageLoaded, 150)) << "the second add replaced the waiting job";
}

TEST(SuggestSticker, PathNormalisation) {
    // Backslashes become slashes and the last extension is dropped: s.tar.gz becomes s.tar. A dot
    // in a folder name is left alone, as in C:/a.b/c, and so is a leading one, as in .x, since
    // cutting there would leave nothing.
    struct Case { QString in, out; } cases[] = {
        {"C:\\a\\b.png", "C:/a/b"}, {"C:/a.b/c", "C:/a.b/c"}, {".x", ".x"}, {"a/b", "a/b"},
        {"dir/s.tar.gz", "dir/s.tar"}, {"", ""}, {"x.", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SuggestStickerItem::normalisePath(c.in), c.out) << c.in.toStdString();
}

TEST_F(Loaders, SuggestedStickersFromFoldersAndAnimations) {
    QDir root(dir.path());
    // Makes a sticker folder with pictures named 1.png, 2.png and so on. Frames of different sizes
    // let the result show which one was chosen. A null byte array means no metadata file, which
    // differs from an empty file.
    auto folder = [&](const QString& name, const QByteArray& metadata, const QList<QSize>& frames) {
        root.mkpath(name);
        for (int i = 0; i < frames.size(); ++i)
            png(name + QStringLiteral("/%1.png").arg(i + 1), frames.at(i).width(), frames.at(i).height());
        if (!metadata.isNull())
            file(name + "/metadata", metadata);
        return dir.filePath(name);
    };
    const QString plain = folder("s1", QByteArray(), {{30, 20}});
    // The key frame counts from 0, so fkey 2 selects 3.png with 12 x 12 pixels. The delay that is
    // not a number is kept as 0, so the list still has one value for each frame.
    const QString keyed = folder("s2", "{\"duration\":[100,\"x\",300],\"fkey\":2}", {{10, 10}, {11, 11}, {12, 12}});
    // Key frame 5 does not exist in a folder with one picture, so the loader turns to s3.gif
    // beside the folder and takes its four frames.
    const QString fallback = folder("s3", "{\"fkey\":5}", {{10, 10}});
    giftest::GifSpec anim;
    anim.frames = 4;
    gif("s3.gif", anim);
    // Metadata that is valid JSON but not an object counts as absent: key frame 0 and the default
    // delay of 300.
    const QString notObject = folder("s4", "[1,2]", {{9, 9}});
    // Frames that take longer to decode than their 20 ms delay: the delay read
    // must still be the file's own.
    giftest::GifSpec slow;
    slow.frames = 2;
    slow.width = slow.height = 2400;
    slow.delayCs = 2;
    gif("slow.gif", slow);

    // A folder gives its key frame alone, with allFrames false and that frame's size. An animation
    // gives its whole set of frames, with the size left at -1 x -1.
    struct Case { QString path; bool loaded; int keyFrame; bool allFrames; QSize size; QList<int> delays; int frames; }
    cases[] = {
        {plain + ".png", true, 0, false, {30, 20}, {300}, 1},
        {keyed, true, 2, false, {12, 12}, {100, 0, 300}, 1},
        {fallback, true, 0, true, {-1, -1}, {50, 50, 50, 50}, 4},
        {notObject, true, 0, false, {9, 9}, {300}, 1},
        {dir.filePath("slow"), true, 0, true, {-1, -1}, {20, 20}, 2},
        {dir.filePath("nothing"), false, 0, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        BackgroundWorker::instance()->addLoadSuggestSticker(c.path, -1, -1);
        RecordedEvent done;
        ASSERT_TRUE(fe.waitFor(ViewEvent::StickerLoaded, 30000, &done))
            << c.path.toStdString(); // large frames on a busy machine
        const auto* p = done.payloadAs<sticker_load_event_st>();
        // Events and stored items use the normalised path, so s1.png is reported and found as the
        // folder s1.
        const QString normalised = SuggestStickerItem::normalisePath(c.path);
        EXPECT_EQ(p->path, normalised);
        EXPECT_EQ(p->loaded, c.loaded) << c.path.toStdString();
        auto item = model->takeSuggestStickerItem(normalised);
        ASSERT_EQ(item != nullptr, c.loaded) << c.path.toStdString();
        if (!item)
            continue;
        EXPECT_EQ(item->keyFrame, c.keyFrame) << c.path.toStdString();
        EXPECT_EQ(item->allFrames, c.allFrames);
        EXPECT_EQ(QSize(item->width, item->height), c.size) << c.path.toStdString();
        EXPECT_EQ(item->delays, c.delays) << c.path.toStdString();
        EXPECT_EQ(item->frames.size(), c.frames);
        // The preview is 65 x 65 whatever the source size, even for the 30 x 20 picture.
        EXPECT_EQ(item->preview.size(), QSize(65, 65));
    }
}

// A small JPEG (8 x 8) whose frame header declares w x h: decoding it whole
// would take w x h x 4 bytes. The frame is the one baseline marker (FF C0:
// length, precision, height, width).
static QByteArray jpegDeclaring(int w, int h) {
    // Encodes a real picture and then overwrites the size fields, so the rest of the file stays a
    // valid JPEG.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(small.save(&buffer, "JPG"));
    const int frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    EXPECT_GT(frame, 0);
    // The height comes before the width in the frame header. Counted from the marker, the height
    // is at bytes 5 and 6 and the width at 7 and 8, high byte first: 20000 = 0x4E20 is written as
    // 4E 20.
    const int fields[] = {h, w};
    for (int i = 0; i < 2; ++i) {
        bytes[frame + 5 + 2 * i] = char(fields[i] >> 8);
        bytes[frame + 6 + 2 * i] = char(fields[i] & 0xff);
    }
    return bytes;
}

// A picture past the pixel cap (20000 x 20000, 1.6 GB decoded) through each
// decoder of the model: refused before decoding; a small one beside it decodes.
TEST_F(Loaders, PicturesPastThePixelCapAreNeverDecoded) {
    // The small picture declares its true 8 x 8, so patching leaves its bytes unchanged. It shows
    // that the huge one is refused for its size and not for the way the file was made.
    struct Picture { const char* name; QSize size; bool decodes; } pictures[] = {
        {"small", {8, 8}, true},
        {"huge", {20000, 20000}, false},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const QByteArray bytes = jpegDeclaring(p.size.width(), p.size.height());
        const QString path = file(QStringLiteral("%1.jpg").arg(p.name), bytes);
        EXPECT_EQ(!Utils::readImage(path).isNull(), p.decodes) << "readImage";
        // Refused: the default avatar instead.
        EXPECT_EQ(Utils::getAvatarImage(path).size() == p.size, p.decodes) << "getAvatarImage";
        EXPECT_EQ(Utils::isValidImageData(bytes), p.decodes) << "isValidImageData";

        // A suggested sticker: a folder's key frame, and a picture of its own.
        QDir(dir.path()).mkpath(QStringLiteral("sticker-%1").arg(p.name));
        // JPEG data is stored under a .png name, so the small case also needs a loader that goes
        // by content rather than suffix.
        const QString keyFrame = file(QStringLiteral("sticker-%1/1.png").arg(p.name), bytes);
        const QString single = file(QStringLiteral("single-%1.png").arg(p.name), bytes);
        // The first path is the folder without 1.png, the second a picture file, so both ways of
        // loading a sticker meet the cap.
        for (const QString& sticker : {QFileInfo(keyFrame).path(), single}) {
            BackgroundWorker::instance()->addLoadSuggestSticker(sticker, -1, -1);
            RecordedEvent done;
            ASSERT_TRUE(fe.waitFor(ViewEvent::StickerLoaded, 120000, &done)) << sticker.toStdString();
            EXPECT_EQ(done.payloadAs<sticker_load_event_st>()->loaded, p.decodes) << sticker.toStdString();
            model->takeSuggestStickerItem(SuggestStickerItem::normalisePath(sticker));
        }
    }
}

// Started in a child process: the dispatchers hold queued and running jobs
// while the application quits; the process must end cleanly.
TEST(LoadersAtQuit, DISABLED_ChildBody) {
    // The test asks for the value 1, so running the disabled tests by hand skips it instead of
    // quitting the application in the middle of the suite.
    if (qEnvironmentVariable("MIVU_LOADERS_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "runs only as the child of StopCleanly";
    QTemporaryDir dir;
    giftest::GifSpec spec;
    spec.frames = 20;
    spec.width = spec.height = 64;
    const QString path = dir.filePath("q.gif");
    ASSERT_TRUE(giftest::writeGif(path, spec));
    // Thirty rounds queue 90 jobs. The changing key, name and id keep a job from replacing an
    // earlier one, so many are still waiting when the application quits.
    for (int i = 0; i < 30; ++i) {
        LoaderMedia::instance()->addItemLoader(i, 0, path, QString(), 0, -1, -1, true);
        BackgroundWorker::instance()->addLoadGif(i, 2, path, QString::number(i), 0, 32, 32, false);
        BackgroundWorker::instance()->addLoadImage(i, false, i, path, 1000, true);
    }
    // The application quits while jobs wait and run.
    QTimer::singleShot(20, qApp, &QCoreApplication::quit);
    // The loop ends about 20 ms later. The body checks nothing afterwards: the parent judges the
    // shutdown by the exit state and the output of the process.
    qApp->exec();
}

TEST(LoadersAtQuit, StopCleanly) {
    // The child inherits the variable, and this check keeps it from starting a child of its own.
    if (qEnvironmentVariableIsSet("MIVU_LOADERS_CHILD"))
        GTEST_SKIP();
    mivutest::TempHome home;
    QProcess child;
    // The environment is copied after the temporary home is made, so settings made there reach the
    // child as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIVU_LOADERS_CHILD", "1");
    child.setProcessEnvironment(env);
    // Error output joins standard output, so one readAll gives the test's messages and a
    // sanitizer's report together.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LoadersAtQuit.DISABLED_ChildBody", "--gtest_also_run_disabled_tests"});
    // A dispatcher that never stops would show up here as a child still running after 30 seconds.
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray out = child.readAll();
    // The exit status comes first because the exit code has no meaning after a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_EQ(mivutest::sanitizerReport(out.constData()), nullptr) << out.constData();
}
