// Aggregation, line layout, file names and hand-over of the quality log.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuEvent.h"
#include "core/commands/CommandPayloads.h"
#include "core/protocol/MivuQoSThread.h"
#include "mvutils/MvPing.h"
#include "support/EngineState.h"
#include "support/ThreadWakeUps.h"

#include <QThread>

namespace {

// A route table and interface folder that make the network probe answer `up`.
class Network {
public:
    explicit Network(bool up) {
        QFile route(dir_.filePath("route"));
        route.open(QIODevice::WriteOnly);
        route.write("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
        if (up)
            route.write("eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\n");
        route.close();
        QDir(dir_.path()).mkpath("net/eth0");
        QFile flags(dir_.filePath("net/eth0/flags"));
        flags.open(QIODevice::WriteOnly);
        flags.write("0x1003\n");
        flags.close();
        MvPing::setSources(dir_.filePath("route"), dir_.filePath("net"));
    }
    ~Network() { MvPing::setSources(QString(), QString()); }

private:
    QTemporaryDir dir_;
};

QList<QosRecord*> records(const QString& path, std::initializer_list<std::pair<int, int>> durationStatus) {
    QList<QosRecord*> out;
    for (const auto& ds : durationStatus)
        out << new QosRecord{ds.first, path, ds.second};
    return out;
}

TEST(QualityLog, AggregatesPerPathCode) {
    MivuQoSThread* log = MivuQoSThread::instance();
    log->setClientInfo(77, 60, QStringLiteral("10.0.0.1"), QString(), 0);
    const QString sms = QStringLiteral("/api/message/sms");
    struct Case {
        const char* name;
        bool up;
        QList<QosRecord*> batch;
        QStringList lines;
    };
    const QString head = QStringLiteral("1\t5\t9\t77\t20\t60\t\t0\t11151\t0\t");
    const QString fail = QStringLiteral("2\t5\t77\t20\t60\t\t0\t10.0.0.1\t11151\t0\t");
    Case cases[] = {
        {"mixed", true, records(sms, {{100, 200}, {300, 200}, {50, 500}}),
         {head + "3\t1\t200\t50\t300\t10.0.0.1", fail + "500\t50"}},
        {"all failed", true, records(sms, {{10, 500}, {20, 500}}),
         {head + "2\t2\t0\t10\t20\t10.0.0.1", fail + "500\t10", fail + "500\t20"}},
        {"probe fails", false, records(sms, {{100, 200}, {300, 500}}), {head + "2\t0\t50\t100\t300\t10.0.0.1"}},
        {"paths outside the table are dropped", true,
         records(QStringLiteral("/api/group/undomsg"), {{1, 200}}) + records(QStringLiteral("/api/group/getlg/v2"), {{1, 200}}),
         {}},
    };
    for (Case& c : cases) {
        Network net(c.up);
        MivuQoSThread::Aggregate agg;
        log->aggregate(agg, c.batch);
        EXPECT_EQ(log->periodLines(agg, 5, 9), c.lines) << c.name;
    }
    EXPECT_EQ(log->codeForPath(QStringLiteral("/api/group/undoMsg")), 11192);
}

TEST(QualityLog, FileNamesAndHandOver) {
    const QDate day(2017, 3, 5);
    EXPECT_EQ(MivuQoSThread::fileNameFor("/q", QDateTime(day, QTime(9, 7), Qt::UTC)), "/q/log_5_3_2017_97.txt");
    EXPECT_EQ(MivuQoSThread::fileNameFor("/q", QDateTime(day, QTime(1, 15), Qt::UTC)),
              MivuQoSThread::fileNameFor("/q", QDateTime(day, QTime(11, 5), Qt::UTC)));

    QTemporaryDir dir;
    MivuQoSThread* log = MivuQoSThread::instance();
    log->setLogFolder(dir.path());
    QList<MivuEvent*> events;
    MivuControlEvent::instance()->GetAllEvent(&events);
    qDeleteAll(events);
    events.clear();

    // An empty file is not handed on; the name still moves on.
    log->onPostFile();
    const QString name = log->fileName();
    EXPECT_TRUE(name.startsWith(dir.path() + "/log_"));
    log->writeLines({});
    EXPECT_TRUE(QFile::exists(name));
    log->onPostFile();
    MivuControlEvent::instance()->GetAllEvent(&events);
    EXPECT_TRUE(events.isEmpty());

    // Lines end with CR LF; a written file is handed on with command 1080.
    const QString second = log->fileName();
    log->writeLines({QStringLiteral("a\tb"), QStringLiteral("c")});
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("a\tb\r\nc\r\n"));
    log->onPostFile();
    MivuControlEvent::instance()->GetAllEvent(&events);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), Command::UploadQualityLog);
    // The payload is the public text record holding the file's path.
    const auto* payload = dynamic_cast<const text_cmd_st*>(events[0]->getEvent());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->text, second);
    qDeleteAll(events);
}

// One run of the log's thread (a stopped log stays stopped): a hand-over
// interval below the write period still hands a file on; then, with a period
// of a minute, the idle thread sleeps instead of ticking every second, yet
// gathers a large queue of records at once.
TEST(QualityLog, IntervalBelowTheWritePeriodStillHandsFilesOn) {
    MIVU_IN_OWN_PROCESS();
    Network net(true);
    QTemporaryDir dir;
    MivuQoSThread* log = MivuQoSThread::instance();
    log->setLogFolder(dir.path());
    log->setIntervals(1, 2); // the hand-over interval is below the write period
    QList<MivuEvent*> events;
    MivuControlEvent::instance()->GetAllEvent(&events);
    qDeleteAll(events);
    events.clear();
    log->addRecord(new QosRecord{5, QStringLiteral("/api/message/sms"), 200});
    log->start();
    for (int i = 0; i < 60 && events.isEmpty(); ++i) {
        MivuControlEvent::instance()->WaitForEvent(100);
        MivuControlEvent::instance()->GetAllEvent(&events);
    }

    log->setIntervals(60, 60);
    QThread::msleep(2500); // the running two-second sleep ends and the new period starts
    const mivutest::ThreadSwitches before = mivutest::otherThreadsSwitches();
    QThread::msleep(3000);
    EXPECT_LE(mivutest::wakeUpsSince(before), 1) << "the idle log woke during its period";
    for (int i = 0; i < MivuQoSThread::kGatherAt; ++i)
        log->addRecord(new QosRecord{1, QStringLiteral("/api/message/sms"), 200});
    for (int i = 0; i < 50 && log->pendingCount() > 0; ++i)
        QThread::msleep(100);
    EXPECT_EQ(log->pendingCount(), 0) << "a large queue waits for the period's end";

    log->stop();
    ASSERT_TRUE(log->wait(5000));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), Command::UploadQualityLog);
    qDeleteAll(events);
    log->setIntervals(0, 0);
}

TEST(QualityLog, PendingRecordsAreCapped) {
    MivuQoSThread* log = MivuQoSThread::instance();
    for (int i = 0; i < MivuQoSThread::kPendingCap + 50; ++i)
        log->addRecord(new QosRecord{1, QStringLiteral("/api/message/sms"), 200});
    EXPECT_EQ(log->pendingCount(), MivuQoSThread::kPendingCap);
    qDeleteAll(log->takePending());
}

// A stopped log stays stopped.
TEST(QualityLog, StopBeforeTheThreadRunsIsKept) {
    MIVU_IN_OWN_PROCESS();
    QTemporaryDir dir;
    MivuQoSThread* log = MivuQoSThread::instance();
    log->setLogFolder(dir.path());
    log->setIntervals(60, 60);
    log->stop();
    log->start();
    EXPECT_TRUE(log->wait(5000)); // the loop ends without a pass
    log->setIntervals(0, 0);
}

} // namespace
