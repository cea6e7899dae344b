#pragma once
// One page of stored messages of a conversation, read from the messages
// database into the model: a page next to an anchor (load more, command 1007),
// the messages around one message (jump, command 1239), or the newest page
// (received-message processing). Runs on HTTPQueueReceive.
#include <QMap>
#include <QtGlobal>

#include "mvutils/mt.h"

// What one page asks for, by name: by default the newest page of the
// conversation; with an anchor the page before it (or after it, `older`
// false); with `jump` the messages around the message named by its server or
// client id.
struct HistoryRequest {
    qint64 targetId = 0;       // the conversation: user or group id
    bool isGroup = false;
    int chatId = -1;           // the conversation's local chat number
    qint64 anchorLocalId = -1; // -1: no anchor (the newest page)
    bool older = true;
    bool jump = false;
    qint64 msgId = -1;         // the jump's message by server id, or
    qint64 cliMsgId = -1;      // by client id
    bool echoFlag = false;     // handed back in the jump's answer (1239)
    QMap<int, int> context;    // handed back in the jump's answer
};

class MivuLoadMoreMessage : public mivu::mt::Message {
public:
    static constexpr int kPageSize = 25;
    // Rows read before and around a jump target.
    static constexpr int kJumpBefore = 14;

    explicit MivuLoadMoreMessage(const HistoryRequest& request);
    ~MivuLoadMoreMessage() override;

    // Clear the conversation's loading-more mark when the task ends (however it ends).
    void setClearLoadingMark(bool clear) { clearLoadingMark_ = clear; }
    void Handle() override;

    int chatId() const { return chatId_; }
    qint64 anchorLocalId() const { return anchorLocalId_; }
    bool isGroup() const { return isGroup_; }
    qint64 targetId() const { return targetId_; }
    bool older() const { return older_; }
    bool jump() const { return jump_; }
    qint64 msgId() const { return msgId_; }
    qint64 cliMsgId() const { return cliMsgId_; }
    bool echoFlag() const { return echoFlag_; }
    const QMap<int, int>& context() const { return context_; }

private:
    bool prepareJump();
    void pushNotFound();
    void pushNothingMore();
    // Whether the conversation stores a message older than `localId`.
    bool olderStored(qint64 localId) const;
    // The model's more-in-database flag from the oldest message it holds.
    void setHasMore();

    qint64 anchorLocalId_;
    qint64 msgId_;
    qint64 cliMsgId_;
    int chatId_;
    bool isGroup_;
    bool clearLoadingMark_ = false;
    bool older_;
    bool jump_;
    int pageSize_ = kPageSize;
    qint64 targetId_;
    bool echoFlag_;
    QMap<int, int> context_;
    // Jump preparation: the model held messages / the newest page was just read.
    bool modelHadMessages_ = false;
    bool newestLoaded_ = false;
};
