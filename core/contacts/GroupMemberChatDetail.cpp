#include "core/contacts/GroupMemberChatDetail.h"
#include "core/contacts/ContactsContext.h"

#include <QStringList>

#include "cachemodel/MivuCache.h"
#include "core/contacts/GroupEvents.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// Ids joined by ","; empty pieces (stray commas) and pieces that are not a
// number name no member and are left out.
QList<qint64> idsOf(const QString& stored) {
    QList<qint64> ids;
    for (const QString& piece : stored.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = piece.toLongLong(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

} // namespace

void MivuGetListMemberChatDetail::run() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QList<qint64> seen = idsOf(db->GetListMemberSeen(msgId_));
    const QList<qint64> delivered = idsOf(db->GetListMemberAck(msgId_));
    const qint64 localId = MivuCache::instance()->getLocalIdFromMsgId(msgId_);
    contactsContext().show(-1, false, ViewEvent::MemberChatDetail,
                           new member_chat_detail_event_st(localId, seen, delivered));
}
