#pragma once
// Local deletions: one message, a whole conversation, a sticker category, and
// the deletions made on another device of the same account. Each task runs
// once, on a queue or inline on the caller's stack.
#include <functional>
#include <QList>
#include <QtGlobal>

#include "core/protocol/ProtocolCodes.h"
#include "mvutils/mt.h"

// Deletes one message of the conversation named (a message stored in another
// is kept): cancels a pending send, drops its id links, takes it out of the
// unread count, rebuilds the conversation preview when it was the preview
// (told with 1041 when asked, local id -1 when no message is left), removes
// files and row.
class MivuDeleteMsg : public mivu::mt::Message {
public:
    MivuDeleteMsg(qint64 localId, qint64 targetId, bool isGroup);
    // Also tell the front end the rebuilt preview (event 1041).
    void setUpdatePreview(bool update) { updatePreview_ = update; }
    void Handle() override;

    qint64 localId() const { return localId_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    bool updatePreview() const { return updatePreview_; }
    // After Handle: the local id is stored in another conversation than the
    // one named, and nothing was changed.
    bool refused() const { return refused_; }

private:
    bool hasOwnMessage() const;
    // Under the preview lock: removes the row and the model's record, and
    // moves the preview on when it named the message.
    void removeAndMovePreview(int chatId, bool ownMessage);

    qint64 localId_;
    qint64 targetId_;
    bool isGroup_;
    bool updatePreview_ = false;
    bool refused_ = false;
};

// Deletes a conversation: its voice, video and link-card files, its rows, its
// chat number, its picture folder and its preview. Pushes no event.
class MivuDeleteConversation : public mivu::mt::Message {
public:
    MivuDeleteConversation(qint64 targetId, bool isGroup);
    void Handle() override;

    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }

private:
    qint64 targetId_;
    bool isGroup_;
};

// Removes a sticker category from the database and the model; an unknown
// category raises event 1051 with language text 864.
class MivuDeleteSticker : public mivu::mt::Message {
public:
    explicit MivuDeleteSticker(int categoryId);
    void Handle() override;
    int categoryId() const { return categoryId_; }

private:
    int categoryId_;
};

// Applies deletions made on another device: per item a message (types 1 and 3,
// event 1134) or a whole conversation (types 2 and 4, event 1159).
class MivuSyncDelete : public mivu::mt::Message {
public:
    enum ItemType {
        UserMessage = DeletionKind::UserMessage,
        UserConversation = DeletionKind::UserConversation,
        GroupMessage = DeletionKind::GroupMessage,
        GroupConversation = DeletionKind::GroupConversation,
    };

    MivuSyncDelete(const QList<qint64>& authors, const QList<qint64>& conversations, const QList<qint64>& globalIds,
                   const QList<qint64>& clientIds, const QList<int>& types);
    void setFromSync(bool fromSync) { fromSync_ = fromSync; }
    // Runs once every deletion is stored; dropped with the task when it never
    // runs (what it holds is let go then).
    void whenStored(std::function<void()> done) { stored_ = std::move(done); }
    void Handle() override;

private:
    void apply();

    std::function<void()> stored_;
    QList<qint64> authors_;
    QList<qint64> conversations_;
    QList<qint64> globalIds_;
    QList<qint64> clientIds_;
    QList<int> types_;
    bool fromSync_ = true;
};
