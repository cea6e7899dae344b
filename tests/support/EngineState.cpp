/*
 * Keeps tests apart by saving and restoring registered engine state around them. Each part hands
 * in a save function, and calling it returns a closure that puts back what was read. The listener
 * runs all the save functions when a suite or a test starts and runs the closures when it ends.
 * Each round of saves also raises a counter, which tells fixtures when to apply their values
 * again. A test whose effects cannot be undone is run by a child process instead, and its result
 * is checked here.
 */
#include "support/EngineState.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/SanitizerBuild.h"

namespace mivutest {

namespace {

struct Part {
    const char* name;
    std::function<RestoreState()> save;
};

// A static inside the function is built at the first call, so static initialisers in other source
// files can register parts in any order.
std::vector<Part>& parts() {
    static std::vector<Part> all;
    return all;
}

using Saved = std::vector<RestoreState>;

std::atomic<int> g_saves{0}; // how often the guard saved the state

Saved saveAll() {
    ++g_saves;
    Saved saved;
    for (const Part& p : parts())
        saved.push_back(p.save());
    return saved;
}

// Puts back in the reverse order of the saves.
void restoreAll(Saved& saved) {
    // A save may return an empty function, which would throw if it were called.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (*it)
            (*it)();
    saved.clear();
}

class EngineStateGuard : public ::testing::EmptyTestEventListener {
    void OnTestSuiteStart(const ::testing::TestSuite&) override { suite_ = saveAll(); }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { restoreAll(suite_); }
    void OnTestStart(const ::testing::TestInfo&) override { test_ = saveAll(); }
    void OnTestEnd(const ::testing::TestInfo&) override { restoreAll(test_); }

    // Two sets, because the test's round lies inside the suite's: test_ goes back to the state
    // after the suite's set-up, suite_ to the state before it.
    Saved suite_, test_;
};

constexpr char kOwnProcess[] = "MIVU_TEST_OWN_PROCESS";

} // namespace

bool addEngineStatePart(const char* name, std::function<RestoreState()> save) {
    parts().push_back({name, std::move(save)});
    return true;
}

bool firstUseSinceSave(int* last) {
    const int now = g_saves.load();
    // With *last at 0 and one save done, the first call stores 1 and returns true, the next
    // returns false, and the save before the next test makes it true again.
    if (*last == now)
        return false;
    *last = now;
    return true;
}

void installEngineStateGuard() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EngineStateGuard);
}

bool runInOwnProcess() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(info->test_suite_name()) + '.' + QString::fromUtf8(info->name());
    // The child finds its own test's name here and goes on with the body; without this it would
    // start another child.
    if (qEnvironmentVariable(kOwnProcess) == name)
        return false;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kOwnProcess, name);
    // Only this test, once, in the order of its own program.
    for (const char* flag : {"GTEST_FILTER", "GTEST_REPEAT", "GTEST_SHUFFLE"})
        env.remove(flag);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name});
    const bool ended = child.waitForFinished(waitBound(240000));
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const std::string output = child.readAll().toStdString();
    // Shown whole, so that a sanitizer's report in it fails this program too
    // (ctest reads this program's output).
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    EXPECT_EQ(sanitizerReport(output), nullptr) << name.toStdString() << ": a sanitizer's report";
    EXPECT_TRUE(ended) << name.toStdString() << " did not end in its own process:\n" << output;
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << name.toStdString() << " failed in its own process:\n" << output;
    // A run whose filter matches no test can also exit with 0, so the exit code alone does not
    // prove that the test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos)
        << name.toStdString() << " did not run in its own process:\n" << output;
    return true;
}

} // namespace mivutest
