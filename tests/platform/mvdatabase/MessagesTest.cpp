// Message rows: the positional read-back, paging, id look-ups, column updates and trimming.
#include "Connection.h"
#include "DbTestEnv.h"

#include <mvdatabase/MivuDbUtils.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace mvdbtest;

// The message rows: a suite of their own, run as a ctest entry of its own.
class DbMessages : public DbTest {};

namespace {
MessageRow message(int chatId, qint64 localId)
{
    MessageRow r;
    r.contentType = 1;
    r.chatId = chatId;
    r.localId = localId;
    r.senderId = 7;
    r.time = 1000 + localId;
    r.body = QStringLiteral("m%1").arg(localId);
    return r;
}

QList<qint64> localIds(const QList<QStringList>& rows)
{
    QList<qint64> ids;
    for (const QStringList& r : rows)
        ids << r.value(MessageColumn::LocalId).toLongLong();
    return ids;
}
} // namespace

TEST_F(DbMessages, StoredRowComesBackByPosition)
{
    // Every one of the 25 values distinct, through the static entry point as callers use it.
    ASSERT_TRUE(MivuDbUtils::InsertMessage(31, -3, "sender", "body", -6, 1, 301, 4401, "/f/path", "/t/path", 17,
                                           1700000000123LL, 5, 880001, 500001, 2500, 66, "http://l", "media",
                                           "descr", 770001, "{meta}", "http://c", 660001, 8));
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(301, 5, rows));
    ASSERT_EQ(rows.size(), 1);
    const QStringList& r = rows.first();
    ASSERT_EQ(r.size(), MessageColumn::Count);
    const std::pair<int, const char*> expected[] = {
        {MessageColumn::ContentType, "31"},   {MessageColumn::SenderName, "sender"},
        {MessageColumn::Body, "body"},        {MessageColumn::SenderId, "4401"},
        {MessageColumn::FilePath, "/f/path"}, {MessageColumn::ThumbnailPath, "/t/path"},
        {MessageColumn::StickerId, "17"},     {MessageColumn::Time, "1700000000123"},
        {MessageColumn::StickerCategory, "5"}, {MessageColumn::Status, "-3"},
        {MessageColumn::MsgId, "880001"},     {MessageColumn::LocalId, "500001"},
        {MessageColumn::ExtraNumber, "2500"}, {MessageColumn::Url, "http://l"},
        {MessageColumn::ItemStatus, "-6"},    {MessageColumn::IsMine, "1"},
        {MessageColumn::MediaTitle, "media"}, {MessageColumn::Description, "descr"},
        {MessageColumn::ActionId, "66"},      {MessageColumn::CliMsgId, "770001"},
        {MessageColumn::Metadata, "{meta}"},  {MessageColumn::ContentUrl, "http://c"},
        {MessageColumn::QuoteCliMsgId, "660001"}, {MessageColumn::Flags, "8"},
        {MessageColumn::ChatId, "301"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(r[e.first], QString::fromUtf8(e.second)) << "column " << e.first;

    EXPECT_GE(db()->getLastLocalIdFromMessage(), 500001);
    EXPECT_GE(db()->getLastActionId(), 66);
    EXPECT_TRUE(db()->GetChatMessage(302, 5, rows) == false && rows.isEmpty());
}

TEST_F(DbMessages, PagingAroundAnAnchor)
{
    QList<MessageRow> batch;
    for (qint64 id = 601; id <= 610; ++id)
        batch << message(401, id);
    batch << message(402, 611); // another conversation's newer row stays out
    ASSERT_TRUE(db()->AddMessages(batch));

    struct Case {
        const char* name;
        qint64 anchor; // -1: newest rows
        bool older;
        bool include;
        int count;
        QList<qint64> expected;
    };
    const Case cases[] = {
        {"newest", -1, true, false, 3, {610, 609, 608}},
        {"newest, more than stored", -1, true, false, 26, {610, 609, 608, 607, 606, 605, 604, 603, 602, 601}},
        {"older", 605, true, false, 3, {604, 603, 602}},
        {"older with anchor", 605, true, true, 3, {605, 604, 603}},
        {"newer", 605, false, false, 3, {606, 607, 608}},
        {"older at the start", 601, true, false, 3, {}},
        {"newer at the end", 610, false, false, 3, {}},
        {"count zero", 605, true, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QStringList> rows{{"stale"}};
        const bool ok = c.anchor < 0 ? db()->GetChatMessage(401, c.count, rows)
                                     : db()->GetChatMessage(401, c.count, c.anchor, c.older, rows, c.include);
        EXPECT_EQ(ok, !c.expected.isEmpty());
        EXPECT_EQ(localIds(rows), c.expected);
    }
}

TEST_F(DbMessages, MessageIdLookups)
{
    MessageRow a = message(403, 701);
    a.msgId = 90001;
    a.cliMsgId = 80001;
    MessageRow b = message(403, 702);
    b.cliMsgId = 80002; // not yet acknowledged: no server id
    MessageRow q1 = message(403, 703);
    q1.quoteCliMsgId = 80001;
    q1.metadata = QStringLiteral("{q1}");
    MessageRow q2 = message(404, 704);
    q2.quoteCliMsgId = 80001;
    ASSERT_TRUE(db()->AddMessages({a, b, q1, q2}));

    struct Case {
        qint64 msgId, cliMsgId, expected;
    };
    const Case cases[] = {{90001, 0, 701}, {90001, 80002, 701}, {0, 80002, 702}, {-1, 80002, 702},
                          {12345, 80002, 702}, {12345, 0, -1},   {0, 0, -1},       {0, 99999, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(db()->getLocalIdFromMsgIdOrCliMsgId(c.msgId, c.cliMsgId), c.expected) << c.msgId << "/" << c.cliMsgId;
    EXPECT_EQ(db()->getLocalIdFromMsgId(90001), 701);
    EXPECT_EQ(db()->getLocalIdFromMsgId(0), -1);
    EXPECT_EQ(db()->getLocalIdChatIdFromMsgId(90001), (QStringList{"701", "403"}));
    EXPECT_TRUE(db()->getLocalIdChatIdFromMsgId(424242).isEmpty());
    EXPECT_EQ(db()->GetQuotesOf(80001), (QList<QStringList>{{"703", "403", "{q1}"}, {"704", "404", ""}}));
    EXPECT_TRUE(db()->GetQuotesOf(0).isEmpty());

    // The table of server ids keeps arrival order and trims from the oldest.
    const int before = db()->getCountMessageId();
    for (qint64 id = 1; id <= 20; ++id)
        ASSERT_TRUE(MivuDbUtils::InsertMsgId(5000000 + id));
    EXPECT_TRUE(MivuDbUtils::InsertMsgId(5000001)); // repeated: ignored
    EXPECT_FALSE(MivuDbUtils::InsertMsgId(0));
    EXPECT_EQ(db()->getCountMessageId(), before + 20);
    ASSERT_TRUE(db()->ReduceMessageIdSize(db()->getLastIdInTableMessageId() - 5));
    EXPECT_EQ(db()->getCountMessageId(), 5);
    EXPECT_FALSE(db()->hasMsgId(5000015));
    EXPECT_TRUE(db()->hasMsgId(5000016));
}

TEST_F(DbMessages, ColumnUpdatesByNameAndRefusals)
{
    ASSERT_TRUE(db()->InsertMessage(message(405, 801)));
    struct Case {
        const char* key;
        const char* column;
        bool accepted;
        int position;
    };
    const Case cases[] = {
        {"LocalId", "Url", true, MessageColumn::Url},
        {"LocalId", "FilePath", true, MessageColumn::FilePath},
        {"LocalId", "ThumbnailPath", true, MessageColumn::ThumbnailPath},
        {"LocalId", "Body", true, MessageColumn::Body},
        {"LocalId", "LocalId", false, -1},
        {"LocalId", "NoSuchColumn", false, -1},
        {"LocalId", "Body=Body; DROP TABLE Message;--", false, -1},
        {"LocalId", "url", false, -1},
        {"LocalId OR 1=1", "Body", false, -1},
        {"Nope", "Body", false, -1},
        // Only the file's own columns, found by local or server id.
        {"LocalId", "ChatId", false, -1},
        {"LocalId", "Status", false, -1},
        {"ChatId", "Body", false, -1},
        {"SenderId", "Body", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.column);
        const QString value = QStringLiteral("v-%1").arg(QLatin1String(c.column));
        EXPECT_EQ(MivuDbUtils::UpdateFileUrlPath(801, QString::fromLatin1(c.key), value, QString::fromLatin1(c.column)),
                  c.accepted);
        EXPECT_EQ(MivuDbUtils::UpdateUrlShareFile(801, QString::fromLatin1(c.key), value, QString::fromLatin1(c.column)),
                  c.accepted);
        QList<QStringList> rows;
        ASSERT_TRUE(db()->GetChatMessage(405, 1, rows));
        if (c.accepted) {
            EXPECT_EQ(rows[0][c.position], value);
        }
        EXPECT_EQ(rows[0][MessageColumn::LocalId], QStringLiteral("801"));
    }
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(405, 5, rows));
    EXPECT_EQ(rows.size(), 1); // nothing was rewritten through a refused name

    // A row that does not exist: nothing changes and nothing is created.
    EXPECT_TRUE(MivuDbUtils::UpdateFileUrlPath(999801, QStringLiteral("LocalId"), QStringLiteral("x"),
                                               QStringLiteral("Url")));
    EXPECT_TRUE(MivuDbUtils::UpdateMessageStatus(999801, 2));
    EXPECT_TRUE(db()->GetChatMessageWithLocalId(999801).isEmpty());
}

TEST_F(DbMessages, FileVideoGifAndRecallUpdates)
{
    MessageRow file = message(406, 901);
    file.contentType = 201;
    file.itemStatus = -9;
    file.filePath = QStringLiteral("/up/doc.pdf");
    MessageRow video = message(406, 902);
    video.contentType = 34;
    video.thumbnailPath = QStringLiteral("/v/thumb.jpg");
    ASSERT_TRUE(db()->AddMessages({file, video}));

    ASSERT_TRUE(MivuDbUtils::UpdateShareFile(901, -10, 123456, 2048, "http://files/doc.pdf", "abcd"));
    // A later outcome without URL or checksum keeps what is stored.
    ASSERT_TRUE(MivuDbUtils::UpdateShareFile(901, -5, -1, 0, QString(), QString()));
    ASSERT_TRUE(MivuDbUtils::UpdateErrorCodeShareFile(901, 40));
    ASSERT_TRUE(MivuDbUtils::UpdateMessageStatus(901, -3));
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(406, 1, 901, true, rows, true));
    const QStringList& f = rows[0];
    EXPECT_EQ(f[MessageColumn::ItemStatus], QStringLiteral("40"));
    EXPECT_EQ(f[MessageColumn::Status], QStringLiteral("-3"));
    EXPECT_EQ(f[MessageColumn::MsgId], QStringLiteral("123456"));
    EXPECT_EQ(f[MessageColumn::ExtraNumber], QStringLiteral("2048"));
    EXPECT_EQ(f[MessageColumn::ContentUrl], QStringLiteral("http://files/doc.pdf"));
    EXPECT_EQ(f[MessageColumn::SenderName], QStringLiteral("abcd"));
    EXPECT_EQ(f[MessageColumn::FilePath], QStringLiteral("/up/doc.pdf"));

    EXPECT_EQ(db()->GetThumVideo(902), QStringLiteral("/v/thumb.jpg"));
    EXPECT_TRUE(db()->GetThumVideo(901).isEmpty()); // not a video
    EXPECT_TRUE(db()->GetThumVideo(999902).isEmpty());
    ASSERT_TRUE(db()->UpdateThumbPath(902, QStringLiteral("/v/t2.jpg")));
    ASSERT_TRUE(db()->UpdateFilePath(902, QStringLiteral("/v/video.mp4")));
    ASSERT_TRUE(db()->UpdateDuration(902, 3100));
    EXPECT_EQ(db()->GetContentToDelete(902), (QStringList{"34", "/v/video.mp4", "/v/t2.jpg"}));
    ASSERT_TRUE(MivuDbUtils::UpdateVoiceDuration(902, 3200));
    ASSERT_TRUE(MivuDbUtils::UpdateMsgGif(902, -3, 777));
    ASSERT_TRUE(MivuDbUtils::UpdateMsgThumbLink(902, QStringLiteral("http://thumb")));
    ASSERT_TRUE(MivuDbUtils::UpdateMessageSubType(902, 2, "http://sub", "/sub", 99));
    ASSERT_TRUE(db()->GetChatMessage(406, 1, rows));
    EXPECT_EQ(rows[0][MessageColumn::ExtraNumber], QStringLiteral("3200"));
    EXPECT_EQ(rows[0][MessageColumn::MsgId], QStringLiteral("777"));
    EXPECT_EQ(rows[0][MessageColumn::ContentUrl], QStringLiteral("http://thumb"));
    EXPECT_EQ(rows[0].mid(MessageColumn::SubType, 4), (QStringList{"2", "http://sub", "/sub", "99"}));

    // A recall keeps ids and time and drops the content.
    ASSERT_TRUE(MivuDbUtils::UpdateUndoMsgContent(902));
    ASSERT_TRUE(db()->GetChatMessage(406, 1, rows));
    EXPECT_EQ(rows[0][MessageColumn::ContentType], QStringLiteral("44"));
    EXPECT_TRUE(rows[0][MessageColumn::FilePath].isEmpty());
    EXPECT_EQ(rows[0][MessageColumn::MsgId], QStringLiteral("777"));
    EXPECT_EQ(rows[0][MessageColumn::Time], QStringLiteral("1902"));

    // Metadata of quoting messages: lists of equal length only, all or nothing.
    EXPECT_FALSE(MivuDbUtils::UpdateMetadataUndoMsgContent({901, 902}, {QStringLiteral("{a}")}));
    ASSERT_TRUE(MivuDbUtils::UpdateMetadataUndoMsgContent({901, 902}, {QStringLiteral("{a}"), QStringLiteral("{b}")}));
    ASSERT_TRUE(db()->GetChatMessage(406, 2, rows));
    EXPECT_EQ(rows[0][MessageColumn::Metadata], QStringLiteral("{b}"));
    EXPECT_EQ(rows[1][MessageColumn::Metadata], QStringLiteral("{a}"));
}

TEST_F(DbMessages, FailedPhotoRowsAndGroupNotes)
{
    // Too large: client id second to last, metadata last. Unreadable: metadata in the first text.
    ASSERT_TRUE(db()->AddMessages(32, -5, "me", "cap", 0, 1, 407, 42, "/p.jpg", "", 0, 5000, 0, 0, 1001, 0, 0, "", "",
                                  "", "", 6000, "{100x50}"));
    ASSERT_TRUE(db()->AddMessages(32, -5, "me", "cap", 0, 1, 407, 42, "/q.jpg", "", 0, 5100, 0, 0, 1002, 0, 0,
                                  "{0x0}", "", "", "", 0, ""));
    ASSERT_TRUE(MivuDbUtils::InsertInfoGroup(QStringLiteral("note"), 5200, 1003, 407));
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(407, 3, rows));
    EXPECT_EQ(rows[0][MessageColumn::ContentType], QStringLiteral("200"));
    EXPECT_EQ(rows[0][MessageColumn::Status], QStringLiteral("-100"));
    EXPECT_EQ(rows[0][MessageColumn::Body], QStringLiteral("note"));
    EXPECT_EQ(rows[1][MessageColumn::Metadata], QStringLiteral("{0x0}"));
    EXPECT_TRUE(rows[1][MessageColumn::Url].isEmpty());
    EXPECT_EQ(rows[2][MessageColumn::Metadata], QStringLiteral("{100x50}"));
    EXPECT_EQ(rows[2][MessageColumn::CliMsgId], QStringLiteral("6000"));
}

TEST_F(DbMessages, DeletionsAndTrimming)
{
    const int keep = mivu::DbUtils::kKeepMessagesPerChat;
    QList<MessageRow> batch;
    for (int i = 0; i < keep + 15; ++i) {
        MessageRow r = message(408, 100000 + i);
        r.contentType = i % 2 ? 31 : 1;
        r.filePath = i % 2 ? QStringLiteral("/voice/%1").arg(i) : QString();
        batch << r;
    }
    ASSERT_TRUE(db()->AddMessages(batch));
    EXPECT_EQ(db()->GetTotalMsgDelete(408), 15);
    EXPECT_EQ(db()->GetTotalMsgDelete(99408), 0);

    const qint64 bound = db()->GetLocalIdToDelete(408, 10);
    EXPECT_EQ(bound, 100010);
    const QList<QStringList> paths = db()->GetFilePathLessThanLocalId(408, bound);
    ASSERT_EQ(paths.size(), 10);
    EXPECT_EQ(paths[1], (QStringList{"/voice/1", ""}));
    ASSERT_TRUE(db()->DeleteMsgLessThanId(408, bound));
    EXPECT_EQ(db()->GetTotalMsgDelete(408), 5);
    // Asking for more than are due never reaches the kept messages.
    EXPECT_EQ(db()->GetLocalIdToDelete(408, 100), 100015);
    EXPECT_EQ(db()->GetLocalIdToDelete(99408, 10), -1);

    EXPECT_EQ(db()->GetFilePathToDelete(31, 408).size(), (keep + 15) / 2 - 5);
    EXPECT_EQ(db()->GetChatMessageWithLocalId(100011).mid(0, 2), (QStringList{"31", "/voice/11"}));
    ASSERT_TRUE(db()->DeleteOneMessage(100011));
    EXPECT_TRUE(db()->GetChatMessageWithLocalId(100011).isEmpty());
    EXPECT_TRUE(db()->GetContentToDelete(100011).isEmpty());
    ASSERT_TRUE(db()->DeleteAllMessageWithChatId(408));
    QList<QStringList> rows;
    EXPECT_FALSE(db()->GetChatMessage(408, 5, rows));
}

TEST_F(DbMessages, ConcurrentWorkersShareTheConnections)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([this, t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                const qint64 id = 2000000 + t * kEach + i;
                if (i % 10 == 0) {
                    QList<MessageRow> batch{message(409, id)};
                    failures += db()->AddMessages(batch) ? 0 : 1;
                } else {
                    failures += db()->InsertMessage(message(409, id)) ? 0 : 1;
                }
                failures += db()->UpdateMessageStatus(id, 2) ? 0 : 1;
                QList<QStringList> rows;
                db()->GetChatMessage(409, 5, rows);
                failures += db()->SaveUnread(409 + t, i, "x", false) ? 0 : 1;
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(409, kThreads * kEach + 10, rows));
    EXPECT_EQ(rows.size(), kThreads * kEach);
    for (const QStringList& r : rows)
        ASSERT_EQ(r[MessageColumn::Status], QStringLiteral("2"));
}

namespace {
// Rows of a conversation as a second connection sees them: only what was committed.
qint64 committedRows(int chatId)
{
    mvdb::Connection c;
    bool created = false;
    if (c.open(sharedFolder() + QStringLiteral("/mivu_messages.db"), QByteArray(kDbKey), &created) != mvdb::OpenOk)
        return -2;
    return c.integer("SELECT count(*) FROM Message WHERE ChatId=?;", {chatId}, -1);
}
} // namespace

// A write page: the writes of the thread that opened it go in as one
// transaction; another thread's write, a nested transaction among them, is
// durable at once (what the page wrote before it is committed first) and
// nobody waits. The rows are kept both when the page ends and when the
// databases close with a page still open.
TEST_F(DbMessages, WritePageKeepsItsRowsAndOtherThreadsWritesAreTheirOwn)
{
    for (const bool closeInstead : {false, true}) {
        SCOPED_TRACE(closeInstead);
        const int chat = closeInstead ? 411 : 410;
        const qint64 base = closeInstead ? 3100000 : 3000000;
        db()->beginWritePage();
        db()->beginWritePage(); // a second begin changes nothing
        ASSERT_TRUE(db()->InsertMessage(message(chat, base)));
        ASSERT_TRUE(db()->InsertMsgId(base));
        ASSERT_TRUE(db()->UpdateChatInfo(chat, "P2P", 5));
        // Another thread writes in a transaction of its own and reads, while the
        // page stays open across its calls.
        std::atomic<int> failures{0};
        std::thread other([&] {
            QList<MessageRow> batch{message(chat, base + 1), message(chat, base + 2)};
            failures += db()->AddMessages(batch) ? 0 : 1;
            failures += db()->hasMsgId(base) ? 0 : 1;
        });
        other.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(committedRows(chat), 3);
        ASSERT_TRUE(db()->InsertMessage(message(chat, base + 4))); // the page goes on
        EXPECT_EQ(committedRows(chat), 3);
        if (closeInstead) {
            db()->Destroy();
            ASSERT_EQ(openUser(sharedFolder()), 0);
        } else {
            EXPECT_TRUE(db()->endWritePage());
            EXPECT_TRUE(db()->endWritePage()); // none open: nothing to commit
        }
        QList<QStringList> rows;
        ASSERT_TRUE(db()->GetChatMessage(chat, 10, rows));
        EXPECT_EQ(localIds(rows), (QList<qint64>{base + 4, base + 2, base + 1, base}));
        EXPECT_TRUE(db()->hasMsgId(base));
        // Transactions outside a page work as before.
        QList<MessageRow> after{message(chat, base + 3)};
        EXPECT_TRUE(db()->AddMessages(after));
    }
}

// Several writes as one transaction: kept together when they all succeed,
// none of them kept when one fails.
TEST_F(DbMessages, WritesInOneTransactionAreKeptOrDroppedTogether)
{
    const int chat = 420;
    EXPECT_TRUE(db()->inTransaction(mivu::DbUtils::Messages, [&] {
        return db()->InsertMessage(message(chat, 4200001)) && db()->InsertMsgId(4200001);
    }));
    EXPECT_FALSE(db()->inTransaction(mivu::DbUtils::Messages, [&] {
        db()->InsertMessage(message(chat, 4200002));
        db()->InsertMsgId(4200002);
        return false; // a later write failed
    }));
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetChatMessage(chat, 10, rows));
    EXPECT_EQ(localIds(rows), (QList<qint64>{4200001}));
    EXPECT_TRUE(db()->hasMsgId(4200001));
    EXPECT_FALSE(db()->hasMsgId(4200002));
}

// A sent row gets what its answer changed, keeps a status a receipt raised
// it to, and a row deleted or recalled meanwhile is left as it is.
TEST_F(DbMessages, SentMessageUpdateKeepsReceiptsAndLeavesDeletedRows)
{
    const int chat = 421;
    struct Case {
        const char* name;
        qint64 localId;
        int storedStatus; // before the update
        bool recalled;
        int answered;
        int expected; // 0: no row
    } cases[] = {
        {"sent", 4210001, -4, false, -3, -3},
        {"failed", 4210002, -4, false, -5, -5},
        {"delivered before the answer", 4210003, -2, false, -3, -2},
        {"seen before the answer", 4210004, -1, false, -3, -1},
        {"deleted meanwhile", 4210005, 0, false, -3, 0},
        {"recalled meanwhile", 4210006, -4, true, -3, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRow r = message(chat, c.localId);
        r.status = c.storedStatus;
        if (c.storedStatus != 0) {
            ASSERT_TRUE(db()->InsertMessage(r));
        }
        if (c.recalled) {
            ASSERT_TRUE(db()->UpdateUndoMsgContent(c.localId));
        }
        r.status = c.answered;
        r.msgId = c.localId + 1;
        r.link = QStringLiteral("https://example.test/x");
        ASSERT_TRUE(db()->UpdateSentMessage(r));
        QList<QStringList> rows;
        db()->GetChatMessage(chat, 1, c.localId, true, rows, true);
        const bool found = !rows.isEmpty() && rows.first().value(MessageColumn::LocalId).toLongLong() == c.localId;
        ASSERT_EQ(found, c.expected != 0);
        if (!found)
            continue;
        EXPECT_EQ(rows.first().value(MessageColumn::Status).toInt(), c.expected);
        EXPECT_EQ(rows.first().value(MessageColumn::MsgId).toLongLong(), c.recalled ? 0 : c.localId + 1);
        EXPECT_EQ(rows.first().value(MessageColumn::Url).isEmpty(), c.recalled);
    }
}

// An answered send's whole row replaces its stored row only while that is
// there (a message deleted meanwhile stays deleted), keeping a status a
// receipt raised it to unless the answer says not sent.
TEST_F(DbMessages, AnsweredRowReplacesOnlyAStoredRowAndKeepsReceipts)
{
    const int chat = 422;
    struct Case {
        const char* name;
        qint64 localId;
        int storedStatus; // 0: no row (deleted meanwhile)
        int answered;
        int expected;     // 0: no row
    } cases[] = {
        {"sending, answered sent", 4220001, -4, -3, -3},
        {"delivered before the write", 4220002, -2, -3, -2},
        {"seen before the write", 4220003, -1, -2, -1},
        {"not sent wins", 4220004, -2, -5, -5},
        {"deleted meanwhile", 4220005, 0, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRow r = message(chat, c.localId);
        r.contentType = 36;
        r.isMine = 1;
        r.status = c.storedStatus;
        if (c.storedStatus != 0) {
            ASSERT_TRUE(db()->InsertMessage(r));
        }
        r.status = c.answered;
        r.msgId = c.localId + 1;
        r.thumbnailPath = QStringLiteral("/answered.png");
        bool stored = true;
        ASSERT_TRUE(db()->ReplaceStoredMessage(r, &stored));
        EXPECT_EQ(stored, c.expected != 0);
        QList<QStringList> rows;
        db()->GetChatMessage(chat, 1, c.localId, true, rows, true);
        const bool found = !rows.isEmpty() && rows.first().value(MessageColumn::LocalId).toLongLong() == c.localId;
        ASSERT_EQ(found, c.expected != 0);
        if (!found)
            continue;
        EXPECT_EQ(rows.first().value(MessageColumn::Status).toInt(), c.expected);
        EXPECT_EQ(rows.first().value(MessageColumn::MsgId).toLongLong(), c.localId + 1);
        EXPECT_EQ(rows.first().value(MessageColumn::ThumbnailPath), QStringLiteral("/answered.png"));
    }
}

// What a start finds of the user's own rows that a run left: a row left
// sending or a file stored sent is failed only when the service has no sign
// of having it (a server id, a file's transfer state that says sent), and a
// row left sending that it has is sent. Rows as earlier versions stored them
// too: a resent file stored sent with its transfer state and no server id.
TEST_F(DbMessages, AStartFailsOnlyOwnRowsTheServiceNeverTook)
{
    const int chat = 423;
    struct Case {
        const char* name;
        int contentType, status, itemStatus;
        qint64 msgId;
        int expected;
    } cases[] = {
        {"a text left sending", 1, -4, 0, 0, -5},
        {"a text left sending with its server id", 1, -4, 0, 91, -3},
        {"a file left sending, its upload unfinished", 201, -4, 0, 0, -5},
        {"a file left sending after its server id was stored", 201, -4, -10, 92, -3},
        {"a file stored sent, never answered", 201, -3, 0, 0, -5},
        {"a file resent, stored sent with no server id", 201, -3, -10, 0, -3},
        {"a file stored delivered with its server id", 201, -2, -10, 93, -2},
        {"a file that failed", 201, -5, -5, 0, -5},
    };
    qint64 localId = 4230000;
    QList<qint64> ids;
    for (const Case& c : cases) {
        MessageRow r = message(chat, ++localId);
        r.contentType = c.contentType;
        r.isMine = 1;
        r.status = c.status;
        r.itemStatus = c.itemStatus;
        r.msgId = c.msgId;
        ASSERT_TRUE(db()->InsertMessage(r)) << c.name;
        ids << localId;
    }
    db()->SettleOwnSendsTheServiceHas();
    db()->ReplaceOwnMessageStatus(-4, -5);
    db()->FailOwnFilesNeverSent();
    for (int i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        QList<QStringList> rows;
        ASSERT_TRUE(db()->GetChatMessage(chat, 1, ids[i], true, rows, true));
        EXPECT_EQ(rows.first().value(MessageColumn::Status).toInt(), cases[i].expected);
    }
}

// Receipts parked until their message is known: a seen is kept only while a
// receipt parked before it is, and a trim keeps the newest receipts with the
// seens that cover them (a seen covers what was parked before it).
TEST_F(DbMessages, ParkedReceiptsKeepTheNewestAndTheSeensThatCoverThem)
{
    struct Case {
        const char* name;
        const char* order; // r: a receipt (ids 1, 2, ...), s: a seen of partner 9
        int keep;
        const char* left;  // what stays, oldest first
    } cases[] = {
        {"a seen with nothing parked", "s", 10, ""},
        {"kept whole", "rsr", 10, "rsr"},
        {"the oldest receipt and the seen that covered only it", "rsrr", 2, "rr"},
        {"the seen that covers a kept receipt stays", "rrsr", 2, "rsr"},
        {"nothing kept", "rrs", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QStringList& row : db()->GetParkedReceipts())
            db()->DropParkedReceipt(row.value(0).toLongLong());
        int receipt = 0;
        for (const char* o = c.order; *o; ++o)
            ASSERT_TRUE(*o == 'r' ? db()->ParkReceipt(++receipt, -2) : db()->ParkSeenBy(9));
        ASSERT_TRUE(db()->TrimParkedReceipts(c.keep));
        QString left;
        for (const QStringList& row : db()->GetParkedReceipts())
            left += row.value(1).toLongLong() > 0 ? QLatin1Char('r') : QLatin1Char('s');
        EXPECT_EQ(left, QLatin1String(c.left));
    }
}

// A send given back under its client id settles the one own row of its
// conversation that has no server id yet; a row answered already, another
// conversation's or one received are left as they are.
TEST_F(DbMessages, AnOwnSendGivenBackSettlesItsUnansweredRowByClientId)
{
    struct Case {
        const char* name;
        int chat, contentType, isMine, status, itemStatus;
        qint64 msgId;
        int status2, itemStatus2; // after the settle
        qint64 msgId2;
    } cases[] = {
        {"a text failed at the start", 424, 1, 1, -5, 0, 0, -3, 0, 880},
        {"a file failed at the start", 424, 201, 1, -5, -5, 0, -3, -10, 880},
        {"a text a parked receipt raised", 424, 1, 1, -2, 0, 0, -2, 0, 880},
        {"a row answered already", 424, 1, 1, -3, 0, 77, -3, 0, 77},
        {"another conversation's", 425, 1, 1, -5, 0, 0, -5, 0, 0},
        {"a received message", 424, 1, 0, -3, 0, 0, -3, 0, 0},
    };
    qint64 localId = 4240000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRow r = message(c.chat, ++localId);
        r.contentType = c.contentType;
        r.isMine = c.isMine;
        r.status = c.status;
        r.itemStatus = c.itemStatus;
        r.msgId = c.msgId;
        r.cliMsgId = localId; // its own client id
        ASSERT_TRUE(db()->InsertMessage(r));
        const bool settles = c.msgId2 != c.msgId;
        EXPECT_EQ(db()->SettleOwnSendByClientId(424, localId, 880), settles ? localId : -1);
        EXPECT_EQ(db()->HasOwnRowOfClientId(424, localId), c.chat == 424 && c.isMine == 1);
        QList<QStringList> rows;
        ASSERT_TRUE(db()->GetChatMessage(c.chat, 1, localId, true, rows, true));
        EXPECT_EQ(rows.first().value(MessageColumn::Status).toInt(), c.status2);
        EXPECT_EQ(rows.first().value(MessageColumn::ItemStatus).toInt(), c.itemStatus2);
        EXPECT_EQ(rows.first().value(MessageColumn::MsgId).toLongLong(), c.msgId2);
        db()->DeleteOneMessage(localId);
    }
}

// A row whose local id is stored already (a message delivered again) replaces
// the stored one, inside a page and outside it, as the replace always did.
TEST_F(DbMessages, RowStoredAgainReplacesTheFirst)
{
    for (const bool inPage : {false, true}) {
        SCOPED_TRACE(inPage);
        const int chat = inPage ? 431 : 430;
        const qint64 id = inPage ? 4310001 : 4300001;
        if (inPage)
            db()->beginWritePage();
        MessageRow first = message(chat, id);
        ASSERT_TRUE(db()->InsertMessage(first));
        MessageRow again = message(chat, id);
        again.body = QStringLiteral("delivered again");
        again.status = 2;
        ASSERT_TRUE(db()->InsertMessage(again));
        ASSERT_TRUE(db()->InsertMessage(message(chat, id + 1))); // the page goes on after the conflict
        if (inPage) {
            ASSERT_TRUE(db()->endWritePage());
        }
        QList<QStringList> rows;
        ASSERT_TRUE(db()->GetChatMessage(chat, 10, rows));
        ASSERT_EQ(localIds(rows), (QList<qint64>{id + 1, id}));
        EXPECT_EQ(rows[1][MessageColumn::Body], QStringLiteral("delivered again"));
        EXPECT_EQ(rows[1][MessageColumn::Status], QStringLiteral("2"));
    }
}

namespace {
// A column of a conversation's stored row as a second connection sees it:
// only what was committed (-1: no row).
qint64 committedColumn(const char* column, qint64 userId, const char* kind)
{
    mvdb::Connection c;
    bool created = false;
    if (c.open(sharedFolder() + QStringLiteral("/mivu_chatinfo.db"), QByteArray(kDbKey), &created) != mvdb::OpenOk)
        return -2;
    const std::string sql = std::string("SELECT ") + column + " FROM ChatInfo WHERE UserId=? AND Name=?;";
    return c.integer(sql, {userId, kind}, -1);
}
qint64 committedLastTime(qint64 userId, const char* kind) { return committedColumn("LastTime", userId, kind); }
qint64 committedChatId(qint64 userId, const char* kind) { return committedColumn("ChatId", userId, kind); }
} // namespace

// During a page a conversation's time is held back and written once, with the
// last value set (not the largest); a conversation deleted meanwhile is not
// written into the row made again after it, and a page still open when the databases close keeps its times.
// A conversation made during a page is committed at once (its number is in
// use from then on), with what the page held back until then.
TEST_F(DbMessages, PageWritesEachConversationTimeOnceWithTheLastValue)
{
    for (const bool closeInstead : {false, true}) {
        SCOPED_TRACE(closeInstead);
        const qint64 user = closeInstead ? 9101 : 9100;
        ASSERT_TRUE(db()->CreateChatInfo(user, "P2P", ""));
        ASSERT_TRUE(db()->CreateChatInfo(user, "GROUP", ""));
        ASSERT_TRUE(db()->CreateChatInfo(user + 50, "P2P", ""));
        ASSERT_TRUE(db()->UpdateChatInfo(user, "P2P", 100));
        db()->beginWritePage();
        ASSERT_TRUE(db()->UpdateChatInfo(user + 50, "P2P", 900));
        ASSERT_TRUE(db()->DeleteChatId(user + 50, false));
        ASSERT_TRUE(db()->CreateChatInfo(user + 50, "P2P", "")); // a new row: the old time is not its
        EXPECT_EQ(committedChatId(user + 50, "P2P"), db()->GetChatId(user + 50, false));
        for (const qint64 t : {500, 700, 600})
            ASSERT_TRUE(db()->UpdateChatInfo(user, "P2P", t));
        ASSERT_TRUE(db()->UpdateLastTimeChat(800, user, true));
        EXPECT_FALSE(db()->UpdateChatInfo(user, "p2p", 1)); // only the two kinds
        EXPECT_EQ(committedLastTime(user, "P2P"), 100);
        if (closeInstead) {
            db()->Destroy();
            ASSERT_EQ(openUser(sharedFolder()), 0);
        } else {
            ASSERT_TRUE(db()->endWritePage());
        }
        EXPECT_EQ(committedLastTime(user, "P2P"), 600);
        EXPECT_EQ(committedLastTime(user, "GROUP"), 800);
        EXPECT_EQ(committedLastTime(user + 50, "P2P"), 0);
        // Outside a page the time is written at once.
        ASSERT_TRUE(db()->UpdateChatInfo(user, "P2P", 1000));
        EXPECT_EQ(committedLastTime(user, "P2P"), 1000);
    }
}
