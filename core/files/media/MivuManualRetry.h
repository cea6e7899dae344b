#pragma once
// The user's request to download one message's file again (command 1078) on
// HTTPQueueSend: a voice clip, photo or video is fetched once more and the
// result reported as event 1050 (kind and download status 0 or 3); a sticker
// or GIF goes to its own downloader, which reports by itself. Never retried.
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuManualRetry : public mivu::mt::Message {
public:
    MivuManualRetry(qint64 targetId, bool isGroup, const QString& destination, const QString& url, qint64 localId,
                    int contentType)
        : targetId_(targetId), isGroup_(isGroup), destination_(destination), url_(url), localId_(localId),
          contentType_(contentType) {}
    void Handle() override;

    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    const QString& destination() const { return destination_; }
    const QString& url() const { return url_; }
    qint64 localId() const { return localId_; }
    int contentType() const { return contentType_; }

private:
    // Photos keep a path they were given; every other type downloads to the
    // path its link gives. A file already there stays until a good download
    // replaces it: another message may name it too.
    void preparePath(const QString& url, int type);
    void report(int status, const QString& path, const QString& path2);
    void voice();
    void photo();
    void video();
    void sticker();
    void gif();

    qint64 targetId_;
    bool isGroup_;
    QString destination_;
    QString url_;
    qint64 localId_;
    int contentType_;
};
