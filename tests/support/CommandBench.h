#pragma once
// One command family on a private table, with a recording task factory and a
// private view queue; handlers get the process dispatcher (not started) so
// that state it keeps across commands is the real one.
#include <QList>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/MivuProcessEvent.h"
#include "core/commands/CommandRegistrar.h"
#include "core/state/CommandTable.h"
#include "support/RecordingTaskFactory.h"

namespace commandstest {

inline qint64 realClock() { return MvTimeUtilities::currentMSecsSinceEpoch(); }

struct FamilyBench {
    using Install = void (*)(CommandRegistrar&);
    explicit FamilyBench(Install install) { install(registrar); }

    CommandTable table;
    CommandRegistrar registrar{table};
    testsupport::RecordingTaskFactory tasks;
    MivuEventQueue view;
    CommandContext context{tasks, view, &realClock, MivuProcessEvent::instance()};

    // Runs `code` on target (id, isGroup) with `payload` (owned by the
    // command) as the dispatcher would, in this bench's context or `with`;
    // false when the code has no handler.
    bool run(int code, base_event_st* payload, qint64 id = -1, bool isGroup = false, CommandContext* with = nullptr) {
        MivuEvent command(id, isGroup, code, payload);
        auto handler = table.find(code);
        if (!handler)
            return false;
        (*handler)(command, with ? *with : context);
        return true;
    }
    // The view events pushed so far (the caller owns them).
    QList<MivuEvent*> drainView() {
        QList<MivuEvent*> out;
        view.GetAllEvent(&out);
        return out;
    }
};

} // namespace commandstest
