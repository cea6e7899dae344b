#pragma once
// Checks that the downloaded file of a received message is on disk, records
// the message's download status (0 there, 3 missing) and tells the front end
// (1050). A job on the global pool.
#include <QRunnable>
#include <QString>
#include <QtGlobal>

class MivuCheckFileExist : public QRunnable {
public:
    MivuCheckFileExist(int contentType, const QString& path, qint64 localId, qint64 chatId, bool isGroup)
        : contentType_(contentType), path_(path), localId_(localId), chatId_(chatId), isGroup_(isGroup) {}
    void run() override;

    // Whether the file of a message of that type is missing.
    static bool isMissing(int contentType, const QString& path);

private:
    int contentType_;
    QString path_;
    qint64 localId_;
    qint64 chatId_;
    bool isGroup_;
};
