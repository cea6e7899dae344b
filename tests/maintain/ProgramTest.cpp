// The built program on real folders: started as the front end starts it, its
// restart going to a recording script.
#include "MaintainFixture.h"

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Mivu::Maintain;
using namespace maintaintest;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        copyProgram(install);
        writeRecordingScript(tmp / "restart.sh", record);
        writeFile(config, "[general]\nmessenger=/bin/false\n[maintain]\nmessenger=\"" + (tmp / "restart.sh") + "\"\n");
    }
    std::vector<std::string> env() const { return {"MIVU_CONFIG=" + config}; }
    std::vector<std::string> updateArgs() const {
        return {install + "/MivuMaintain", "-update", "-from", fresh, "-to", install, "-silent"};
    }

    // The command prefix that runs a step as a user whom a folder's mode
    // binds: empty for anyone but root, which ignores modes; for root the user
    // "nobody", who is handed the temporary tree. False when that cannot be done.
    bool asModeBoundUser(std::vector<std::string>& prefix) {
        prefix.clear();
        if (::geteuid() != 0)
            return true;
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        std::vector<std::string> probe = prefix;
        probe.push_back("true");
        if (waitChild(spawn(probe, {}, false)) != 0)
            return false;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            if (::lchown(entry.path().c_str(), 65534, 65534) != 0)
                return false;
        return ::lchown(tmp.path().c_str(), 65534, 65534) == 0;
    }

    TempDir tmp;
    const std::string install = tmp / "install";
    const std::string fresh = tmp / "new";
    const std::string config = tmp / "mivu.ini";
    const std::string record = tmp / "restarted";
};

TEST_F(ProgramTest, SwapsLogsNextToItselfAndRestartsConfiguredMessenger) {
    makeTree(install, {{"Mivu", "old"}, {"old-only", "kept"}});
    makeTree(fresh, {{"Mivu", "new"}});
    EXPECT_EQ(waitChild(spawn(updateArgs(), env(), false)), 0);
    EXPECT_EQ(waitForFile(record), "-update 9999\n");
    Tree installed = readTree(install);
    installed.erase("MivuMaintain");
    installed.erase("updatelog.txt");
    EXPECT_EQ(installed, (Tree{{"Mivu", "new"}, {"old-only", "kept"}}));
    EXPECT_TRUE(fs::exists(install + "/MivuMaintain")); // the running program was not moved
    const auto lines = readLines(install + "/updatelog.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "MivuUpdater Start!");
    EXPECT_EQ(lines[lines.size() - 2], "Run=" + (tmp / "restart.sh"));
    EXPECT_EQ(lines.back(), "MivuUpdater Stop!");
}

TEST_F(ProgramTest, WithoutUpdateItOnlyRestartsWith9999) {
    makeTree(install, {{"Mivu", "old"}});
    EXPECT_EQ(waitChild(spawn({install + "/MivuMaintain", "-FROM", fresh, "-To", install}, env(), false)), 0);
    EXPECT_EQ(waitForFile(record), "-update 9999\n");
    EXPECT_EQ(readFile(install + "/Mivu"), "old");
}

TEST(SettingsTest, ReadsMaintainGroupOfTheIniFile) {
    TempDir tmp;
    struct Case {
        const char* text;
        std::string messenger;
        std::string page;
    };
    const std::string defaultPage = Settings().downloadPage;
    const std::vector<Case> cases = {
        {"", "", defaultPage},
        {"[maintain]\nmessenger = /opt/m/run.sh\ndownload_page=https://d.example/get\n", "/opt/m/run.sh",
         "https://d.example/get"},
        {"[maintain]\nmessenger=\"/a b/\\\"q\\\".sh\"\n", "/a b/\"q\".sh", defaultPage},
        {"[other]\nmessenger=/x\n[maintain]\ndownload_page=\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(tmp / "mivu.ini", c.text);
        Settings s = Settings::fromFile(tmp / "mivu.ini");
        EXPECT_EQ(s.messenger, c.messenger);
        EXPECT_EQ(s.downloadPage, c.page);
    }
}

// A folder of the new version that this user may not change (read-only) makes
// the move-in fail (13). The rollback puts the new files already moved back, so
// once the folder is writable again the same update installs the whole new
// version. Root ignores the folder's mode: then the program runs as "nobody".
TEST_F(ProgramTest, ReadOnlyFolderFailsMoveInAndRetryInstallsWholeVersion) {
    const Tree oldTree = {{"Mivu", "old"}, {"lib", kDir}, {"lib/libcore.so", "old core"}, {"old-only", "kept"}};
    const Tree newTree = {{"Mivu", "new"},   {"lib", kDir},           {"lib/libcore.so", "new core"},
                          {"res", kDir},     {"res/icon", "new icon"}, {"res/text", "new text"},
                          {"zlast", "new z"}};
    makeTree(install, oldTree);
    makeTree(fresh, newTree);
    std::vector<std::string> asUser;
    if (!asModeBoundUser(asUser))
        GTEST_SKIP() << "cannot run a step as the user nobody here";
    fs::permissions(fresh + "/res", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    auto run = [&] {
        std::vector<std::string> argv = asUser;
        const auto args = updateArgs();
        argv.insert(argv.end(), args.begin(), args.end());
        fs::remove(record);
        EXPECT_EQ(waitChild(spawn(argv, env(), false)), 0);
        return waitForFile(record);
    };
    auto installed = [&] {
        Tree t = readTree(install);
        t.erase("MivuMaintain");
        t.erase("updatelog.txt");
        return t;
    };
    EXPECT_EQ(run(), "-update 13\n");
    EXPECT_EQ(installed(), oldTree);
    EXPECT_EQ(readTree(fresh), newTree);

    fs::permissions(fresh + "/res", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run(), "-update 9999\n");
    Tree expected = newTree;
    expected["old-only"] = "kept";
    EXPECT_EQ(installed(), expected);
    EXPECT_FALSE(fs::exists(fresh));
}

// An install folder this user may not change refuses the swap (12): the old
// version stays whole and nothing of the swap is left beside it (no backup
// folder). Root ignores the folder's mode: then the program runs as "nobody".
TEST_F(ProgramTest, ReadOnlyInstallFolderIsRefusedAndLeavesNothingBehind) {
    const Tree oldTree = {{"Mivu", "old"}, {"lib", kDir}, {"lib/libcore.so", "old core"}};
    const Tree newTree = {{"Mivu", "new"}, {"lib", kDir}, {"lib/libcore.so", "new core"}};
    makeTree(install, oldTree);
    makeTree(fresh, newTree);
    std::vector<std::string> argv;
    if (!asModeBoundUser(argv))
        GTEST_SKIP() << "cannot run a step as the user nobody here";
    const auto args = updateArgs();
    argv.insert(argv.end(), args.begin(), args.end());
    fs::permissions(install, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(waitChild(spawn(argv, env(), false)), 0);
    EXPECT_EQ(waitForFile(record), "-update 12\n");
    fs::permissions(install, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(fs::exists(install + "_mvold"));
    Tree installed = readTree(install);
    installed.erase("MivuMaintain");
    installed.erase("updatelog.txt");
    EXPECT_EQ(installed, oldTree);
    EXPECT_EQ(readTree(fresh), newTree);
}

// The copy that stands in for a rename across file systems keeps modes and
// links and leaves nothing half-written behind.
TEST(CopyAcrossTest, KeepsModesAndLinksAndLeavesNoPartialFile) {
    TempDir tmp;
    writeFile(tmp / "run", "#!/bin/sh\n", 0755);
    writeFile(tmp / "secret", "s", 0600);
    fs::create_symlink("lib/libx.so.1", tmp / "libx.so");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
    fs::create_directory(tmp / "to");
    for (const char* name : {"run", "secret", "libx.so"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(copyAcross(tmp / name, tmp / "to/" + name), 0);
        EXPECT_EQ(modeOf(tmp / "to/" + name), modeOf(tmp / name));
    }
    EXPECT_EQ(fs::read_symlink(tmp / "to/libx.so"), "lib/libx.so.1");
    EXPECT_EQ(readFile(tmp / "to/run"), "#!/bin/sh\n");
    EXPECT_NE(copyAcross(tmp / "pipe", tmp / "to/pipe"), 0);
    EXPECT_NE(copyAcross(tmp / "absent", tmp / "to/absent"), 0);
    EXPECT_EQ(readTree(tmp / "to").size(), 3u);
}

// The new version on a tmpfs of its own, the install folder on the disk: every
// file crosses file systems by copy. The tmpfs is the test's own in a private
// mount namespace around the program where the machine lets it make one (a
// container may not), else a folder of /dev/shm, the tmpfs of every Debian
// system.
TEST_F(ProgramTest, MovesAcrossFileSystems) {
    std::string mount = tmp / "tmpfs";
    fs::create_directory(mount);
    const std::vector<std::vector<std::string>> namespaces = {{"unshare", "--mount", "--propagation", "private"},
                                                              {"unshare", "--user", "--map-root-user", "--mount"}};
    std::vector<std::string> argv;
    for (const auto& candidate : namespaces) {
        std::vector<std::string> probe = candidate;
        probe.insert(probe.end(), {"mount", "-t", "tmpfs", "mivu-test", mount});
        if (waitChild(spawn(probe, {}, false)) == 0) {
            argv = candidate;
            break;
        }
    }
    std::string mountStep = "mount -t tmpfs mivu-test \"$1\" && ";
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            if (!path.empty())
                fs::remove_all(path, ignored);
        }
    } shmFolder;
    if (argv.empty()) {
        char name[] = "/dev/shm/mivu-move-XXXXXX";
        struct stat shm, home;
        if (::mkdtemp(name))
            shmFolder.path = mount = name;
        if (shmFolder.path.empty() || ::stat(mount.c_str(), &shm) != 0 ||
            ::stat(tmp.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev)
            GTEST_SKIP() << "no second file system: no private mount namespace and no separate /dev/shm";
        mountStep.clear();
    }

    const std::string staging = tmp / "staging";
    makeTree(staging, {{"lib", kDir}, {"lib/libx.so.1", "library"}, {"libx.so", "-> lib/libx.so.1"}});
    writeFile(staging + "/Mivu", "#!/bin/sh\n", 0755);
    writeFile(staging + "/private.cfg", "cfg", 0640);
    makeTree(install, {{"Mivu", "old"}, {"old-only", "kept"}});
    const std::string left = tmp / "left-on-tmpfs";
    const std::string script =
        mountStep +
        "cp -a \"$2\" \"$1/new\" && [ \"$(stat -f -c %T \"$1\")\" = tmpfs ] && "
        "\"$3\" -update -from \"$1/new\" -to \"$4\" -silent && find \"$1\" -mindepth 1 | wc -l > \"$5\"";
    argv.insert(argv.end(),
                {"sh", "-c", script, "sh", mount, staging, install + "/MivuMaintain", install, left});
    EXPECT_EQ(waitChild(spawn(argv, env(), false)), 0);
    EXPECT_EQ(waitForFile(record), "-update 9999\n");
    EXPECT_EQ(readFile(left), "0\n"); // sources removed after each copy

    Tree installed = readTree(install);
    installed.erase("MivuMaintain");
    installed.erase("updatelog.txt");
    EXPECT_EQ(installed, (Tree{{"Mivu", "#!/bin/sh\n"},
                               {"lib", kDir},
                               {"lib/libx.so.1", "library"},
                               {"libx.so", "-> lib/libx.so.1"},
                               {"old-only", "kept"},
                               {"private.cfg", "cfg"}}));
    EXPECT_EQ(modeOf(install + "/Mivu"), 0755u);
    EXPECT_EQ(modeOf(install + "/private.cfg"), 0640u);
}

// Killed at a random point of a large swap, the program leaves every old file
// in the install folder or in the backup. The next run leaves the new version
// complete: with the new folder still there it swaps again (9999), after it
// was consumed it stops at 11. Swapping again first brings back from the
// leftover backup what the install folder lacks, so no old-only file is lost.
TEST_F(ProgramTest, SigkillMidSwapLosesNoOldFileAndNextRunCompletes) {
    const int folders = 20, perFolder = 60;
    Tree oldTree, newTree;
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < perFolder; ++i) {
            const std::string name = "d" + std::to_string(f) + "/f" + std::to_string(i);
            oldTree[name] = "old " + name;
            if (i % 3 != 0)
                newTree[name] = "new " + name;
        }
        oldTree["d" + std::to_string(f)] = kDir;
        newTree["d" + std::to_string(f)] = kDir;
    }
    makeTree(install, oldTree);
    makeTree(fresh, newTree);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int files = folders * perFolder;
    const int killAfter = std::uniform_int_distribution<int>(8, 2 * files)(random);

    Child child = spawn(updateArgs(), env(), true);
    ASSERT_GT(child.pid, 0);
    int lines = 0;
    char c;
    while (lines < killAfter && ::read(child.out, &c, 1) == 1)
        lines += c == '\n';
    ::kill(child.pid, SIGKILL);
    waitChild(child);
    ASSERT_EQ(lines, killAfter) << "the program ended before the chosen point";

    const Tree installed = readTree(install), backedUp = readTree(install + "_mvold");
    int oldOnlyAside = 0;
    for (const auto& [name, content] : oldTree) {
        const auto inInstall = installed.find(name), inBackup = backedUp.find(name);
        const bool found = (inInstall != installed.end() && inInstall->second == content) ||
                           (inBackup != backedUp.end() && inBackup->second == content);
        EXPECT_TRUE(found) << name << " is lost";
        if (content != kDir && !newTree.count(name) && inBackup != backedUp.end())
            ++oldOnlyAside;
    }
    // The log holds whole batches of eleven lines, written before the kill.
    const auto logged = readLines(install + "/updatelog.txt");
    EXPECT_EQ(logged.size() % 11, 0u);

    const bool freshLeft = fs::exists(fresh);
    EXPECT_EQ(waitChild(spawn(updateArgs(), env(), false)), 0);
    const std::string restarted = waitForFile(record);
    EXPECT_EQ(restarted, freshLeft ? "-update 9999\n" : "-update 11\n");
    const Tree after = readTree(install);
    for (const auto& [name, content] : newTree)
        EXPECT_EQ(after.count(name) ? after.at(name) : "<missing>", content) << name;
    const Tree backupAfter = readTree(install + "_mvold");
    int oldOnlyKept = 0;
    for (const auto& [name, content] : oldTree) {
        if (newTree.count(name))
            continue;
        const bool installedNow = after.count(name) && after.at(name) == content;
        oldOnlyKept += installedNow;
        if (freshLeft)
            EXPECT_TRUE(installedNow) << name << " was not brought back";
        else
            EXPECT_TRUE(installedNow || (backupAfter.count(name) && backupAfter.at(name) == content))
                << name << " is lost";
    }
    std::cout << "[ killed  ] after " << killAfter << " lines (seed " << seed << "): " << oldOnlyAside
              << " old-only files were in the backup; the next run restarted with \"" << restarted.substr(0, restarted.size() - 1)
              << "\" and " << oldOnlyKept << " of "
              << files / 3 << " old-only files are installed\n";
    RecordProperty("old_only_kept", oldOnlyKept);
}

// Killed while deleting the backup of a finished swap, the program leaves part
// of the backup behind; running the same command again (its new-version folder
// is consumed) clears it and keeps the installed version.
TEST_F(ProgramTest, SigkillDuringBackupDeletionIsClearedByTheNextRun) {
    Tree oldTree, newTree;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        oldTree[name] = "old";
        newTree[name] = "new";
    }
    oldTree["d/only-old"] = "kept";
    newTree["d"] = kDir;
    makeTree(install, oldTree);
    makeTree(fresh, newTree);

    Child child = spawn(updateArgs(), env(), true);
    ASSERT_GT(child.pid, 0);
    // The program blocks on the full pipe while this test stops reading, so
    // the kill lands inside the deletion.
    const std::string marker = "==> DeleteFile " + install + "_mvold/";
    std::string line;
    char c;
    while (::read(child.out, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind(marker, 0) == 0)
            break;
        line.clear();
    }
    ::kill(child.pid, SIGKILL);
    waitChild(child);
    ASSERT_EQ(line.rfind(marker, 0), 0u) << "the program ended before deleting the backup";
    ASSERT_TRUE(fs::exists(install + "_mvold"));
    ASSERT_FALSE(fs::exists(fresh));

    EXPECT_EQ(waitChild(spawn(updateArgs(), env(), false)), 0);
    EXPECT_EQ(waitForFile(record), "-update 11\n");
    EXPECT_FALSE(fs::exists(install + "_mvold"));
    Tree installed = readTree(install);
    installed.erase("MivuMaintain");
    installed.erase("updatelog.txt");
    newTree["d/only-old"] = "kept";
    EXPECT_EQ(installed, newTree);
}

} // namespace
