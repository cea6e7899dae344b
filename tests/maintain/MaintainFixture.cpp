/*
 * Sets up folder trees, scripted collaborators and child processes for tests of the maintenance
 * program. A test lays out a tree from relative paths and contents, lets the code work on it, and
 * reads it back in the same notation to compare. File operations go through to the real system
 * unless a rule added beforehand matches, so a failure can be placed at a chosen call. A process
 * started with spawn has to be collected with waitChild, which also closes its output pipe.
 */
#include "MaintainFixture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace maintaintest {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mivu-maintain-XXXXXX").string();
    char* made = ::mkdtemp(&pattern[0]);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Set after the write because the umask would trim a mode given at creation; the file ends
    // with exactly this mode.
    fs::permissions(path, fs::perms(mode));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A content of kDir makes a folder and "-> a/b" makes a link to a/b, which need not exist; other
// text becomes a file.
void makeTree(const std::string& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [rel, content] : tree) {
        const std::string path = root + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        if (content == kDir)
            fs::create_directories(path);
        else if (content.rfind("-> ", 0) == 0)
            fs::create_symlink(content.substr(3), path);
        else
            writeFile(path, content);
    }
}

Tree readTree(const std::string& root) {
    Tree tree;
    std::error_code ec;
    // symlink_status does not follow links, so a root that is itself a link gives an empty tree,
    // as a missing one does.
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Asked before is_directory, which follows links and would record a link to a folder as a
        // folder.
        if (it->is_symlink())
            tree[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = kDir;
        else
            tree[rel] = readFile(it->path().string());
    }
    return tree;
}

// lstat looks at the link itself, so a dangling link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void FailingFileOps::fail(Op op, const std::string& part, int times, int error, int after) {
    rules_.push_back({op, part, times, error, after});
}

// Returns the error of the first rule that fires, or 0 to let the real operation run. Attempts are
// counted either way. With after 2 and times 1, the first two matching calls pass, the third fails
// and the fourth passes; a negative times is never used up.
int FailingFileOps::check(Op op, const std::string& a, const std::string& b) {
    ++attempts_[op];
    for (Rule& r : rules_) {
        if (r.op != op || r.times == 0)
            continue;
        if (a.find(r.part) == std::string::npos && (b.empty() || b.find(r.part) == std::string::npos))
            continue;
        if (r.after > 0) {
            --r.after;
            continue;
        }
        if (r.times > 0)
            --r.times;
        return r.error;
    }
    return 0;
}

int FailingFileOps::makeFolder(const std::string& path) {
    int err = check(MakeFolder, path);
    return err ? err : SystemFileOps::makeFolder(path);
}
int FailingFileOps::removeFile(const std::string& path) {
    int err = check(RemoveFile, path);
    return err ? err : SystemFileOps::removeFile(path);
}
int FailingFileOps::removeFolder(const std::string& path) {
    int err = check(RemoveFolder, path);
    return err ? err : SystemFileOps::removeFolder(path);
}
int FailingFileOps::move(const std::string& source, const std::string& target) {
    int err = check(Move, source, target);
    return err ? err : SystemFileOps::move(source, target);
}

bool ScriptedPrompts::askRetry() {
    // Once the answers run out, each further question is answered no, which ends a retry loop.
    size_t i = size_t(retryAsked++);
    return i < answers.size() && answers[i];
}

int CapturingLauncher::start(const std::string& p, const std::vector<std::string>& a) {
    ++calls;
    program = p;
    args = a;
    return 0;
}

std::string programPath() { return MIVU_MAINTAIN_BIN; }

void copyProgram(const std::string& folder) {
    fs::create_directories(folder);
    fs::copy_file(programPath(), folder + "/MivuMaintain", fs::copy_options::overwrite_existing);
}

void writeRecordingScript(const std::string& path, const std::string& record) {
    // The text goes to a .part file that is then renamed, so whoever sees the record sees it
    // whole.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + record + ".part' && mv '" + record + ".part' '" +
                        record + "'\n",
              0755);
}

// Gives up after about ten seconds; a file that never came reads as an empty string.
std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && !exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(path);
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeOut) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // No prompt may open on a real display during a test.
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0)
            envText.push_back(v);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Pointers are taken only now that envText is complete, since growing it could move the
    // strings.
    for (const std::string& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Child child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipeOut) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return child;
        // A small pipe keeps the child close behind what the reader has seen.
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    int err = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write end, a reader of child.out would never reach the end.
    if (pipeOut) {
        ::close(fds[1]);
        child.out = fds[0];
    }
    if (err != 0)
        child.pid = -1;
    return child;
}

// Closing the pipe first keeps a child that still writes from blocking forever, so read the output
// before calling. A child ended by a signal gives -1.
int waitChild(const Child& child) {
    int status = 0;
    if (child.out >= 0)
        ::close(child.out);
    if (child.pid <= 0 || ::waitpid(child.pid, &status, 0) != child.pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace maintaintest
