#pragma once
// A process-wide GIF thread that runs one refresh cycle per full-refresh
// interval of Core. stop() ends the wait between cycles (and, through
// stopRequested(), a cycle's paging) at once and waits for the thread; it is
// kept: a thread stopped before it runs ends without a cycle. Core stops it
// at exit through its stop-only row.
#include <QThread>

#include <QString>

#include "core/protocol/PollBackoff.h"

struct ServiceResult;

class GifRefreshThread : public QThread {
public:
    ~GifRefreshThread() override;

    // Ends the thread promptly and waits for it.
    void stop();
    bool stopRequested() const { return stopSignal_.stopRequested(); }
    // One cycle on the caller's thread; returns the pages read.
    virtual int refreshOnce() = 0;

protected:
    void run() override;
    // One page of a paged list of the own GIF service ({"offset", "limit"} as
    // texts), its result read by the caller; false when nothing was sent or
    // no HTTP 200 came back.
    static bool fetchPage(const QString& path, int offset, int limit, const QString& key, ServiceResult* out);

private:
    mivu::mt::StopToken stopSignal_;
};
