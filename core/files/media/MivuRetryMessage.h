#pragma once
// A retry entry: one more try at a failed media download (from the download
// queue) or at a file removal (DownloadJob::FileRemoval, MivuDeleteFile), run on MivuRetry.
// An entry that fails again queues a fresh copy with its attempt count one
// higher, so the attempts of one file follow each other within one pass of
// the retry queue; past the limit it gives up and reports the failure. A
// download the policy refused (MivuDownloadFile::kRefused) is never fetched
// again: the entry gives up at once.
#include <QString>
#include <QtGlobal>

#include "core/protocol/DownloadPolicy.h"
#include "mvutils/mt.h"

class MivuRetryMessage : public mivu::mt::Message {
public:
    // A failed entry below this count is queued again; at it, it gives up.
    static constexpr int kAttemptLimit = 10;
    // A file removal is tried again this often, then once more after a pause.
    static constexpr int kRemovalAttempts = 300;
    static constexpr int kRemovalPauseMs = 1000;

    MivuRetryMessage(qint64 chatId, bool isGroup, int contentType, const QString& url, qint64 localId)
        : chatId_(chatId), isGroup_(isGroup), contentType_(contentType), localId_(localId), url_(url) {}
    void Handle() override;

    void setThumbnailUrl(const QString& url) { thumbnailUrl_ = url; }
    void setFilePath(const QString& path) { path_ = path; }
    void setDeletePath(const QString& path) { deletePath_ = path; }
    void setSecondId(qint64 id) { secondId_ = id; }
    void setSendAfterDownload(bool on) { sendAfterDownload_ = on; }
    void setMode(int mode) { mode_ = mode; }
    void setAttempt(int attempt) { attempt_ = attempt; }
    // The entry's link was refused: it reports the failure without fetching.
    void setRefused() { refused_ = true; }

    int contentType() const { return contentType_; }
    int attempt() const { return attempt_; }
    const QString& filePath() const { return path_; }
    const QString& thumbnailUrl() const { return thumbnailUrl_; }

private:
    bool isPhotoLike() const;
    void requeue() const;
    void giveUp() const;
    // Re-queues below the limit, else gives up.
    void failed() const;
    // One download of the entry; remembers a refusal.
    int fetch(const QString& path, const QString& link, DownloadPolicy::Kind kind);
    void voice();
    void photo();
    void video();
    void thumbnail();
    void removal();

    qint64 chatId_;
    bool isGroup_;
    int contentType_;
    qint64 localId_;
    QString url_;
    int attempt_ = 0;
    QString thumbnailUrl_;
    QString path_;
    QString deletePath_;
    bool sendAfterDownload_ = false;
    int mode_ = 1;
    qint64 secondId_ = 0;
    bool refused_ = false;
};
