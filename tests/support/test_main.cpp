// GoogleTest entry point with a Qt application object, so that code relying on
// QCoreApplication (timers, event loops, application paths) runs in tests.
#include <gtest/gtest.h>

#include "support/EngineState.h"
#include "support/TempHome.h"
#ifdef MIVU_TEST_GUI
#include <QApplication>
using MivuTestApp = QApplication;
#else
#include <QCoreApplication>
using MivuTestApp = QCoreApplication;
#endif

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Every program runs under a temporary home from its first test on: the
    // engine makes its folders under the home of the environment whenever a
    // path is first asked for, so a test that asks before its fixture made a
    // home of its own would write to the real one. A program started by a
    // test (a test in a process of its own, a second process) keeps the home
    // the test gave it.
    if (!mivutest::underTestHome())
        mivutest::runHome();
    mivutest::installEngineStateGuard();
    MivuTestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
