#include "core/send/SendSteps.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "core/send/AutoParseMsgControl.h"
#include "core/state/ClientIds.h"
#include "core/state/OwnStatus.h"
#include "core/state/Core.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/MivuUtil.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/ImageUtils.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/protocol/MvProtocol.h"
#include "core/send/SendRecords.h"
#include "Logger/Logger.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/wjson.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"
#include "core/send/ChatTextTask.h"
#include "mvutils/Steps.h"
#include "mvutils/WorkerQueue.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::ImageUtils;

namespace {
QMutex gProbeLock;
// Links of sent texts go to the link prober unless a test installs its own.
LinkPreviewRequester gProbe = [](const LinkPreviewRequest& r) {
    Mivu::Controls::AutoParseMsgControl::instance()->requestGetLinkInfo(r.link, r.targetId, r.isGroup, r.localId,
                                                                        r.ownId, r.clientId);
};

// The writes of text sends that wait for the next send or for the empty
// queue (see sendsteps::storeSending).
class SentRows {
public:
    struct Preview {
        qint64 targetId;
        qint64 senderId;
        qint64 clientId;
        qint64 localId;
        bool isGroup;
        int status;
        QString text;
        int chatId;
    };

    // Writes the new rows, with the row changes still waiting, in one
    // transaction; whether the new rows were stored.
    bool sending(const QList<MessageRow>& next) {
        std::lock_guard<std::mutex> g(lock_);
        return writeRows(next);
    }
    // Writes everything still waiting, previews included (the sends have
    // finished: nothing follows on their queues).
    void writeAllNow() { flush(); }
    // Writes the row changes still waiting.
    void writeWaiting() {
        std::lock_guard<std::mutex> g(lock_);
        writeRows({});
    }
    void serverId(qint64 id) {
        std::lock_guard<std::mutex> g(lock_);
        serverIds_.append(id);
    }
    // The whole row of a send other than a text, written now; kept when it
    // cannot be (see wholeRows_). A newer row of the send replaces a kept one.
    // Only the send's first row is added: once its row was stored (when its
    // command was taken, or by an earlier write of its own), a later one
    // replaces it only while it is there, so a message deleted meanwhile
    // stays deleted, and at the status the user was shown since.
    bool storeWhole(const MessageRow& row) {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = wholeRows_.begin(); it != wholeRows_.end();)
            it = it->localId == row.localId ? wholeRows_.erase(it) : it + 1;
        if (written_.contains(row.localId)) {
            bool there = false;
            if (!mivu::DbUtils::instance()->ReplaceStoredMessage(atShownStatus(row), &there)) {
                wholeRows_.append(row);
                Mivu::Log::Logger_p::getInstance()->log(
                    4, "[Send] the row of send {0} could not be stored: kept to be written later", row.localId);
                return false;
            }
            writeRows({});
            return there;
        }
        // A send deleted before its first row was stored is never added.
        bool stored = false;
        if (!MivuUtil::StoreOwnRow(row, &stored)) {
            wholeRows_.append(row);
            Mivu::Log::Logger_p::getInstance()->log(4, "[Send] the row of send {0} could not be stored: kept to be written later",
                                                    row.localId);
            return false;
        }
        written(row.localId);
        writeRows({}); // there is room: what waits goes in too
        return stored;
    }
    void answered(const MessageRow& row, const Preview& preview) {
        std::lock_guard<std::mutex> g(lock_);
        rows_.append(row);
        previews_.insert(preview.chatId, preview); // the newest of each conversation
    }
    // The end of a send's writes: what waits goes with the next send's row
    // when the next task of this queue is a text send (nothing else on the
    // queue runs in between), else it is written now. Once the queue has
    // emptied, whatever still waits is written.
    void settle() {
        const auto isTextSend = [](const mivu::mt::Message& m) { return dynamic_cast<const ChatTextTask*>(&m) != nullptr; };
        if (mivu::mt::WorkerQueueBase::nextTaskWaitingHere(isTextSend)) {
            std::lock_guard<std::mutex> g(lock_);
            if (!flushQueued_)
                flushQueued_ = mivu::mt::WorkerQueueBase::runWhenDrained([this] { flush(); });
            if (flushQueued_)
                return;
        }
        flush();
    }

private:
    void flush() {
        std::lock_guard<std::mutex> g(lock_);
        flushQueued_ = false;
        writeRows({});
        if (previews_.isEmpty())
            return;
        const QMap<int, Preview> previews = std::exchange(previews_, {});
        // Each on its own, outside any transaction: a preview is written under
        // the preview lock, which is never taken with a database's lock held
        // (MivuUtil::previewMoveLock).
        for (const Preview& p : previews)
            MivuUtil::StoreOwnPreview(p.targetId, p.senderId, p.clientId, p.localId, ContentType::Text, p.isGroup,
                                      p.status, p.text, p.chatId);
    }

    // The waiting row changes and server ids, then `next`; one transaction,
    // or each write on its own when the transaction fails. What an answer
    // changed and could not be written is kept, as it was answered, and
    // written with the next writes (at the latest when the sends finish
    // before the databases close); returns whether every row of `next` was
    // stored.
    bool writeRows(const QList<MessageRow>& next) {
        if (rows_.isEmpty() && wholeRows_.isEmpty() && serverIds_.isEmpty() && next.isEmpty())
            return false;
        mivu::DbUtils* db = mivu::DbUtils::instance();
        const QList<MessageRow> rows = std::exchange(rows_, {});
        const QList<MessageRow> wholeRows = std::exchange(wholeRows_, {});
        const QList<qint64> ids = std::exchange(serverIds_, {});
        // A row whose sending row was stored gets only what the answer
        // changed (one deleted meanwhile stays deleted); one whose sending
        // row could not be stored is stored whole. Either is written at the
        // status the user was shown since: a receipt that came before the
        // row held its server id found nothing to raise.
        auto writeRow = [&](const MessageRow& r) {
            const MessageRow row = atShownStatus(r);
            return stored_.contains(r.localId) ? db->UpdateSentMessage(row) : db->InsertMessage(row);
        };
        // A kept whole row replaces its sending row only while that is
        // there: one deleted meanwhile stays deleted.
        auto writeWhole = [&](const MessageRow& r) {
            bool there = false;
            return db->ReplaceStoredMessage(atShownStatus(r), &there);
        };
        QList<MessageRow> rowsLeft, wholeLeft;
        QList<qint64> idsLeft;
        auto writeAll = [&](bool keepFailed) {
            bool ok = true;
            for (const MessageRow& r : rows)
                if (!writeRow(r)) {
                    ok = false;
                    if (keepFailed)
                        rowsLeft.append(r);
                }
            for (const MessageRow& r : wholeRows)
                if (!writeWhole(r)) {
                    ok = false;
                    if (keepFailed)
                        wholeLeft.append(r);
                }
            for (qint64 id : ids)
                if (!db->InsertMsgId(id)) {
                    ok = false;
                    if (keepFailed)
                        idsLeft.append(id);
                }
            return ok;
        };
        auto writeNext = [&] {
            bool ok = true;
            for (const MessageRow& r : next)
                ok = db->InsertMessage(r) && ok;
            return ok;
        };
        bool nextStored = false;
        if (db->inTransaction(mivu::DbUtils::Messages, [&] { return writeAll(false) && writeNext(); })) {
            nextStored = !next.isEmpty();
        } else {
            writeAll(true);
            nextStored = !next.isEmpty() && writeNext();
        }
        if (!rowsLeft.isEmpty() || !wholeLeft.isEmpty() || !idsLeft.isEmpty())
            Mivu::Log::Logger_p::getInstance()->log(
                4, "[Send] {0} answered send(s) and {1} server id(s) could not be stored: kept to be written later",
                rowsLeft.size() + wholeLeft.size(), idsLeft.size());
        for (const MessageRow& r : next)
            if (!nextStored)
                Mivu::Log::Logger_p::getInstance()->log(4, "[Send] the row of send {0} could not be stored", r.localId);
        QSet<qint64> kept;
        for (const MessageRow& r : rowsLeft)
            kept.insert(r.localId);
        for (const MessageRow& r : rows)
            if (!kept.contains(r.localId))
                stored_.remove(r.localId);
        // Kept before what was answered meanwhile, in the order they came.
        rows_ = rowsLeft + rows_;
        wholeRows_ = wholeLeft + wholeRows_;
        serverIds_ = idsLeft + serverIds_;
        // Only a text's answer is written as changes to its stored row (storeText).
        if (nextStored)
            for (const MessageRow& r : next) {
                if (r.contentType == ContentType::Text)
                    stored_.insert(r.localId);
                written(r.localId);
            }
        return nextStored;
    }

    // The row at the status the user was shown since it was made: a receipt
    // that came before the row held its server id found nothing to raise.
    static MessageRow atShownStatus(const MessageRow& r) {
        MessageRow row = r;
        const int shown = MivuModel::instance()->getMessageAckStatus(r.localId);
        if ((shown == SendStatus::Delivered || shown == SendStatus::Seen) && shown > row.status &&
            row.status != SendStatus::Failed)
            row.status = shown;
        return row;
    }

    // A send whose row is stored: its later whole rows only replace it. The
    // newest sends are kept (a send writes its rows within its own run on
    // its queue), the oldest forgotten first.
    void written(qint64 localId) {
        if (written_.contains(localId))
            return;
        written_.insert(localId);
        writtenOrder_.push_back(localId);
        while (writtenOrder_.size() > kWrittenKept) {
            written_.remove(writtenOrder_.front());
            writtenOrder_.pop_front();
        }
    }
    static constexpr size_t kWrittenKept = 4096;

    std::mutex lock_;
    QSet<qint64> stored_; // local ids whose sending row is stored and not yet answered
    QSet<qint64> written_; // local ids of sends whose row is stored (see written)
    std::deque<qint64> writtenOrder_;
    QList<MessageRow> rows_;
    // Whole rows of other sends that could not be written (storeRow).
    QList<MessageRow> wholeRows_;
    QList<qint64> serverIds_;
    QMap<int, Preview> previews_; // by chat number
    bool flushQueued_ = false;
};

SentRows& sentRows() {
    static SentRows* const rows = new SentRows; // used by queue threads until exit
    return *rows;
}

} // namespace

void setLinkPreviewRequester(LinkPreviewRequester requester) {
    QMutexLocker lock(&gProbeLock);
    gProbe = std::move(requester);
}

void requestLinkPreview(const LinkPreviewRequest& request) {
    LinkPreviewRequester probe;
    {
        QMutexLocker lock(&gProbeLock);
        probe = gProbe;
    }
    if (probe)
        probe(request);
}

namespace sendsteps {

qint64 nextClientId() { return clientids::next(); }

bool post(const QString& base, const QString& path, const QString& paramsJson, send_response_st* answer,
          int* transport) {
    const QString key = Core::instance()->getKey();
    // Nothing is sealed without a key, and nothing is sent unsealed.
    if (key.isEmpty() || paramsJson.isEmpty())
        return false;
    ServiceRequest req = ServiceRequest::api(base, path, paramsJson, key);
    if (req.sealFailed)
        return false;
    req.shared = true;
    req.measure = true;
    const ServiceResult result = callService(req, key);
    if (transport)
        *transport = result.transport;
    if (result.transport == 200) {
        MivuCache::instance()->setTimeKeepAlive();
        sendResponseFromResult(result, answer);
    }
    return true;
}

int applyAnswer(const send_response_st& answer, qint64 targetId, bool isGroup, int chatId, qint64 localId,
                qint64 clientId, bool batchedRow) {
    mivu::steps::pass("send answered");
    const int code = answer.error_code;
    if (code == 0 && answer.msgId > 0) {
        MivuCache* cache = MivuCache::instance();
        cache->setLocalIdMsgId(answer.msgId, localId);
        cache->setMsgIdAndChatId(chatId, answer.msgId);
        cache->setMsgIdNeedSeen(answer.msgId, localId);
        if (isGroup)
            MivuMisc::instance()->setMsgIdOfGroup(answer.msgId);
        if (batchedRow)
            sentRows().serverId(answer.msgId);
        else
            storeServerId(answer.msgId);
        // A delivered or seen receipt that overtook this answer was parked
        // under the server id: the message starts at that status (a group
        // message's seen receipt counts only as delivered).
        // Linked first, taken second: a receipt parks before it looks for
        // the link again, so one of the two sees the other.
        const int parked = cache->takeParkedStatusOfSend(answer.msgId, targetId, isGroup);
        // From here a receipt finds the send by its server id.
        mivu::steps::pass("send linked");
        return parked == SendStatus::Seen || parked == SendStatus::Delivered ? parked : int(SendStatus::Sent);
    }
    const SharedCode shared = sharedCodeOf(code);
    if (shared == SharedCode::ServerNotice) {
        MivuUtil::showServerErrorMessage(1, targetId, clientId, QString(), answer.error_message,
                                         Core::instance()->getLastActionInsert(), isGroup);
        return SendStatus::Sent;
    }
    // 600 ended the session in the service call already.
    if (shared == SharedCode::Forbidden)
        notice(targetId, isGroup, kForbiddenText);
    return SendStatus::Failed;
}

void notice(qint64 targetId, bool isGroup, int textId) {
    sendContext().show(targetId, isGroup, ViewEvent::Notice, new text_event_st(-1, StringHelper::noticeText(textId)));
}

void notice(qint64 targetId, bool isGroup, const QString& text) {
    sendContext().show(targetId, isGroup, ViewEvent::Notice, new text_event_st(-1, text));
}

void linkIds(qint64 clientId, qint64 serverId, qint64 localId, int chatId, bool withChatLink) {
    MivuCache* cache = MivuCache::instance();
    cache->cacheCliMsgIdWithLocalId(clientId, localId);
    if (serverId <= 0)
        return;
    cache->setLocalIdMsgId(serverId, localId);
    if (withChatLink)
        cache->setMsgIdAndChatId(chatId, serverId);
    cache->setMsgIdNeedSeen(serverId, localId);
}

namespace {
// The status each send was last shown at, by local id: a send's status is
// shown once per value, whichever of its steps reports it again. Its steps
// report within moments of each other, so the newest sends are kept
// (kKeptSends), the oldest forgotten first: an engine that runs for years
// holds no more than that.
constexpr int kKeptSends = 4096;
struct ShownStatuses {
    std::mutex lock;
    QHash<qint64, int> last;
    std::deque<qint64> order; // local ids in the order they were first shown
};
ShownStatuses& shownStatuses() {
    static ShownStatuses* const shown = new ShownStatuses; // used by queue threads until exit
    return *shown;
}
} // namespace

QHash<qint64, int> shownStatusValues() {
    ShownStatuses& shown = shownStatuses();
    std::lock_guard<std::mutex> g(shown.lock);
    return shown.last;
}

void restoreShownStatusValues(QHash<qint64, int> values) {
    ShownStatuses& shown = shownStatuses();
    std::lock_guard<std::mutex> g(shown.lock);
    shown.last = std::move(values);
    shown.order.assign(shown.last.keyBegin(), shown.last.keyEnd());
}

void newAttempt(qint64 localId) {
    ShownStatuses& shown = shownStatuses();
    std::lock_guard<std::mutex> g(shown.lock);
    shown.last.remove(localId);
}

void pushStatus(qint64 targetId, bool isGroup, qint64 localId, int status) {
    ShownStatuses& shown = shownStatuses();
    std::lock_guard<std::mutex> g(shown.lock);
    auto it = shown.last.find(localId);
    if (it != shown.last.end() && it.value() == status)
        return;
    if (it == shown.last.end()) {
        shown.order.push_back(localId);
        // An id forgotten by newAttempt may stand in the order again: the
        // oldest entries are dropped until the newest kKeptSends remain.
        while (shown.order.size() > size_t(kKeptSends)) {
            const qint64 oldest = shown.order.front();
            shown.order.pop_front();
            if (std::count(shown.order.begin(), shown.order.end(), oldest) == 0)
                shown.last.remove(oldest);
        }
    }
    shown.last.insert(localId, status);
    sendContext().show(targetId, isGroup, ViewEvent::MessageStatus, new message_status_st(localId, status));
}

void reportStatus(qint64 targetId, bool isGroup, qint64 localId, int status) {
    // Raised and shown under the lock the receipts raise under: a receipt
    // shown meanwhile is never followed by this lower status.
    const auto show = [&] { pushStatus(targetId, isGroup, localId, status); };
    mivu::steps::pass("send status shown");
    // Sending and not sent are what the send itself did, set whatever the
    // model held below sent (a page read while it went may have raised it
    // to sending); a failure is shown in any case.
    const bool own = status == SendStatus::Sending || status == SendStatus::Failed;
    if (!(own ? ownstatus::setOwn(localId, status, show) : ownstatus::raise(localId, status, show)) &&
        status == SendStatus::Failed)
        show();
}

QString dimensionPiece(const media_info_st* media) {
    if (!media || media->width <= 0 || media->height <= 0)
        return QString();
    return QStringLiteral("\"dimension\": { \"width\":%1, \"height\":%2}").arg(media->width).arg(media->height);
}

QString mediaPath(const media_info_st* media, qint64 targetId, bool isGroup, qint64 serverId, qint64 clientId,
                  qint64 localId, int chatId) {
    if (!media || serverId <= 0)
        return QString();
    if (media->kind == media_info_st::LocalFile)
        return media->localPath;
    if (media->kind != media_info_st::LinkedPicture)
        return QString();
    // The cache file of a picture known by its link: prefixed hash of the link.
    const QString name = Utils::genaratePrefix(QString::number(serverId)) +
                         QString::fromLatin1(
                             QCryptographicHash::hash(media->link.toUtf8(), QCryptographicHash::Md5).toHex());
    const QString path = MivuUtil::getImageDownloadFolder(targetId, isGroup, false) + "/" + name + ".jpg";
    sendContext().show(targetId, isGroup, ViewEvent::LocalFile, new local_file_event_st(localId, DownloadStatus::Downloaded, path, path));
    const QSize size = ImageUtils::getImageSize(media->localPath);
    ChatMessage shown = ChatMessage::own(ContentType::Photo, 0, chatId, clientId, localId);
    shown.msgId = serverId;
    shown.filePath = media->localPath;
    shown.link = shown.contentUrl = media->link;
    shown.width = size.width();
    shown.height = size.height();
    sendContext().show(targetId, isGroup, ViewEvent::MessageList,
                       new message_list_event_st(ContentType::Photo, chatId, {shown.viewItem()}));
    return path;
}

void storeText(qint64 targetId, bool isGroup, int chatId, int status, const QString& text, const QString& filePath,
               qint64 clientId, qint64 serverId, qint64 localId, const QString& link, const QString& metadata,
               qint64 quoteCliMsgId, int flags) {
    MivuMisc* misc = MivuMisc::instance();
    const qint64 me = misc->getMyId();
    ChatMessage m = ChatMessage::own(ContentType::Text, status, chatId, clientId, localId);
    m.senderName = misc->getMyName();
    m.body = text;
    m.filePath = filePath;
    m.msgId = serverId;
    m.link = link;
    m.metadata = metadata;
    m.quoteCliMsgId = quoteCliMsgId;
    m.flags = flags;
    if (!isGroup)
        MivuCache::instance()->setUserIdStrangerHasFromMe(targetId, 1);
    SentRows& rows = sentRows();
    rows.answered(m.row(), {targetId, me, clientId, localId, isGroup, status, Utils::formatPreview(ContentType::Text, text), chatId});
    rows.settle();
}

bool storeSending(int chatId, const QString& text, qint64 clientId, qint64 localId, qint64 quoteCliMsgId) {
    MivuMisc* misc = MivuMisc::instance();
    ChatMessage m = ChatMessage::own(ContentType::Text, SendStatus::Sending, chatId, clientId, localId);
    m.senderName = misc->getMyName();
    m.body = text;
    m.quoteCliMsgId = quoteCliMsgId;
    return sentRows().sending({m.row()});
}

bool storeTaken(const QList<MessageRow>& rows) { return !rows.isEmpty() && sentRows().sending(rows); }

void writeWaitingRows() { sentRows().writeWaiting(); }

void writeEverythingWaiting() { sentRows().writeAllNow(); }

bool storeRow(const MessageRow& row) { return sentRows().storeWhole(row); }

void storeServerId(qint64 serverId) {
    if (serverId > 0 && !MivuDbUtils::InsertMsgId(serverId))
        sentRows().serverId(serverId);
}

int failUnfinishedSends() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // Each row set to `status`: the model, then the front end.
    const auto show = [db](const QList<QPair<qint64, int>>& rows, int status) {
        for (const auto& row : rows) {
            qint64 target = -1;
            bool isGroup = false;
            if (!db->GetChatTarget(row.second, target, isGroup))
                target = -1;
            if (status == SendStatus::Failed)
                ownstatus::setOwn(row.first, status);
            else
                ownstatus::raise(row.first, status);
            pushStatus(target, isGroup, row.first, status);
        }
    };
    // A row the service has (its server id, a file's transfer state that
    // says sent: a run that ended between two writes) is sent, never failed.
    show(db->SettleOwnSendsTheServiceHas(), SendStatus::Sent);
    // Also an own file that says sent without a sign that the service has
    // it: an upload an earlier run stored sent as it began and the service
    // never answered.
    const QList<QPair<qint64, int>> rows =
        db->ReplaceOwnMessageStatus(SendStatus::Sending, SendStatus::Failed) + db->FailOwnFilesNeverSent();
    show(rows, SendStatus::Failed);
    if (!rows.isEmpty())
        Mivu::Log::Logger_p::getInstance()->log(3, "[Send] {0} send(s) left unfinished by the last run: failed",
                                                rows.size());
    return rows.size();
}

void probeFirstLink(const QString& text, qint64 targetId, bool isGroup, qint64 localId, qint64 clientId) {
    if (text.isEmpty())
        return;
    QList<Utils::LinkParsedInfo> links;
    Utils::parseLink(links, text, 1, -1, -1, -1);
    if (links.isEmpty() || links.first().link.isEmpty())
        return;
    requestLinkPreview({links.first().link, targetId, isGroup, localId, MivuMisc::instance()->getMyId(), clientId});
}

} // namespace sendsteps
