#include "core/receive/MivuLoadMoreMessage.h"

#include <algorithm>

#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/HistoryEvents.h"
#include "core/receive/MessageMetadata.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ReceiveServices.h"

namespace {

// Rebuilds stored rows into records (with their cache entries) for one page.
void appendMessages(const QList<QStringList>& rows, int from, int to, int chatId, qint64 targetId, bool isGroup,
                    QList<DataMessage*>& out) {
    for (int i = from; i < to; ++i)
        MivuCreateContent::CreateAndAppendContent(rows.at(i), chatId, targetId, isGroup, true, &out);
}

// Clears the loading-more mark of a conversation when the task ends, on every
// path: a mark left set would keep that conversation's history from ever
// loading again.
class LoadingMarkGuard {
public:
    LoadingMarkGuard(bool clear, qint64 targetId, bool isGroup)
        : clear_(clear), targetId_(targetId), isGroup_(isGroup) {}
    ~LoadingMarkGuard() {
        if (clear_)
            MivuCache::instance()->removeIdCurrentLoadMore(targetId_, isGroup_);
    }

private:
    bool clear_;
    qint64 targetId_;
    bool isGroup_;
};

} // namespace

MivuLoadMoreMessage::MivuLoadMoreMessage(const HistoryRequest& r)
    : anchorLocalId_(r.anchorLocalId), msgId_(r.msgId), cliMsgId_(r.cliMsgId), chatId_(r.chatId),
      isGroup_(r.isGroup), older_(r.older), jump_(r.jump), targetId_(r.targetId), echoFlag_(r.echoFlag),
      context_(r.context) {}

MivuLoadMoreMessage::~MivuLoadMoreMessage() = default;

void MivuLoadMoreMessage::pushNotFound() {
    receiveServices()->show(targetId_, isGroup_, ViewEvent::HistoryJump, new load_more_st(false, echoFlag_, anchorLocalId_, msgId_, cliMsgId_, context_));
}

void MivuLoadMoreMessage::pushNothingMore() {
    // The end of the direction asked, never of the other: whether older
    // messages are stored is asked of the database for the oldest message
    // the model holds, as after a page.
    setHasMore();
    // The engine's own page (a message reached a conversation the model did
    // not hold) answers no request: a front end paging the conversation
    // would take its end for the end of its own pages.
    if (!clearLoadingMark_)
        receiveServices()->show(targetId_, isGroup_, ViewEvent::NoMoreHistory, new page_direction_st(older_));
}

bool MivuLoadMoreMessage::olderStored(qint64 localId) const {
    QList<QStringList> rows;
    return mivu::DbUtils::instance()->GetChatMessage(chatId_, 1, localId, true, rows, false);
}

void MivuLoadMoreMessage::setHasMore() {
    MivuModel* model = MivuModel::instance();
    DataMessage* first = model->getFirstMessage(targetId_, isGroup_);
    const bool more = first && olderStored(first->localId);
    delete first;
    model->setHasMoreDB(targetId_, ConversationIsGroup(isGroup_), MoreInDatabase(more));
}

// Loads the newest page when the model holds nothing of the conversation and
// resolves the jump target to a local id; false when the target is unknown.
bool MivuLoadMoreMessage::prepareJump() {
    MivuModel* model = MivuModel::instance();
    DataMessage* first = model->getFirstMessage(targetId_, isGroup_);
    modelHadMessages_ = first != nullptr;
    delete first;
    if (!modelHadMessages_) {
        QList<QStringList> rows;
        if (mivu::DbUtils::instance()->GetChatMessage(chatId_, kPageSize + 1, rows) && !rows.isEmpty()) {
            QList<DataMessage*> page;
            appendMessages(rows, 0, std::min<int>(rows.size(), kPageSize), chatId_, targetId_, isGroup_, page);
            model->addListMessage(targetId_, isGroup_, page, true, -1, rows.size() > kPageSize);
            newestLoaded_ = true;
        }
    }
    if (anchorLocalId_ > 0)
        return true;
    if (msgId_ <= 0 && cliMsgId_ <= 0)
        return false;
    MivuCache* cache = MivuCache::instance();
    anchorLocalId_ = msgId_ > 0 ? cache->getLocalIdFromMsgId(msgId_) : -1;
    if (anchorLocalId_ >= 0)
        return true;
    const qint64 found = mivu::DbUtils::instance()->getLocalIdFromMsgIdOrCliMsgId(msgId_, cliMsgId_);
    if (found < 0)
        return false;
    anchorLocalId_ = found;
    if (msgId_ > 0)
        cache->setLocalIdMsgId(msgId_, found);
    if (cliMsgId_ > 0)
        cache->cacheCliMsgIdWithLocalId(cliMsgId_, found);
    return true;
}

void MivuLoadMoreMessage::Handle() {
    const LoadingMarkGuard mark(clearLoadingMark_, targetId_, isGroup_);
    MivuModel* model = MivuModel::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();

    if (jump_ && !prepareJump()) {
        pushNotFound();
        if (modelHadMessages_)
            return;
        if (newestLoaded_) {
            receiveServices()->show(targetId_, isGroup_, ViewEvent::HistoryPageLoaded, new page_direction_st(older_));
            return;
        }
        pushNothingMore();
        return;
    }

    // Rows: newest first, or nearest the anchor first; a jump gives them
    // oldest first (the rows before the target reversed, then the newer ones).
    QList<QStringList> rows;
    bool jumpFullBefore = false;
    // The page reads up to the conversation's newest stored message.
    bool reachesNewest = anchorLocalId_ == -1;
    if (anchorLocalId_ == -1) {
        if (!db->GetChatMessage(chatId_, kPageSize + 1, rows)) {
            pushNothingMore();
            return;
        }
    } else if (jump_) {
        QList<QStringList> before, after;
        const bool okBefore = db->GetChatMessage(chatId_, kJumpBefore, anchorLocalId_, true, before, true);
        jumpFullBefore = before.size() == kJumpBefore;
        const int afterCount = jumpFullBefore ? kJumpBefore - 2 : kPageSize - before.size();
        const bool okAfter = db->GetChatMessage(chatId_, afterCount, anchorLocalId_, false, after, false);
        if (!okBefore && !okAfter) {
            pushNotFound();
            return;
        }
        reachesNewest = after.size() < afterCount;
        for (auto it = before.crbegin(); it != before.crend(); ++it)
            rows.append(*it);
        rows.append(after);
    } else if (!db->GetChatMessage(chatId_, pageSize_ + 2, anchorLocalId_, older_, rows, true)) {
        pushNothingMore();
        return;
    }

    // No message to show: a jump did not find its message, a page found none.
    const auto nothingToShow = [this] {
        if (jump_)
            pushNotFound();
        else
            pushNothingMore();
    };
    if (rows.isEmpty()) {
        nothingToShow();
        return;
    }
    // A page holds its anchor (which the front end already shows): when the
    // anchor is all it found, the history ends there.
    if (!jump_ && anchorLocalId_ >= 0 && rows.size() == 1 &&
        rows.first().value(MessageColumn::LocalId).toLongLong() == anchorLocalId_) {
        pushNothingMore();
        return;
    }

    // A group's page needs the group known (fetched again when it is not).
    if (isGroup_)
        MivuCreateContent::CheckAndGetGroup(targetId_);

    const int n = rows.size();
    const int count = std::min(n, anchorLocalId_ == -1 ? kPageSize : kPageSize + 1);
    QList<DataMessage*> page;
    appendMessages(rows, (!older_ && jump_ && jumpFullBefore) ? 1 : 0, count, chatId_, targetId_, isGroup_, page);
    if (page.isEmpty()) {
        // Every row was unreadable: nothing to add.
        nothingToShow();
        return;
    }

    if (!jump_ && anchorLocalId_ >= 0 && !older_)
        reachesNewest = n <= kPageSize + 1; // every newer row was read
    // Whether older messages are stored than the oldest the model holds once
    // the page is in: asked of the database, whichever way the page went.
    qint64 oldest = page.first()->localId;
    for (const DataMessage* m : page)
        oldest = std::min(oldest, m->localId);
    if (DataMessage* first = model->getFirstMessage(targetId_, isGroup_)) {
        oldest = std::min(oldest, first->localId);
        delete first;
    }
    const bool hasMore = olderStored(oldest);

    // A page that reaches the newest stored message joins what the model
    // holds after it (messages that came since); any other stays a stretch
    // of its own until a page joins it.
    model->addListMessage(targetId_, isGroup_, page, older_, reachesNewest ? -1 : 0, hasMore);

    if (jump_) {
        receiveServices()->show(targetId_, isGroup_, ViewEvent::HistoryJump, new load_more_st(true, echoFlag_, anchorLocalId_, msgId_, cliMsgId_, context_));
        return;
    }
    receiveServices()->show(targetId_, isGroup_, ViewEvent::HistoryPageLoaded, new page_direction_st(older_));
}
