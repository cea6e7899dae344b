// The install marker and the new-data test, each made once per process.
#include "cachemodel/MivuCache.h"
#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"

#include "support/EngineState.h"
#include "support/SanitizerBuild.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString markerPath() { return QCoreApplication::applicationDirPath() + "/pc_2.6.0.txt"; }

TEST(FirstRun, MarkerAndDataFolderAreTestedOnce) {
    MIVU_IN_OWN_PROCESS(); // the answers hold for the rest of the process
    mivutest::TempHome home;
    const QString marker = markerPath();
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // While signed in, the submit rule does not consult the install state.
    MivuCache::instance()->setLoginStep("9");
    EXPECT_FALSE(MivuCache::instance()->isNeedSubmitGA());
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the marker test has not run";

    MivuCache::instance()->setLoginStep("1");
    EXPECT_TRUE(MivuCache::instance()->isNeedSubmitGA());
    EXPECT_FALSE(QFileInfo::exists(marker)) << "found and deleted, so the next process sees an installed copy";
    EXPECT_TRUE(Utils::isNewInstall()) << "the answer holds for the rest of the process";
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Utils::checkNewInstall();
    EXPECT_TRUE(QFileInfo::exists(marker)) << "tested once only";
    QFile::remove(marker);

    // The data folder is missing at the first test; creating it later does not change the answer.
    ASSERT_FALSE(QDir(home.mivuHome()).exists());
    EXPECT_TRUE(Utils::isDataEmpty());
    UtilDir::getHomeDir();
    ASSERT_TRUE(QDir(home.mivuHome()).exists());
    Utils::checkNewUser();
    EXPECT_TRUE(Utils::isDataEmpty());

    // A second process, with the marker gone and the data folder in place, sees an old installation.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIVU_FIRST_RUN_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FirstRun.DISABLED_SecondProcess", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_EQ(mivutest::sanitizerReport(out.constData()), nullptr) << out.constData();
}

TEST(FirstRun, DISABLED_SecondProcess) {
    if (!qEnvironmentVariableIsSet("MIVU_FIRST_RUN_CHILD"))
        GTEST_SKIP() << "runs as the child of MarkerAndDataFolderAreTestedOnce";
    EXPECT_FALSE(Utils::isNewInstall());
    EXPECT_FALSE(Utils::isDataEmpty());
}

} // namespace
