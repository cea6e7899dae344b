#pragma once
// Stand-in: converts an image to JPEG on the global pool (command 1163).
// Until the media area lands it only logs that it is not available.
#include <QRunnable>
#include <QString>
#include <QtGlobal>

class MivuConvertImg : public QRunnable {
public:
    MivuConvertImg(const QString& path, qint64 id, qint64 targetId, bool isGroup, int mode)
        : path_(path), id_(id), targetId_(targetId), isGroup_(isGroup), mode_(mode) {}
    void run() override;

    const QString& path() const { return path_; }
    qint64 id() const { return id_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    int mode() const { return mode_; }

private:
    QString path_;
    qint64 id_;
    qint64 targetId_;
    bool isGroup_;
    int mode_;
};
