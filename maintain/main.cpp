// MivuMaintain: swaps a downloaded version folder into the install folder and
// restarts the messenger with the result.
//   MivuMaintain -update -from <new version folder> -to <install folder> [-clean] [-silent]
#include "Maintain.h"
#include "WidgetPrompts.h"

int main(int argc, char** argv) {
    using namespace Mivu::Maintain;
    std::vector<std::string> args(argv, argv + argc);
    SystemFileOps ops;
    UpdateLog log;
    SpawnLauncher launcher;
    Settings settings = Settings::load();
    WidgetPrompts prompts(log, settings.downloadPage);
    Maintenance run{ops, log, prompts, launcher, settings, exeDir()};
    run(args);
    return 0;
}
