#pragma once
// Stand-in: asks who in a group has received and seen a message (command
// 1237), on the global pool. Until group details land it only logs that it is
// not available.
#include <QRunnable>
#include <QtGlobal>

class MivuGetListMemberChatDetail : public QRunnable {
public:
    explicit MivuGetListMemberChatDetail(qint64 msgId) : msgId_(msgId) {}
    void run() override;

    qint64 msgId() const { return msgId_; }

private:
    qint64 msgId_;
};
