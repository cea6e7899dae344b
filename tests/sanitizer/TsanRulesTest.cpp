// The thread checker's rules (tsan.supp) name only functions of Qt's own
// libraries, yet a rule matches a report when any frame of either stack names
// its function. Qt runs destructors of ours below two of its functions: a
// queued call's argument goes in QMetaType::destroy, a queued functor's
// captures in the queued call event's destructor. A race in such a destructor
// must still be reported, and so must one in the destructor of a connection's
// functor, which Qt runs as it drops the connection. Nor may a rule hide two
// threads of ours writing one string, byte array or list with no lock: the
// accesses inside Qt's library show only as its frees, copies and allocations,
// the same frames as Qt's own unseen reference counts, so a rule naming them
// hides ours.
// Each case plants the race in a child process of this program run under the
// shared rules; the same code without the race reports nothing.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "support/SanitizerBuild.h"
#include "support/Wait.h"

namespace {

// Written with no lock by a second thread and by the destructor below.
int planted = 0;
// Read and written relaxed only: an order the checker does not see.
std::atomic<bool> written{false};

// Only the copy Qt keeps for the call writes when it goes (a copy of the
// caller's value, moved along after that).
struct RacyOnDestruction {
    int copies = 0;
    RacyOnDestruction() = default;
    RacyOnDestruction(const RacyOnDestruction& other) : copies(other.copies + 1) {}
    RacyOnDestruction(RacyOnDestruction&& other) noexcept : copies(other.copies) { other.copies = -1; }
    RacyOnDestruction& operator=(const RacyOnDestruction&) = delete;
    ~RacyOnDestruction() {
        if (copies == 1)
            planted = 2;
    }
};

} // namespace

Q_DECLARE_METATYPE(RacyOnDestruction)

namespace {

class Receiver : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void take(const RacyOnDestruction&) { ++calls; }
    int calls = 0;
};

const char kHow[] = "MIVU_TSAN_RULES_PROBE";
const char kOrdered[] = "MIVU_TSAN_RULES_PROBE_ORDERED";

struct ChildRun {
    bool ended = false;
    std::string out;
    int exitCode = -1;
};

// Runs one disabled test of this program in a child process under the shared
// rules, with the probe's shape in its environment.
ChildRun runUnderTheRules(const char* test, const char* how, bool ordered) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kHow, how);
    if (ordered)
        env.insert(kOrdered, "1");
    env.insert("TSAN_OPTIONS", QStringLiteral("suppressions=") + MIVU_TSAN_RULES);
    for (const char* flag : {"GTEST_FILTER", "GTEST_REPEAT", "GTEST_SHUFFLE"})
        env.remove(flag);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=") + test});
    ChildRun run;
    run.ended = child.waitForFinished(mivutest::waitBound(60000));
    if (!run.ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.out = child.readAll().toStdString();
    run.exitCode = child.exitCode();
    return run;
}

// One shared value of each shape, written by two threads.
QString sharedText;
QByteArray sharedBytes;
QList<int> sharedList;
std::mutex sharedLock;

// What each thread does to the shared value: a string or byte array of its own
// assigned over it (the library's copying assignment drops the other thread's
// data); numbers appended to it (the list grows inside the library); or, for
// "copy", a character written by the first thread while the second copies the
// string and changes its copy (the detach reads the characters in the library).
void writeShared(const QByteArray& how, int seed) {
    std::unique_lock<std::mutex> locked(sharedLock, std::defer_lock);
    if (qEnvironmentVariableIsSet(kOrdered))
        locked.lock();
    if (how == "string") {
        const QString mine = QString::number(seed * 1000003);
        sharedText = mine;
    } else if (how == "bytes") {
        const QByteArray mine = QByteArray::number(seed * 1000003);
        sharedBytes = mine;
    } else if (how == "copy") {
        if (seed == 1) {
            sharedText.data()[0] = QLatin1Char('9');
        } else {
            QString mine = sharedText;
            mine.append(QLatin1Char('+'));
        }
    } else {
        for (int i = 0; i < 8; ++i)
            sharedList.append(seed);
    }
}

} // namespace

// The child: a second thread writes, then Qt destroys a value of ours here
// after the write (a queued call's, run here, or a dropped connection's);
// without a join between the two threads the checker sees no order.
TEST(QueuedCallChild, DISABLED_DestroysAValueOfOurs) {
    const QByteArray how = qgetenv(kHow);
    ASSERT_TRUE(how == "argument" || how == "functor" || how == "connection") << how.constData();
    qRegisterMetaType<RacyOnDestruction>("RacyOnDestruction");
    Receiver receiver;
    std::thread writer([] {
        planted = 1;
        written.store(true, std::memory_order_relaxed);
    });
    if (qEnvironmentVariableIsSet(kOrdered))
        writer.join();
    ASSERT_TRUE(mivutest::waitUntil([] { return written.load(std::memory_order_relaxed); }));
    if (how == "connection") {
        QTimer source;
        RacyOnDestruction value;
        const QMetaObject::Connection connection =
            QObject::connect(&source, &QTimer::timeout, &receiver, [&receiver, value] { receiver.take(value); });
        ASSERT_TRUE(connection);
        ASSERT_TRUE(QObject::disconnect(connection));
    } else {
        if (how == "argument") {
            ASSERT_TRUE(QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection,
                                                  Q_ARG(RacyOnDestruction, RacyOnDestruction())));
        } else {
            RacyOnDestruction value;
            ASSERT_TRUE(QMetaObject::invokeMethod(
                &receiver, [&receiver, value] { receiver.take(value); }, Qt::QueuedConnection));
        }
        EXPECT_EQ(receiver.calls, 0);
        QCoreApplication::sendPostedEvents(&receiver);
        EXPECT_EQ(receiver.calls, 1);
    }
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(planted, 2);
}

// The child: a second thread writes the shared value, then this one does, with
// no lock (only a relaxed flag the checker sees no order in) or under one.
TEST(SharedValueChild, DISABLED_WrittenByTwoThreads) {
    const QByteArray how = qgetenv(kHow);
    ASSERT_TRUE(how == "string" || how == "bytes" || how == "copy" || how == "list") << how.constData();
    if (how == "copy")
        sharedText = QString::number(1000003);
    // The first thread stays until the second has written: once it had ended,
    // the checker missed the copy's race in some runs.
    std::atomic<bool> secondWritten{false};
    std::thread writer([how, &secondWritten] {
        writeShared(how, 1);
        written.store(true, std::memory_order_relaxed);
        mivutest::waitUntil([&secondWritten] { return secondWritten.load(std::memory_order_relaxed); });
    });
    ASSERT_TRUE(mivutest::waitUntil([] { return written.load(std::memory_order_relaxed); }));
    writeShared(how, 2);
    secondWritten.store(true, std::memory_order_relaxed);
    writer.join();
    EXPECT_EQ(sharedText.size() + sharedBytes.size(), how == "list" ? 0 : 7);
    EXPECT_EQ(sharedList.size(), how == "list" ? 16 : 0);
}

namespace {

struct ProbeCase {
    const char* how;
    bool ordered;
};

// Each racing case is reported (naming the function of ours given, if any)
// and fails the child; each ordered one reports nothing.
void expectOnlyTheRacesReported(const char* test, std::initializer_list<ProbeCase> cases, const char* ours) {
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.ordered ? ", ordered" : ", racing"));
        const ChildRun run = runUnderTheRules(test, c.how, c.ordered);
        ASSERT_TRUE(run.ended);
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        if (c.ordered) {
            EXPECT_EQ(mivutest::sanitizerReport(run.out), nullptr) << run.out;
            EXPECT_EQ(run.exitCode, 0) << run.out;
        } else {
            EXPECT_NE(run.out.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << run.out;
            if (ours) {
                EXPECT_NE(run.out.find(ours), std::string::npos) << run.out;
            }
            EXPECT_EQ(run.exitCode, 66) << run.out;
        }
    }
}

} // namespace

// Ordered: the value is written under one standard lock in both threads.
TEST(ThreadCheckerRules, HideNoRaceOnAValueOfOursWrittenByTwoThreads) {
    expectOnlyTheRacesReported("SharedValueChild.DISABLED_WrittenByTwoThreads",
                               {{"string", false}, {"bytes", false}, {"copy", false}, {"list", false},
                                {"string", true}, {"bytes", true}, {"copy", true}, {"list", true}},
                               nullptr);
}

// Ordered: the writing thread is joined before Qt destroys the value.
TEST(ThreadCheckerRules, HideNoRaceInADestructorOfOursThatQtRuns) {
    expectOnlyTheRacesReported("QueuedCallChild.DISABLED_DestroysAValueOfOurs",
                               {{"argument", false}, {"functor", false}, {"connection", false},
                                {"argument", true}, {"functor", true}, {"connection", true}},
                               "~RacyOnDestruction");
}

#include "TsanRulesTest.moc"
