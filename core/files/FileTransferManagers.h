#pragma once
// Stand-ins for the file-transfer managers (uploads, downloads, background
// downloads) until the transfer stack lands: each takes the jobs and calls of
// the file commands, keeps them in order (calls()) and logs that transfers
// are not available. No file moves.
#include <QMutex>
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

class TransferStandIn {
public:
    std::vector<TransferCall> calls() const;
    void clear();

protected:
    void record(const char* op, qint64 localId);

private:
    mutable QMutex lock_;
    std::vector<TransferCall> calls_;
};

class MivuSendFileManager : public TransferStandIn {
public:
    static MivuSendFileManager* instance();
    // Takes the job.
    void addSendFile(SendFileJob* job);
    void cancelSendFile(qint64 localId);
    void clearCancelFlag(qint64 localId);
    // The jobs handed so far (copies).
    std::vector<SendFileJob> jobs() const;

private:
    mutable QMutex jobsLock_;
    std::vector<std::unique_ptr<SendFileJob>> jobs_;
};

class MivuDownloadFileManager : public TransferStandIn {
public:
    static MivuDownloadFileManager* instance();
    // Takes the job.
    void addDownload(DownloadJob* job);
    void cancelDownload(qint64 localId);
    void clearCancelFlag(qint64 localId);
    std::vector<DownloadJob> jobs() const;

private:
    mutable QMutex jobsLock_;
    std::vector<std::unique_ptr<DownloadJob>> jobs_;
};

// Background downloads of files the user has not asked for yet.
class SilentDownloadQueue : public TransferStandIn {
public:
    static SilentDownloadQueue* instance();
    void remove(qint64 localId);
};
