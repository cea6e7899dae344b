#pragma once
#include "Maintain.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace maintaintest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A folder's content by relative path: a file's text, "<dir>" for a folder,
// "-> target" for a symbolic link.
using Tree = std::map<std::string, std::string>;
constexpr const char* kDir = "<dir>";

void writeFile(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string readFile(const std::string& path);
// Creates every entry of `tree` below `root` (folders on the way included).
void makeTree(const std::string& root, const Tree& tree);
// What stands below `root`; empty when it does not exist.
Tree readTree(const std::string& root);
bool exists(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

// File operations that fail on purpose: a rule makes one kind of call fail
// for paths containing `part` (source or target), `times` times (-1: always).
class FailingFileOps : public Mivu::Maintain::SystemFileOps {
public:
    enum Op { MakeFolder, RemoveFile, RemoveFolder, Move };
    // The first `after` matching calls succeed.
    void fail(Op op, const std::string& part, int times, int error = EACCES, int after = 0);
    int attempts(Op op) const { return attempts_[op]; }

    int makeFolder(const std::string& path) override;
    int removeFile(const std::string& path) override;
    int removeFolder(const std::string& path) override;
    int move(const std::string& source, const std::string& target) override;

private:
    struct Rule {
        Op op;
        std::string part;
        int times;
        int error;
        int after;
    };
    int check(Op op, const std::string& a, const std::string& b = std::string());
    std::vector<Rule> rules_;
    int attempts_[4] = {0, 0, 0, 0};
};

// Answers the retry prompt from a list (then refuses) and counts both prompts.
class ScriptedPrompts : public Mivu::Maintain::Prompts {
public:
    std::vector<bool> answers;
    int retryAsked = 0;
    int reloadShown = 0;
    bool askRetry() override;
    void askReload() override { ++reloadShown; }
};

// Records the restart instead of starting anything.
class CapturingLauncher : public Mivu::Maintain::Launcher {
public:
    int calls = 0;
    std::string program;
    std::vector<std::string> args;
    int start(const std::string& p, const std::vector<std::string>& a) override;
};

// The built program, a copy of it in a folder, and starting it.
std::string programPath();
void copyProgram(const std::string& folder);
// A shell script at `path` that writes its arguments to `record` and exits.
void writeRecordingScript(const std::string& path, const std::string& record);
// Waits (at most 10 s) for `path` to appear and returns its text.
std::string waitForFile(const std::string& path);

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output, or -1
};
// Starts `argv` with `env` added to this process's environment; stdout is piped when asked.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeOut);
// Waits for the child and answers its exit status (-1 when it did not exit normally).
int waitChild(const Child& child);

} // namespace maintaintest
