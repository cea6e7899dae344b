#pragma once
// Uploads one diagnostic file (1 quality log, 2 action log, 3 crash report,
// 4 call log, other: a general log) to the quality-report URL as a zip archive
// in a multipart form (part "fileContent", type "application/gzip"). A file
// that already ends in ".gz" is sent as it is. The source is deleted only
// after the service accepted it (HTTP 200), so a failed upload is tried again
// by the next producer; an archive made here never outlives the task.
#include <QString>

#include "mvutils/mt.h"

class MivuPushQOS : public mivu::mt::Message {
public:
    // The kinds of diagnostic file (any other kind: a general log).
    enum Kind : int { QualityLog = 1, ActionLog = 2, CrashReport = 3, CallLog = 4 };

    MivuPushQOS(const QString& path, int kind) : path_(path), kind_(kind) {}
    void Handle() override;
    void setCallInfo(qint64 partnerId, qint64 callId) {
        partnerId_ = partnerId;
        callId_ = callId;
    }

    // The file name sent when the path holds no "/", and the sub-path of the
    // quality-report URL, by kind.
    static QString defaultFileName(int kind);
    static QString kindPath(int kind);
    // The full upload URL (quality-report URL, kind path, query).
    QString uploadUrl() const;
    const QString& path() const { return path_; }
    int kind() const { return kind_; }
    qint64 callId() const { return callId_; }
    qint64 partnerId() const { return partnerId_; }

private:
    QString path_;
    QString answer_;
    int kind_;
    qint64 callId_ = 0;
    qint64 partnerId_ = 0;
};
