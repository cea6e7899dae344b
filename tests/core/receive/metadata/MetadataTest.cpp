// The metadata text stored beside each message: every combination of pieces
// written and read back, texts that need escaping, the recall rewrite, and
// readers on several threads at once.
#include "core/receive/MessageMetadata.h"

#include "support/ReceiveTestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Each test builds metadata text from pieces it owns with MessageContentProcessor, parses it again
// with MivuCreateContent into a ReadBack, and checks the exact text, the parsed values or both.
// The kQuote-style constants serve as writer input, expected output and stored text alike, so
// changing one moves both sides of a comparison. Names are not part of the text: the reader gets
// them from the environment passed along with it. The recall test puts a rewrite between the
// stored text and the parse, and the last test runs the same round trip on several threads that
// share one environment.
struct Pieces {
    QList<_mention_info_*> mentions;
    std::unique_ptr<_quote_info_> quote;
    int width = 0, height = 0;
    QList<_contentAct*> acts;
    ~Pieces() {
        qDeleteAll(mentions);
        qDeleteAll(acts);
    }
};

// The caller owns the result. The name stays unset, as the stored form of a mention has only uid,
// pos and len.
_mention_info_* mention(qint64 uid, int pos, int len) {
    auto* m = new _mention_info_;
    m->uid = uid;
    m->pos = pos;
    m->len = len;
    return m;
}

// An empty `raw` stands for an action without received text, which the writer has to build from
// type and title. The caller owns the result.
_contentAct* act(const QString& title, const QString& raw) {
    auto* a = new _contentAct;
    a->type = QStringLiteral("open");
    a->title = title;
    a->json = raw;
    return a;
}

// The parser hands the quote back through a raw pointer, so it is freed here. Take a fresh one for
// each parse: what the text does not carry must be seen to keep its initial value.
struct ReadBack {
    _quote_info_* quote = nullptr;
    QSize size;
    StoredMetadata data;
    ~ReadBack() { delete quote; }
};

void readBack(const QString& text, ReadBack& out, const ReceiveEnv& env) {
    MivuCreateContent::parseJsonMetadata(text, out.quote, out.size, out.data, env);
}

// The owner id is above 2^53, so a reader passing it through a double would return a different
// number. The attachment is JSON inside a JSON string and needs a second parse: its catId 10 and
// id 3 come back as the sticker path /data/sticker/10/3.png.
const char* kQuote = R"({"ownerId":1234567890123456789,"cliMsgId":11,"globalMsgId":12,"msg":"hi","cliMsgType":36,)"
                     R"("attach":"{\"id\":3,\"catId\":10,\"title\":\"T\"}","fromD":"Lan"})";
// This piece and the two below include their key, so expected texts can be joined from them with
// commas; kQuote is the bare value and gets its key where it is used.
const char* kMentions = R"("mentions":[{"uid":1234567890123456789,"pos":0,"len":4},{"uid":8,"pos":6,"len":3}])";
const char* kDimension = R"("dimension":{"width":640,"height":480})";
// No field set by act() holds "x", so finding it in the written text proves that the received text
// was used rather than rebuilt.
const char* kActs = R"("acts":[{"type":"open","title":"A","x":1}])";

} // namespace

// The rows cover all sixteen combinations, because the order of the pieces depends on which are
// present: with both a quote and a dimension it is dimension, quote, mentions; otherwise mentions
// come first. Actions are written only when nothing else is, and no pieces at all give an empty
// text, not "{}".
TEST(StoredMetadata, EveryCombinationWrittenAndReadBack) {
    const QString quotePiece = QStringLiteral("\"quote\":") + QLatin1String(kQuote);
    struct Row {
        bool m, q, d, a;
        QString expected;
    };
    const QString M = kMentions, Q = quotePiece, D = kDimension, A = kActs;
    const Row rows[] = {
        {true, true, true, true, "{" + D + "," + Q + "," + M + "}"},
        {true, true, true, false, "{" + D + "," + Q + "," + M + "}"},
        {false, true, true, false, "{" + D + "," + Q + "}"},
        {false, true, true, true, "{" + D + "," + Q + "}"},
        {true, false, true, false, "{" + M + "," + D + "}"},
        {true, false, true, true, "{" + M + "," + D + "}"},
        {true, true, false, false, "{" + M + "," + Q + "}"},
        {true, true, false, true, "{" + M + "," + Q + "}"},
        {true, false, false, false, "{" + M + "}"},
        {true, false, false, true, "{" + M + "}"}, // a list action that mentions someone stores the mentions only
        {false, true, false, false, "{" + Q + "}"},
        {false, true, false, true, "{" + Q + "}"},
        {false, false, true, false, "{" + D + "}"},
        {false, false, true, true, "{" + D + "}"},
        {false, false, false, true, "{" + A + "}"},
        {false, false, false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("mentions %1 quote %2 dimension %3 acts %4")
                         .arg(row.m).arg(row.q).arg(row.d).arg(row.a).toStdString());
        Pieces p;
        if (row.m)
            p.mentions = {mention(1234567890123456789LL, 0, 4), mention(8, 6, 3)};
        // Only the quote's text is set: the writer is expected to embed it as it stands, byte for
        // byte.
        if (row.q) {
            p.quote = std::make_unique<_quote_info_>();
            p.quote->quoteText = kQuote;
        }
        if (row.d) {
            p.width = 640;
            p.height = 480;
        }
        if (row.a)
            p.acts = {act("A", R"({"type":"open","title":"A","x":1})")};
        const QString text = MessageContentProcessor::metadataText(p.mentions, p.quote.get(), p.width, p.height, p.acts);
        EXPECT_EQ(text, row.expected);
        // The received action text is released only when the actions were written.
        if (row.a) {
            EXPECT_EQ(p.acts[0]->json.isEmpty(), !row.m && !row.q && !row.d);
        }

        // Only uid 8 has a name here, which must turn up on the second mention although the text
        // never held it.
        ReceiveTestEnv env;
        env.names.insert(8, "Binh");
        ReadBack back;
        readBack(text, back, env);
        // The counts are asserted, not just expected, since the lines below index into the lists.
        ASSERT_EQ(back.data.mentions.size(), row.m ? 2 : 0);
        if (row.m) {
            EXPECT_EQ(back.data.mentions[0]->uid, 1234567890123456789LL);
            EXPECT_EQ(back.data.mentions[0]->len, 4);
            EXPECT_EQ(back.data.mentions[1]->pos, 6);
            EXPECT_EQ(back.data.mentions[1]->name, "Binh");
        }
        ASSERT_EQ(back.quote != nullptr, row.q);
        if (row.q) {
            EXPECT_EQ(back.quote->ownerId, 1234567890123456789LL);
            EXPECT_EQ(back.quote->cliMsgId, 11);
            EXPECT_EQ(back.quote->globalMsgId, 12);
            EXPECT_EQ(back.quote->contentType, 36);
            EXPECT_EQ(back.quote->message, "hi");
            EXPECT_EQ(back.quote->title, "T");
            EXPECT_EQ(back.quote->stickerPath, "/data/sticker/10/3.png");
        }
        // A default QSize is -1 x -1, not 0 x 0, so a missing dimension must leave the size
        // invalid.
        EXPECT_EQ(back.size, row.d ? QSize(640, 480) : QSize());
        const bool actsStored = row.a && !row.m && !row.q && !row.d;
        ASSERT_EQ(back.data.acts.size(), actsStored ? 1 : 0);
        if (actsStored) {
            EXPECT_EQ(back.data.acts[0]->title, "A");
            EXPECT_EQ(back.data.acts[0]->type, "open");
            EXPECT_TRUE(back.data.acts[0]->json.isEmpty());
        }
    }
}

TEST(StoredMetadata, NoDimensionUnlessBothSidesArePositive) {
    for (auto [w, h] : {std::pair{0, 0}, {640, 0}, {0, 480}, {-1, 480}})
        EXPECT_EQ(MessageContentProcessor::dimensionText(w, h), "") << w << "x" << h;
}

TEST(StoredMetadata, TextsWithQuoteMarksAndBackslashesReadBack) {
    // A quote as the service sent it, a title with a quote mark and a backslash,
    // and actions rebuilt from storage (no received text).
    const QString hostile = QStringLiteral(R"(say "hi" \ then } and ", "x":")");
    Pieces p;
    p.quote = std::make_unique<_quote_info_>();
    // The quote text kept by the batch reader is the compact text of the received object.
    p.quote->quoteText = QStringLiteral(R"({"ownerId":1,"cliMsgId":2,"globalMsgId":3,"cliMsgType":38,"msg":"%1",)"
                                        R"("attach":"%2"})")
                             .arg(QStringLiteral(R"(say \"hi\" \\ then } and \", \"x\":\")"),
                                  QStringLiteral(R"({\"title\":\"a \\\"b\\\" \\\\ c\"})"));
    const QString withQuote = MessageContentProcessor::metadataText({}, p.quote.get(), 0, 0, {});
    ReceiveTestEnv env;
    ReadBack back;
    readBack(withQuote, back, env);
    ASSERT_TRUE(back.quote);
    EXPECT_EQ(back.quote->message, hostile);
    // The title was escaped twice, once for the attachment and once for the string holding it: its
    // four backslashes become two when the quote is parsed and one when the attachment is.
    EXPECT_EQ(back.quote->title, R"(a "b" \ c)");

    Pieces acts;
    // Neither action has received text that can be used, one being empty and the other not JSON.
    // Both must be written from their fields, and the bad text must not spoil the array around
    // them.
    acts.acts = {act(hostile, QString()), act(QStringLiteral("plain"), QStringLiteral("not json"))};
    const QString actsOnly = MessageContentProcessor::metadataText({}, nullptr, 0, 0, acts.acts);
    ReadBack backActs;
    readBack(actsOnly, backActs, env);
    ASSERT_EQ(backActs.data.acts.size(), 2);
    EXPECT_EQ(backActs.data.acts[0]->title, hostile);
    EXPECT_EQ(backActs.data.acts[1]->title, "plain");
}

TEST(StoredMetadata, InvalidOrForeignTextReadsAsNothing) {
    // The first three are broken or empty; the rest are valid JSON of the wrong shape, such as a
    // quote that is a string or a dimension that is an array.
    for (const char* text : {"", "not json", "{\"mentions\":", "[1,2]", "\"quote\"", "{\"quote\":\"x\",\"mentions\":{}}",
                             "{\"dimension\":[1]}"}) {
        SCOPED_TRACE(text);
        ReceiveTestEnv env;
        ReadBack back;
        readBack(QString::fromUtf8(text), back, env);
        EXPECT_FALSE(back.quote);
        EXPECT_TRUE(back.data.mentions.isEmpty());
        EXPECT_TRUE(back.data.acts.isEmpty());
        EXPECT_EQ(back.size, QSize());
    }
}

TEST(StoredMetadata, RecallRewrite) {
    struct Row {
        const char* name;
        QString stored;
        QString expected;
    };
    // A recalled quote keeps its three ids, while its texts are emptied and its type becomes 2521.
    const QString recalledQuote = QStringLiteral(
        R"("quote":{"ownerId":1234567890123456789,"cliMsgId":11,"globalMsgId":12,"cliMsgType":2521,"ts":0,"msg":"",)"
        R"("attach":"","fromD":""})");
    // Mentions survive unchanged and come before the quote, whatever the stored order. Missing ids
    // have different defaults: -1 for ownerId and globalMsgId, 0 for cliMsgId. When nothing is
    // left, or the text cannot be parsed, the result is empty.
    const Row rows[] = {
        {"mentions, quote and dimension", "{" + QLatin1String(kDimension) + ",\"quote\":" + kQuote + "," + kMentions + "}",
         "{" + QLatin1String(kMentions) + "," + recalledQuote + "}"},
        {"quote only", "{\"quote\":" + QLatin1String(kQuote) + "}", "{" + recalledQuote + "}"},
        {"quote with missing ids", R"({"quote":{"msg":"x"}})",
         R"({"quote":{"ownerId":-1,"cliMsgId":0,"globalMsgId":-1,"cliMsgType":2521,"ts":0,"msg":"","attach":"","fromD":""}})"},
        {"dimension and actions go", "{" + QLatin1String(kDimension) + "}", ""},
        {"not JSON", "{\"quote\":", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString rewritten = MessageContentProcessor::rewriteForRecall(row.stored);
        EXPECT_EQ(rewritten, row.expected);
    }
    // Read back: a recalled quote with its owner and ids, and no text.
    ReceiveTestEnv env;
    ReadBack back;
    readBack(MessageContentProcessor::rewriteForRecall("{\"quote\":" + QLatin1String(kQuote) + "}"), back, env);
    ASSERT_TRUE(back.quote);
    // The type written as 2521 is read as 44, so the stored and the parsed number differ on
    // purpose.
    EXPECT_EQ(back.quote->contentType, 44);
    EXPECT_EQ(back.quote->ownerId, 1234567890123456789LL);
    EXPECT_EQ(back.quote->cliMsgId, 11);
    EXPECT_EQ(back.quote->globalMsgId, 12);
    EXPECT_TRUE(back.quote->message.isEmpty());
    EXPECT_TRUE(back.quote->stickerPath.isEmpty());
}

TEST(StoredMetadata, ReadersOnSeveralThreadsKeepTheirOwnResults) {
    // Each thread reads its own metadata many times; shared working values would mix them up.
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    ReceiveTestEnv env;
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([t, &env, &failures] {
            QList<_mention_info_*> mentions;
            // Values depend on the thread: thread 2 has three mentions of uid 102 with length 3 at
            // 0, 10 and 20, a size of 12 x 22 and the title "2". A result from another thread
            // therefore shows.
            for (int i = 0; i <= t; ++i)
                mentions.append(mention(100 + t, i * 10, t + 1));
            QList<_contentAct*> acts = {act(QString::number(t), QString())};
            const QString withMentions = MessageContentProcessor::metadataText(mentions, nullptr, 10 + t, 20 + t, {});
            const QString withActs = MessageContentProcessor::metadataText({}, nullptr, 0, 0, acts);
            for (int round = 0; round < kRounds; ++round) {
                ReadBack a, b;
                readBack(withMentions, a, env);
                readBack(withActs, b, env);
                // The sizes are tested first, so that acts[0] is reached only when it exists.
                bool ok = a.data.mentions.size() == t + 1 && a.size == QSize(10 + t, 20 + t) &&
                          b.data.acts.size() == 1 && b.data.acts[0]->title == QString::number(t);
                for (const _mention_info_* m : a.data.mentions)
                    ok = ok && m->uid == 100 + t && m->len == t + 1;
                failures[t] += ok ? 0 : 1;
            }
            qDeleteAll(mentions);
            qDeleteAll(acts);
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
