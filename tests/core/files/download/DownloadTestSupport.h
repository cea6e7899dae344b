#pragma once
// Shared by the download tests: the fake services, short time-outs, files of
// known content served by the HTTP fake, and bounded waits for a response's
// final signal.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>

#include "core/files/MvDownloadManager.h"
#include "core/files/download/DownloadSupport.h"
#include "support/SanitizerBuild.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace dltest {

inline mivutest::TempHome& home() {
    static auto* h = [] {
        auto* made = new mivutest::TempHome;
        testsupport::services();
        return made;
    }();
    return *h;
}

inline fakeservice::FakeService& http() {
    return *testsupport::services().http;
}
inline QString url(const std::string& path) {
    return testsupport::httpBase() + QString::fromStdString(path);
}

// Bytes whose value depends on the position, so a range at a wrong offset shows.
inline QByteArray pattern(qint64 size, int seed = 0) {
    QByteArray b(int(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[int(i)] = char((i * 31 + i / 1021 + seed) & 0xff);
    return b;
}

inline std::string str(const QByteArray& b) {
    return std::string(b.constData(), size_t(b.size()));
}

// Counts the signals of one response, received on the test's thread.
struct Watch : QObject {
    explicit Watch(MvDownloadResponse* r) : response(r) {
        connect(r, &MvDownloadResponse::downloadCompleted, this, [this] { ++completed; });
        connect(r, &MvDownloadResponse::downloadFailed, this, [this] { ++failed; });
        connect(r, &MvDownloadResponse::downloadProgressUpdated, this, [this] { ++progress; });
    }
    bool ended() const { return completed + failed > 0; }
    // Waits for the final signal; true when one came.
    bool wait(int ms = 10000) {
        return mivutest::waitUntil([this] { return ended(); }, ms, mivutest::RunQtEvents{});
    }
    MvDownloadResponse* response;
    int completed = 0, failed = 0, progress = 0;
};

inline MvDownloadResponse* download(const MvDownloadRequest& request) {
    return MvDownloadManager::instance()->doDownloadFile(request);
}

inline MvDownloadRequest plain(const std::string& path, const QString& local = QString(),
                               MvDownloadRequest::Priority p = MvDownloadRequest::High) {
    return MvDownloadRequest(url(path), local, p, false, -1);
}

// Requests the fake recorded for `path`.
inline std::vector<fakeservice::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<fakeservice::RecordedRequest> out;
    for (const auto& r : http().requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

// The time-outs of a test that sets none: the service's own; a sanitizer
// build, several times slower (its first request also starts Qt's network
// threads), waits long enough not to fail a transfer that is merely slow.
inline MivuDownload::Timings testTimings() {
    MivuDownload::Timings t = MivuDownload::defaultTimings();
    if (mivutest::kSanitizerBuild) {
        t.transferTimeoutMs = 60000;
        t.inactivityLimitMs = 120000;
    }
    return t;
}

// Time-outs short enough for tests; those of `testTimings` come back at the end.
struct Timings {
    explicit Timings(MivuDownload::Timings t) { MivuDownload::setTimings(t); }
    ~Timings() { MivuDownload::setTimings(testTimings()); }
};

// The service is idle again: nothing running, every object of it gone and
// its thread stopped.
inline bool serviceIdle(int ms = 10000) {
    const bool idle = mivutest::waitUntil(
        [] {
            return MvDownloadManager::instance()->runningCount() == 0 && MivuDownload::liveObjects() == 0 &&
                   !MvDownloadManager::instance()->isThreadRunning();
        },
        ms, mivutest::RunQtEvents{});
    if (!idle)
        qWarning("running %d, objects alive %d, thread running %d",
                 MvDownloadManager::instance()->runningCount(), MivuDownload::liveObjects(),
                 int(MvDownloadManager::instance()->isThreadRunning()));
    return idle;
}

} // namespace dltest
