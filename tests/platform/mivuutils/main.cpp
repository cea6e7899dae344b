// Test entry point: a QCoreApplication unless MIVU_TEST_NO_APP is set,
// in which case the process has no application object at all (UIExecutor's
// dropped-task case runs itself that way in a child process).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (!qEnvironmentVariableIsSet("MIVU_TEST_NO_APP"))
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
