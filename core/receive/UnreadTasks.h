#pragma once
// Seen state and unread counts of conversations.
//
//   MivuChatAck      reports the ids waiting to be seen in one conversation
//                    (command 1017); runs on HTTPAckThread. Every failure puts
//                    the ids back for the next report.
//   MivuUserSeens    a partner saw this user's messages: sent and delivered
//                    ones become seen; runs on MivuDeliveredMsgThread.
//   MivuClearUnread  the conversation was read on another device.
//   MivuSetUnread    adds a batch's messages to the conversation's unread count
//                    (its ids waiting to be seen): a message counts once, by
//                    its server id, and only when a message task of its batch
//                    stored it (a repeat of a stored message is not counted again).
// Event 1061 always carries the conversation's whole unread count (never what
// one batch added): it is pushed for every conversation with unread messages
// when the user's set-up restores them, and after each change (a batch
// counted, a seen report taken, the conversation read elsewhere).
//   MivuSetShowGUI   tells the front end to show itself after the first poll.
//   MivuSetSound     restores the new-message sound after a burst.
// The last four run on MivuChatMsgThread, behind the message tasks of their batch.
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>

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
    // Holds the cursor's write until the seen is stored (ReceiveCursor.h).
    void holdCursor() { cursor_.take(); }

private:
    void apply();

    qint64 targetId_;
    bool isGroup_;
    CursorHold cursor_;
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

namespace unread {
// The server ids the message tasks of one batch stored (repeats of stored
// messages are not among them). Shared by the batch's message tasks and its
// unread tasks, which all run on MivuChatMsgThread, one after the other.
using StoredIds = std::shared_ptr<QSet<qint64>>;

// Writes the conversation's unread row from its ids waiting to be seen (the
// count is their number). Run on MivuChatMsgThread inside the batch's page,
// the row is committed with the messages it counts.
void save(int chatId, qint64 targetId, bool isGroup);

// Tells the front end the conversation's unread count (1061): the number of
// its ids waiting to be seen.
void show(int chatId, qint64 targetId, bool isGroup);

// The unread rows the user's database holds, back into the ids waiting to be
// seen (oldest first, so the most recent stays first): run once the user's
// databases are open, so that a restart goes on counting from them. The
// counts are shown by showRestored, once the front end may list the
// conversations.
void restoreSaved();

// Each stored conversation with unread messages is shown its whole count
// (1061): run right after the user's set-up is announced (1280).
void showRestored();

// A deleted received message (its server id; 0: every message of the
// conversation) no longer counts: when the conversation counted it, its
// unread row is stored again and its count shown (1061).
void forget(int chatId, qint64 targetId, bool isGroup, qint64 serverId);
} // namespace unread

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
    // Only these ids count (the batch's stored messages); without a set every id does.
    void setStoredIds(unread::StoredIds stored) { stored_ = std::move(stored); }
    const unread::StoredIds& storedIds() const { return stored_; }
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
    unread::StoredIds stored_;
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
