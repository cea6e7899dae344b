// A sticker command through the engine as it ships (support/SignedInEngine.h),
// with the scenario's package downloaded by its command: every spelling of a
// sticker's path sends that sticker, and a path whose numbers cannot be read
// (past the range of an int, signed, with a leading zero or trailing junk) or
// that lies outside the sticker folder is refused with a notice that says why,
// shown not sent, nothing sent.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

#include "core/commands/CommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"
#include "fakeservice/Scenario.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::FakeFrontEnd& front() { return g_engine->front(); }
qint64 g_localId = 94000; // rising across repeats of the test beside the one engine

std::vector<fakeservice::RecordedRequest> stickerSends() {
    std::vector<fakeservice::RecordedRequest> out;
    for (const fakeservice::RecordedRequest& r : g_engine->chat().requests())
        if (r.path == "/api/message/sticker")
            out.push_back(r);
    return out;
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
    const QString package = data + QStringLiteral("/sticker/601");
    ASSERT_TRUE(packageUnpacked(package));
    // Files named like stickers whose numbers cannot be read: each is refused
    // for its name, not for being missing.
    const QString pastInt = data + QStringLiteral("/sticker/4294967897"); // 2^32 + 601
    const QString outside = g_engine->folder() + QStringLiteral("/elsewhere/sticker/601");
    ASSERT_TRUE(QDir().mkpath(pastInt) && QDir().mkpath(outside));
    const QStringList copies{package + "/2147483648.png", package + "/-2.png", package + "/02.png",
                             package + "/2x.png",         pastInt + "/2.png",  outside + "/2.png"};
    for (const QString& copy : copies)
        ASSERT_TRUE(QFile::exists(copy) || QFile::copy(package + "/2.png", copy)) << copy.toStdString();

    struct Case {
        const char* name;
        QString path;
        int category, sticker; // -1: refused
    };
    const Case cases[] = {
        {"plain", package + "/2.png", 601, 2},
        {"through the parent", package + "/../601/2.png", 601, 2},
        {"through the folder itself", package + "/./2.png", 601, 2},
        {"a doubled separator", package + "//2.png", 601, 2},
        {"a trailing separator", package + "/1.png/", 601, 1},
        {"a built-in sticker", ":/Stickers/Sticker/7.gif", 0, 7},
        {"a sticker past the range of an int", package + "/2147483648.png", -1, -1},
        {"a category past the range of an int", pastInt + "/2.png", -1, -1},
        {"a built-in sticker past the range of an int", ":/Stickers/Sticker/2147483648.gif", -1, -1},
        {"a built-in sticker in another spelling", ":/Stickers/Sticker/./7.gif", -1, -1},
        {"a negative number", package + "/-2.png", -1, -1},
        {"a leading zero", package + "/02.png", -1, -1},
        {"trailing junk", package + "/2x.png", -1, -1},
        {"out of the folder through the parent", package + "/../../2.png", -1, -1},
        {"a copy outside the sticker folder", outside + "/2.png", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front().drain();
        front().clear();
        const size_t sendsBefore = stickerSends().size();
        const qint64 localId = ++g_localId;
        auto* send = new send_message_cmd_st;
        send->contentType = int(ContentType::Sticker);
        send->localIds << localId;
        send->contents << c.path;
        mivutest::FakeFrontEnd::push(Command::SendMessage, Scenario::kContact, false, send);
        // Refused: the one status; sent: the answer's (or a receipt that overtook it).
        QList<int> statuses;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                front().drain();
                statuses = front().statuses(localId);
                return std::any_of(statuses.begin(), statuses.end(),
                                   [](int s) { return s == int(SendStatus::Failed) || s >= int(SendStatus::Sent); });
            },
            60000, mivutest::JustPause{}, 10))
            << "no status of " << c.path.toStdString();
        const std::vector<fakeservice::RecordedRequest> sends = stickerSends();
        if (c.sticker < 0) {
            EXPECT_EQ(statuses, QList<int>{int(SendStatus::Failed)}) << c.path.toStdString();
            EXPECT_EQ(sends.size(), sendsBefore) << c.path.toStdString();
            const QStringList said = front().notices();
            EXPECT_EQ(said.size(), 1) << c.path.toStdString();
            EXPECT_TRUE(said.value(0).startsWith(QLatin1String("The sticker was not sent: ")))
                << said.value(0).toStdString();
            continue;
        }
        EXPECT_FALSE(statuses.contains(int(SendStatus::Failed))) << c.path.toStdString();
        EXPECT_EQ(front().notices(), QStringList());
        ASSERT_EQ(sends.size(), sendsBefore + 1) << c.path.toStdString();
        const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(sends.back().params)).object();
        EXPECT_EQ(params.value("cateId").toInt(-1), c.category) << sends.back().params;
        EXPECT_EQ(params.value("stickerId").toInt(-1), c.sticker) << sends.back().params;
    }
    for (const QString& copy : copies)
        QFile::remove(copy);
    QDir(pastInt).removeRecursively();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
