/*
 * Redirects the home variables of the process to temporary folders and sees that those folders are
 * removed. A TempHome that is destroyed puts the old values back and removes its folder itself;
 * one that is kept relies on the list behind removeAtExit. The constructor adds its folder to that
 * list and the destructor takes it off again. The environment belongs to the whole process, so
 * homes that overlap must be destroyed in reverse order, or an older value returns too early.
 */
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace mivutest {

namespace {
void setEnv(const char* name, const QString& value) { qputenv(name, value.toLocal8Bit()); }
// The flag is needed because qgetenv gives an empty value both for an unset variable and for an
// empty one.
void restoreEnv(const char* name, bool had, const QByteArray& old) {
    if (had)
        qputenv(name, old);
    else
        qunsetenv(name);
}

std::mutex keptMutex;
// On the heap and never freed, so the list still exists when the exit handler walks it.
QStringList* keptHomes = nullptr; // removed at exit unless destroyed before

void forget(const QString& path) {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (keptHomes)
        keptHomes->removeAll(path);
}
} // namespace

void removeAtExit(const QString& path) {
    std::lock_guard<std::mutex> lock(keptMutex);
    // The handler is registered with the first path only; later paths just join the list it reads.
    if (!keptHomes) {
        keptHomes = new QStringList;
        std::atexit([] {
            std::lock_guard<std::mutex> lock(keptMutex);
            for (const QString& home : *keptHomes)
                QDir(home).removeRecursively();
        });
    }
    keptHomes->append(path);
}

const TempHome& runHome() {
    static const TempHome* const home = [] {
#if defined(__SANITIZE_ADDRESS__)
        // Covers the allocations made until the lambda returns, which includes the TempHome and
        // what its constructor allocates.
        __lsan::ScopedDisabler kept;
#endif
        return new TempHome;
    }();
    return *home;
}

namespace {
// Shared by the constructor and underTestHome, which recognises a home by this prefix alone, for
// example /tmp/mivu-test-Ab12Cd.
QString homePrefix() { return QDir::tempPath() + "/mivu-test-"; }
} // namespace

bool underTestHome() { return QString::fromLocal8Bit(qgetenv("HOME")).startsWith(homePrefix()); }

// The old values are read in the initialisers, before the body overwrites them.
TempHome::TempHome()
    : dir_(homePrefix() + "XXXXXX"), oldHome_(qgetenv("HOME")), oldData_(qgetenv("XDG_DATA_HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")), hadHome_(qEnvironmentVariableIsSet("HOME")),
      hadData_(qEnvironmentVariableIsSet("XDG_DATA_HOME")), hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    setEnv("HOME", dir_.path());
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("XDG_CONFIG_HOME", configHome());
    removeAtExit(dir_.path());
}

TempHome::~TempHome() {
    // dir_ deletes the folder after this body, so the exit handler no longer needs its path.
    forget(dir_.path());
    restoreEnv("HOME", hadHome_, oldHome_);
    restoreEnv("XDG_DATA_HOME", hadData_, oldData_);
    restoreEnv("XDG_CONFIG_HOME", hadConfig_, oldConfig_);
}

QString TempHome::dataHome() const { return dir_.path() + "/.local/share"; }
QString TempHome::configHome() const { return dir_.path() + "/.config"; }
// Ends in a slash, unlike dataHome() and configHome(), so a file name can be appended directly.
QString TempHome::mivuHome() const { return dataHome() + "/MivuPC/"; }

QString testSourcePath(const QString& relative) {
    // If the variable is unset, root is empty and the path starts at /tests/.
    QByteArray root = qgetenv("MIVU_TEST_SOURCE_DIR");
    return QString::fromLocal8Bit(root) + "/tests/" + relative;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    // The file is flushed and closed when f goes out of scope, so the caller can read it at once.
    // The path is returned even if the open failed.
    f.write(bytes);
    return path;
}

} // namespace mivutest
