#pragma once
// A message thread the front end starts, feeds with its own tasks and stops:
// one background thread runs the queued tasks one after another, in push order.
#include <mvutils/mt.h>

#include "cachemodel_export.h"

class MIVU_CACHEMODEL_EXPORT MvBackgroundLoader : public mivu::mt::MsgThread {
public:
    static MvBackgroundLoader* instance();

    // Starts the thread once; later calls (also after Destroy) do nothing.
    void doStart();
    // Queues a quit task and waits until every task queued before it has run.
    void Destroy();
    // Stops and joins a thread still running, so that it never outlives the object.
    ~MvBackgroundLoader() override;

    void Run() override;

private:
    MvBackgroundLoader() = default;
    bool started_ = false;
};
