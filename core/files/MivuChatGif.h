#pragma once
// Stand-in: sends a GIF message (command 1018, content types 47 and 48) on
// HTTPPhotoThread. Until GIF sending lands it only logs that it is not
// available.
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuChatGif : public mivu::mt::Message {
public:
    MivuChatGif(int contentType, const QString& text, const QString& caption, qint64 localId, qint64 targetId,
                bool isGroup, const QString& content, bool flag)
        : contentType_(contentType), text_(text), caption_(caption), localId_(localId), targetId_(targetId),
          isGroup_(isGroup), content_(content), flag_(flag) {}
    void Handle() override;
    // Sends the file where it lies instead of first copying it into the
    // picture download folder (a GIF fetched into that folder already).
    void clearCopyToDownloadFlag() { copyToDownload_ = false; }
    bool copyToDownload() const { return copyToDownload_; }

    int contentType() const { return contentType_; }
    const QString& text() const { return text_; }
    const QString& caption() const { return caption_; }
    qint64 localId() const { return localId_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    const QString& content() const { return content_; }
    bool flag() const { return flag_; }

private:
    int contentType_;
    QString text_;
    QString caption_;
    qint64 localId_;
    qint64 targetId_;
    bool isGroup_;
    QString content_;
    bool flag_;
    bool copyToDownload_ = true;
};
