#pragma once
// Seen state and unread counts of conversations.
//
//   MivuChatAck      reports the ids waiting to be seen in one conversation
//                    (command 1017); runs on HTTPAckThread. Every failure puts
//                    the ids back for the next report.
//   MivuUserSeens    a partner saw this user's messages: sent and delivered
//                    ones become seen; runs on MivuDeliveredMsgThread.
//   MivuClearUnread  the conversation was read on another device.
//   MivuSetUnread    the unread count of a batch (and its ids waiting to be seen).
//   MivuSetShowGUI   tells the front end to show itself after the first poll.
//   MivuSetSound     restores the new-message sound after a burst.
// The last four run on MivuChatMsgThread, behind the message tasks of their batch.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/state/CoreEvents.h"
#include "core/receive/ReceiptTasks.h"
#include "mvutils/mt.h"


// Keys of the seen report's body.
namespace SeenKeys {
constexpr char kMsgIds[] = "msgIds";
constexpr char kGroup[] = "grid";
constexpr char kUser[] = "toid";
} // namespace SeenKeys

class MivuChatAck : public mivu::mt::Message {
public:
    MivuChatAck(int chatId, bool isGroup) : chatId_(chatId), isGroup_(isGroup) {}
    void Handle() override;

    // {"msgIds":["<newest>,...,<oldest>"],"toid"|"grid":<target>}
    static QString body(const QList<qint64>& msgIds, qint64 targetId, bool isGroup);
    int chatId() const { return chatId_; }
    bool isGroup() const { return isGroup_; }

private:
    void putBack() const;

    int chatId_;
    QList<qint64> msgIds_;
    bool isGroup_;
};

class MivuUserSeens : public mivu::mt::Message {
public:
    MivuUserSeens(qint64 targetId, bool isGroup) : targetId_(targetId), isGroup_(isGroup) {}
    void Handle() override;
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }

private:
    qint64 targetId_;
    bool isGroup_;
};

class MivuClearUnread : public mivu::mt::Message {
public:
    // groupFlag: 1 group, 0 one-to-one. The action id is carried, not used.
    MivuClearUnread(qint64 targetId, qint64 actionId, int groupFlag)
        : targetId_(targetId), actionId_(actionId), groupFlag_(groupFlag) {}
    void Handle() override;
    qint64 targetId() const { return targetId_; }
    qint64 actionId() const { return actionId_; }
    bool isGroup() const { return groupFlag_ == 1; }

private:
    qint64 targetId_;
    qint64 actionId_;
    int groupFlag_;
};

class MivuSetUnread : public mivu::mt::Message {
public:
    MivuSetUnread(int count, qint64 targetId, bool isGroup) : count_(count), targetId_(targetId), isGroup_(isGroup) {}
    ~MivuSetUnread() override { delete msgIds_; }
    MivuSetUnread(const MivuSetUnread&) = delete;
    MivuSetUnread& operator=(const MivuSetUnread&) = delete;
    // Takes over the list (the ids to report as seen later).
    void setMsgIds(QList<qint64>* ids) {
        delete msgIds_;
        msgIds_ = ids;
    }
    void Handle() override;

    int count() const { return count_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    QList<qint64> msgIds() const { return msgIds_ ? *msgIds_ : QList<qint64>(); }

private:
    int count_;
    qint64 targetId_;
    bool isGroup_;
    QList<qint64>* msgIds_ = nullptr;
};

class MivuSetShowGUI : public mivu::mt::Message {
public:
    void Handle() override;
};

class MivuSetSound : public mivu::mt::Message {
public:
    explicit MivuSetSound(bool on) : on_(on) {}
    void Handle() override;
    bool on() const { return on_; }

private:
    bool on_;
};
