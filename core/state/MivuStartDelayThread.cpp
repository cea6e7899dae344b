/*
 * Loads the recent conversations on a thread of its own and hands them to the front end. setData()
 * supplies the rows, then run() calls prepare() for each row, which collects previews and unread
 * counts in the members and shows a summary. Only when all rows are through does run() show the
 * list event and, after it, each preview with its count. The hooks are shared by the whole process
 * and guarded by a mutex; the other members have no lock.
 */
#include "core/state/MivuStartDelayThread.h"

#include <QMutex>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/Utils.h"
#include "core/state/AreaContext.h"
#include "core/state/CoreEvents.h"
#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
QMutex g_hooksLock;
MivuStartDelayThread::Hooks g_hooks;

// Returns a copy, so prepare() calls the hooks with the mutex released; a hook that itself calls
// setHooks() would otherwise deadlock.
MivuStartDelayThread::Hooks hooks() {
    QMutexLocker hold(&g_hooksLock);
    return g_hooks;
}

// The preview kind of a content type.
int previewType(int contentType) {
    // Both recall types share one preview kind, and types not listed fall back to Text.
    switch (contentType) {
    case ContentType::Voice: case ContentType::Photo: case ContentType::Video: case ContentType::Sticker: case ContentType::Doodle: case ContentType::File: return contentType;
    case ContentType::Recall: case ContentType::RecallMark: return ContentType::Recall;
    default: return ContentType::Text;
    }
}
} // namespace

void MivuStartDelayThread::setHooks(const Hooks& h) {
    QMutexLocker hold(&g_hooksLock);
    g_hooks = h;
}

MivuStartDelayThread* MivuStartDelayThread::instance() {
    static MivuStartDelayThread* const thread = new MivuStartDelayThread; // kept until exit
    return thread;
}

// Has to be called before the thread starts, since run() reads both lists without a lock.
void MivuStartDelayThread::setData(const QList<QStringList>& rows, const QList<qint64>& knownIds) {
    rows_ = rows;
    known_ = knownIds;
}

void MivuStartDelayThread::run() {
    for (const QStringList& row : rows_)
        prepare(row.value(0).toInt(), row.value(1) == QLatin1String("GROUP"), row.value(2).toLongLong());
    // Also true when rows exist but none gave a preview, for example when each newest message is a
    // Note.
    if (previews_.isEmpty()) {
        AreaContext::engine().show(-1, false, ViewEvent::NoConversations, nullptr);
        return;
    }
    AreaContext::engine().show(-1, false, ViewEvent::ConversationList, nullptr);
    const qint64 me = MivuMisc::instance()->getMyId();
    for (int i = 0; i < previews_.size(); ++i) {
        // previews_ and previewTargets_ are parallel lists: prepare() appends to both together, so
        // one index fits both.
        const qint64 target = previewTargets_.at(i).first;
        const bool isGroup = previewTargets_.at(i).second;
        _preview_event* copy = new _preview_event(previews_.at(i));
        copy->ownMessage = copy->senderId == me;
        AreaContext::engine().show(target, isGroup, ViewEvent::Preview, copy);
        const QMap<qint64, int>& unread = isGroup ? unreadGroups_ : unreadUsers_;
        // prepare() stores only counts above 0, so a conversation without an entry is shown with
        // 0.
        AreaContext::engine().show(target, isGroup, ViewEvent::UnreadCount, new unread_count_st(unread.value(target, 0)));
    }
}

void MivuStartDelayThread::prepare(int chatNumber, bool isGroup, qint64 target) {
    const Hooks h = hooks();
    const bool known = known_.contains(target);
    if (isGroup) {
        if (h.addTrimmedChat)
            h.addTrimmedChat(chatNumber);
        if (known && h.checkGroup)
            h.checkGroup(target);
    } else if (known) {
        MivuCache::instance()->setChatId(target, false, chatNumber);
        if (h.addTrimmedChat)
            h.addTrimmedChat(chatNumber);
    } else {
        auto* query = new MivuDeleteQuery(QStringLiteral("ChatInfo"), QStringLiteral("mivu_chatinfo.db"));
        query->setData({CreateData::doCreate(2, QStringLiteral("Name"), "GROUP"),
                        CreateData::doCreate(1, QStringLiteral("UserId"), target)});
        AreaContext::engine().taskFactory().push(MivuDatabaseThread::instance(), query);
    }

    // Known or not, group or single user, each conversation goes on to load its newest message
    // from here.
    mivu::DbUtils* db = mivu::DbUtils::instance();
    QList<QStringList> rows;
    // A conversation without a readable message ends here, with no preview, unread count or
    // summary.
    if (!db->GetChatMessage(chatNumber, 1, rows) || rows.isEmpty())
        return;
    const QStringList& m = rows.first();
    const int type = m.value(MessageColumn::ContentType).toInt();
    // A Note as the newest message gives no preview, but its unread state and summary still
    // follow.
    if (type != ContentType::Note) {
        // For a file the status comes from its transfer progress in ItemStatus, not from the
        // Status column.
        const int status = type == ContentType::File
                               ? Utils::getMessageStatusFromShareFileProgress(m.value(MessageColumn::ItemStatus).toInt())
                               : m.value(MessageColumn::Status).toInt();
        _preview_event p;
        p.localId = m.value(MessageColumn::MsgId).toLongLong();
        p.contentType = type;
        p.text = Utils::formatPreview(previewType(type), m.value(MessageColumn::Body));
        p.senderId = m.value(MessageColumn::SenderId).toLongLong();
        p.time = m.value(MessageColumn::Time).toLongLong();
        p.status = status;
        previews_.append(p);
        previewTargets_.append(qMakePair(target, isGroup));
    }
    int count = 0;
    // GetUnread() fills count and returns the message ids separated by commas: "11,12" caches 11
    // and 12 as waiting to be seen.
    const QString ids = db->GetUnread(target, count, isGroup);
    if (count > 0) {
        (isGroup ? unreadGroups_ : unreadUsers_).insert(target, count);
        for (const QString& id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            MivuMisc::instance()->cachedMsgIdForSeen(chatNumber, id.toLongLong());
    }
    AreaContext::engine().show(target, isGroup, ViewEvent::ConversationSummary, new byte_event_st);
}
