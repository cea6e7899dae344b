#pragma once
// Who has seen and who has received a message the user sent into a group
// (command 1237), read from the stored receipt lists on the global pool and
// shown as view event 1238 (member_chat_detail_event_st). No request is made;
// a message without receipts gives two empty lists, an unknown one local id -1.
#include <QRunnable>
#include <QtGlobal>

class MivuGetListMemberChatDetail : public QRunnable {
public:
    explicit MivuGetListMemberChatDetail(qint64 msgId) : msgId_(msgId) {}
    void run() override;

    qint64 msgId() const { return msgId_; }

private:
    qint64 msgId_; // the server message id
};
