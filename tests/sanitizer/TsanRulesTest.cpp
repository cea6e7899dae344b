// The thread checker's rules (tsan.supp) name only functions of Qt's own
// libraries, yet a rule matches a report when any frame of either stack names
// its function. Qt runs destructors of ours below two of its functions: a
// queued call's argument goes in QMetaType::destroy, a queued functor's
// captures in the queued call event's destructor. A race in such a destructor
// must still be reported, and so must one in the destructor of a connection's
// functor, which Qt runs as it drops the connection. Each case plants the race
// in a child process of this program run under the shared rules; the same
// call without the race reports nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <atomic>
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

TEST(ThreadCheckerRules, HideNoRaceInADestructorOfOursThatQtRuns) {
    struct Case {
        const char* how;
        bool ordered;
    };
    for (const Case& c : {Case{"argument", false}, Case{"functor", false}, Case{"connection", false},
                          Case{"argument", true}, Case{"functor", true}, Case{"connection", true}}) {
        SCOPED_TRACE(std::string(c.how) + (c.ordered ? ", ordered by a join" : ", racing"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kHow, c.how);
        if (c.ordered)
            env.insert(kOrdered, "1");
        env.insert("TSAN_OPTIONS", QStringLiteral("suppressions=") + MIVU_TSAN_RULES);
        for (const char* flag : {"GTEST_FILTER", "GTEST_REPEAT", "GTEST_SHUFFLE"})
            env.remove(flag);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=QueuedCallChild.DISABLED_DestroysAValueOfOurs"});
        const bool ended = child.waitForFinished(mivutest::waitBound(60000));
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        ASSERT_TRUE(ended);
        const std::string out = child.readAll().toStdString();
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        if (c.ordered) {
            EXPECT_EQ(mivutest::sanitizerReport(out), nullptr) << out;
            EXPECT_EQ(child.exitCode(), 0) << out;
        } else {
            // The report names our destructor, and the race fails the process.
            EXPECT_NE(out.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << out;
            EXPECT_NE(out.find("~RacyOnDestruction"), std::string::npos) << out;
            EXPECT_EQ(child.exitCode(), 66) << out;
        }
    }
}

#include "TsanRulesTest.moc"
