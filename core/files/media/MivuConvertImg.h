#pragma once
// Re-encodes a picture in the format of its own extension (command 1163) on
// the global pool: in place, or for kind 2 as a copy in the temporary
// download folder (the source is never touched then). The result replaces
// its file by one rename of a finished temporary file. Exactly one event
// 1164 per job.
#include <QRunnable>
#include <QString>
#include <QtGlobal>

class MivuConvertImg : public QRunnable {
public:
    // Kind 2: convert a copy and keep the source.
    static constexpr int kCopyKind = 2;

    MivuConvertImg(const QString& path, qint64 id, qint64 targetId, bool isGroup, int mode)
        : path_(path), id_(id), targetId_(targetId), isGroup_(isGroup), mode_(mode) {}
    void run() override;

    const QString& path() const { return path_; }
    qint64 id() const { return id_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    int mode() const { return mode_; }

private:
    // The converted file's path, empty on failure.
    QString convert() const;
    // The conversion of the file at `path`; `madeCopy` names the copy made
    // for kind 2.
    QString convertAt(QString path, QString* madeCopy) const;

    QString path_;
    qint64 id_;
    qint64 targetId_;
    bool isGroup_;
    int mode_;
};
