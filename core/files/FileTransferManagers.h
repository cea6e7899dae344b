#pragma once
// Stand-ins for the file-transfer managers (uploads, downloads, background
// downloads) until the transfer stack lands: each takes the jobs and calls of
// the file commands, keeps them in order and logs that transfers are not
// available. No file moves.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

// One file to upload.
struct SendFileJob {
    bool isGroup = false;
    bool resumed = false; // true: the front end resumes it (1093), false: a new send (1018)
    QString path;
    qint64 targetId = 0;
    qint64 localId = 0;
};

// One file to download.
struct DownloadJob {
    QString link;
    qint64 targetId = 0;
    bool isGroup = false;
    qint64 localId = 0;
    QString localPath;
    qint64 size = 0;
    int kind = 0;
    QString name;
};

// What a stand-in manager was asked, in order: the operation and the local id.
struct TransferCall {
    QString op; // "add", "cancel", "clearCancel", "remove"
    qint64 localId;
};

// The calls and the jobs (owned) a stand-in was handed.
template <class Job>
class TransferStandIn {
public:
    std::vector<TransferCall> calls() const {
        QMutexLocker g(&lock_);
        return calls_;
    }
    // Copies of the jobs handed so far.
    std::vector<Job> jobs() const {
        QMutexLocker g(&lock_);
        std::vector<Job> out;
        for (const auto& j : jobs_)
            out.push_back(*j);
        return out;
    }
    void clear() {
        QMutexLocker g(&lock_);
        calls_.clear();
    }

protected:
    void record(const char* op, qint64 localId) {
        QMutexLocker g(&lock_);
        calls_.push_back({QString::fromLatin1(op), localId});
    }
    void keep(Job* job, const char* what) {
        record("add", job->localId);
        notAvailable(what);
        QMutexLocker g(&lock_);
        jobs_.emplace_back(job);
    }

private:
    static void notAvailable(const char* what);

    mutable QMutex lock_;
    std::vector<TransferCall> calls_;
    std::vector<std::unique_ptr<Job>> jobs_;
};

class MivuSendFileManager : public TransferStandIn<SendFileJob> {
public:
    static MivuSendFileManager* instance();
    // Takes the job.
    void addSendFile(SendFileJob* job);
    void cancelSendFile(qint64 localId) { record("cancel", localId); }
    void clearCancelFlag(qint64 localId) { record("clearCancel", localId); }
};

class MivuDownloadFileManager : public TransferStandIn<DownloadJob> {
public:
    static MivuDownloadFileManager* instance();
    // Takes the job.
    void addDownload(DownloadJob* job);
    void cancelDownload(qint64 localId) { record("cancel", localId); }
    void clearCancelFlag(qint64 localId) { record("clearCancel", localId); }
};

// Background downloads of files the user has not asked for yet.
class SilentDownloadQueue : public TransferStandIn<DownloadJob> {
public:
    static SilentDownloadQueue* instance();
    void remove(qint64 localId) { record("remove", localId); }
};
