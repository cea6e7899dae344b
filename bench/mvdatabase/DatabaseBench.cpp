// The database layer against raw SQLCipher statements on the same schema, content
// and key: one insert per transaction, 100 inserts in one transaction, and reading
// a page of 50 messages out of 100,000 in one conversation. Each side works on a
// file of its own (the raw side on a copy of the layer's file as it stood after
// filling), so neither side's inserts, journal or cache weigh on the other.
#include "Connection.h"
#include "Schema.h"
#include "SqlCipherApi.h"

#include <mvdatabase/DbUtils.h>
#include <MivuUtils/AESUtils.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
// Inserts go to a different conversation from the one being read, so the 100,000 rows the page
// benchmarks walk through stay the same whichever benchmarks ran before.
constexpr int kReadChat = 1;
constexpr int kWriteChat = 2;
// Must stay a multiple of 1000, since the filling loop always adds whole batches of that size.
constexpr int kRows = 100000;
constexpr const char* kKey = "bench-key";

// Derives everything that varies from localId, so both sides get identical content. Id 5 gives
// message id 9000000005 and time 1700000000005; ids stay distinct and time order matches id order.
MessageRow row(int chatId, qint64 localId)
{
    MessageRow r;
    r.contentType = 1;
    r.status = -3;
    r.chatId = chatId;
    r.localId = localId;
    r.senderId = 4242;
    r.senderName = QStringLiteral("Sender");
    r.time = 1700000000000LL + localId;
    r.msgId = 9000000000LL + localId;
    r.cliMsgId = 1700000000000LL + localId;
    r.body = QStringLiteral("A message of ordinary length, with a few words in it: %1").arg(localId);
    return r;
}

// Fills the database through the layer, closes it, copies the message file, then reopens the layer
// and opens the copy directly. An early return at any step leaves the raw pointers null, which is
// how ok() detects the failure.
struct Fixture {
    QTemporaryDir dir;
    sqlite3* raw = nullptr;
    sqlite3_stmt* rawInsert = nullptr;
    sqlite3_stmt* rawPage = nullptr;
    // A counter per side, so that every insert appends at the end of its own table.
    qint64 nextLayerId = 10000000;
    // Both counters start far above the 100,000 filled rows and are never reset, so a repeated run
    // does not replace earlier rows. Equal starting values are fine because the sides use separate
    // files.
    qint64 nextRawId = 10000000;

    Fixture()
    {
        mivu::DbUtils* db = mivu::DbUtils::instance();
        QStringList paths;
        // The order matters: the message file is picked out later as paths[2].
        for (const char* n : {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db", "mivu_chatinfo.db", "mivu_group.db"})
            paths << dir.path() + QLatin1Char('/') + QLatin1String(n);
        db->SetDbPath(paths);
        const QString local = QStringLiteral("local");
        // The layer receives the key encrypted under a second string, along with that string. The
        // raw connection below is given the same kKey in plain form.
        db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QString::fromLatin1(kKey)), local);
        if (db->Init(true, 1) != 0)
            return;
        // Starts run 1, 1001, up to 99001, so local ids cover 1 to 100,000 without gaps. Batching
        // avoids one transaction per row during set-up.
        for (int start = 1; start <= kRows; start += 1000) {
            QList<MessageRow> batch;
            for (int i = start; i < start + 1000; ++i)
                batch << row(kReadChat, i);
            db->AddMessages(batch);
        }
        // Closing checkpoints the journal into the file, which is then copied whole.
        db->Destroy();
        const QString rawFile = dir.path() + QStringLiteral("/raw_messages.db");
        if (!QFile::copy(paths[2], rawFile))
            return;
        // The key is handed over again before reopening, as it was before the first Init.
        db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QString::fromLatin1(kKey)), local);
        if (db->Init(false, 1) != 0)
            return;
        // The raw side: its own copy, the same key and pragmas, statements prepared once.
        const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
        // Without the create flag a missing file is an error instead of a new empty database.
        api->open_v2(QFile::encodeName(rawFile).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        api->key(raw, kKey, int(strlen(kKey)));
        // In WAL mode with NORMAL, commits do not each wait for a disk sync; other settings here
        // would change the insert figures considerably.
        api->exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        api->busy_timeout(raw, 5000);
        // The placeholders are filled by position in rawInsertRow, so a change to the column order
        // must be carried over to its slot tables.
        api->prepare_v2(raw,
                        "INSERT OR REPLACE INTO Message(ContentType, Status, SenderName, Body, ItemStatus, IsMine, ChatId,"
                        " SenderId, FilePath, ThumbnailPath, StickerId, Time, StickerCat, MsgId, LocalId, ExtraNumber,"
                        " ActionId, Url, MediaTitle, Description, CliMsgId, Metadata, ContentUrl, QuoteCliMsgId, Flags)"
                        " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                        -1, &rawInsert, nullptr);
        // Selects 29 columns, the count the reading loop relies on. The anchor is exclusive: with
        // 50000 and a limit of 50 the page holds ids 49999 down to 49950.
        api->prepare_v2(raw,
                        "SELECT ContentType, SenderName, Body, SenderId, FilePath, ThumbnailPath, StickerId, Time,"
                        " StickerCat, Status, MsgId, LocalId, ExtraNumber, Url, ItemStatus, IsMine, MediaTitle,"
                        " Description, ActionId, CliMsgId, Metadata, ContentUrl, QuoteCliMsgId, Flags, ChatId, SubType,"
                        " SubLink, SubPath, SubSize FROM Message WHERE ChatId=? AND LocalId<? ORDER BY LocalId DESC LIMIT ?;",
                        -1, &rawPage, nullptr);
    }

    bool ok() const { return raw && rawInsert && rawPage; }

    // The same 25 values the layer binds.
    void rawInsertRow(const MessageRow& r)
    {
        const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
        // numbers and numberSlots are parallel arrays: the value at index 13, cliMsgId, goes to
        // slot 21, the position of CliMsgId in the INSERT. The 16 numbers and 9 texts together
        // cover slots 1 to 25 once each.
        const qint64 numbers[] = {r.contentType, r.status, r.itemStatus, r.isMine, r.chatId, r.senderId,
                                  r.stickerId, r.time, r.stickerCategory, r.msgId, r.localId, r.extraNumber,
                                  r.actionId, r.cliMsgId, r.quoteCliMsgId, r.flags};
        const int numberSlots[] = {1, 2, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 21, 24, 25};
        const QString* texts[] = {&r.senderName, &r.body, &r.filePath, &r.thumbnailPath, &r.link,
                                  &r.mediaTitle, &r.description, &r.metadata, &r.contentUrl};
        const int textSlots[] = {3, 4, 9, 10, 18, 19, 20, 22, 23};
        for (int i = 0; i < 16; ++i)
            api->bind_int64(rawInsert, numberSlots[i], numbers[i]);
        for (int i = 0; i < 9; ++i) {
            const QByteArray u = texts[i]->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text. It is needed because u is destroyed at
            // the end of each round, before the statement is stepped.
            api->bind_text(rawInsert, textSlots[i], u.constData(), u.size(), SQLITE_TRANSIENT);
        }
        // Outside an explicit BEGIN this step is a transaction of its own, which is what the
        // single-insert benchmark measures.
        api->step(rawInsert);
        // A stepped statement must be reset before it can be bound again for the next row.
        api->reset(rawInsert);
    }
};

// Built on the first call, which main makes before any benchmark runs, so filling is never timed.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Layer_InsertMessage(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(mivu::DbUtils::instance()->InsertMessage(row(kWriteChat, f.nextLayerId++)));
}

void BM_Raw_InsertMessage(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.rawInsertRow(row(kWriteChat, f.nextRawId++));
}

void BM_Layer_AddMessages100(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Building the rows is inside the timed part; the raw counterpart also builds its rows
        // while timed, so the cost falls on both.
        QList<MessageRow> batch;
        for (int i = 0; i < 100; ++i)
            batch << row(kWriteChat, f.nextLayerId++);
        benchmark::DoNotOptimize(mivu::DbUtils::instance()->AddMessages(batch));
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_Raw_Transaction100(benchmark::State& state)
{
    Fixture& f = fixture();
    const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
    for (auto _ : state) {
        // Takes the write lock at the start rather than at the first insert. The 100 rows then
        // share a single commit.
        api->exec(f.raw, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        for (int i = 0; i < 100; ++i)
            f.rawInsertRow(row(kWriteChat, f.nextRawId++));
        api->exec(f.raw, "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_Layer_ReadPage50(benchmark::State& state)
{
    fixture();
    qint64 anchor = kRows / 2;
    for (auto _ : state) {
        QList<QStringList> rows;
        benchmark::DoNotOptimize(mivu::DbUtils::instance()->GetChatMessage(kReadChat, 50, anchor, true, rows, false));
        // Moves the page around instead of rereading one spot. From 50000 it falls by 997 to 150,
        // then jumps to 99999 and from there falls to 299 before jumping again, so at least 50
        // older rows are left each time. The raw benchmark follows the same path.
        anchor = anchor > 1000 ? anchor - 997 : kRows - 1;
    }
}

void BM_Raw_ReadPage50(benchmark::State& state)
{
    Fixture& f = fixture();
    const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
    qint64 anchor = kRows / 2;
    for (auto _ : state) {
        // The same work a caller gets from the layer: every column as text.
        QList<QStringList> rows;
        api->bind_int64(f.rawPage, 1, kReadChat);
        api->bind_int64(f.rawPage, 2, anchor);
        api->bind_int64(f.rawPage, 3, 50);
        while (api->step(f.rawPage) == SQLITE_ROW) {
            QStringList r;
            // SQL NULL arrives as a null pointer with length 0, which fromUtf8 turns into a null
            // string.
            for (int c = 0; c < 29; ++c)
                r << QString::fromUtf8(reinterpret_cast<const char*>(api->column_text(f.rawPage, c)),
                                       api->column_bytes(f.rawPage, c));
            rows << r;
        }
        // Ends the read and lets the next round bind new values to the statement.
        api->reset(f.rawPage);
        benchmark::DoNotOptimize(rows);
        anchor = anchor > 1000 ? anchor - 997 : kRows - 1;
    }
}

BENCHMARK(BM_Layer_InsertMessage)->MinTime(0.2);
BENCHMARK(BM_Raw_InsertMessage)->MinTime(0.2);
BENCHMARK(BM_Layer_AddMessages100)->MinTime(0.2);
BENCHMARK(BM_Raw_Transaction100)->MinTime(0.2);
BENCHMARK(BM_Layer_ReadPage50)->MinTime(0.2);
BENCHMARK(BM_Raw_ReadPage50)->MinTime(0.2);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This first call does the whole set-up; stopping here keeps the benchmarks from running on
    // null handles.
    if (!fixture().ok()) {
        fprintf(stderr, "cannot open the benchmark databases\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
