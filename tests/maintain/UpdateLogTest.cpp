/*
 * Runs UpdateLog on real temporary files to pin down when added lines reach the disk. The tests
 * call init with a path and a limit, then add, then flush, and read the file back; held() tells
 * how many lines still wait in memory. They cover writing in batches, replacing an older log and a
 * file that cannot be opened at first.
 */
#include "MaintainFixture.h"

#include <cstdio>

using namespace Mivu::Maintain;
using namespace maintaintest;

namespace {

// Goes back to the end after reading, so that further echoed lines would be appended.
std::string echoed(std::FILE* echo) {
    std::fflush(echo);
    std::rewind(echo);
    std::string text;
    for (int c; (c = std::fgetc(echo)) != EOF;)
        text += char(c);
    std::fseek(echo, 0, SEEK_END);
    return text;
}

// Lines are echoed at once but reach the file in batches of eleven; the end
// of the run writes the rest.
TEST(UpdateLogTest, WritesEveryElevenLinesAndTheRestAtTheEnd) {
    TempDir tmp;
    const std::string path = tmp / "updatelog.txt";
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    UpdateLog log(echo);
    log.init(path, 10);
    struct Step {
        int addUpTo;
        size_t lines; // in the file afterwards
    };
    int added = 0;
    for (const Step& step : {Step{1, 0}, Step{10, 0}, Step{11, 11}, Step{21, 11}, Step{22, 22}, Step{25, 22}}) {
        while (added < step.addUpTo)
            log.add("line " + std::to_string(++added));
        EXPECT_EQ(readLines(path).size(), step.lines) << "after " << added << " lines";
        EXPECT_EQ(log.held(), size_t(added) - step.lines);
    }
    log.flush();
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 25");
    EXPECT_EQ(echoed(echo).size(), readFile(path).size());
    std::fclose(echo);
}

// Twelve lines make two writes per run. Only the first may truncate: if the second did too, one
// line would be left instead of twelve.
TEST(UpdateLogTest, EachRunReplacesThePreviousLog) {
    TempDir tmp;
    const std::string path = tmp / "updatelog.txt";
    writeFile(path, "an older run\nwith lines\n");
    for (const char* run : {"first run", "second run"}) {
        UpdateLog log(nullptr);
        log.init(path, 10);
        for (int i = 0; i < 12; ++i) // one batch written during the run, one at its end
            log.add(run);
        log.flush();
        EXPECT_EQ(readLines(path), std::vector<std::string>(12, run));
    }
}

// A failed write drops the held lines but leaves the truncation due, so "stale" still goes once
// the file can be opened.
TEST(UpdateLogTest, UnwritableFileLosesNoLaterTruncation) {
    TempDir tmp;
    UpdateLog log(nullptr);
    log.init(tmp / "missing/updatelog.txt", 10);
    log.add("dropped");
    log.flush();
    EXPECT_EQ(log.held(), 0u);
    makeTree(tmp / "missing", {{"updatelog.txt", "stale\n"}});
    log.add("kept");
    log.flush();
    EXPECT_EQ(readLines(tmp / "missing/updatelog.txt"), std::vector<std::string>{"kept"});
}

} // namespace
