#pragma once
// A view queue of a test's own, handed to an area's context in place of the
// front end's: what a task shows lands here, and nowhere else.
#include <QList>

#include "cachemodel/MivuEvent.h"

namespace testsupport {

class RecordingViewQueue : public MivuEventQueue {
public:
    // The codes of the events shown since the last call, oldest first (the
    // events are deleted).
    QList<int> takeCodes() {
        QList<MivuEvent*> shown;
        GetAllEvent(&shown);
        QList<int> codes;
        for (MivuEvent* e : shown)
            codes << e->getCommand();
        qDeleteAll(shown);
        return codes;
    }
};

} // namespace testsupport
