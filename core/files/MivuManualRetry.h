#pragma once
// Stand-in: downloads a failed item of a message again (command 1078). Until
// the download stack lands it only logs that downloads are not available.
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
    qint64 targetId_;
    bool isGroup_;
    QString destination_;
    QString url_;
    qint64 localId_;
    int contentType_;
};
