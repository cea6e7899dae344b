// The swap, its result codes, rollbacks and the retry rule on real temporary
// folders, with the restart captured instead of run.
#include "MaintainFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace Mivu::Maintain;
using namespace maintaintest;

namespace {

// Folders are listed with kDir because readTree reports them too and the trees are compared whole.
// dbghelp.dll and MivuMaintain are names the swap skips, in sub-folders as well, so their texts
// tell an untouched copy from a replaced one.
const Tree kOld = {
    {"Mivu", "old exe"},
    {"libcore.so", "old core"},
    {"data", kDir},
    {"data/shared.txt", "old shared"},
    {"data/only-old.txt", "kept from the old version"},
    {"dbghelp.dll", "installed dbghelp"},
    {"MivuMaintain", "installed maintain"},
    {"plugins", kDir},
    {"plugins/dbghelp.dll", "installed nested dbghelp"},
};

// Brings its own dbghelp.dll and updatelog.txt, two skipped names that must not reach the install
// folder. The other entries either share a name with kOld but differ in text, or exist only here.
const Tree kNew = {
    {"Mivu", "new exe"},
    {"libcore.so", "new core"},
    {"data", kDir},
    {"data/shared.txt", "new shared"},
    {"data/only-new.txt", "new file"},
    {"dbghelp.dll", "new dbghelp"},
    {"updatelog.txt", "a log in the package"},
    {"plugins", kDir},
    {"plugins/p.so", "plugin"},
};

// The new version over the old one: new files win, old-only files come back,
// skipped names stay as installed and are never taken from the package.
const Tree kSwapped = {
    {"Mivu", "new exe"},
    {"libcore.so", "new core"},
    {"data", kDir},
    {"data/shared.txt", "new shared"},
    {"data/only-new.txt", "new file"},
    {"data/only-old.txt", "kept from the old version"},
    {"dbghelp.dll", "installed dbghelp"},
    {"MivuMaintain", "installed maintain"},
    {"plugins", kDir},
    {"plugins/dbghelp.dll", "installed nested dbghelp"},
    {"plugins/p.so", "plugin"},
};

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the start of the line, which makes this a prefix test.
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Old and new version in a temporary folder, the restart captured.
struct SwapEnv {
    // Members are initialised in the order of their declaration before this body runs, so tmp has
    // to stay declared ahead of the paths built from it.
    SwapEnv() {
        makeTree(install, kOld);
        makeTree(fresh, kNew);
    }

    // Puts a program path in front as argument 0 and runs a new Maintenance whose own folder is
    // tmp, so the log lands in tmp/updatelog.txt, outside the swapped folders. ops, prompts and
    // launcher belong to the environment: failure rules and counts carry over from one run to the
    // next. The pause of zero keeps failing steps from slowing the tests.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), tmp / "MivuMaintain");
        Maintenance r{ops, log, prompts, launcher, Settings{}, tmp.path(), std::chrono::milliseconds(0)};
        return r(args);
    }
    int runUpdate(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-update", "-from", fresh, "-to", install};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // Holds the lines of the latest run only, since each run replaces the file.
    std::vector<std::string> logLines() const { return readLines(tmp / "updatelog.txt"); }

    TempDir tmp;
    // The space in the name checks that a path is passed on as one argument and never split.
    const std::string install = tmp / "install dir";
    // Must match the name the updater derives from the -to folder: the same path with "_mvold"
    // appended, hence a sibling of the install folder and not a part of it.
    const std::string backup = install + "_mvold";
    const std::string fresh = tmp / "new";
    FailingFileOps ops;
    UpdateLog log{nullptr};
    // Has no scripted answers here, so the first retry prompt is refused and the failing step
    // gives up.
    ScriptedPrompts prompts;
    CapturingLauncher launcher;
};

// The test framework builds a new object for each test, so every test starts with its own folder
// holding kOld and kNew.
class SwapTest : public ::testing::Test, protected SwapEnv {};

TEST_F(SwapTest, FullSwapInstallsNewVersionRestoresMissingAndRestarts) {
    // Success is kNoResult, which reaches the messenger as 9999, while the log records the swap
    // itself as "Result=0" further down.
    EXPECT_EQ(runUpdate(), kNoResult);
    EXPECT_EQ(readTree(install), kSwapped);
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(launcher.calls, 1);
    EXPECT_EQ(launcher.program, install + "/Mivu");
    EXPECT_EQ(launcher.args, (std::vector<std::string>{"-update", "9999"}));
    EXPECT_EQ(prompts.retryAsked + prompts.reloadShown, 0);

    const auto lines = logLines();
    // Stops the test here if the log is too short, because the checks below index from both ends.
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "MivuUpdater Start!");
    EXPECT_EQ(lines[1], "Command=" + (tmp / "MivuMaintain") + " -update -from " + fresh + " -to " + install);
    EXPECT_EQ(lines[2], "Update=true");
    EXPECT_EQ(lines[3], "From=" + fresh);
    EXPECT_EQ(lines[4], "To=" + install);
    EXPECT_EQ(lines[5], "==> DoUpdate");
    // The two moves of one shared file show the order of the swap: the old file goes to the backup
    // first, then the new one takes its place.
    EXPECT_TRUE(hasLine(lines, "==> MoveFile " + install + "/libcore.so " + backup + "/libcore.so"));
    EXPECT_TRUE(hasLine(lines, "==> MoveFile " + fresh + "/libcore.so " + install + "/libcore.so"));
    EXPECT_FALSE(hasLine(lines, "==> DoRollBack"));
    // Counted from the end, because the number of move lines in between depends on the trees.
    EXPECT_EQ(lines[lines.size() - 4], "Result=0");
    EXPECT_EQ(lines[lines.size() - 3].rfind("Time=", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2], "Run=" + install + "/Mivu");
    EXPECT_EQ(lines.back(), "MivuUpdater Stop!");
}

// With -clean the old-only file is deleted along with the backup. The nested dbghelp.dll survives
// although the package lacks it, because skipped names are never moved aside.
TEST_F(SwapTest, CleanDropsFilesOnlyTheOldVersionHad) {
    EXPECT_EQ(runUpdate({"-clean"}), kNoResult);
    Tree expected = kSwapped;
    expected.erase("data/only-old.txt");
    EXPECT_EQ(readTree(install), expected);
    EXPECT_FALSE(exists(backup));
}

// A backup left by an interrupted run holds the only copy of a file the install
// folder lacks: the next swap brings it back before clearing the backup, while
// what the install folder has stays as it is.
TEST_F(SwapTest, LeftoverBackupIsMergedBackBeforeItIsCleared) {
    // One name the install folder lacks and one it has: left-behind.txt must come back, while the
    // "stale" libcore.so must not win over the installed or the new one.
    makeTree(backup, {{"left-behind.txt", "only copy"}, {"libcore.so", "stale"}});
    EXPECT_EQ(runUpdate(), kNoResult);
    Tree expected = kSwapped;
    expected["left-behind.txt"] = "only copy";
    EXPECT_EQ(readTree(install), expected);
    EXPECT_FALSE(exists(backup));
    EXPECT_TRUE(hasLine(logLines(), "====> [warning] LeftoverBackup " + backup));
}

// With no old version to keep, the result is the package without its skipped names. They are left
// out even though the install folder has no copy of its own.
TEST_F(SwapTest, NewInstallFolderIsCreated) {
    std::filesystem::remove_all(install);
    EXPECT_EQ(runUpdate(), kNoResult);
    Tree expected = kNew;
    expected.erase("dbghelp.dll");
    expected.erase("updatelog.txt");
    EXPECT_EQ(readTree(install), expected);
}

// Options are read in any letter case; trailing slashes do not move the backup
// into the install folder.
TEST_F(SwapTest, UpdateRunsWithAnyCaseAndTrailingSlashes) {
    const std::vector<std::vector<std::string>> cases = {
        {"-UPDATE", "-From", fresh, "-TO", install},
        {"-Update", "-from", fresh + "/", "-to", install + "//"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[2] + " " + args[4]);
        // A finished swap consumes the new-version folder and changes the install folder, so both
        // are rebuilt for each command line.
        std::filesystem::remove_all(install);
        std::filesystem::remove_all(fresh);
        makeTree(install, kOld);
        makeTree(fresh, kNew);
        EXPECT_EQ(run(args), kNoResult);
        EXPECT_EQ(readTree(install), kSwapped);
        EXPECT_FALSE(exists(backup));
    }
}

TEST_F(SwapTest, CommandLinesWithoutUpdateMoveNothingAndRestartWith9999) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string restartFolder;
    };
    // An update needs -update and a non-empty value for both -from and -to. The restart folder is
    // the -to value, or the program's own folder when that is empty or absent. In "value not read
    // as option" the word -update is taken as the value of -from, so no update is requested.
    const std::vector<Case> cases = {
        {"no -update", {"-from", fresh, "-to", install}, install},
        {"empty -from", {"-update", "-from", "", "-to", install}, install},
        {"empty -to", {"-update", "-from", fresh, "-to", ""}, tmp.path()},
        {"-from last", {"-update", "-to", install, "-from"}, install},
        {"-to last", {"-update", "-from", fresh, "-to"}, tmp.path()},
        {"value not read as option", {"-from", "-update", "-to", install}, install},
        {"nothing", {}, tmp.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the program and arguments recorded for the previous case, which could otherwise
        // satisfy the checks below.
        launcher = CapturingLauncher();
        EXPECT_EQ(run(c.args), kNoResult);
        // The cases can share one pair of trees because none of them may move anything.
        EXPECT_EQ(readTree(install), kOld);
        EXPECT_EQ(readTree(fresh), kNew);
        EXPECT_EQ(launcher.program, c.restartFolder + "/Mivu");
        EXPECT_EQ(launcher.args, (std::vector<std::string>{"-update", "9999"}));
        const auto lines = logLines();
        EXPECT_TRUE(hasLine(lines, "Update=false"));
        // Result and Time are logged only when a swap was attempted.
        EXPECT_FALSE(hasLineStarting(lines, "Result="));
        EXPECT_FALSE(hasLineStarting(lines, "Time="));
    }
}

TEST_F(SwapTest, UnreadableCommandLineRestartsFromOwnFolderWithMinusOne) {
    // Calls Maintenance directly, because run() would add argument 0 and the list has to be
    // completely empty here.
    Maintenance r{ops, log, prompts, launcher, Settings{}, tmp.path(), std::chrono::milliseconds(0)};
    EXPECT_EQ(r({}), kBadCommandLine);
    EXPECT_EQ(launcher.program, tmp / "Mivu");
    EXPECT_EQ(launcher.args, (std::vector<std::string>{"-update", "-1"}));
    // The whole log is compared: without a readable command line there are no Command, Update,
    // From or To lines.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"MivuUpdater Start!", "Run=" + (tmp / "Mivu"), "MivuUpdater Stop!"}));
}

TEST_F(SwapTest, ConfiguredMessengerIsRestartedInstead) {
    Settings settings;
    settings.messenger = tmp / "restart.sh";
    Maintenance r{ops, log, prompts, launcher, settings, tmp.path(), std::chrono::milliseconds(0)};
    // Argument 0 alone requests no update, so only the choice of the restarted program is under
    // test.
    r({"MivuMaintain"});
    EXPECT_EQ(launcher.program, tmp / "restart.sh");
    EXPECT_TRUE(hasLine(logLines(), "Run=" + (tmp / "restart.sh")));
}

// Every failing step: its code reaches the messenger and the install folder is
// left as the rollback (or its absence) defines.
TEST_F(SwapTest, ResultCodesAndRollbacks) {
    // setup breaks one thing in a new environment, code is the expected result, and check looks at
    // the folders after the checks shared by all cases have run.
    struct Case {
        const char* name;
        std::function<void(SwapEnv&)> setup;
        int code;
        std::function<void(SwapEnv&)> check;
    };
    const std::vector<Case> cases = {
        {"11: new version is a file",
         [](SwapEnv& t) {
             std::filesystem::remove_all(t.fresh);
             writeFile(t.fresh, "not a folder");
         },
         kNotAFolder, [](SwapEnv& t) { EXPECT_EQ(readTree(t.install), kOld); }},
        {"11: new version missing", [](SwapEnv& t) { std::filesystem::remove_all(t.fresh); }, kNotAFolder,
         [](SwapEnv& t) { EXPECT_EQ(readTree(t.install), kOld); }},
        {"18: old backup cannot be deleted",
         [](SwapEnv& t) {
             // The install folder has this name, so it stays in the backup.
             makeTree(t.backup, {{"libcore.so", "from an earlier run"}});
             // The rule matches a part of the path and never runs out, so the leftover backup
             // cannot be cleared and the swap stops before it moves anything.
             t.ops.fail(FailingFileOps::RemoveFile, "_mvold/libcore.so", -1);
         },
         kBackupBlocked,
         [](SwapEnv& t) {
             EXPECT_EQ(readTree(t.install), kOld);
             EXPECT_EQ(readTree(t.backup), (Tree{{"libcore.so", "from an earlier run"}}));
             // One refused step makes kRetryLimit + 2 attempts. Any more would mean that further
             // deletions were tried after the refusal.
             EXPECT_EQ(t.ops.attempts(FailingFileOps::RemoveFile), Updater::kRetryLimit + 2);
         }},
        {"12: install folder cannot be moved aside, rolled back",
         [](SwapEnv& t) { t.ops.fail(FailingFileOps::Move, t.install + "/libcore.so", -1); }, kMoveAsideFailed,
         [](SwapEnv& t) {
             // The rule would also match moving libcore.so back, but that file never left the
             // install folder, so the rollback does not need the failing move.
             EXPECT_EQ(readTree(t.install), kOld);
             EXPECT_EQ(readTree(t.fresh), kNew);
             EXPECT_FALSE(exists(t.backup)); // nothing of the refused swap is left
         }},
        {"13: new files cannot be moved in, rolled back keeping the skipped names",
         [](SwapEnv& t) {
             // The third move in fails until the prompt is refused; moving back works.
             t.ops.fail(FailingFileOps::Move, t.fresh + "/", Updater::kRetryLimit + 2, EACCES, 2);
             // Installed beside the program: never moved aside, so only the
             // rollback's emptying of the install folder could lose them.
             makeTree(t.install, {{"updatelog.txt", "previous log"}, {"data/MivuMaintain", "nested"}});
         },
         kMoveInFailed,
         [](SwapEnv& t) {
             // makeTree added these two entries on top of kOld, so the tree expected after the
             // rollback has them as well.
             Tree expected = kOld;
             expected["updatelog.txt"] = "previous log";
             expected["data/MivuMaintain"] = "nested";
             EXPECT_EQ(readTree(t.install), expected);
             EXPECT_EQ(readTree(t.fresh), kNew); // the moved files went back
         }},
        {"12: the install folder's parent is read-only, refused untouched",
         [](SwapEnv& t) { t.ops.fail(FailingFileOps::MakeFolder, "_mvold", -1); }, kMoveAsideFailed,
         [](SwapEnv& t) {
             EXPECT_EQ(readTree(t.install), kOld);
             EXPECT_EQ(readTree(t.fresh), kNew);
             EXPECT_FALSE(exists(t.backup));
             // The backup folder could not be created, so there is nothing to bring back. The
             // rollback only notes this and must not empty the install folder, which still holds
             // the only old version.
             EXPECT_TRUE(hasLine(t.logLines(), "====> [warning] NothingMovedAside"));
         }},
        {"16: an old-only file cannot come back",
         [](SwapEnv& t) { t.ops.fail(FailingFileOps::Move, "_mvold/data/only-old.txt", -1, EACCES, 1); },
         kRestoreFailed,
         [](SwapEnv& t) {
             // The rule lets one matching move pass: the move aside into the backup. Every later
             // one, the way back, fails. Code 16 has no rollback, so the new version stays
             // installed and the old file stays in the backup.
             EXPECT_EQ(readTree(t.backup)["data/only-old.txt"], "kept from the old version");
             EXPECT_EQ(readTree(t.install)["Mivu"], "new exe");
         }},
        {"21: rollback of 12 fails",
         [](SwapEnv& t) { t.ops.fail(FailingFileOps::Move, "_mvold/", -1, EACCES, 1); }, kRollBackFailed,
         [](SwapEnv& t) {
             // One move into the backup passes, then the next one fails and so does the move back,
             // since a rule looks at the source and the target alike. The user is told once, and
             // the backup remains because it holds an old file.
             EXPECT_EQ(t.prompts.reloadShown, 1);
             EXPECT_TRUE(exists(t.backup));
         }},
        {"21: rollback of 13 fails",
         [](SwapEnv& t) {
             // Two files move in and the third fails. Moving those two back has the same folder as
             // its target and fails too, and the second rule keeps the rollback from deleting them
             // in the install folder.
             t.ops.fail(FailingFileOps::Move, t.fresh + "/", -1, EACCES, 2);
             t.ops.fail(FailingFileOps::RemoveFile, t.install + "/", -1);
         },
         kRollBackFailed, [](SwapEnv& t) { EXPECT_EQ(t.prompts.reloadShown, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an environment of its own, so rules, counts and half-swapped folders
        // cannot leak into the next one.
        SwapEnv t;
        c.setup(t);
        EXPECT_EQ(t.runUpdate(), c.code);
        EXPECT_EQ(t.launcher.args, (std::vector<std::string>{"-update", std::to_string(c.code)}));
        const auto lines = t.logLines();
        EXPECT_TRUE(hasLine(lines, "Result=" + std::to_string(c.code)));
        EXPECT_TRUE(hasLine(lines, "==> DoRollBack"));
        // 21 belongs here because it is the result of a rollback that was started for 12 or 13 and
        // failed. The other codes have no rollback: DoRollBack is still entered and logged, but it
        // ends with the NotFoundMethod line.
        const bool rollsBack = c.code == kMoveAsideFailed || c.code == kMoveInFailed || c.code == kRollBackFailed;
        EXPECT_EQ(hasLine(lines, "====> [warning] NotFoundMethod Code=" + std::to_string(c.code)), !rollsBack);
        if (c.code != kRollBackFailed) {
            EXPECT_EQ(t.prompts.reloadShown, 0);
        }
        c.check(t);
    }
}

// A failed move-in leaves the new-version folder as it was, so running the same
// update again installs the whole new version, never the old program beside
// new libraries.
TEST_F(SwapTest, RetryAfterFailedMoveInInstallsTheWholeNewVersion) {
    // Three files move in and the fourth fails. The rule is used up by the refused step, so the
    // rollback's moves and the whole second run work normally.
    ops.fail(FailingFileOps::Move, fresh + "/", Updater::kRetryLimit + 2, EACCES, 3);
    EXPECT_EQ(runUpdate({"-silent"}), kMoveInFailed);
    EXPECT_EQ(readTree(install), kOld);
    // This makes the retry possible: without the files moved back, the second run would find an
    // incomplete package.
    EXPECT_EQ(readTree(fresh), kNew);
    EXPECT_FALSE(hasLine(logLines(), "Result=" + std::to_string(kRollBackFailed)));

    EXPECT_EQ(runUpdate({"-silent"}), kNoResult);
    EXPECT_EQ(readTree(install), kSwapped);
}

// A new version may turn a folder into a file: the folder the move aside emptied
// gives way, and the old folder's files do not come back over the new file.
TEST_F(SwapTest, FolderTurnedIntoFileInstalls) {
    // makeTree only adds entries, so the old folder has to go before "data" can be created as a
    // file. The entries below "data" are erased because a file cannot have children.
    std::filesystem::remove_all(fresh);
    Tree next = kNew;
    next.erase("data/shared.txt");
    next.erase("data/only-new.txt");
    next["data"] = "now a file";
    makeTree(fresh, next);
    // The first pass restores old-only files and the second drops them. data/only-old.txt has no
    // place to return to in either, and the first pass must still succeed.
    for (const char* extra : {"", "-clean"}) {
        SCOPED_TRACE(extra);
        // The first pass used up the new version and changed the install folder.
        if (*extra) {
            std::filesystem::remove_all(install);
            makeTree(install, kOld);
            makeTree(fresh, next);
        }
        // An empty extra becomes an empty list, not an empty argument on the command line.
        EXPECT_EQ(runUpdate(*extra ? std::vector<std::string>{extra} : std::vector<std::string>{}), kNoResult);
        const Tree installed = readTree(install);
        EXPECT_EQ(installed.at("data"), "now a file");
        EXPECT_EQ(installed.at("Mivu"), "new exe");
        EXPECT_FALSE(exists(backup));
    }
}

// A path that changes between file and folder: a folder tree of the old
// version (sub-folders included) gives way to a file of the new one, and a file
// of the old version gives way to a folder of the new one while every other
// old-only file still comes back.
TEST_F(SwapTest, PathsChangingKindInstallAndKeepOldOnlyFiles) {
    struct Case {
        const char* name;
        // Both are laid over the kOld and kNew trees of the environment, so the rest of a normal
        // swap takes place around the changed path.
        Tree old, next;
        Tree expected; // entries of the install folder checked after the swap
    };
    // The first case nests folders to check that emptied sub-folders are removed as well. In the
    // second, the old "conf" file gives way to the folder, while settings.ini and zz-lib.so would
    // be lost if restoring stopped at that conflict.
    const std::vector<Case> cases = {
        {"folder with sub-folders to file",
         {{"lib", kDir}, {"lib/a", kDir}, {"lib/a/b", kDir}, {"lib/a/b/x.so", "old x"}, {"lib/c", kDir},
          {"lib/c/y.so", "old y"}},
         {{"lib", "now a file"}},
         {{"lib", "now a file"}}},
        {"file to folder",
         {{"conf", "old conf"}, {"settings.ini", "old settings"}, {"zz-lib.so", "old lib"}},
         {{"conf", kDir}, {"conf/a", "new a"}},
         {{"conf", kDir}, {"conf/a", "new a"}, {"settings.ini", "old settings"}, {"zz-lib.so", "old lib"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapEnv t;
        makeTree(t.install, c.old);
        makeTree(t.fresh, c.next);
        EXPECT_EQ(t.runUpdate({"-silent"}), kNoResult);
        const Tree installed = readTree(t.install);
        // Uses count before at, so that a missing entry is reported by name instead of ending the
        // test with an exception.
        for (const auto& [name, content] : c.expected)
            EXPECT_EQ(installed.count(name) ? installed.at(name) : "<missing>", content) << name;
        EXPECT_EQ(installed.at("data/only-old.txt"), "kept from the old version");
        EXPECT_EQ(installed.at("Mivu"), "new exe");
        EXPECT_FALSE(exists(t.backup));
    }
}

// Something other than a real folder at the backup path is set aside, never
// followed: nothing it points at is merged in or deleted.
TEST_F(SwapTest, ForeignBackupPathIsSetAsideNotFollowed) {
    const std::string outside = tmp / "outside";
    // "Mivu" also exists in the install folder and "secret" does not. Merging through the link
    // would copy or move "secret" in, and clearing through it would delete them both.
    makeTree(outside, {{"Mivu", "not ours"}, {"secret", "not ours"}});
    struct Case {
        const char* name;
        std::function<void()> place;
        // What readTree shows for the path that was set aside: the link text or the content of the
        // file.
        std::string aside;
    };
    const std::vector<Case> cases = {
        {"link to a folder", [&] { std::filesystem::create_directory_symlink(outside, backup); }, "-> " + outside},
        {"plain file", [&] { writeFile(backup, "a file"); }, "a file"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the trees the fixture made; later ones rebuild what the earlier runs
        // changed. run is already raised inside the body, so it is 1 in the first case and 2 in
        // the second.
        if (run++) {
            std::filesystem::remove_all(install);
            makeTree(install, kOld);
            makeTree(fresh, kNew);
        }
        c.place();
        EXPECT_EQ(runUpdate({"-silent"}), kNoResult);
        EXPECT_EQ(readTree(install), kSwapped);
        EXPECT_EQ(readTree(outside), (Tree{{"Mivu", "not ours"}, {"secret", "not ours"}}));
        EXPECT_FALSE(exists(backup));
        // The entry set aside by the first case is still there in the second, so the name needs a
        // number: "_mvold.foreign", then "_mvold.foreign-2".
        const std::string aside = backup + ".foreign" + (run > 1 ? "-2" : "");
        // readTree uses names relative to tmp, so its path and the slash after it are cut off.
        EXPECT_EQ(readTree(tmp.path())[aside.substr(tmp.path().size() + 1)], c.aside);
        EXPECT_TRUE(hasLine(logLines(), "====> [warning] ForeignBackup " + backup));
        // The next run finds a clean path.
        makeTree(fresh, kNew);
        EXPECT_EQ(runUpdate({"-silent"}), kNoResult);
    }
}

// A run killed while copying across file systems leaves a hidden part file
// beside its target; the next run removes it instead of installing it.
TEST_F(SwapTest, PartFilesOfEarlierRunsAreRemoved) {
    // A part file's name is the prefix, a number, a dash and the name of its target. One is placed
    // in the backup and one in a sub-folder of the install folder, since a copy can be cut off in
    // either direction.
    const std::string part = std::string(kPartFilePrefix) + "4242-";
    makeTree(backup, {{part + "libcore.so", "half of the old core"}});
    makeTree(install, {{"data/" + part + "shared.txt", "half of the new shared"}});
    EXPECT_EQ(runUpdate(), kNoResult);
    // The exact comparison shows that neither part file was merged back, moved aside or restored
    // under its own name.
    EXPECT_EQ(readTree(install), kSwapped);
    EXPECT_TRUE(hasLine(logLines(), "====> [warning] PartFile " + install + "/data/" + part + "shared.txt"));
}

// Calls the updater directly, because a full run creates a missing install folder before it gets
// to restoring. restoreMissing is given only the install folder and finds the backup beside it.
TEST_F(SwapTest, RestoreMissingWithoutInstallFolderIs15AndKeepsBackup) {
    makeTree(backup, {{"a", "old"}});
    std::filesystem::remove_all(install);
    makeTree(tmp / "log", {});
    log.init(tmp / "log/updatelog.txt", 1000);
    Updater updater(ops, log, prompts);
    EXPECT_FALSE(updater.restoreMissing(install));
    EXPECT_EQ(updater.result(), kInstallMissing);
    // Code 15 has no rollback, so this call may only log. The backup is the sole copy of the old
    // version and has to survive it.
    updater.doRollBack(install);
    log.flush();
    EXPECT_TRUE(hasLine(readLines(tmp / "log/updatelog.txt"), "====> [warning] NotFoundMethod Code=15"));
    EXPECT_EQ(readTree(backup), (Tree{{"a", "old"}}));
}

// A symbolic link is moved and deleted as a link: what it points at is never
// moved or deleted.
TEST_F(SwapTest, SymbolicLinksAreMovedAndDeletedAsLinks) {
    const std::string outside = tmp / "outside";
    makeTree(outside, {{"precious", "not ours"}});
    // "shared" exists only in the old version, so the link travels to the backup and back. The
    // relative link must keep its text unchanged, although it points elsewhere while it lies in
    // another folder.
    makeTree(install, {{"shared", "-> " + outside}, {"data/lib.so", "-> ../libcore.so"}});
    EXPECT_EQ(runUpdate(), kNoResult);
    Tree installed = readTree(install);
    EXPECT_EQ(installed["shared"], "-> " + outside);
    EXPECT_EQ(installed["data/lib.so"], "-> ../libcore.so");
    EXPECT_EQ(readTree(outside), (Tree{{"precious", "not ours"}}));

    // The second run uses -clean, so the link is now deleted with the backup instead of restored.
    // Following it would remove "precious".
    makeTree(fresh, kNew);
    EXPECT_EQ(runUpdate({"-clean"}), kNoResult);
    EXPECT_FALSE(exists(install + "/shared"));
    EXPECT_EQ(readTree(outside), (Tree{{"precious", "not ours"}}));
}

// Drives single Updater steps without a Maintenance around them, so attempts, prompts and log
// lines can be counted exactly.
class RetryTest : public ::testing::Test {
protected:
    // Flushes first, because the tests set a limit of 1000 lines and their few lines would
    // otherwise still be in memory.
    std::vector<std::string> heldLines() {
        log.flush();
        return readLines(tmp / "updatelog.txt");
    }
    TempDir tmp;
    FailingFileOps ops;
    UpdateLog log{nullptr};
    ScriptedPrompts prompts;
};

TEST_F(RetryTest, PromptAfter17FailedAttemptsAndCounterRestartsAfterRetry) {
    struct Case {
        const char* name;
        int failures; // -1: always
        std::vector<bool> answers;
        bool silent;
        bool ok;
        int attempts;
        int prompts;
        // The numbers expected in the "Retry" lines, in order. A failure that leads to a refused
        // prompt writes no such line.
        std::vector<int> counters;
    };
    auto upTo = [](int n) {
        std::vector<int> v;
        for (int i = 1; i <= n; ++i)
            v.push_back(i);
        return v;
    };
    auto concat = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With 16 failures the 17th attempt succeeds. A 17th failure asks; an accepted retry logs
    // "Retry 1" and goes on. In the last case attempts 18 to 32 log 2 to 16 and attempt 33 asks
    // again, which gives 33 attempts, two prompts and the run 1 to 16 twice.
    const std::vector<Case> cases = {
        {"16 failures need no prompt", 16, {}, false, true, 17, 0, upTo(16)},
        {"refused after 17", -1, {}, false, false, 17, 1, upTo(16)},
        {"silent refuses without asking", -1, {true}, true, false, 17, 0, upTo(16)},
        {"retry restarts the counter", 17, {true}, false, true, 18, 1, concat(upTo(16), {1})},
        {"next prompt 16 attempts after a retry", -1, {true, false}, false, false, 33, 2, concat(upTo(16), upTo(16))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "moving", "x");
        FailingFileOps failing;
        failing.fail(FailingFileOps::Move, "/moving", c.failures);
        ScriptedPrompts answers;
        // The silent case scripts an acceptance on purpose: the step still has to fail, with no
        // prompt counted.
        answers.answers = c.answers;
        UpdateLog caseLog(nullptr);
        caseLog.init(dir / "updatelog.txt", 1000);
        Updater updater(failing, caseLog, answers);
        updater.setRetryPause(std::chrono::milliseconds(0));
        updater.setSilent(c.silent);
        EXPECT_EQ(updater.moveFile(dir / "moving", dir / "moved", Updater::kRetryLimit), c.ok);
        EXPECT_EQ(failing.attempts(FailingFileOps::Move), c.attempts);
        EXPECT_EQ(answers.retryAsked, c.prompts);
        EXPECT_EQ(exists(dir / "moved"), c.ok);
        caseLog.flush();
        std::vector<int> counters;
        // The prefix is 21 characters long, so the counter starts at position 21. stoi stops at
        // the space before the error number that follows it.
        for (const std::string& line : readLines(dir / "updatelog.txt"))
            if (line.rfind("====> MoveFile Retry ", 0) == 0)
                counters.push_back(std::stoi(line.substr(21)));
        EXPECT_EQ(counters, c.counters);
    }
}

TEST_F(RetryTest, RetryLinesOfEachOperation) {
    log.init(tmp / "updatelog.txt", 1000);
    Updater updater(ops, log, prompts);
    updater.setRetryPause(std::chrono::milliseconds(0));
    writeFile(tmp / "gone-file", "x");
    writeFile(tmp / "moved-file", "x");
    // Each rule fails once, with a different error, so the second attempt does the real work. The
    // expected lines show that the error number is logged for deleting and moving but not for
    // creating a folder.
    ops.fail(FailingFileOps::MakeFolder, "/new-folder", 1, EACCES);
    ops.fail(FailingFileOps::RemoveFile, "/gone-file", 1, EBUSY);
    ops.fail(FailingFileOps::Move, "/moved-file", 1, EXDEV);
    const std::string folder = tmp / "new-folder";
    EXPECT_TRUE(updater.createFolder(folder, Updater::kRetryLimit));
    EXPECT_TRUE(updater.deleteFile(tmp / "gone-file", false, Updater::kRetryLimit));
    // Moves into the folder created two steps earlier, so the order of these calls matters.
    EXPECT_TRUE(updater.moveFile(tmp / "moved-file", folder + "/moved-file", Updater::kRetryLimit));
    EXPECT_EQ(heldLines(), (std::vector<std::string>{
                               "==> CreateFolder " + folder,
                               "====> CreateFolder Retry 1",
                               "==> DeleteFile " + (tmp / "gone-file"),
                               "====> DeleteFile Retry 1 " + std::to_string(EBUSY),
                               "==> MoveFile " + (tmp / "moved-file") + " " + folder + "/moved-file",
                               "====> MoveFile Retry 1 " + std::to_string(EXDEV),
                           }));
    EXPECT_EQ(readTree(folder), (Tree{{"moved-file", "x"}}));
    EXPECT_FALSE(exists(tmp / "gone-file"));
}

TEST_F(RetryTest, MoveFileFailsAtOnceWithoutSourceOrWithFolderInTheWay) {
    log.init(tmp / "updatelog.txt", 1000);
    Updater updater(ops, log, prompts);
    makeTree(tmp.path(), {{"src", "new"}, {"old", "replaced"}, {"dir", kDir}});
    EXPECT_FALSE(updater.moveFile(tmp / "missing", tmp / "x", Updater::kRetryLimit));
    EXPECT_FALSE(updater.moveFile(tmp / "src", tmp / "dir", Updater::kRetryLimit));
    // Both failures are found before a move is attempted, since repeating could not help. An
    // existing file at the target is no obstacle and is replaced, as the next call shows.
    EXPECT_EQ(ops.attempts(FailingFileOps::Move), 0);
    EXPECT_TRUE(updater.moveFile(tmp / "src", tmp / "old", Updater::kRetryLimit));
    EXPECT_EQ(readFile(tmp / "old"), "new");
    EXPECT_EQ(prompts.retryAsked, 0);
}

} // namespace

namespace {

// Sets or clears environment variables for one scope.
class EnvScope {
public:
    // Saves the current value before changing it, copied into a string because setenv may
    // invalidate the pointer from getenv. A null value clears the variable. Only the name's
    // pointer is kept, so the name has to outlive the scope; string literals do.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores in reverse order, so a variable set twice ends with the value it had before the
    // first change.
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                ::setenv(it->name, it->value.c_str(), 1);
            else
                ::unsetenv(it->name);
        }
    }

private:
    struct Saved {
        const char* name;
        std::string value;
        // Tells a variable that was not set from one that was set to an empty text.
        bool had;
    };
    std::vector<Saved> saved_;
};

// Without a display nothing may wait for an answer: the retry prompt refuses
// and the reload prompt becomes a log line.
TEST(PromptsTest, WithoutDisplayRetryRefusesAndReloadIsLogged) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool available;
    };
    // Either display variable is enough unless it is empty, and the "offscreen" platform rules out
    // prompts even when a display is set.
    for (const Case& c : {Case{nullptr, nullptr, nullptr, false}, Case{":0", nullptr, nullptr, true},
                          Case{nullptr, "wayland-0", "wayland", true}, Case{":0", nullptr, "offscreen", false},
                          Case{"", "", nullptr, false}}) {
        // Declared inside the loop so that each case's variables are restored before the next one
        // starts.
        EnvScope env;
        env.set("DISPLAY", c.display);
        env.set("WAYLAND_DISPLAY", c.wayland);
        env.set("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(displayAvailable(), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
    }

    TempDir tmp;
    UpdateLog log(nullptr);
    log.init(tmp / "updatelog.txt", 10);
    HeadlessPrompts prompts(log);
    EXPECT_FALSE(prompts.askRetry());
    prompts.askReload();
    log.flush();
    // The single expected line also shows that the refused retry prompt writes nothing to the log.
    EXPECT_EQ(readLines(tmp / "updatelog.txt"), std::vector<std::string>{std::string("====> [warning] ") + kReloadText});
}

} // namespace
