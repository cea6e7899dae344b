// Content processing by type: what each content type stores, downloads,
// fetches and announces; recalls; deletions of conversations not in memory;
// link probing of received texts.
#include "core/protocol/ProtocolCodes.h"
#include "ReceiveFixture.h"

#include <QDir>
#include <QFile>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/state/MessageFiles.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/send/SendRecords.h"
#include "core/state/WorkerQueues.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/UserDatabases.h"

namespace receivetest {
namespace {

using Row = QStringList;

using ContentTest = ReceiveTest;

TEST_F(ContentTest, GifKindFollowsTheHost) {
    run(message(47, 1, partner_, 0, QString(), QStringLiteral("https://media.giphy.com/a.gif")));
    run(message(47, 2, partner_, 0, QString(), QStringLiteral("https://example.org/b.gif")));
    // Rows come newest first, so index 1 is message 1 (giphy) and index 0 is message 2.
    const QList<QStringList> r = rows(partner_, false); // newest first
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.at(1).value(MessageColumn::ContentType), "47");
    EXPECT_EQ(r.at(0).value(MessageColumn::ContentType), "48");
    EXPECT_EQ(r.at(0).value(MessageColumn::Url), "https://example.org/b.gif");
    EXPECT_EQ(fakes_.gifs.size(), 2);
}

// The limit is exclusive: 30 * 1024 * 1024 = 31457280, so 31457279 bytes start a silent download
// and 31457280 do not. Every case shares one conversation, so rows pile up and only the newest is
// checked each time.
TEST_F(ContentTest, FilesDropGzAndDownloadSilentlyBelowThirtyMebibytes) {
    // Sizes are 64-bit; one that is negative or not a number is unknown (-1)
    // and never starts a silent download.
    struct Case {
        // The size travels as text in the message's content. 8589934592 is 2^33, whose low 32 bits
        // are all zero, so a size cut to 32 bits would look like 0 and fall under the limit. A
        // parser that stopped at the first letter would read "12abc" as 12 and download it.
        QString sent;
        qint64 size;
        bool silent;
    } cases[] = {{"31457279", 31457279, true},
                 {"31457280", 31457280, false},
                 {"8589934592", 8589934592LL, false},
                 {"-5", -1, false},
                 {"12abc", -1, false},
                 {"", -1, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // The fakes and the front end accumulate, so both are cleared for the exact counts below
        // to cover this case alone.
        fakes_.silent.clear();
        front_.clear();
        ++n;
        // For type 201 the content carries the size, the link the file's address, and the
        // thumbnail argument the checksum.
        MivuChatMsg* m = message(201, n, partner_, 0, c.sent,
                                 QStringLiteral("https://files.example/report.tar.gz"), QStringLiteral("sum%1").arg(n));
        // Every ".gz" is dropped, not just the last one: report.gz.tar.gz becomes report.tar.
        // Stripping only the suffix would leave report.gz.tar.
        m->setTitle(QStringLiteral("report.gz.tar.gz"));
        run(m);
        const Row row = rows(partner_, false).first();
        EXPECT_EQ(row.value(MessageColumn::Body), "report.tar");
        EXPECT_EQ(row.value(MessageColumn::ExtraNumber).toLongLong(), c.size);
        // A file's checksum takes the sender-name column, so the name "Sender" is not in this row.
        EXPECT_EQ(row.value(MessageColumn::SenderName), QStringLiteral("sum%1").arg(n)); // the checksum
        EXPECT_EQ(row.value(MessageColumn::ThumbnailPath), "https://files.example/report.tar.gz");
        EXPECT_EQ(row.value(MessageColumn::ItemStatus), QString::number(SendStatus::Forwarded));
        EXPECT_EQ(fakes_.silent.size(), c.silent ? 1 : 0);
        // The size is also cached under the local id and must agree with the row, including -1 for
        // an unknown size.
        EXPECT_EQ(MivuCache::instance()->getFileSizeFromLocalId(row.value(MessageColumn::LocalId).toLongLong()),
                  c.size);
        // This has to be an ASSERT: the next statement calls first(), which is not valid on an
        // empty list.
        ASSERT_EQ(count(ViewEvent::FileProgress), 1);
        EXPECT_EQ(front_.eventsWith(ViewEvent::FileProgress).first().payloadAs<message_status_st>()->status,
                  SendStatus::Forwarded);
        ASSERT_EQ(count(ViewEvent::MessageList), 1);
        const auto* list =
            front_.eventsWith(ViewEvent::MessageList).first().payloadAs<message_list_event_st>();
        EXPECT_EQ(list->type, 201);
        const message_item_st* item = list->items.first();
        EXPECT_EQ(item->title, "report.tar");
        // File items are announced with -1 as sender, unlike photos, which carry the partner's id
        // (see PhotoPathStaysInsideTheConversationFolder).
        EXPECT_EQ(item->senderId, -1);
        EXPECT_EQ(item->link, row.value(MessageColumn::ContentUrl));
        EXPECT_EQ(item->fileSize, c.size);
        EXPECT_EQ(item->checksum, QStringLiteral("sum%1").arg(n));
        EXPECT_EQ(item->status, SendStatus::Forwarded);
        EXPECT_TRUE(item->localPath.isEmpty());
    }
}

// Cards all arrive as type 38 and the card kind selects the stored type. Link cards (kind 3) are
// split again by media type: 0 gives 204, 1 gives 203 and 2 gives 205. The test then checks what
// the whole run fetched.
TEST_F(ContentTest, CardsAreStoredByKind) {
    // Only partner_ + 1 is in the cache. Its cached name must win over the title sent with the
    // card, while partner_ + 2 falls back to that title and has its profile fetched.
    fakes_.cached.insert(partner_ + 1, CachedProfile{QStringLiteral("Known Friend"), QStringLiteral("/a.png"), 0, 1});
    struct Case {
        const char* name;
        int kind;
        int mediaType;
        qint64 cardUser;
        int storedType;
        QString body;
    } cases[] = {
        {"missed call", 5, 0, 0, 202, QString()},
        {"contact, profile cached", 2, 0, partner_ + 1, 46, QStringLiteral("Known Friend")},
        {"contact, not cached", 2, 0, partner_ + 2, 46, QStringLiteral("Card title")},
        {"sticker set", 4, 0, 0, 49, QStringLiteral("Set title")},
        {"link, media 0", 3, 0, 0, 204, QStringLiteral("Card title")},
        {"link, media 1", 3, 1, 0, 203, QStringLiteral("Card title")},
        {"link, media 2", 3, 2, 0, 205, QStringLiteral("Card title")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MivuChatMsg* m = message(38, ++n, partner_, 0);
        m->setCardKind(c.kind);
        // Each kind fills its own part of the card. The missed call (kind 5) sets nothing beyond
        // the kind.
        if (c.kind == 3)
            m->setLinkCard(QString(), QString(), QStringLiteral("src"), QStringLiteral("https://l.example/x"),
                           QStringLiteral("https://l.example/t.jpg"), QStringLiteral("Card title"), QString(),
                           QString(), c.mediaType);
        if (c.kind == 2)
            m->setContactCard(QStringLiteral("Card title"), QStringLiteral("https://a.example/av.jpg"), c.cardUser);
        if (c.kind == 4)
            m->setStickerSetCard(QStringLiteral("Set title"), QStringLiteral("https://s.example/icon.png"), 77);
        run(m);
        const Row row = rows(partner_, false).first();
        EXPECT_EQ(row.value(MessageColumn::ContentType).toInt(), c.storedType);
        // A null body in the table means the body is not checked for that case, which here is the
        // missed call.
        if (!c.body.isNull()) {
            EXPECT_EQ(row.value(MessageColumn::Body), c.body);
        }
        if (c.kind == 5) {
            EXPECT_EQ(row.value(MessageColumn::ExtraNumber), "-1");
        }
        if (c.kind == 2) {
            // A contact card keeps the id of the user it shows in the Url column, as text.
            EXPECT_EQ(row.value(MessageColumn::Url), QString::number(c.cardUser));
        }
    }
    // The fakes are not cleared between cases, so this list covers the whole run: one fetch for
    // the uncached contact and none for the cached one.
    EXPECT_EQ(fakes_.silentFetches, QList<qint64>{partner_ + 2}); // the uncached contact
    EXPECT_EQ(fakes_.iconFetches, QList<int>{77});
    // Each of the three link cards queues its picture as a download of type 206. Counting by type
    // and address keeps other queued downloads from affecting the total.
    int thumbnails = 0;
    for (const download_item_st& d : fakes_.downloads)
        thumbnails += d.contentType == 206 && d.url == "https://l.example/t.jpg";
    EXPECT_EQ(thumbnails, 3);
}

// Types 100 and 5 both end up as plain text rows of type 1 with an application string as body, and
// the content that came with type 100 is not kept. String 843 stands alone, while 844 takes the
// sender's name.
TEST_F(ContentTest, UnshownTypesAreStoredAsText) {
    run(message(100, 1, partner_, 0, QStringLiteral("whatever")));
    run(message(5, 2, partner_, 0));
    const QList<QStringList> r = rows(partner_, false); // newest first
    ASSERT_EQ(r.size(), 2);
    // Index 0 is the later message, type 5, and index 1 is type 100.
    EXPECT_EQ(r.at(0).value(MessageColumn::ContentType), "1");
    EXPECT_EQ(r.at(0).value(MessageColumn::Body), StringHelper::getAppString(844).arg("Sender"));
    EXPECT_EQ(r.at(1).value(MessageColumn::ContentType), "1");
    EXPECT_EQ(r.at(1).value(MessageColumn::Body), StringHelper::getAppString(843));
}

// Both media types go through addDownload in order of arrival, so index 0 is the voice message and
// index 1 the video.
TEST_F(ContentTest, VoiceAndVideoGoToTheDownloadStack) {
    run(message(31, 1, partner_, 0, QString(), QStringLiteral("https://v.example/clip.aac")));
    // A video's content is its duration. The same "12" must reach both the download item and the
    // row's ExtraNumber column.
    MivuChatMsg* video = message(34, 2, partner_, 0, QStringLiteral("12"), QStringLiteral("https://v.example/m.mp4"),
                                 QStringLiteral("https://v.example/m.jpg"));
    video->setTitle(QStringLiteral("holiday"));
    run(video);
    ASSERT_EQ(fakes_.downloads.size(), 2);
    EXPECT_EQ(fakes_.downloads.at(0).contentType, 31);
    EXPECT_EQ(fakes_.downloads.at(0).url, "https://v.example/clip.aac");
    EXPECT_EQ(fakes_.downloads.at(1).contentType, 34);
    EXPECT_EQ(fakes_.downloads.at(1).duration, "12");
    EXPECT_EQ(fakes_.downloads.at(1).thumbnailUrl, "https://v.example/m.jpg");
    // The row keeps the two addresses apart: ContentUrl holds the thumbnail's and Url the video's.
    // The title becomes the body.
    const Row videoRow = rows(partner_, false).first();
    EXPECT_EQ(videoRow.value(MessageColumn::ExtraNumber), "12");
    EXPECT_EQ(videoRow.value(MessageColumn::Body), "holiday");
    EXPECT_EQ(videoRow.value(MessageColumn::ContentUrl), "https://v.example/m.jpg");
    EXPECT_EQ(videoRow.value(MessageColumn::Url), "https://v.example/m.mp4");
}

// Category 0 resolves to a built-in resource, an existing file is used with its .png extension,
// and a missing one gets a path without extension and a download.
TEST_F(ContentTest, StickersOnDiskOrBuiltInAreNotDownloaded) {
    const QString data = MivuMisc::instance()->getDataDir();
    QDir().mkpath(data + "/sticker/9");
    // The temporary QFile creates an empty file and closes it at once. Its presence is enough for
    // sticker 5 of category 9 to count as on disk.
    QFile(data + "/sticker/9/5.png").open(QIODevice::WriteOnly);
    struct Case {
        int category, sticker;
        bool download;
        QString path;
    } cases[] = {
        {0, 7, false, QStringLiteral(":/Stickers/Sticker/7.gif")},
        {9, 5, false, data + "/sticker/9/5.png"},
        {9, 6, true, data + "/sticker/9/6"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sticker);
        fakes_.stickerDownloads.clear();
        // The task is built by hand because message() passes -1 for both sticker and category. The
        // constructor takes the sticker first and then the category, the reverse of the table's
        // order.
        const qint64 msgId = msgIdOf(++n);
        run(new MivuChatMsg(36, partner_, 0, msgId, msgId, 1000, QString(), QString(), QString(), QString(), c.sticker,
                            c.category, 2, ++cursor_, 1, {}, {}));
        const Row row = rows(partner_, false).first();
        EXPECT_EQ(row.value(MessageColumn::FilePath), c.path);
        EXPECT_EQ(fakes_.stickerDownloads.size(), c.download ? 1 : 0);
        // The model must report status 1 for a sticker whose download was queued and 0 for one
        // that needs none.
        EXPECT_EQ(MivuModel::instance()->getMessageDownloadStatus(row.value(MessageColumn::LocalId).toLongLong()),
                  c.download ? 1 : 0);
    }
}

// The sticker's download names its file in the stored row: it is queued only
// once that row is there, or a quick download would update no row.
TEST_F(ContentTest, StickerDownloadIsQueuedOnceTheRowIsStored) {
    // The replaced callback looks the row up at the moment the download is requested, so it sees
    // the order of the two steps and not just the final state. Comparing with a list of one true
    // also proves that the request came exactly once.
    QList<bool> rowStored;
    // Start from the usual fakes and replace one callback, so the rest of the processing still has
    // its services.
    ReceiveServices s = fakes_.services(&tasks_);
    s.downloadSticker = [&rowStored](int, int, int, qint64 localId, qint64 conversationId, bool isGroup) {
        rowStored << !testsupport::storedRow(localId, conversationId, isGroup).isEmpty();
    };
    setReceiveServices(s);
    const qint64 msgId = msgIdOf(1);
    // Sticker 8 of category 9 is neither built in nor created on disk by these tests, so
    // processing has to ask for a download.
    run(new MivuChatMsg(36, partner_, 0, msgId, msgId, 1000, QString(), QString(), QString(), QString(), 8, 9, 2,
                        ++cursor_, 1, {}, {}));
    EXPECT_EQ(rowStored, QList<bool>{true});
}

// The link ends in "..", so a local name taken from it unchecked could climb out of the folder.
// The directory part must equal the conversation's folder exactly, and the file name must contain
// "mv", the message id and an underscore.
TEST_F(ContentTest, PhotoPathStaysInsideTheConversationFolder) {
    MivuChatMsg* m = message(32, 1, partner_, 0, QString(), QStringLiteral("https://p.example/a.jpg/../../x/.."),
                             QStringLiteral("https://p.example/t.jpg"));
    m->setTitle(QStringLiteral("caption"));
    m->setDimension(640, 480);
    run(m);
    const Row row = onlyRow(partner_, false);
    const QString folder = MivuUtil::getImageDownloadFolder(partner_, false, false);
    EXPECT_EQ(QFileInfo(row.value(MessageColumn::FilePath)).absolutePath(), folder);
    EXPECT_TRUE(row.value(MessageColumn::FilePath).contains("mv" + QString::number(msgIdOf(1)) + "_"));
    EXPECT_TRUE(row.value(MessageColumn::Metadata).contains("dimension"));
    ASSERT_EQ(count(ViewEvent::MessageList), 1);
    // The announced item must point at the same local path and link as the stored row, since the
    // view works from the event while a later load works from the row.
    const auto* item =
        front_.eventsWith(ViewEvent::MessageList).first().payloadAs<message_list_event_st>()->items.first();
    EXPECT_EQ(item->width, 640);
    EXPECT_EQ(item->thumbnail, "https://p.example/t.jpg");
    EXPECT_EQ(item->localPath, row.value(MessageColumn::FilePath));
    EXPECT_EQ(item->link, row.value(MessageColumn::Url));
    EXPECT_EQ(item->senderId, partner_);
}

// Mention positions refer to the original text. "@A" is at 0 and "@B" at 7, both 2 long. Replacing
// "@A" with "@Anna-Maria" first would lengthen the text by 9, and position 7 would then fall
// inside the new name. Working from the last span keeps the earlier positions valid.
TEST_F(ContentTest, PreviewReplacesMentionSpansFromTheLastOne) {
    fakes_.names.insert(11, QStringLiteral("Anna-Maria"));
    fakes_.names.insert(12, QStringLiteral("Bo"));
    auto* first = new _mention_info_{0, 2, 11, QString()};
    auto* second = new _mention_info_{7, 2, 12, QString()};
    const qint64 msgId = msgIdOf(1);
    auto* m = new MivuChatMsg(1, partner_, 0, msgId, msgId, 1000, QString(), QStringLiteral("@A and @B!"), QString(),
                              QString(), -1, -1, 0, ++cursor_, 1, {first, second}, {});
    m->setLastInBatch(true);
    // The sync mark must travel with the message into the preview event, which is checked below.
    m->setFromSync(true);
    run(m);
    ASSERT_EQ(count(ViewEvent::Preview), 1);
    const auto* preview = front_.eventsWith(ViewEvent::Preview).first().payloadAs<_preview_event>();
    EXPECT_EQ(preview->text, "@Anna-Maria and @Bo!");
    EXPECT_TRUE(preview->fromSync);
    // Only the preview gets the names. The stored body keeps the text as sent, so the mention
    // positions still fit it.
    EXPECT_EQ(onlyRow(partner_, false).value(MessageColumn::Body), "@A and @B!");
}

TEST_F(ContentTest, OnlyWebLinksAreProbed) {
    struct Case {
        const char* text;
        bool probed;
    } cases[] = {
        {"see http://a.example/x", true},
        {"see https://a.example", true},
        {"see www.a.example/y", true},
        {"see ftp://a.example/file", false},
        {"see ftps://a.example/file", false},
        {"no link here", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fakes_.probes.clear();
        run(message(1, ++n, partner_, 0, QString::fromLatin1(c.text)));
        EXPECT_EQ(fakes_.probes.size(), c.probed ? 1 : 0);
    }
}

// ---- recalls

class RecallTest : public ContentTest {
protected:
    // Builds a recall (type 44) from the partner. `n` numbers the recall itself, while the
    // target's server id travels in the content and its client id in the link.
    MivuChatMsg* recallOf(qint64 n, qint64 recalledMsgId, qint64 recalledCliMsgId) {
        return message(44, n, partner_, 0, QString::number(recalledMsgId), QString::number(recalledCliMsgId));
    }
};

// One recall has to touch several places: the target's row, its file on disk, the quote inside
// another message and the front end. The photo and the reply are written straight to the database,
// so the recall works from stored rows.
TEST_F(RecallTest, RecallEmptiesTheMessageRemovesItsFileAndRewritesQuotes) {
    // The file lies under MivuDownloads, the folder whose paths the delete guard below accepts.
    const QString downloads = MivuMisc::instance()->getDataDir() + "/MivuDownloads/picture";
    QDir().mkpath(downloads);
    const QString file = downloads + QStringLiteral("/recalled-%1.jpg").arg(partner_);
    QFile(file).open(QIODevice::WriteOnly);
    const int chatId = MivuMisc::instance()->getChatId(partner_, false);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MessageRow photo;
    photo.contentType = 32;
    photo.chatId = chatId;
    photo.senderId = partner_; // the recaller's own message
    photo.localId = MivuModel::instance()->getLocalId();
    photo.msgId = msgIdOf(50);
    photo.cliMsgId = msgIdOf(51);
    photo.filePath = file;
    ASSERT_TRUE(db->InsertMessage(photo));
    MessageRow reply;
    reply.contentType = 1;
    reply.chatId = chatId;
    reply.localId = MivuModel::instance()->getLocalId();
    reply.msgId = msgIdOf(52);
    // The reply refers to the photo twice: by client id in its own column and by a copy of the
    // quote in its metadata. Both are filled in so that the quote can be found and rewritten.
    reply.quoteCliMsgId = photo.cliMsgId;
    // QString::arg fills the lowest-numbered marker first, so the values go in as message id,
    // client id and then owner, even though the owner comes first in the text.
    reply.metadata =
        QStringLiteral("{\"quote\":{\"ownerId\":%3,\"globalMsgId\":%1,\"cliMsgId\":%2,\"msg\":\"look\"}}")
            .arg(photo.msgId)
            .arg(photo.cliMsgId)
            .arg(partner_);
    ASSERT_TRUE(db->InsertMessage(reply));

    run(recallOf(1, photo.msgId, photo.cliMsgId));
    ASSERT_EQ(count(ViewEvent::MessageRecalled), 1);
    EXPECT_EQ(front_.eventsWith(ViewEvent::MessageRecalled).first().payloadAs<recall_event_st>()->localId,
              photo.localId);
    ASSERT_EQ(count(ViewEvent::RecalledQuotesUpdated), 1);
    EXPECT_EQ(front_.eventsWith(ViewEvent::RecalledQuotesUpdated).first().payloadAs<id_list_event_st>()->ids,
              QList<qint64>{reply.localId});
    EXPECT_FALSE(QFile::exists(file));
    QList<QStringList> r;
    db->GetChatMessage(chatId, 10, r);
    ASSERT_EQ(r.size(), 2); // nothing stored for the recall itself
    // The photo's row stays but turns into type 44, and the reply's metadata changes to contain
    // 2521. Rows are told apart by local id, so their order does not matter.
    for (const QStringList& row : r) {
        if (row.value(MessageColumn::LocalId).toLongLong() == photo.localId)
            EXPECT_EQ(row.value(MessageColumn::ContentType), "44");
        else
            EXPECT_TRUE(row.value(MessageColumn::Metadata).contains("2521"));
    }

    // The same recall again changes nothing.
    front_.clear();
    // message() gives this copy a higher cursor number than the first, but the same message id and
    // target.
    run(recallOf(1, photo.msgId, photo.cliMsgId));
    EXPECT_EQ(count(ViewEvent::MessageRecalled), 0);
}

// Messages 90 and 91 are never stored, so the target cannot be found. That must produce one notice
// and no row, and the same recall arriving again must stay silent.
TEST_F(RecallTest, UnknownRecallTargetRaises1051Once) {
    run(recallOf(1, msgIdOf(90), msgIdOf(91)));
    EXPECT_EQ(count(ViewEvent::Notice), 1);
    EXPECT_TRUE(rows(partner_, false).isEmpty());
    front_.clear();
    run(recallOf(1, msgIdOf(90), msgIdOf(91)));
    EXPECT_EQ(count(ViewEvent::Notice), 0);
}

// ---- deletions of conversations not in memory

TEST_F(ContentTest, DeletionOfAConversationNotInMemory) {
    // A whole one-to-one conversation (type 2): deleted here, announced with 1159.
    const qint64 gone = partner_ + 600000;
    // The row goes straight into the database and not through the model, which is what makes this
    // a conversation that is not in memory.
    const int goneChat = MivuMisc::instance()->getChatId(gone, false);
    MessageRow old;
    old.contentType = 1;
    old.chatId = goneChat;
    old.localId = MivuModel::instance()->getLocalId();
    old.msgId = msgIdOf(70);
    ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(old));
    MivuChatMsg* whole = message(45, 1, 0, partner_); // from the user's other device
    // The lists run in parallel, one index per deletion. Here the second names the conversation,
    // the fourth the message id and the last the type of deletion.
    whole->setDeletionLists({kMe}, {gone}, {1}, {old.msgId}, {2});
    run(whole);
    EXPECT_EQ(count(ViewEvent::ConversationDeleted), 1);
    QList<QStringList> left;
    mivu::DbUtils::instance()->GetChatMessage(goneChat, 10, left);
    EXPECT_TRUE(left.isEmpty());

    // One message of it (type 1): the newest page loads first, the deletion
    // follows on the same queue.
    const qint64 other = partner_ + 600001;
    MivuChatMsg* one = message(45, 2, 0, partner_);
    one->setDeletionLists({kMe}, {other}, {1}, {2}, {1});
    run(one);
    // The tasks are only inspected as queued, not run here. Both must be on the same receive
    // queue, because that is what keeps the deletion behind the page it depends on.
    const auto pages = tasks_.pushedOf<MivuLoadMoreMessage>();
    const auto syncs = tasks_.pushedOf<MivuSyncDelete>();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(pages.front().first, HTTPQueueReceive::instance());
    EXPECT_EQ(syncs.front().first, HTTPQueueReceive::instance());
    // The conversation is marked as loading as soon as its page is queued.
    EXPECT_TRUE(MivuCache::instance()->isIdCurrentLoadMore(other, false));
}

// ---- the file-delete guard

TEST(DeleteGuard, OnlyPathsInsideTheDownloadsFolderAreRemovable) {
    // This is a plain TEST without the fixture, so it opens the user's databases itself before
    // asking for the data directory.
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    const QString data = MivuMisc::instance()->getDataDir();
    const QString downloads = data + "/MivuDownloads";
    QDir().mkpath(downloads + "/picture");
    QDir().mkpath(data + "/elsewhere/MivuDownloads");
    // The first argument is the target and the second the link's name, so MivuDownloads/escape
    // leads to the elsewhere folder. A path can then start with the right folder and still end up
    // outside it.
    QFile::link(data + "/elsewhere", downloads + "/escape");
    // The verdict must come from where a path really leads: picture/../b.jpg stays inside the
    // downloads folder, while MivuDownloads/../settings.db does not. None of the listed files is
    // created here, so the check has to work for names that do not exist. Relative and empty paths
    // are refused.
    struct Case {
        QString path;
        bool removable;
    } cases[] = {
        {downloads + "/picture/a.jpg", true},
        {downloads + "/picture/../b.jpg", true},
        {downloads + "/../settings.db", false},
        {data + "/elsewhere/MivuDownloads/c.jpg", false}, // the name alone is not enough
        {QStringLiteral("/tmp/") + QString::number(statetest::kUserId) + "/d.jpg", false},
        {downloads + "/escape/e.jpg", false}, // a link out of the folder
        {QStringLiteral("MivuDownloads/relative.jpg"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(messagefiles::removable(c.path), c.removable);
    }
}

} // namespace
} // namespace receivetest
