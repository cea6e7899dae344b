// GIF downloads: list thumbnails into their store folders (event 1186) and
// message GIFs into the conversation folder (event 1050, the message's row),
// from the fake service's files; a received GIF message found in the local
// store is copied without a download.
#include <QFileInfo>

#include "GifFixture.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveServices.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

using namespace giftest;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString base() { return QString::fromStdString(hosts().own->baseUrl()); }

} // namespace

TEST_F(GifTest, ListThumbnailDownloads) {
    addGifFiles(*hosts().own, {{"thumbA"}, {"thumbB"}});
    writeBytes(dataDir() + "/MivuDownloads/tmp/thumbOld_thumb.gif", "kept");
    struct Case {
        const char* name;
        QString gifId;
        QString link;
        int store;
        int category;
        QString file;     // expected file, relative to the data folder; empty: none
        QByteArray bytes; // its bytes
        bool requested;
    };
    const Case cases[] = {
        {"already on disk", "thumbOld", base() + "/gifs/thumbOld/normal.gif", 1, -1,
         "/MivuDownloads/tmp/thumbOld_thumb.gif", "kept", false},
        {"temporary folder", "thumbA", base() + "/gifs/thumbA/normal.gif", 1, -1,
         "/MivuDownloads/tmp/thumbA_thumb.gif", QByteArray::fromStdString("GIF89a") , true},
        {"category store", "thumbB", base() + "/gifs/thumbB/normal.gif", 2, 7, "/gif/7/thumbB_thumb.gif",
         QByteArray::fromStdString("GIF89a"), true},
        {"failed download", "thumbGone", base() + "/gifs/thumbGone/normal.gif", 1, -1, QString(), QByteArray(), true},
        {"unsafe id", "../../thumbEvil", base() + "/gifs/x/normal.gif", 1, -1, QString(), QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts().own->clearRequests();
        front_.clear();
        MivuCache::instance()->setGifIdDownloading(c.gifId);
        MivuDownloadGif job(c.link, c.gifId, MivuDownloadGif::kListThumbnail, -1, false, -1, c.store);
        job.setCateId(c.category, QStringLiteral("thumb-list"));
        job.doDownload();

        const auto shown = eventsWith(ViewEvent::GifDownloaded);
        ASSERT_EQ(shown.size(), 1);
        const auto* p = shown.first().payloadAs<gif_download_event_st>();
        EXPECT_EQ(p->gifId, c.gifId);
        EXPECT_EQ(p->categoryId, c.category);
        EXPECT_EQ(p->listKey, QStringLiteral("thumb-list"));
        EXPECT_EQ(p->path, c.file.isEmpty() ? QString() : dataDir() + c.file);
        if (!c.file.isEmpty()) {
            EXPECT_TRUE(bytesOf(p->path).startsWith(c.bytes));
            EXPECT_EQ(MivuModel::instance()->getGiphyDownloadStatus(p->path), 0);
        }
        EXPECT_FALSE(MivuCache::instance()->gifIdIsDownloading(c.gifId)) << "the mark is cleared on every path";
        EXPECT_EQ(!hosts().own->requests().empty(), c.requested);
    }
    // A failed thumbnail keeps status 3 under its path, and no file.
    const QString gone = dataDir() + "/MivuDownloads/tmp/thumbGone_thumb.gif";
    EXPECT_EQ(MivuModel::instance()->getGiphyDownloadStatus(gone), 3);
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// The GIF of a sent message: downloaded, copied into the conversation folder,
// announced with 1050, and only then the sent file (the conversation's copy,
// or a received GIF sent again from where it lies) is removed, unless
// another message names it. A failure reports nothing and keeps the sent
// file.
TEST_F(GifTest, MessageGifAfterSending) {
    addGifFiles(*hosts().own, {{"sentA"}});
    struct Case {
        const char* name;
        QString gifId;
        bool isGroup;
        bool announced;
        bool namedElsewhere; // the received message the GIF was sent again from
    };
    const Case cases[] = {{"to a user", "sentA", false, true, false},
                          {"to a group", "sentA", true, true, false},
                          {"a received GIF sent again", "sentA", false, true, true},
                          {"download fails", "sentGone", false, false, false}};
    qint64 localId = 90000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front_.clear();
        const QString sent = dataDir() + QStringLiteral("/MivuDownloads/picture/%1/sent-%2.gif")
                                             .arg(c.isGroup ? "1002_group" : "1002")
                                             .arg(++localId);
        writeBytes(sent, "sent");
        // The send stores its message before the rendition is asked for.
        MessageRow row;
        row.contentType = ContentType::Gif;
        row.isMine = 1;
        row.chatId = 1;
        row.localId = localId;
        row.filePath = sent;
        row.thumbnailPath = base() + "/gifs/" + c.gifId + "/thumb.gif"; // the sent GIF's thumbnail link
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(row));
        if (c.namedElsewhere) {
            MessageRow received = row;
            received.isMine = 0;
            received.chatId = 2;
            received.localId = localId + 5000;
            ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(received));
        }
        MivuDownloadGif job(base() + "/gifs/" + c.gifId + "/original.gif", c.gifId, MivuDownloadGif::kMessageGif, 1002,
                            c.isGroup, localId, MivuDownloadGif::kStoreTemporary);
        job.setFileDelete(sent);
        job.setCateId(-1, QString());
        job.doDownload();

        const auto shown = eventsWith(ViewEvent::LocalFile);
        ASSERT_EQ(shown.size(), c.announced ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(sent), !c.announced || c.namedElsewhere);
        if (!c.announced)
            continue;
        EXPECT_EQ(shown.first().isGroup, c.isGroup);
        const auto* p = shown.first().payloadAs<local_file_event_st>();
        EXPECT_EQ(p->localId, localId);
        EXPECT_EQ(p->kind, 0);
        const QString folder = dataDir() + (c.isGroup ? "/MivuDownloads/picture/1002_group/" : "/MivuDownloads/picture/1002/");
        EXPECT_TRUE(p->path.startsWith(folder)) << p->path.toStdString();
        EXPECT_TRUE(p->path.endsWith(QStringLiteral("_%1.gif").arg(localId)));
        EXPECT_TRUE(bytesOf(p->path).contains("sentA-original"));
        EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(localId), 0);
    }
}

// GIF messages received by the chat-message task: one whose GIF id is in the
// local store of category 7 is copied from there; one not found is announced
// at its place in the conversation folder. Neither asks the host.
TEST_F(GifTest, ReceivedGifMessages) {
    constexpr qint64 kPartner = 5501;
    ReceiveServices s;
    s.isValidUser = [](qint64) { return true; };
    s.profile = [](qint64, CachedProfile* out) {
        out->name = QStringLiteral("Binh");
        return true;
    };
    s.name = [](qint64) { return QStringLiteral("Binh"); };
    // The history page the first message of a conversation loads checks its
    // files on the pool, racing the GIF copy; this test is about the copy.
    s.checkFileExists = [](int, const QString&, qint64, qint64, bool) {};
    setReceiveServices(s); // the GIF download is the engine's own
    MivuCache::instance()->cacheGifIdAndCateId(QStringLiteral("rcvStored"), 7);
    writeBytes(dataDir() + "/gif/7/rcvStored_orig.gif", "stored original");

    struct Case {
        const char* name;
        QString gifId;
        bool copied;
    };
    const Case cases[] = {{"in the local store", "rcvStored", true}, {"not on disk", "rcvRemote", false}};
    qint64 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front_.clear();
        const qint64 msgId = kPartner * 1000 + ++n;
        auto* task = new MivuChatMsg(47, kPartner, 0, msgId, msgId + 7, MvTimeUtilities::currentMSecsSinceEpoch(),
                                     QStringLiteral("Binh"), QString(), base() + "/gifs/" + c.gifId + "/original.gif",
                                     QString(), -1, -1, 0, 0, 1, {}, {});
        std::unique_ptr<mivu::mt::Message>(task)->Handle();
        settle();

        const auto shown = eventsWith(ViewEvent::LocalFile);
        ASSERT_EQ(shown.size(), 1);
        const auto* p = shown.first().payloadAs<local_file_event_st>();
        EXPECT_TRUE(p->path.startsWith(dataDir() + QStringLiteral("/MivuDownloads/picture/%1/").arg(kPartner)))
            << p->path.toStdString() << " " << shown.first().id;
        EXPECT_EQ(QFileInfo::exists(p->path), c.copied);
        if (c.copied) {
            EXPECT_EQ(bytesOf(p->path), QByteArray("stored original"));
        }
        const QStringList row = testsupport::storedRow(p->localId, kPartner, false);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(MessageColumn::FilePath), p->path);
    }
    EXPECT_TRUE(hosts().own->requests().empty());
    setReceiveServices({});
}
