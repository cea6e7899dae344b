#pragma once
// Writes a call's quality samples, one line a second, to the statistics file
// ("call.txt" in the user's folder) and hands the file over for upload when
// the call ends. Everything goes through one queue in order: a call's begin
// (which deletes the file of an earlier call), its samples, and its end, so
// every sample of a call is written before its file is handed over.
#include <QString>
#include <QtGlobal>

#include <functional>

#include "core/calls/CallQuality.h"
#include "core/core_export.h"

class MIVU_CORE_EXPORT MivuCallStats {
public:
    static MivuCallStats* instance();

    // The queue starts and stops with the call manager; samples added while
    // it is stopped are dropped.
    void start();
    void stop();

    void begin(const QString& path, qint64 partnerId, bool isGroup, qint64 callId);
    void addSample(const CallQualitySample& sample);
    // Writes what is queued, then pushes control event 1160 naming the file.
    void end();
    // Waits until everything queued so far is written (tests).
    void flush();
    bool isRunning() const;

private:
    MivuCallStats() = default;
    void post(std::function<void()> step);
    struct File {
        QString path;
        qint64 partnerId = 0;
        bool isGroup = false;
        qint64 callId = 0;
    };
    File file_; // the queue's own
    bool running_ = false;
};
