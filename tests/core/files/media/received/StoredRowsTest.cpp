// What the user's message database holds once a received medium is
// downloaded or given up: messages stored the product's way (the chat-message
// task), downloaded by the engine's own typed queue and its retry entries,
// then read back from the real encrypted database.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "support/AmrFixture.h"
#include "MediaFixture.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/media/MediaContext.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveServices.h"
#include "mvdatabase/Records.h"
#include "support/UserDatabases.h"
#include "support/Wait.h"

using namespace mediatest;

namespace {

// A conversation no other test opens: its first message loads its newest
// history page, whose file check runs beside the first download.
constexpr qint64 kSender = 61;

constexpr int kLinkCard = ContentType::LinkMiddle; // stored as 204

class StoredRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env();
        fakeservice::FakeService& h = *env().host;
        h.sessionFile("/r/rowclip.amr", amrfixture::clip(40).toStdString());
        h.sessionFile("/r/rowtext.amr", "not a clip");
        h.file("/r/rowmovie.mp4", "movie bytes");
        h.file("/r/rowmovie.jpg", "poster bytes");
        h.file("/r/rowcard.jpg", "card thumbnail");
        h.sessionFile("/r/orderclip.amr", amrfixture::clip(40).toStdString());
        h.file("/r/ordermovie.mp4", "movie bytes");
        h.file("/r/ordermovie.jpg", "poster bytes");
        h.file("/r/ordercard.jpg", "card thumbnail");
    }
    void SetUp() override {
        // The sender is known to the profile directory; downloads, file
        // checks and the rest of receiving are the engine's own.
        ReceiveServices s;
        s.isValidUser = [](qint64) { return true; };
        s.profile = [](qint64, CachedProfile* out) {
            out->name = QStringLiteral("Sender");
            return true;
        };
        s.name = [](qint64) { return QStringLiteral("Sender"); };
        setReceiveServices(s);
        env().front->drain();
        env().front->clear();
    }
    void TearDown() override { setReceiveServices({}); }

    // The services of SetUp, with every queued download recorded (its local
    // id and whether its row was stored by then) before the engine's own
    // queue takes it; receiving goes on only once that download has ended,
    // as when the medium arrives at once.
    struct Queued {
        qint64 localId;
        bool rowStored;
    };
    static void recordDownloads(QList<Queued>* queued) {
        ReceiveServices s = *receiveServices();
        const auto engineQueue = withEngineDefaults(ReceiveServices{}).addDownload;
        s.addDownload = [queued, engineQueue](download_item_st* item) {
            queued->append({item->localId, !testsupport::storedRow(item->localId, kSender, false).isEmpty()});
            const qint64 localId = item->localId;
            engineQueue(item);
            fileReports(localId, 20000);
        };
        setReceiveServices(s);
    }

    // A message from the sender, received and stored; its local id.
    // A link card (38 of kind 3) carries the page's link and its thumbnail.
    static qint64 receive(int contentType, qint64 msgId, const std::string& link, const std::string& thumb,
                          const QString& content) {
        const bool card = contentType == kLinkCard;
        auto* task = new MivuChatMsg(card ? 38 : contentType, kSender, 0, msgId, msgId + 7,
                                     MvTimeUtilities::currentMSecsSinceEpoch(), QStringLiteral("Sender"),
                                     content, card ? QString() : env().url(link),
                                     thumb.empty() ? QString() : env().url(thumb), -1, -1, 0, 0, 1, {}, {});
        if (card) {
            task->setCardKind(3);
            task->setLinkCard(QString(), QString(), QString(), env().url(link), env().url(thumb),
                              QStringLiteral("A page"), QString(), QString(), 0);
        }
        std::unique_ptr<mivu::mt::Message>(task)->Handle();
        return MivuCache::instance()->getLocalIdFromMsgId(msgId);
    }
    // The kinds of every 1050 about `localId` so far, once the first has come.
    static QList<int> fileReports(qint64 localId, int timeoutMs) {
        QList<int> kinds;
        mivutest::waitUntil(
            [&] {
                env().front->drain();
                kinds.clear();
                for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::LocalFile))
                    if (auto* p = e.payloadAs<local_file_event_st>(); p && p->localId == localId)
                        kinds << p->kind;
                return !kinds.isEmpty();
            },
            mivutest::ExactMs{timeoutMs}, mivutest::JustPause{}, 10);
        return kinds;
    }
};

TEST_F(StoredRows, PerMediaTypeAfterTheDownload) {
    MivuMisc* misc = MivuMisc::instance();
    const auto place = [&](const char* link, int type) {
        return misc->GetLocalPathFromUrl(env().url(link), type);
    };
    struct Case {
        const char* name;
        int contentType;
        std::string link, thumb;
        QString content;
        int kind; // 1050's, the only kind reported: downloaded or given up
        // The row: the path of its file and that file's size (-1: no file
        // there, -2: not checked), its thumbnail path (empty: any file under the downloads)
        // and that file's bytes (empty: not checked), the number column (the
        // clip's duration, the video's as sent).
        QString filePath;
        qint64 fileBytes;
        QString thumbnailPath;
        QByteArray thumbnailBytes;
        QString number;
    };
    const Case cases[] = {
        // The first message of the conversation: its history page loads
        // while the clip downloads.
        {"voice clip: its place, its scrambled length, its duration",
         ContentType::Voice,
         "/r/rowclip.amr",
         {},
         {},
         DownloadStatus::Downloaded,
         place("/r/rowclip.amr", ContentType::Voice),
         amrfixture::clip(40).size(),
         place("/r/rowclip.amr", ContentType::Voice),
         {},
         "800"},
        {"a clip that never reads as AMR keeps no duration",
         ContentType::Voice,
         "/r/rowtext.amr",
         {},
         {},
         DownloadStatus::Failed,
         place("/r/rowtext.amr", ContentType::Voice),
         -2,
         place("/r/rowtext.amr", ContentType::Voice),
         {},
         "0"},
        {"video with its thumbnail", ContentType::Video, "/r/rowmovie.mp4", "/r/rowmovie.jpg", "12",
         DownloadStatus::Downloaded, place("/r/rowmovie.mp4", ContentType::Video), 11,
         place("/r/rowmovie.jpg", ContentType::Video), "poster bytes", "12"},
        // Given up: the thumbnail's link goes back where a manual retry looks.
        {"video whose thumbnail is gone",
         ContentType::Video,
         "/r/rowlost.mp4",
         "/gone/rowlost.jpg",
         "7",
         DownloadStatus::Failed,
         place("/r/rowlost.mp4", ContentType::Video),
         -1,
         env().url("/gone/rowlost.jpg"),
         {},
         "7"},
        {"link card's thumbnail",
         kLinkCard,
         "/r/page",
         "/r/rowcard.jpg",
         {},
         DownloadStatus::Downloaded,
         QString(),
         -1,
         {},
         "card thumbnail",
         "0"},
    };
    static qint64 msgId = 88000; // a message received twice is dropped
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env().front->clear();
        const qint64 localId = receive(c.contentType, ++msgId, c.link, c.thumb, c.content);
        ASSERT_GT(localId, 0);
        // Given-up downloads are tried twelve times first; nothing else
        // (the history page's file check) reports the file meanwhile.
        EXPECT_EQ(fileReports(localId, 20000), QList<int>{c.kind});

        const QStringList row = testsupport::storedRow(localId, kSender, false);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(MessageColumn::ContentType).toInt(), c.contentType);
        EXPECT_EQ(row.value(MessageColumn::Url), env().url(c.link));
        const QString path = row.value(MessageColumn::FilePath);
        EXPECT_EQ(path, c.filePath);
        // A clip is stored scrambled: its length kept.
        if (c.fileBytes == -1) {
            EXPECT_FALSE(!path.isEmpty() && QFile::exists(path)) << path.toStdString();
        } else if (c.fileBytes >= 0) {
            EXPECT_EQ(QFile(path).size(), c.fileBytes) << path.toStdString();
        }
        const QString thumbnail = row.value(MessageColumn::ThumbnailPath);
        if (!c.thumbnailPath.isEmpty()) {
            EXPECT_EQ(thumbnail, c.thumbnailPath);
        } else {
            EXPECT_TRUE(thumbnail.startsWith(env().dataDir + QStringLiteral("/MivuDownloads/")))
                << thumbnail.toStdString();
        }
        if (!c.thumbnailBytes.isEmpty()) {
            EXPECT_EQ(readAll(thumbnail), c.thumbnailBytes);
        }
        EXPECT_EQ(row.value(MessageColumn::ExtraNumber), c.number);
        EXPECT_EQ(row.value(MessageColumn::Status).toInt(), 1); // as received
    }
}

// A download that ends at once finds its message's row: it is queued only
// after the row is stored, so what it writes there (a clip's duration) stays.
TEST_F(StoredRows, DownloadsAreQueuedOnceTheRowIsStored) {
    QList<Queued> queued;
    recordDownloads(&queued);
    struct Case {
        const char* name;
        int contentType;
        std::string link, thumb;
        QString content;
        QString number; // the number column once downloaded
    };
    const Case cases[] = {
        {"voice clip", ContentType::Voice, "/r/orderclip.amr", {}, {}, "800"},
        {"video", ContentType::Video, "/r/ordermovie.mp4", "/r/ordermovie.jpg", "12", "12"},
        {"link card's thumbnail", kLinkCard, "/r/orderpage", "/r/ordercard.jpg", {}, "0"},
    };
    static qint64 msgId = 89000; // a message received twice is dropped
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queued.clear();
        env().front->clear();
        const qint64 localId = receive(c.contentType, ++msgId, c.link, c.thumb, c.content);
        ASSERT_GT(localId, 0);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued.first().localId, localId);
        EXPECT_TRUE(queued.first().rowStored);

        EXPECT_EQ(fileReports(localId, 20000), QList<int>{DownloadStatus::Downloaded});
        const QStringList row = testsupport::storedRow(localId, kSender, false);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(MessageColumn::ExtraNumber), c.number);
    }
}

} // namespace
