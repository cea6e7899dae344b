// Every caller that reads a sticker's path, through the engine as it ships
// (support/SignedInEngine.h), with the scenario's package downloaded by its
// command: the sticker send, the download of a sticker by its path and a
// group reply quoting a sticker. Every spelling of a sticker's path names that
// sticker; a path whose numbers cannot be read (past the range of an int,
// signed, with a leading zero or trailing junk) is refused by each: the send
// and the reply with a notice that says why, shown not sent, nothing sent; the
// download with its failed event, nothing asked of the service. A path outside
// the sticker folder still names its ids, but only the send needs the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/QuoteInfo.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"
#include "fakeservice/Scenario.h"
#include "fakeservice/StickerEndpoints.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::FakeFrontEnd& front() { return g_engine->front(); }
qint64 g_localId = 94000; // rising across repeats of the test beside the one engine

std::vector<fakeservice::RecordedRequest> requestsTo(const char* path) {
    std::vector<fakeservice::RecordedRequest> out;
    for (const fakeservice::RecordedRequest& r : g_engine->chat().requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

QJsonObject paramsOf(const fakeservice::RecordedRequest& r) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.params)).object();
}

// Pushes a send (1018) and waits for its outcome: the refusal's one status,
// or the answer's (or a receipt that overtook it).
QList<int> sendAndWait(qint64 target, bool isGroup, send_message_cmd_st* send) {
    const qint64 localId = send->localIds.value(0);
    mivutest::FakeFrontEnd::push(Command::SendMessage, target, isGroup, send);
    QList<int> statuses;
    const bool ended = mivutest::waitUntil(
        [&] {
            front().drain();
            statuses = front().statuses(localId);
            return std::any_of(statuses.begin(), statuses.end(),
                               [](int s) { return s == int(SendStatus::Failed) || s >= int(SendStatus::Sent); });
        },
        60000, mivutest::JustPause{}, 10);
    return ended ? statuses : QList<int>();
}

// What a caller did with a path: the category and sticker it went out as
// (-1 when refused) and, when refused, the notice or failed event it gave.
struct Outcome {
    int category = -1, sticker = -1;
    bool refusedAsSaid = false; // a refusal that says so, nothing asked of the service
    std::string seen;           // what was seen, for the failure message
};

Outcome stickerSend(const QString& path) {
    Outcome o;
    const size_t before = requestsTo("/api/message/sticker").size();
    auto* send = new send_message_cmd_st;
    send->contentType = int(ContentType::Sticker);
    send->localIds << ++g_localId;
    send->contents << path;
    const QList<int> statuses = sendAndWait(Scenario::kContact, false, send);
    const auto sends = requestsTo("/api/message/sticker");
    const QStringList said = front().notices();
    o.seen = "statuses " + std::to_string(statuses.size()) + ", notices " + said.join("|").toStdString();
    if (sends.size() == before + 1 && !statuses.contains(int(SendStatus::Failed)) && said.isEmpty()) {
        o.category = paramsOf(sends.back()).value("cateId").toInt(-1);
        o.sticker = paramsOf(sends.back()).value("stickerId").toInt(-1);
    }
    o.refusedAsSaid = statuses == QList<int>{int(SendStatus::Failed)} && sends.size() == before &&
                      said.size() == 1 && said.value(0).startsWith(QLatin1String("The sticker was not sent: "));
    return o;
}

Outcome quoteSend(const QString& path) {
    Outcome o;
    const size_t before = requestsTo("/api/group/quote").size();
    auto* quote = new _quote_info_; // the command's (the engine frees it)
    quote->contentType = int(ContentType::Sticker);
    quote->ownerId = Scenario::kContact;
    quote->globalMsgId = 7001;
    quote->cliMsgId = 7001;
    quote->stickerPath = path;
    auto* send = new send_message_cmd_st;
    send->contentType = int(ContentType::Text);
    send->text = QStringLiteral("that one");
    send->localIds << ++g_localId;
    send->quote = quote;
    const QList<int> statuses = sendAndWait(Scenario::kGroup, true, send);
    const auto sends = requestsTo("/api/group/quote");
    const QStringList said = front().notices();
    o.seen = "statuses " + std::to_string(statuses.size()) + ", notices " + said.join("|").toStdString() +
             (sends.size() > before ? ", sent " + sends.back().params : std::string());
    if (sends.size() == before + 1 && !statuses.contains(int(SendStatus::Failed)) && said.isEmpty()) {
        const QString sent = paramsOf(sends.back()).value("qmsgAttach").toString();
        const QJsonObject attach = QJsonDocument::fromJson(sent.toUtf8()).object();
        o.category = attach.value("catId").toInt(-1);
        o.sticker = attach.value("id").toInt(-1);
    }
    o.refusedAsSaid = statuses == QList<int>{int(SendStatus::Failed)} && sends.size() == before &&
                      said.size() == 1 && said.value(0).startsWith(QLatin1String("The reply was not sent: "));
    return o;
}

// The download by path (1200): the sticker's file as written (it names its
// category's folder and its number), or the failed event carrying the path.
Outcome downloadByPath(const QString& path, const QString& stickerFolder) {
    Outcome o;
    const size_t before = requestsTo(fakeservice::kStickerSinglePath).size();
    mivutest::FakeFrontEnd::push(Command::DownloadStickerByPath, -1, false, new text_cmd_st(path));
    bool ready = false, ok = false;
    QString written;
    bool downloadFailed = false; // a download that was made and failed (status 3 of no message)
    mivutest::waitUntil(
        [&] {
            front().drain();
            for (const mivutest::RecordedEvent& e : front().events()) {
                if (auto* r = e.payloadAs<sticker_path_event_st>()) {
                    ready = true;
                    ok = r->ok;
                    written = r->path;
                }
                if (auto* f = e.payloadAs<local_file_event_st>(); f && f->localId == 0 && f->kind == 3)
                    downloadFailed = true;
            }
            return ready || downloadFailed;
        },
        30000, mivutest::JustPause{}, 10);
    const size_t asked = requestsTo(fakeservice::kStickerSinglePath).size() - before;
    o.seen = std::string(ready ? (ok ? "ready " : "failed ") + written.toStdString()
                               : downloadFailed ? "a failed download" : "no event") +
             ", requests " + std::to_string(asked);
    if (ready && ok && asked == 1) {
        const QStringList parts = written.mid(stickerFolder.size() + 1).split(QLatin1Char('/'));
        o.category = parts.value(0).toInt();
        o.sticker = parts.value(1).section(QLatin1Char('.'), 0, 0).toInt();
    }
    o.refusedAsSaid = ready && !ok && written == path && asked == 0;
    return o;
}

// The scenario's package, unpacked by the download command unless a repeat of
// the test finds it there.
bool packageUnpacked(const QString& package) {
    if (QFile::exists(package + QStringLiteral("/2.png")))
        return true;
    front().drain();
    front().clear();
    mivutest::FakeFrontEnd::push(Command::DownloadStickerCategory, -1, false,
                                 new int_cmd_st(Scenario::kStickerCategory));
    return mivutest::waitUntil(
        [&] {
            front().drain();
            for (const mivutest::RecordedEvent& e : front().events())
                if (auto* c = e.payloadAs<sticker_category_event_st>();
                    c && c->categoryId == Scenario::kStickerCategory && c->packageReady)
                    return true;
            return false;
        },
        60000, mivutest::JustPause{}, 10);
}

TEST(StickerPaths, EverySpellingSendsItsStickerAndUnreadableNumbersAreRefused) {
    const QString data = MivuMisc::instance()->getDataDir();
    const QString stickerFolder = data + QStringLiteral("/sticker");
    const QString package = stickerFolder + QStringLiteral("/601");
    ASSERT_TRUE(packageUnpacked(package));
    for (int id : {1, 2}) // the single downloads, as PNGs
        g_engine->scenario().stickers().setSticker(id, 3, "\x89PNG single sticker");
    // Files named like stickers whose numbers cannot be read: each is refused
    // for its name, not for being missing.
    const QString pastInt = stickerFolder + QStringLiteral("/4294967897"); // 2^32 + 601
    const QString outside = g_engine->folder() + QStringLiteral("/elsewhere/sticker/601");
    ASSERT_TRUE(QDir().mkpath(pastInt) && QDir().mkpath(outside));
    const QStringList copies{package + "/2147483648.png", package + "/-2.png", package + "/02.png",
                             package + "/2x.png",         pastInt + "/2.png",  outside + "/2.png"};
    for (const QString& copy : copies)
        ASSERT_TRUE(QFile::exists(copy) || QFile::copy(package + "/2.png", copy)) << copy.toStdString();

    enum Kind { Package, BuiltIn, Outside };
    struct Case {
        const char* name;
        QString path;
        int category, sticker; // -1: unreadable, refused by every caller
        Kind kind;
    };
    const Case cases[] = {
        {"plain", package + "/2.png", 601, 2, Package},
        {"through the parent", package + "/../601/2.png", 601, 2, Package},
        {"through the folder itself", package + "/./2.png", 601, 2, Package},
        {"a doubled separator", package + "//2.png", 601, 2, Package},
        {"a trailing separator", package + "/1.png/", 601, 1, Package},
        {"a built-in sticker", ":/Stickers/Sticker/7.gif", 0, 7, BuiltIn},
        {"a copy outside the sticker folder", outside + "/2.png", 601, 2, Outside},
        {"a sticker past the range of an int", package + "/2147483648.png", -1, -1, Package},
        {"a category past the range of an int", pastInt + "/2.png", -1, -1, Package},
        {"a built-in sticker past the range of an int", ":/Stickers/Sticker/2147483648.gif", -1, -1, BuiltIn},
        {"a built-in sticker in another spelling", ":/Stickers/Sticker/./7.gif", -1, -1, BuiltIn},
        {"a negative number", package + "/-2.png", -1, -1, Package},
        {"a leading zero", package + "/02.png", -1, -1, Package},
        {"trailing junk", package + "/2x.png", -1, -1, Package},
        {"out of the folder through the parent", package + "/../../2.png", -1, -1, Package},
    };
    for (const Case& c : cases) {
        // The send needs the file in the user's sticker folder; a built-in
        // sticker has nothing to download.
        const struct {
            const char* caller;
            bool names;
            std::function<Outcome()> run;
        } callers[] = {
            {"the sticker send", c.kind != Outside, [&] { return stickerSend(c.path); }},
            {"the download by path", c.kind != BuiltIn, [&] { return downloadByPath(c.path, stickerFolder); }},
            {"a reply quoting it", true, [&] { return quoteSend(c.path); }},
        };
        for (const auto& caller : callers) {
            SCOPED_TRACE(std::string(c.name) + ", " + caller.caller + ": " + c.path.toStdString());
            front().drain();
            front().clear();
            const Outcome o = caller.run();
            if (c.sticker < 0 || !caller.names) {
                EXPECT_TRUE(o.refusedAsSaid) << o.seen;
                continue;
            }
            EXPECT_EQ(o.category, c.category) << o.seen;
            EXPECT_EQ(o.sticker, c.sticker) << o.seen;
        }
    }
    for (const QString& copy : copies)
        QFile::remove(copy);
    QDir(pastInt).removeRecursively();
    QDir(g_engine->folder() + QStringLiteral("/elsewhere")).removeRecursively();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
