/*
 * Checks that UIExecutor::invoke queues a callable for the Qt application thread, whichever thread
 * calls it, and returns before it runs there. The tests therefore wait with Qt events being
 * processed before they look at results. They also cover tasks that throw, empty tasks, and calls
 * made while no application object exists.
 */
#include "MivuUtils/UIExecutor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include "support/SanitizerBuild.h"
#include "support/Wait.h"

using Mivu::Utility::UIExecutor;

namespace {

} // namespace

TEST(UIExecutor, RunsLaterOnTheApplicationThreadFromAnyThread)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<int> runs{0};
    // The task adds 7, so a total of exactly 7 means one run with the captured value still alive;
    // two runs would give 14.
    auto marker = std::make_shared<int>(7);
    {
        // The caller's callable dies right after the call: invoke must hold its own copy.
        std::function<void()> task = [&ranOn, &runs, marker] {
            ranOn = QThread::currentThread();
            runs += *marker;
        };
        std::thread worker([task] { UIExecutor::invoke(task); });
        worker.join();
    }
    // Drops the test's own reference, so the queued copy has to keep the value alive by itself.
    marker.reset();
    EXPECT_TRUE(mivutest::waitUntil([&] { return runs.load() == 7; }, 5000, mivutest::RunQtEvents{}));
    EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());

    // From the application thread itself it does not run inside the call.
    bool ran = false;
    UIExecutor::invoke([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(mivutest::waitUntil([&] { return ran; }, 5000, mivutest::RunQtEvents{}));
}

TEST(UIExecutor, ThrowingTaskDoesNotEndTheLoopAndEmptyTaskIsIgnored)
{
    bool after = false;
    UIExecutor::invoke([] { throw std::runtime_error("boom"); });
    UIExecutor::invoke(std::function<void()>());
    // This task running shows that neither the exception nor the empty callable stopped the queue.
    UIExecutor::invoke([&after] { after = true; });
    EXPECT_TRUE(mivutest::waitUntil([&] { return after; }, 5000, mivutest::RunQtEvents{}));
}

TEST(UIExecutor, DroppedWithoutApplication)
{
    if (QCoreApplication::instance() != nullptr) {
        // Run this same test in a child process that has no application object.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MIVU_TEST_NO_APP", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=UIExecutor.DroppedWithoutApplication")});
        ASSERT_TRUE(child.waitForFinished(30000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
        EXPECT_EQ(child.exitCode(), 0) << out.constData();
        EXPECT_EQ(mivutest::sanitizerReport(out.constData()), nullptr) << out.constData();
        // A filter that matches nothing also exits with 0, so the output must name one passed
        // test.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
        return;
    }
    auto held = std::make_shared<int>(1);
    bool ran = false;
    UIExecutor::invoke([held, &ran] { ran = true; });
    EXPECT_FALSE(ran);
    // The temporary lambda is gone by now, so a count above 1 would mean a stored copy.
    EXPECT_EQ(held.use_count(), 1) << "a dropped task must not be kept";
}
