#pragma once
// The set-up the received-media tests share, made once per program: a
// temporary home with user 42's databases, the fake service's HTTPS host
// (whose fixed session is the engine's), the engine's keys, the null audio
// device, and the area's rows of Core's component table started as Core
// starts them.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <string>

#include "core/files/FilesContext.h"
#include "core/files/media/MivuAudioProtector.h"
#include "core/state/CoreComponents.h"
#include "core/state/WorkerQueues.h"
#include "fakeservice/FakeService.h"
#include "os/Audio.h"
#include "support/FakeFrontEnd.h"
#include "support/RecordingTaskFactory.h"

namespace mediatest {

constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
constexpr char kDbKey[] = "clip-key-of-the-database";

struct Env {
    fakeservice::FakeService* host = nullptr;
    Mivu::Os::NullAudioBackend* audio = nullptr;
    mivutest::FakeFrontEnd* front = nullptr;
    QString dataDir;
    std::string base; // the host's base URL
    QString url(const std::string& path) const { return QString::fromStdString(base + path); }
};

Env& env();

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs the start function of the named row of Core's component table.
inline bool startRow(const char* name) {
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == name)
            return c.start && c.start();
    return false;
}

// Records the tasks the area builds, queues and starts, but hands on those
// queued to the area's own queues (the retry queue, the clip protector) so
// that retries and protections run to their end.
class AreaTasks : public testsupport::RecordingTaskFactory {
public:
    void push(mivu::mt::MsgThread* queue, mivu::mt::Message* task) override {
        if (queue == MivuRetry::instance() || queue == MivuAudioProtector::instance())
            TaskFactory::push(queue, task);
        else
            RecordingTaskFactory::push(queue, task);
    }
};

// Puts the files area's tasks on `tasks` (null: the engine's own). The
// downloads here are for local ids no stored message has, so a downloaded
// file is kept whatever names it (the removal of one whose message went
// meanwhile is checked through the engine, core_receive_senders_test).
inline void useTasks(TaskFactory* tasks) {
    FilesContext context;
    context.tasks = tasks;
    context.dropUnnamed = [](qint64, const QString&) { return false; };
    setFilesContext(context);
}

} // namespace mediatest
