// Start and stop order of the core's components, recorded by fakes; what
// creating Core sets in the pool and the transport.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <string>
#include <vector>

#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/state/CoreComponents.h"
#include "support/EngineState.h"
#include "support/TempHome.h"

namespace {

using Names = std::vector<std::string>;

const Names kStartOrder = {
    "WaitScanThread",       "WaitConfirmThread",    "HTTPQueueReceive",    "HTTPQueueSend",
    "MivuMainQueue",        "MivuCommonQueue",      "HTTPPhotoThread",     "MivuChatMsgThread",
    "MivuDeliveredMsgThread", "MivuAudioProtector", "HTTPTextThread",      "HTTPAckThread",
    "AvatarThreadHandle",   "MivuDeleteThread",     "MivuStackDownload",   "MivuAudioThread",
    "MivuDatabaseThread",   "MivuSendFileManager",  "MivuDownloadFileManager", "MivuCallManager",
    "RichMessageThread",    "MivuSoundManager",     "MivuUpdateInfoThread", "HTTPMediaStoreThread",
    "MivuRetry"};

const Names kStopOrder = {
    "MivuPing",
    "HTTPQueueReceive",  "HTTPQueueSend",         "MivuMainQueue",         "MivuCommonQueue",
    "HTTPPhotoThread",   "MivuChatMsgThread",     "MivuDeliveredMsgThread", "HTTPTextThread",
    "HTTPAckThread",     "MivuDeleteThread",      "MivuStackDownload",     "MivuRetry",
    "AvatarThreadHandle",
    "WaitConfirmThread", "WaitScanThread",        "MivuSendFileManager",   "MivuDownloadFileManager",
    "SilentDownloadQueue", "MivuQoSThread",       "RichMessageThread",     "MivuSoundManager",
    "MivuUpdateInfoThread", "MivuAudioThread",    "MivuGetGifDictionaries", "MivuGetGifCate", "MvProtocolPool",        "QThreadPool",
    "MivuKeepConnectionThread", "ContactThread",  "MivuNotificationLocal", "MivuGetStickerThread",  "HTTPStickerThread", "MivuAudioProtector",
    "HTTPMediaStoreThread", "MvImageCache", "MivuCallManager", "MivuCallPing"};

Names names(const std::vector<const CoreComponent*>& rows) {
    Names out;
    for (const CoreComponent* c : rows)
        out.push_back(c->name);
    return out;
}

// Replaces every row's functions by recorders. `startsAs` decides what a
// start reports; `runs` what a stop-only row's running test says.
struct Recorder {
    Names started, stopped;
    void installInto(CoreComponentTable& table, std::function<bool(const std::string&)> startsAs,
                     std::function<bool(const std::string&)> runs) {
        std::vector<std::string> all;
        for (const CoreComponent& c : table.rows())
            all.push_back(c.name);
        for (const std::string& n : all) {
            ASSERT_TRUE(table.install(
                n,
                [this, n, startsAs] {
                    started.push_back(n);
                    return startsAs(n);
                },
                [this, n] { stopped.push_back(n); }, [n, runs] { return runs(n); }));
        }
    }
};

Names without(Names list, const Names& drop) {
    Names out;
    for (const std::string& n : list)
        if (std::find(drop.begin(), drop.end(), n) == drop.end())
            out.push_back(n);
    return out;
}

} // namespace

TEST(CoreStartup, TableHoldsTheStartAndStopOrders) {
    CoreComponentTable table;
    EXPECT_EQ(names(table.startOrder()), kStartOrder);
    EXPECT_EQ(names(table.stopOrder()), kStopOrder);
    EXPECT_FALSE(table.install("NoSuchThread", {}, {}));
}

// Rows that Core starts are stopped only when their start reported true;
// stop-only rows only when they run; rows of owners (the database thread)
// are never stopped by Core; a second stop does nothing.
TEST(CoreStartup, StopSkipsWhatNeverStartedAndRunsOnce) {
    CoreComponentTable table;
    Recorder rec;
    const Names notStarted = {"MivuAudioThread"};
    const Names notRunning = {"MivuKeepConnectionThread", "MivuQoSThread", "ContactThread",
                              "MivuGetGifDictionaries"};
    rec.installInto(
        table, [&](const std::string& n) { return n != "MivuAudioThread"; },
        [&](const std::string& n) { return std::find(notRunning.begin(), notRunning.end(), n) == notRunning.end(); });
    table.startAll();
    table.startAll();
    EXPECT_EQ(rec.started, kStartOrder);
    EXPECT_FALSE(table.install("MivuAudioThread", {}, {})) << "a started table takes no new functions";

    table.stopAll();
    EXPECT_EQ(rec.stopped, without(without(kStopOrder, notStarted), notRunning));
    const size_t stops = rec.stopped.size();
    table.stopAll();
    EXPECT_EQ(rec.stopped.size(), stops);
    EXPECT_TRUE(table.stopped());
}

// A row whose area installed no functions is skipped.
TEST(CoreStartup, RowsWithoutFunctionsAreSkipped) {
    CoreComponentTable table;
    Names started;
    ASSERT_TRUE(table.install("HTTPQueueSend", [&] { started.push_back("send"); return true; }, {}));
    ASSERT_TRUE(table.install("HTTPQueueReceive", {}, {}));
    // Leave the real queues alone: every other row Core starts gets nothing.
    for (const CoreComponent* c : table.startOrder())
        if (std::string(c->name) != "HTTPQueueSend")
            table.install(c->name, {}, {});
    for (const CoreComponent* c : table.stopOrder())
        if (c->startStep == 0)
            table.install(c->name, {}, {});
    table.startAll();
    table.stopAll();
    EXPECT_EQ(started, Names{"send"});
}

// The real Core on its table with recording fakes: creation starts the rows
// in order and sets the pool and the transport; Destroy can run twice.
TEST(CoreStartup, CreatingCoreStartsInOrderAndDestroyRunsOnce) {
    MIVU_IN_OWN_PROCESS(); // the first use of Core, and its stop
    mivutest::TempHome home;
    Recorder rec;
    rec.installInto(coreComponentTable(), [](const std::string&) { return true; },
                    [](const std::string&) { return true; });
    QThreadPool::globalInstance()->setMaxThreadCount(3);

    Core* core = Core::instance();
    EXPECT_EQ(rec.started, kStartOrder);
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), 50);
    EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), 300000);
    MvProtocolConfig* transport = MvProtocolConfig::instance();
    EXPECT_EQ(transport->clientType(), Mivu::MivuVersion::getClientType());
    EXPECT_FALSE(transport->userAgent().isEmpty());
    EXPECT_TRUE(transport->userAgent().contains(MivuMisc::instance()->getUserAgent()));

    // Without sign-in values the poll time-outs are non-zero.
    EXPECT_EQ(core->getTimeoutLpMsg(), Core::kDefaultPollTimeoutSeconds);
    EXPECT_EQ(core->getTimeoutLpCtl(), Core::kDefaultPollTimeoutSeconds);

    core->Destroy();
    core->Destroy();
    EXPECT_EQ(rec.stopped, without(kStopOrder, {}));
}
