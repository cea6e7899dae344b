// Single stickers: the extension of each type, the animated sticker's zip
// unpacked into its folder, a changed type stored, replies without file
// bytes, parameters that cannot be sealed, the 1200 and 1221 reports, the
// records the retry code reads, the session kept out of the log, and a
// received sticker fetched through the receive services into its message row.
#include "StickerFixture.h"

#include <QThread>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "core/stickers/StickerEvents.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/ReceiveServices.h"
#include "core/stickers/StickerSingle.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/Records.h"
#include "support/UserDatabases.h"

namespace {

using stickertest::StickerTest;

// Handle() runs on the test's own thread here, so each direct test can check the task's path, the
// front end's events and the MivuModel and MivuCache records as soon as it returns. Only the last
// test goes through the send queue and has to wait.
class SingleStickerTest : public StickerTest {
protected:
    // The download statuses reported for `localId` (1050 without a path).
    QList<int> statuses(qint64 localId) {
        // Draining first brings in events still on their way. Reading does not use them up: the
        // last test polls with this method and then expects the same status from a further call.
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.eventsWith(ViewEvent::LocalFile))
            if (auto* p = e.payloadAs<local_file_event_st>(); p && p->localId == localId && p->path.isEmpty())
                out << p->kind;
        return out;
    }
};

TEST_F(SingleStickerTest, EachTypeIsWrittenAsItsFile) {
    // One small archive serves both animated types. Its entry names are the files expected in the
    // sticker's folder afterwards.
    const QByteArray frames = testsupport::zipOf({{"1.png", "f1"}, {"2.png", "f2"}, {"metadata", "{\"fkey\":1}"}});
    struct Case {
        int type;
        QByteArray file;
        QString written;     // below the category folder
        QStringList folder;  // an animated sticker's folder
    };
    // The contents are plain words, not real pictures, so the extension can come only from the
    // type. For example, type 5 with sticker id 5 must end as 5.gif in category 40's folder,
    // holding the bytes "gif".
    const Case cases[] = {
        {1, "jpeg", "1.jpeg", {}}, {4, "jpeg", "4.jpeg", {}}, {2, "gif", "2.gif", {}},
        {5, "gif", "5.gif", {}},   {3, "png", "3.png", {}},   {6, "png", "6.png", {}},
        {0, frames, QString(), {"1.png", "2.png", "metadata"}},
        {7, frames, QString(), {"1.png", "2.png", "metadata"}},
    };
    const int category = 40;
    qint64 localId = 4000;
    for (const Case& c : cases) {
        // A fresh message id per case, 4001 to 4008, keeps statuses() and the model's record from
        // mixing one case with another.
        ++localId;
        // Using the type as the sticker id gives each case its own file or folder name within the
        // one category.
        const int sticker = c.type;
        // The cached type agrees with the one the shelf will answer, so no case here counts as a
        // change of type.
        MivuCache::instance()->setStickerCatAndType(category, c.type);
        shelf().setSticker(sticker, c.type, c.file.toStdString());
        MivuStickerHandle task(category, sticker, c.type, "1", true, localId, 43, false);
        task.Handle();
        const QString folder = stickertest::categoryDir(category);
        if (c.folder.isEmpty()) {
            EXPECT_EQ(task.path(), folder + "/" + c.written) << c.type;
            QFile f(task.path());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.type;
            EXPECT_EQ(f.readAll(), c.file) << c.type;
        } else {
            // The path names the removed archive; the frames are in the sticker's folder.
            EXPECT_EQ(task.path(), folder + QStringLiteral("/%1.zip").arg(sticker)) << c.type;
            EXPECT_FALSE(QFile::exists(task.path())) << c.type;
            // filesIn() sorts its result, so the names in the case table must be listed in sorted
            // order too.
            EXPECT_EQ(stickertest::filesIn(folder + QStringLiteral("/%1").arg(sticker)), c.folder) << c.type;
        }
        EXPECT_EQ(statuses(localId), QList<int>{DownloadStatus::Downloaded}) << c.type;
        EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(localId), 0) << c.type;
    }
    // The request was raw: the session in the query, no cookie, no signature
    // (the fake refuses both), the parameters sealed in the query.
    for (const auto& r : service().requests())
        if (r.path == fakeservice::kStickerSinglePath) {
            EXPECT_EQ(r.method, "GET");
            EXPECT_TRUE(r.header("Cookie").empty());
            EXPECT_NE(r.target.find("mvpw_sek="), std::string::npos);
        }
}

TEST_F(SingleStickerTest, AChangedTypeIsStored) {
    const int category = 41;
    // The database row and the cache entry must exist before the task runs, because both are read
    // back. The task and the cache start at type 3 and the shelf answers type 5; the 5 must then
    // show in the task, in the .gif extension, in the cache and in the row.
    mivu::DbUtils::instance()->NewStickerCat(category, 1, QString(), QString(), QString(), QString(), "c", 0, QString(), 0);
    MivuCache::instance()->setStickerCatAndType(category, 3);
    shelf().setSticker(9, 5, "gif bytes");
    MivuStickerHandle task(category, 9, 3, "0", false, 0, 0, false);
    task.Handle();
    EXPECT_EQ(task.type(), 5);
    EXPECT_EQ(task.path(), stickertest::categoryDir(category) + "/9.gif");
    EXPECT_EQ(MivuCache::instance()->getTypeOfStickerCat(category), 5);
    // The type is read by its position in the returned list, so a column added before it would
    // shift this index.
    EXPECT_EQ(mivu::DbUtils::instance()->GetStickerCat(category).value(11).toInt(), 5);
}

TEST_F(SingleStickerTest, FailuresAreRecordedForTheRetry) {
    const int category = 42;
    struct Case {
        const char* name;
        std::string reply; // the whole body; "sticker" for the shelf's answer
        int status;        // HTTP status of the reply
    };
    const std::string head(fakeservice::kStickerReplyHead, 'h');
    const Case cases[] = {
        {"21 bytes: no file", "sticker", 200},
        {"shorter than the type", "0123456789", 200},
        {"a zip type whose file is not a zip", "sticker-zip", 200},
        {"no such sticker", "", 404},
    };
    qint64 localId = 4200;
    for (const Case& c : cases) {
        ++localId;
        // The message id doubles as the sticker id, so no case meets a sticker shelved by an
        // earlier one. The fourth case, 4204, shelves and scripts nothing, which is what makes it
        // the missing sticker.
        const int sticker = int(localId);
        if (c.reply == "sticker")
            shelf().setSticker(sticker, 3, std::string());
        else if (c.reply == "sticker-zip")
            shelf().setSticker(sticker, 8, "not a zip");
        else if (!c.reply.empty()) {
            fakeservice::Script s;
            s.body = c.reply;
            // Two copies of the short body leave one for a repeated request, as the fixture sets
            // the retry limit to 1.
            s.times = 2;
            service().script(fakeservice::kStickerSinglePath, s);
        }
        // Emptied per case, so a log line found below belongs to this download.
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        MivuStickerHandle task(category, sticker, 3, "1", true, localId, 43, false);
        task.Handle();
        // A scripted reply left over would otherwise answer the next case in place of the shelf.
        service().clearScript(fakeservice::kStickerSinglePath);
        EXPECT_TRUE(task.path().isEmpty()) << c.name;
        EXPECT_EQ(statuses(localId), QList<int>{DownloadStatus::Failed}) << c.name;
        EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(localId), 3) << c.name;
        const QString url = MivuCache::instance()->getUrlFromLocalId(localId);
        EXPECT_TRUE(url.contains("/api/message/sticker/download/sticker?")) << c.name;
        int cat = 0, id = 0;
        MivuCache::instance()->getStickerIdFromLocalId(localId, &cat, &id);
        EXPECT_EQ(cat, category) << c.name;
        EXPECT_EQ(id, sticker) << c.name;
        // All cases share one category folder, so a file left behind by any of them, the unusable
        // archive included, fails this check.
        EXPECT_TRUE(stickertest::filesIn(stickertest::categoryDir(category)).isEmpty()) << c.name;
        // The URL holds the session: it never reaches the log.
        for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines()) {
            // Both spellings are searched because percent-encoding turns "+" into "%2B", and
            // looking for one would miss the other.
            EXPECT_EQ(line.find("se+ss"), std::string::npos) << line;
            EXPECT_EQ(line.find("se%2Bss"), std::string::npos) << line;
        }
    }

    // Parameters that cannot be sealed: the chat hears of it, nothing is sent.
    Core::instance()->setEncryptKey(QString());
    // The cases above already asked for this path, so the count must restart before zero means
    // anything. The emptied key needs no undoing here, since SetUp sets it again for each test.
    service().clearRequests();
    MivuStickerHandle task(category, 77, 3, "1", true, 4299, 43, false);
    task.Handle();
    EXPECT_EQ(requestsTo(fakeservice::kStickerSinglePath), 0);
    EXPECT_EQ(statuses(4299), QList<int>{DownloadStatus::Failed});
    mivutest::RecordedEvent notice;
    ASSERT_TRUE(fe.waitFor(ViewEvent::Notice, 1000, &notice));
    // The notice is addressed by the chat partner's id, 43, while the download status above goes
    // by the message id, 4299.
    EXPECT_EQ(notice.id, 43);
    EXPECT_EQ(notice.payloadAs<text_event_st>()->code, -1);
    EXPECT_EQ(notice.payloadAs<text_event_st>()->text, StringHelper::noticeText(858));
    int cat = 0, id = 0;
    MivuCache::instance()->getStickerIdFromLocalId(4299, &cat, &id);
    EXPECT_EQ(id, 77);
}

TEST_F(SingleStickerTest, ReportsAskedForByTheFrontEnd) {
    const int category = 43;
    shelf().setSticker(1, 2, "gif");
    shelf().setSticker(2, 7, testsupport::zipOf({{"1.png", "f"}, {"metadata", "{}"}}).toStdString());

    // Message id 0 stands for no message. Each task turns on one report: setNotifyDone gives
    // StickerReady with the path, setReportIds gives StickerDownloaded with the category and
    // sticker ids.
    MivuStickerHandle byPath(category, 1, 2, "0", false, 0, 0, false);
    byPath.setNotifyDone(true);
    byPath.Handle();
    MivuStickerHandle byIds(category, 2, 2, "0", false, 0, 0, false);
    byIds.setReportIds(true);
    byIds.Handle();

    mivutest::RecordedEvent path, ready;
    ASSERT_TRUE(fe.waitFor(ViewEvent::StickerReady, 1000, &path));
    EXPECT_TRUE(path.payloadAs<sticker_path_event_st>()->ok);
    EXPECT_EQ(path.payloadAs<sticker_path_event_st>()->path, stickertest::categoryDir(category) + "/1.gif");
    ASSERT_TRUE(fe.waitFor(ViewEvent::StickerDownloaded, 1000, &ready));
    EXPECT_EQ(ready.payloadAs<sticker_ready_event_st>()->categoryId, category);
    EXPECT_EQ(ready.payloadAs<sticker_ready_event_st>()->stickerId, 2);
    // Tasks without a message report no download status.
    EXPECT_TRUE(fe.eventsWith(ViewEvent::LocalFile).isEmpty());
    // One event of each kind shows that neither option also triggers the other's report.
    EXPECT_EQ(fe.eventsWith(ViewEvent::StickerReady).size(), 1);
    EXPECT_EQ(fe.eventsWith(ViewEvent::StickerDownloaded).size(), 1);
}

// The send queue is stopped for good at the end (a stopped queue never starts
// again): a process of its own.
TEST_F(SingleStickerTest, AReceivedStickerIsFetchedIntoItsRow) {
    MIVU_IN_OWN_PROCESS();
    const int category = 44;
    const qint64 localId = 4400;
    const int chatId = MivuMisc::instance()->getChatId(43, false);
    // The row starts with a path that has no extension. The type 3 reply must turn ".../44/5" into
    // ".../44/5.png" in the stored row.
    const QString predicted = stickertest::categoryDir(category) + "/5";
    ASSERT_TRUE(MivuDbUtils::InsertMessage(36, 1, "Partner", QString(), 0, 0, chatId, 43, predicted, predicted, 5, 1,
                                           category, 0, localId, 0, 0, QString(), QString(), QString(), 0, QString(),
                                           QString(), 0, 0));
    shelf().setSticker(5, 3, "png bytes");
    HTTPQueueSend::instance()->doStart();
    receiveServices()->downloadSticker(category, 5, 3, localId, 43, false);
    // The download runs on the queue's thread, so this polls every 50 ms, for about five seconds
    // at most. On a timeout the list stays empty and the next check fails.
    for (int i = 0; i < 100 && statuses(localId).isEmpty(); ++i)
        QThread::msleep(50);
    EXPECT_EQ(statuses(localId), QList<int>{DownloadStatus::Downloaded});
    // The row is read as soon as the status is seen, so the engine must store the final path
    // before it reports the download.
    const QStringList row = testsupport::storedRow(localId, 43, false);
    EXPECT_EQ(row.value(MessageColumn::FilePath), stickertest::categoryDir(category) + "/5.png");
    EXPECT_TRUE(QFile::exists(row.value(MessageColumn::FilePath)));
    HTTPQueueSend::instance()->Destroy();
}

} // namespace
