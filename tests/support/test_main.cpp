// GoogleTest entry point with a Qt application object, so that code relying on
// QCoreApplication (timers, event loops, application paths) runs in tests.
#include <gtest/gtest.h>

#include "support/EngineState.h"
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
    mivutest::installEngineStateGuard();
    MivuTestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
