/*
 * Takes one update run from the command line to the restart of the messenger. The call operator
 * starts the log, parses the arguments, lets the Updater swap the folders, and then deletes the
 * backup or rolls back. The messenger is started whether or not the swap worked, and the updater's
 * result decides both the reload prompt and the code passed on. Settings are read from an ini file
 * whose place depends on environment variables.
 */
#include "Maintain.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <spawn.h>

extern char** environ;

namespace Mivu {
namespace Maintain {

namespace {

// Only `arg` is lowered, so `option` must be given in lower case. Both strings must end together:
// "-Update" matches "-update", while "-up" and "-updates" do not.
bool sameOption(const std::string& arg, const char* option) {
    size_t i = 0;
    for (; i < arg.size() && option[i]; ++i) {
        char c = arg[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != option[i])
            return false;
    }
    return i == arg.size() && option[i] == '\0';
}

// A folder without its trailing slashes: the backup is the folder's name plus a
// suffix, which must not turn into a folder inside it.
std::string withoutTrailingSlash(std::string path) {
    // The size check keeps the root folder "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string unquote(const std::string& value) {
    // A lone quote character is too short to be both the opening and the closing quote, so it
    // stays as it is.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value;
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash is dropped and the character after it is taken literally. The bound keeps
        // the closing quote out of reach, so a backslash right before that quote is kept.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? std::string(v) : fallback;
}

} // namespace

Options Options::parse(const std::vector<std::string>& args) {
    Options o;
    // Advancing `i` here is what hides the value from the loop: in "-from -clean", "-clean"
    // becomes the folder and the clean flag stays off.
    auto value = [&](size_t& i) { return i + 1 < args.size() ? args[++i] : std::string(); };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (sameOption(a, "-update"))
            o.update = true;
        else if (sameOption(a, "-from"))
            o.from = withoutTrailingSlash(value(i));
        else if (sameOption(a, "-to"))
            o.to = withoutTrailingSlash(value(i));
        else if (sameOption(a, "-clean"))
            o.clean = true;
        else if (sameOption(a, "-silent"))
            o.silent = true;
    }
    return o;
}

// The first match wins, and names are compared with letter case. A file that cannot be opened
// yields no lines, so it looks like a missing key.
std::string iniValue(const std::string& path, const std::string& group, const std::string& key, bool& found) {
    found = false;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        // Splitting at the first "=" lets a value contain more of them: "a=b=c" gives key "a" and
        // value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos || current != group || trim(line.substr(0, eq)) != key)
            continue;
        found = true;
        return unquote(trim(line.substr(eq + 1)));
    }
    return std::string();
}

std::string Settings::configPath() {
    std::string explicitPath = envOr("MIVU_CONFIG", "");
    if (!explicitPath.empty())
        return explicitPath;
    return envOr("XDG_CONFIG_HOME", envOr("HOME", "") + "/.config") + "/MivuPC/mivu.ini";
}

Settings Settings::fromFile(const std::string& path) {
    Settings s;
    bool found = false;
    s.messenger = iniValue(path, "maintain", "messenger", found);
    std::string page = iniValue(path, "maintain", "download_page", found);
    // The default page gives way only to a key that is present; a present but empty value replaces
    // it too.
    if (found)
        s.downloadPage = page;
    return s;
}

Settings Settings::load() { return fromFile(configPath()); }

int SpawnLauncher::start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers but does not change the strings. They belong to
    // `program` and `args`, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own detaches the messenger from the updater's terminal, so closing that
    // terminal does not hang it up.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return err;
}

void HeadlessPrompts::askReload() { log_.add(std::string("====> [warning] ") + kReloadText); }

bool displayAvailable() {
    // These Qt platforms draw nothing on a screen, so a prompt would go unseen even with DISPLAY
    // set.
    std::string platform = envOr("QT_QPA_PLATFORM", "");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !envOr("DISPLAY", "").empty() || !envOr("WAYLAND_DISPLAY", "").empty();
}

void Maintenance::runMessenger(const std::string& folder, int code) {
    const std::string file = settings.messenger.empty() ? folder + "/Mivu" : settings.messenger;
    log.add("Run=" + file);
    // A failed start is only logged; the code the run returns stays the same.
    int err = launcher.start(file, {"-update", std::to_string(code)});
    if (err != 0)
        log.add("====> [warning] CanNotRun Error=" + std::to_string(err));
}

int Maintenance::operator()(const std::vector<std::string>& args) {
    Updater updater(ops, log, prompts);
    updater.setRetryPause(retryPause);
    log.init(exeDir + "/updatelog.txt", 10);
    log.add("MivuUpdater Start!");
    int code = kBadCommandLine;
    if (args.empty()) {
        runMessenger(exeDir, code);
    } else {
        std::string command = "Command=";
        for (size_t i = 0; i < args.size(); ++i)
            command += (i ? " " : "") + args[i];
        log.add(command);
        const Options options = Options::parse(args);
        log.add(std::string("Update=") + (options.runsUpdate() ? "true" : "false"));
        if (options.runsUpdate()) {
            updater.setSilent(options.silent);
            const auto started = std::chrono::steady_clock::now();
            log.add("From=" + options.from);
            log.add("To=" + options.to);
            bool ok = updater.doUpdate(options.from, options.to);
            // The backup holds the old version's files, so those missing from the new one must
            // come back before it is deleted. With "-clean" they are left to go with it.
            if (ok && !options.clean)
                ok = updater.restoreMissing(options.to);
            if (ok)
                updater.deleteBackup(options.to);
            else
                updater.doRollBack(options.to);
            const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count();
            log.add("Result=" + std::to_string(updater.result()));
            log.add("Time=" + std::to_string(elapsed));
        }
        // "-to" names the messenger's folder even when no update ran.
        const std::string folder = options.to.empty() ? exeDir : options.to;
        if (updater.result() == kRollBackFailed)
            prompts.askReload();
        code = updater.result() == 0 ? kNoResult : updater.result();
        runMessenger(folder, code);
    }
    log.add("MivuUpdater Stop!");
    // The log's destructor does not write, so lines still held would be lost without this call.
    log.flush();
    return code;
}

} // namespace Maintain
} // namespace Mivu
