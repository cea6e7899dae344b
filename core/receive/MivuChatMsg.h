#pragma once
// One received chat message on its way from the receive batch to the model,
// the databases and the front end. The batch dispatcher builds one task per
// message and queues it on MivuChatMsgThread, which runs Handle() and deletes
// the task; tasks run one after another in push order.
//
// The task owns its texts and lists. The mention, list-action and quote records
// it carries are handed on to the message record when the message is stored;
// until then the task frees them with itself.
#include "cachemodel/DataRecords.h"
#include "core/receive/ReceivedRecords.h"
#include "core/receive/UnreadTasks.h"
#include "mvutils/mt.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class HTTPNotFriend;
struct server_error_message_st;

class MivuChatMsg : public mivu::mt::Message {
public:
    // Need seen true, last in batch false, list kind 1, everything else empty
    // or zero. Takes over the mention and action records.
    MivuChatMsg(int contentType, qint64 senderId, qint64 recipientId, qint64 msgId, qint64 cliMsgId,
                qint64 time, QString displayName, QString content, QString link, QString thumbnail,
                int stickerId, int stickerCategory, int stickerType, qint64 actionId, int status,
                QList<_mention_info_*> mentions, QList<_contentAct*> actions);
    ~MivuChatMsg() override;
    MivuChatMsg(const MivuChatMsg&) = delete;
    MivuChatMsg& operator=(const MivuChatMsg&) = delete;

    void Handle() override;
    // The page's transaction; the message cursor is not written while it is open.
    static void openWritePage();
    // `stored`: the page's stored messages, whose counts are written by now.
    static void closeWritePage(const unread::StoredIds& stored);

    // Setters used by the batch dispatcher's builders.
    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLastInBatch(bool last) { lastInBatch_ = last; }
    // The first and the last message task of a dispatched page: the page's
    // rows are written in one transaction, opened by the first and committed
    // by the last (see DbUtils::beginWritePage).
    void setPageBounds(bool first, bool last) {
        pageFirst_ = first;
        pageLast_ = last;
    }
    // The batch's record of the messages its tasks stored (each counts as unread once).
    void setStoredIds(unread::StoredIds stored) { stored_ = std::move(stored); }
    const unread::StoredIds& storedIds() const { return stored_; }
    void setBatchLastActionId(qint64 actionId) { batchActionId_ = actionId; }
    // The group lane's cursor the batch's answers named: allowed by the last
    // task of the batch that may pass it (the last group message, or the
    // last message of a batch without group messages).
    void setBatchLastActionIdOther(qint64 actionId) { batchActionIdOther_ = actionId; }
    void setNeedSeen(bool needSeen) { needSeen_ = needSeen; }
    void setCardKind(int kind) { cardKind_ = kind; }
    void setTitle(const QString& title) { title_ = title; }
    // The description goes into the link card's description.
    void setLocation(const QString& longitude, const QString& latitude, const QString& description);
    void setDimension(int width, int height) {
        width_ = width;
        height_ = height;
    }
    void setLinkCard(const QString& streamUrl, const QString& mediaTitle, const QString& source,
                     const QString& link, const QString& thumbnail, const QString& title,
                     const QString& description, const QString& artist, int mediaType);
    void setContactCard(const QString& title, const QString& thumbnail, qint64 userId);
    void setStickerSetCard(const QString& title, const QString& iconUrl, qint64 categoryId);
    // Content type 45: entry i of each list describes one deleted message.
    void setDeletionLists(const QList<qint64>& senders, const QList<qint64>& targets,
                          const QList<qint64>& deletedCliMsgIds, const QList<qint64>& deletedGlobalMsgIds,
                          const QList<int>& types);
    void setListKind(int kind) { listKind_ = kind; }
    // Takes over the quoted message of a group reply (replacing any earlier one).
    void setQuote(_quote_info_* quote);
    void setFromSync(bool fromSync) { fromSync_ = fromSync; }

    // The cursor write at the end of Handle(): the batch action id when the
    // task is last of its batch, else its own action id; written only above
    // the last persisted value.
    void saveActionId();

    // The task that shows a server error inside a conversation as a received
    // message (status -3, nothing to report as seen, last of its batch).
    static MivuChatMsg* fromServerError(const server_error_message_st& error);
    // Makes MivuUtil::showServerErrorMessage build its tasks with fromServerError.
    static void installServerErrorTasks();

    // Read access for the dispatcher's tests and the unknown-sender hand-off.
    int contentType() const { return contentType_; }
    qint64 senderId() const { return senderId_; }
    qint64 recipientId() const { return recipientId_; }
    qint64 msgId() const { return msgId_; }
    qint64 cliMsgId() const { return cliMsgId_; }
    qint64 time() const { return time_; }
    const QString& displayName() const { return displayName_; }
    const QString& content() const { return content_; }
    const QString& link() const { return link_; }
    const QString& thumbnail() const { return thumbnail_; }
    int stickerId() const { return stickerId_; }
    int stickerCategory() const { return stickerCategory_; }
    int stickerType() const { return stickerType_; }
    bool isGroup() const { return isGroup_; }
    int cardKind() const { return cardKind_; }
    const QString& title() const { return title_; }
    bool needSeen() const { return needSeen_; }
    bool lastInBatch() const { return lastInBatch_; }
    qint64 actionId() const { return actionId_; }
    qint64 batchActionId() const { return batchActionId_; }
    int listKind() const { return listKind_; }
    int status() const { return status_; }
    bool fromSync() const { return fromSync_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const QString& longitude() const { return longitude_; }
    const QString& latitude() const { return latitude_; }
    const QList<_mention_info_*>& mentions() const { return mentions_; }
    const QList<_contentAct*>& actions() const { return actions_; }
    const _quote_info_* quote() const { return quote_; }
    const QList<qint64>& deletionSenders() const { return deletionSenders_; }
    const QList<qint64>& deletionTargets() const { return deletionTargets_; }
    const QList<qint64>& deletedCliMsgIds() const { return deletedCliMsgIds_; }
    const QList<qint64>& deletedGlobalMsgIds() const { return deletedGlobalMsgIds_; }
    const QList<int>& deletionTypes() const { return deletionTypes_; }

    // Link card (kinds 3 and 8), contact card (2), sticker-set card (4).
    struct LinkCard {
        QString streamUrl, mediaTitle, source, link, thumbnail, description, artist;
        int mediaType = 0;
    };
    struct IdCard {
        QString title, thumbnail; // thumbnail: the icon URL of a sticker-set card
        qint64 id = 0;
    };
    const LinkCard& linkCard() const { return linkCard_; }
    const IdCard& contactCard() const { return contactCard_; }
    const IdCard& stickerSetCard() const { return stickerSetCard_; }

private:
    // The cursors (user lane, group lane; 0: none) this message allows once stored.
    struct CursorStep {
        qint64 value = 0;
        qint64 other = 0;
    };
    CursorStep cursorStep() const;
    void handleMessage();
    void countAgain();
    HTTPNotFriend* handOverToUnknownSender(qint64 sender, qint64 conversation);
    bool makeGroupKnown(qint64 groupId);
    bool settleOwnSend(qint64 conversation);

    int contentType_;
    qint64 senderId_;
    qint64 recipientId_;
    qint64 msgId_;
    qint64 cliMsgId_;
    qint64 time_;
    QString displayName_;
    QString content_;
    QString longitude_;
    QString latitude_;
    QString link_;
    QString thumbnail_;
    int stickerId_;
    int stickerCategory_;
    int stickerType_;
    bool isGroup_ = false;
    int cardKind_ = 0;
    QString title_;
    bool needSeen_ = true;
    bool lastInBatch_ = false;
    bool pageFirst_ = false;
    bool pageLast_ = false;
    unread::StoredIds stored_;
    qint64 actionId_;
    qint64 batchActionId_ = 0;
    qint64 batchActionIdOther_ = 0;
    int listKind_ = 1;
    int status_;
    LinkCard linkCard_;
    QList<qint64> deletionSenders_;
    QList<qint64> deletionTargets_;
    QList<qint64> deletedCliMsgIds_;
    QList<qint64> deletedGlobalMsgIds_;
    QList<int> deletionTypes_;
    IdCard contactCard_;
    IdCard stickerSetCard_;
    QList<_mention_info_*> mentions_;
    QList<_contentAct*> actions_;
    _quote_info_* quote_ = nullptr;
    bool fromSync_ = false;
    int width_ = 0;
    int height_ = 0;
};

// Commits the page a batch's first message task opened, once the batch's
// unread counts were written in it too (queued last on MivuChatMsgThread).
class MivuEndWritePage : public mivu::mt::Message {
public:
    explicit MivuEndWritePage(unread::StoredIds stored = {}) : stored_(std::move(stored)) {}
    void Handle() override { MivuChatMsg::closeWritePage(stored_); }

private:
    unread::StoredIds stored_;
};

