#include "core/files/FileTransferManagers.h"

#include <QMutexLocker>

#include "core/files/StandIn.h"

std::vector<TransferCall> TransferStandIn::calls() const {
    QMutexLocker g(&lock_);
    return calls_;
}

void TransferStandIn::clear() {
    QMutexLocker g(&lock_);
    calls_.clear();
}

void TransferStandIn::record(const char* op, qint64 localId) {
    QMutexLocker g(&lock_);
    calls_.push_back({QString::fromLatin1(op), localId});
}

MivuSendFileManager* MivuSendFileManager::instance() {
    static MivuSendFileManager* const m = new MivuSendFileManager; // kept until exit
    return m;
}

void MivuSendFileManager::addSendFile(SendFileJob* job) {
    if (!job)
        return;
    record("add", job->localId);
    standin::notAvailable("File upload", "the file is not sent");
    QMutexLocker g(&jobsLock_);
    jobs_.emplace_back(job);
}

void MivuSendFileManager::cancelSendFile(qint64 localId) { record("cancel", localId); }

void MivuSendFileManager::clearCancelFlag(qint64 localId) { record("clearCancel", localId); }

std::vector<SendFileJob> MivuSendFileManager::jobs() const {
    QMutexLocker g(&jobsLock_);
    std::vector<SendFileJob> out;
    for (const auto& j : jobs_)
        out.push_back(*j);
    return out;
}

MivuDownloadFileManager* MivuDownloadFileManager::instance() {
    static MivuDownloadFileManager* const m = new MivuDownloadFileManager; // kept until exit
    return m;
}

void MivuDownloadFileManager::addDownload(DownloadJob* job) {
    if (!job)
        return;
    record("add", job->localId);
    standin::notAvailable("File download", "the file is not downloaded");
    QMutexLocker g(&jobsLock_);
    jobs_.emplace_back(job);
}

void MivuDownloadFileManager::cancelDownload(qint64 localId) { record("cancel", localId); }

void MivuDownloadFileManager::clearCancelFlag(qint64 localId) { record("clearCancel", localId); }

std::vector<DownloadJob> MivuDownloadFileManager::jobs() const {
    QMutexLocker g(&jobsLock_);
    std::vector<DownloadJob> out;
    for (const auto& j : jobs_)
        out.push_back(*j);
    return out;
}

SilentDownloadQueue* SilentDownloadQueue::instance() {
    static SilentDownloadQueue* const q = new SilentDownloadQueue; // kept until exit
    return q;
}

void SilentDownloadQueue::remove(qint64 localId) { record("remove", localId); }
