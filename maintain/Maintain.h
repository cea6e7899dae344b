#pragma once
#include "FileOps.h"
#include "UpdateLog.h"
#include "Updater.h"

#include <string>
#include <vector>

namespace Mivu {
namespace Maintain {

// What the command line asks for. Options are compared without letter case;
// "-from" and "-to" take the next argument (empty when there is none), which is
// then not read as an option; other arguments are ignored.
struct Options {
    bool update = false;
    bool clean = false;
    bool silent = false;
    std::string from;
    std::string to;

    static Options parse(const std::vector<std::string>& args); // args[0] is the program
    // An update runs only with "-update" and both folders given.
    bool runsUpdate() const { return update && !from.empty() && !to.empty(); }
};

// Configuration from the engine's ini file ($MIVU_CONFIG, else
// <XDG config home>/MivuPC/mivu.ini), read here without the engine's libraries.
struct Settings {
    // [maintain] messenger: the program to restart; empty means "<folder>/Mivu".
    std::string messenger;
    // [maintain] download_page: the page opened after the reload prompt.
    std::string downloadPage = "https://mivu.example/download";

    static Settings load();
    static Settings fromFile(const std::string& path);
    static std::string configPath();
};

// Reads "key" of "[group]" from an ini file in the form the engine writes
// (quoted values are unquoted); `found` tells whether the key was there.
std::string iniValue(const std::string& path, const std::string& group, const std::string& key, bool& found);

// Starts the messenger.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts `program` with `args` detached from this process; 0 or an errno value.
    virtual int start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// posix_spawn in a session of its own; the program is not waited for.
class SpawnLauncher : public Launcher {
public:
    int start(const std::string& program, const std::vector<std::string>& args) override;
};

// Prompts without a display: the retry prompt refuses and the reload prompt is
// only logged.
class HeadlessPrompts : public Prompts {
public:
    explicit HeadlessPrompts(UpdateLog& log) : log_(log) {}
    bool askRetry() override { return false; }
    void askReload() override;

protected:
    UpdateLog& log_;
};

// True when a graphical display can be reached for the prompts.
bool displayAvailable();

// One whole run: log start, optional swap, restart of the messenger, log stop.
// Returns the code handed to the messenger.
struct Maintenance {
    FileOps& ops;
    UpdateLog& log;
    Prompts& prompts;
    Launcher& launcher;
    Settings settings;
    std::string exeDir;
    std::chrono::milliseconds retryPause{100};

    int operator()(const std::vector<std::string>& args);

private:
    void runMessenger(const std::string& folder, int code);
};

} // namespace Maintain
} // namespace Mivu
