#include "AgreementCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "core/protocol/ProtocolCodes.h"
#include "core/session/MivuUser.h"
#include "core/state/Core.h"
#include "core/state/RunIdentity.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

namespace {

// Rows read of one conversation: far more than a play stores.
constexpr int kRowsRead = 100000;
// The columns of a stored preview (DbUtils::GetPreview): the message it
// names (by local id) and its status.
constexpr int kPreviewMessage = 4, kPreviewType = 5, kPreviewStatus = 7;

struct ServiceMessage {
    QString conversation;
    bool kept = true;
    bool group = false;
    qint64 firstEntry = 0; // given messages: the first stream entry that gave it
    int status = 0;        // own messages: the status the user was told
    qint64 clientId = 0;   // own messages: the id the client sent it under
    int serviceStatus = 0; // own messages: the status the service knows (the highest the user may see)
    qint64 deliveredAt = 0; // own messages: the stream entries that told the user delivered and seen (0: none)
    qint64 seenAt = 0;
};

struct Record {
    QString dbKey;
    QMap<qint64, ServiceMessage> given; // server id -> message
    QMap<qint64, ServiceMessage> own;
    QHash<qint64, qint64> ownByClientId; // client id -> server id
    QSet<qint64> recalled;               // own messages the user took back
    int unnamedRecalls = 0;              // recalls the engine asked naming no message
};

// One of the user's own stored rows.
struct OwnRow {
    int chatId = 0;
    qint64 localId = 0;
    qint64 serverId = 0;
    qint64 clientId = 0;
    int contentType = 0;
    int status = 0; // what the user is shown
    bool recall = false; // it shows a recall: no status
};

bool readRecord(const QString& path, Record& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool keyed = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.value(0) == QLatin1String("dkey")) {
            out.dbKey = f.value(1);
            keyed = true;
        } else if (f.value(0) == QLatin1String("message") && f.size() == 6) {
            const bool group = f[3] == QLatin1String("1");
            out.given.insert(f[1].toLongLong(), ServiceMessage{f[2] + (group ? QStringLiteral(" (group)") : QString()),
                                                                f[4] == QLatin1String("1"), group, f[5].toLongLong()});
        } else if (f.value(0) == QLatin1String("recalled") && f.size() == 2) {
            out.recalled.insert(f[1].toLongLong());
        } else if (f.value(0) == QLatin1String("unnamedrecall") && f.size() == 2) {
            out.unnamedRecalls = f[1].toInt();
        } else if (f.value(0) == QLatin1String("own") && (f.size() == 8 || f.size() == 10)) {
            const qint64 id = f[1].toLongLong();
            const bool group = f[3] == QLatin1String("1");
            ServiceMessage m{f[2] + (group ? QStringLiteral(" (group)") : QString()), f[5] == QLatin1String("1"), group};
            m.status = f[4].toInt();
            m.clientId = f[6].toLongLong();
            m.serviceStatus = f[7].toInt();
            m.deliveredAt = f.value(8).toLongLong();
            m.seenAt = f.value(9).toLongLong();
            out.own.insert(id, m);
            if (f[6].toLongLong() != 0)
                out.ownByClientId.insert(f[6].toLongLong(), id);
        }
    }
    return keyed;
}

QString statusWord(int status) {
    switch (status) {
    case SendStatus::Seen:
        return QStringLiteral("seen");
    case SendStatus::Delivered:
        return QStringLiteral("delivered");
    case SendStatus::Sent:
        return QStringLiteral("sent");
    case SendStatus::Failed:
        return QStringLiteral("not sent");
    case SendStatus::Sending:
        return QStringLiteral("sending");
    default:
        return QStringLiteral("status %1").arg(status);
    }
}

// What an own row shows the user: an own file shows its receipts only once the
// service took it (its transfer ended sent, or it was there already); before,
// it is "not sent" whatever its row's status holds, unless a receipt raised
// that status, which the user then sees, or it is still "sending".
int shownStatus(const QStringList& row) {
    const int status = row.value(MessageColumn::Status).toInt();
    if (row.value(MessageColumn::ContentType).toInt() != ContentType::File)
        return status;
    const int transfer = row.value(MessageColumn::ItemStatus).toInt();
    // (one still on its way when the run ended shows sending; the next start fails it)
    if (transfer == FileStatus::Sent || transfer == FileStatus::OnService || status > SendStatus::Sent ||
        status == SendStatus::Sending)
        return status;
    return SendStatus::Failed;
}

QString kindOf(int contentType) {
    return contentType == ContentType::File ? QStringLiteral("file") : QStringLiteral("message");
}

bool isRecall(int contentType) { return contentType == ContentType::Recall || contentType == ContentType::RecallMark; }

// The last preview the front end was shown of each conversation
// (HeadlessFrontEnd::shownPreviewsFile): (conversation, group) -> (local id, status).
QHash<QPair<qint64, bool>, QPair<qint64, int>> readShownPreviews(const QString& path) {
    QHash<QPair<qint64, bool>, QPair<qint64, int>> shown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return shown;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 4)
            shown.insert(qMakePair(f[0].toLongLong(), f[1] == QLatin1String("1")), qMakePair(f[2].toLongLong(), f[3].toInt()));
    }
    return shown;
}

// The user's database files as they lie, with their write-ahead logs, copied
// into `into`: the check opens the copies, so that nothing it does (the
// schema written, a log checkpointed, a pending deletion of every message
// finished) touches the home. False when a file cannot be copied.
bool copyStores(const QString& dataDir, const QString& into, QStringList& copies) {
    for (const char* name : MivuUser::kDatabaseFiles) {
        copies << into + QLatin1Char('/') + QLatin1String(name);
        for (const char* suffix : {"", "-wal"}) {
            const QString from = dataDir + QLatin1Char('/') + QLatin1String(name) + QLatin1String(suffix);
            if (QFileInfo::exists(from) && !QFile::copy(from, into + QLatin1Char('/') + QLatin1String(name) + QLatin1String(suffix)))
                return false;
        }
    }
    return true;
}

void say(const QString& line) {
    std::fprintf(stdout, "agreement: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int checkAgreement(const QString& recordPath, const QString& dataDir, qint64 user, bool afterKill,
                   const QString& shownPreviewsPath) {
    Record record;
    if (!readRecord(recordPath, record)) {
        say(QStringLiteral("FAILED: no record of the account from the service in ") + recordPath);
        return kAgreementFailed;
    }
    QStringList faults;
    QHash<qint64, int> stored;        // server id -> rows
    // The cursors the next start resumes from (one per lane): a message given
    // above them is given again then, so it need not be stored yet (a page
    // that could not be stored leaves them behind it). None saved: from the
    // stream's start.
    qint64 savedCursor = 0, savedCursorOther = 0;
    QList<OwnRow> ownRows;            // the user's own rows
    QSet<qint64> ownClientIds;        // their client ids
    const QString messagesFile = dataDir + QLatin1Char('/') +
                                 QLatin1String(MivuUser::kDatabaseFiles[mivu::DbUtils::Messages]);
    // The stores as the product reads them at its next opening, read from a
    // copy (no database is made here: a user without one stores nothing).
    const auto shownPreviews = readShownPreviews(shownPreviewsPath);
    QTemporaryDir copies;
    if (QFileInfo::exists(messagesFile)) {
        mivu::DbUtils* db = mivu::DbUtils::instance();
        QStringList paths;
        if (!copies.isValid() || !copyStores(dataDir, copies.path(), paths)) {
            say(QStringLiteral("FAILED: the user's databases in %1 cannot be copied to be read").arg(dataDir));
            return kAgreementFailed;
        }
        db->SetDbPath(paths);
        // Sealed under this run's local key, as the sign-in keeps it.
        Core::instance()->setDbKey(record.dbKey);
        db->setKey(Core::instance()->getDbKey(), MivuRun::localEncryptKey());
        if (db->Init(false, user) < 0) {
            say(QStringLiteral("FAILED: the user's databases in %1 do not open").arg(dataDir));
            return kAgreementFailed;
        }
        int type = 0;
        QString value;
        if (db->GetSetting(QStringLiteral("actionId"), type, value))
            savedCursor = value.toLongLong();
        if (db->GetSetting(QStringLiteral("actionIdOther"), type, value))
            savedCursorOther = value.toLongLong();
        for (int chatId : db->GetAllChatIds()) {
            QList<QStringList> rows;
            // (false also for a conversation with no rows: told apart from a
            // read that failed, which is not judged)
            bool has = true;
            if (!db->GetChatMessage(chatId, kRowsRead, rows) && (!db->HasChatMessages(chatId, &has) || has))
                continue;
            const qint64 target = db->GetUserId(chatId);
            const bool group = db->GetChatId(target, true) == chatId;
            // A conversation with no message left shows no preview: stored,
            // nor last shown to the front end in the run.
            if (rows.isEmpty()) {
                const QStringList preview = db->GetPreview(chatId);
                if (!preview.isEmpty() && !afterKill)
                    faults << QStringLiteral("conversation %1 stores no message, but its preview names the message of local id %2")
                                  .arg(chatId)
                                  .arg(preview.value(kPreviewMessage));
                const auto shown = shownPreviews.constFind(qMakePair(target, group));
                if (shown != shownPreviews.constEnd() && shown->first > 0 && !afterKill)
                    faults << QStringLiteral("the front end was last shown the preview of %1%2 naming the message of local id %3, "
                                             "it stores no message")
                                  .arg(target)
                                  .arg(group ? QStringLiteral(" (group)") : QString())
                                  .arg(shown->first);
                continue;
            }
            QSet<qint64> receivedIds; // server ids of the messages received here
            for (const QStringList& row : rows) {
                const qint64 id = row.value(MessageColumn::MsgId).toLongLong();
                if (id <= 0)
                    continue;
                ++stored[id];
                if (row.value(MessageColumn::IsMine).toInt() != 1)
                    receivedIds.insert(id);
            }
            // The unread count the conversation is shown: each counted message
            // is a stored one received here.
            int unread = 0;
            const QStringList unreadIds = db->GetUnread(target, unread, group).split(QLatin1Char(','), Qt::SkipEmptyParts);
            int unreadStored = 0;
            for (const QString& id : QSet<QString>(unreadIds.begin(), unreadIds.end()))
                unreadStored += receivedIds.contains(id.toLongLong()) ? 1 : 0;
            if (unread > unreadStored && !afterKill)
                faults << QStringLiteral("conversation %1 keeps %2 unread, %3 of them stored messages received there")
                              .arg(chatId)
                              .arg(unread)
                              .arg(unreadStored);
            for (const QStringList& row : rows) {
                // An entry made on this machine (a call's) was never a send.
                if (row.value(MessageColumn::IsMine).toInt() != 1 || row.value(MessageColumn::MsgId).toLongLong() < 0)
                    continue;
                OwnRow own;
                own.chatId = chatId;
                own.localId = row.value(MessageColumn::LocalId).toLongLong();
                own.serverId = row.value(MessageColumn::MsgId).toLongLong();
                own.clientId = row.value(MessageColumn::CliMsgId).toLongLong();
                own.contentType = row.value(MessageColumn::ContentType).toInt();
                own.status = shownStatus(row);
                own.recall = isRecall(own.contentType);
                ownRows << own;
                if (own.clientId != 0)
                    ownClientIds.insert(own.clientId);
            }
            // The preview names the newest stored message, as the conversation
            // shows it last (a send never answered, shown not sent, too), with
            // its status when it is the user's own.
            // After a kill the next start writes the previews again from the
            // rows before anyone sees them: judged after a run that ended.
            if (afterKill)
                continue;
            const QStringList& newest = rows.first();
            const QStringList preview = db->GetPreview(chatId);
            const QString newestId = newest.value(MessageColumn::LocalId);
            if (preview.isEmpty()) {
                faults << QStringLiteral("conversation %1 stores messages but no preview").arg(chatId);
            } else if (preview.value(kPreviewMessage) != newestId) {
                faults << QStringLiteral("the preview of conversation %1 names the message of local id %2, the newest stored is %3")
                              .arg(chatId)
                              .arg(preview.value(kPreviewMessage), newestId);
            } else if (isRecall(newest.value(MessageColumn::ContentType).toInt()) &&
                       !isRecall(preview.value(kPreviewType).toInt())) {
                // A recalled message's text is never shown again.
                faults << QStringLiteral("the preview of conversation %1 shows its newest message, recalled, as content type %2")
                              .arg(chatId)
                              .arg(preview.value(kPreviewType));
            } else if (newest.value(MessageColumn::IsMine).toInt() == 1 && !isRecall(newest.value(MessageColumn::ContentType).toInt()) &&
                       preview.value(kPreviewStatus).toInt() != shownStatus(newest)) {
                faults << QStringLiteral("the preview of conversation %1 shows its newest message %2 %3, the message is %4")
                              .arg(chatId)
                              .arg(newestId, statusWord(preview.value(kPreviewStatus).toInt()),
                                   statusWord(shownStatus(newest)));
            }
            // What the front end was last shown of it in the run (1041, and
            // 1049 for its message), judged the same way: the user saw it,
            // whatever the exit wrote after.
            const auto shown = shownPreviews.constFind(qMakePair(target, group));
            if (shown == shownPreviews.constEnd())
                continue;
            // A call's entry (made on this machine) is shown in the list; the
            // front end keeps no preview of it, so what it kept is older.
            if (newest.value(MessageColumn::MsgId).toLongLong() < 0)
                continue;
            if (QString::number(shown->first) != newestId) {
                faults << QStringLiteral("the front end was last shown the preview of %1%2 naming the message of local id %3, the newest stored is %4")
                              .arg(target)
                              .arg(group ? QStringLiteral(" (group)") : QString())
                              .arg(shown->first)
                              .arg(newestId);
            } else if (newest.value(MessageColumn::IsMine).toInt() == 1 &&
                       !isRecall(newest.value(MessageColumn::ContentType).toInt()) && shown->second != shownStatus(newest)) {
                faults << QStringLiteral("the front end was last shown the preview of %1%2 with its message %3 %4, the message is %5")
                              .arg(target)
                              .arg(group ? QStringLiteral(" (group)") : QString())
                              .arg(newestId, statusWord(shown->second), statusWord(shownStatus(newest)));
            }
        }
        db->Destroy();
    }
    for (auto it = record.given.begin(); it != record.given.end(); ++it) {
        // The user's own message given back is stored under the client id it
        // was sent with, once (a send the service took twice, sent again
        // after a cut, is one message: the client drops the client id it has).
        const auto own = record.own.constFind(it.key());
        const int rows = stored.value(it.key()) +
                         (own != record.own.constEnd() && own->clientId != 0 && ownClientIds.contains(own->clientId) &&
                                  !stored.contains(it.key())
                              ? 1
                              : 0);
        const bool resumedPast = it->firstEntry <= (it->group ? savedCursorOther : savedCursor);
        if (it->kept && rows == 0 && resumedPast)
            faults << QStringLiteral("message %1 of %2, given by the service, is not stored").arg(it.key()).arg(it->conversation);
        else if (!it->kept && rows > 0 && !afterKill)
            faults << QStringLiteral("message %1 of %2, deleted by the user, is stored").arg(it.key()).arg(it->conversation);
    }
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value() > 1)
            faults << QStringLiteral("message %1 is stored %2 times").arg(it.key()).arg(it.value());
    // Each send has a client id of its own: the service, its receipts and a
    // deletion made elsewhere name a send by it, so it is stored in one row.
    // (The service may take one send twice under its id, a request sent
    // again after its answer was lost: that is still one message.)
    QHash<qint64, int> rowsOfClientId; // a recall's entry is not the message's row
    for (const OwnRow& row : ownRows)
        if (row.clientId != 0 && !row.recall)
            ++rowsOfClientId[row.clientId];
    for (auto it = rowsOfClientId.cbegin(); it != rowsOfClientId.cend(); ++it) {
        if (it.value() < 2)
            continue;
        if (record.ownByClientId.contains(it.key()))
            faults << QStringLiteral("the user's message %1 (client id %2) is stored %3 times")
                          .arg(record.ownByClientId.value(it.key()))
                          .arg(it.key())
                          .arg(it.value());
        else
            faults << QStringLiteral("%1 of the user's stored messages share the client id %2").arg(it.value()).arg(it.key());
    }
    // The user's own rows against what the service took: a row the service
    // never took (no server id it gave, nor the client id it was sent under)
    // is not shown sent; one it took shows at least what the user was told
    // and at most what the service knows.
    QHash<qint64, int> ownStored; // server id -> the row's shown status
    for (const OwnRow& row : ownRows) {
        const qint64 serverId = row.serverId > 0 ? row.serverId : record.ownByClientId.value(row.clientId);
        const auto taken = record.own.constFind(serverId);
        const QString what = QStringLiteral("the user's %1 (local id %2) in conversation %3")
                                 .arg(kindOf(row.contentType))
                                 .arg(row.localId)
                                 .arg(row.chatId);
        // A message the user took back shows as taken back, with no status.
        if (record.recalled.contains(row.serverId)) {
            if (!row.recall && !afterKill)
                faults << QStringLiteral("%1, which the user recalled, is shown %2").arg(what, statusWord(row.status));
            continue;
        }
        if (row.recall) {
            faults << QStringLiteral("%1 is shown recalled, the service has it %2")
                          .arg(what, taken == record.own.constEnd() ? QStringLiteral("never taken") : statusWord(taken->serviceStatus));
            continue;
        }
        if (taken == record.own.constEnd()) {
            // (a file: its upload never finished, so it was never sent)
            if (row.status >= SendStatus::Sent)
                faults << QStringLiteral("%1 is shown %2, the service never took it").arg(what, statusWord(row.status));
            continue;
        }
        // What the service has, and answered to the engine (the row keeps its
        // server id) or gave back to it (to a later session of the account,
        // below the cursor its stores saved, under the client id it was sent
        // with), is never shown not sent (the user would send it again). A
        // send whose answer a kill or a cut lost is failed at the next start
        // as every unfinished send is while the service gives it back to no
        // session of this device (the sending session is never given its own).
        const auto back = record.given.constFind(serverId);
        const bool givenBack = row.serverId <= 0 && back != record.given.constEnd() &&
                               back->firstEntry <= (back->group ? savedCursorOther : savedCursor);
        if (row.status == SendStatus::Failed && taken->kept && (row.serverId > 0 || givenBack))
            faults << QStringLiteral("%1 is shown not sent, the service has it %2%3")
                          .arg(what, statusWord(taken->serviceStatus),
                               givenBack ? QStringLiteral(" and gave it back as message %1").arg(serverId) : QString());
        if (row.serverId <= 0)
            continue; // its answer never came: stored under its client id
        ownStored.insert(row.serverId, row.status);
        if (row.status > taken->serviceStatus)
            faults << QStringLiteral("%1 is shown %2, the service has it %3")
                          .arg(what, statusWord(row.status), statusWord(taken->serviceStatus));
    }
    for (auto it = record.own.begin(); it != record.own.end(); ++it) {
        const bool isStored = ownStored.contains(it.key()) || (it->clientId != 0 && ownClientIds.contains(it->clientId));
        if (!isStored) {
            if (it->kept)
                faults << QStringLiteral("the user's message %1 to %2 (client id %3), which the service has, is not stored")
                              .arg(it.key())
                              .arg(it->conversation)
                              .arg(it->clientId);
            continue;
        }
        if (!ownStored.contains(it.key()))
            continue; // stored under its client id only (its answer never came)
        const int mine = ownStored.value(it.key());
        // A receipt given past the cursor the stores saved is given again at
        // the next start: not yet the stores' to hold.
        int told = it->status;
        if (it->deliveredAt > savedCursor)
            told = std::min(told, int(SendStatus::Sent));
        if (it->seenAt > savedCursor)
            told = std::min(told, it->deliveredAt > 0 && it->deliveredAt <= savedCursor ? int(SendStatus::Delivered)
                                                                                       : int(SendStatus::Sent));
        if (!it->kept) {
            if (!afterKill)
                faults << QStringLiteral("the user's message %1 to %2, deleted by the user, is stored").arg(it.key()).arg(it->conversation);
        }
        // A row a kill left sending with the server id it was answered with
        // is sent from the next start on, before anything is shown.
        else if (mine < told && !(afterKill && mine == SendStatus::Sending))
            faults << QStringLiteral("the user's message %1 to %2 is stored %3, the service has it %4")
                          .arg(it.key())
                          .arg(it->conversation, statusWord(mine), statusWord(told));
    }
    // A recall names the message it takes back: the engine knows the id of
    // every message the service took.
    if (record.unnamedRecalls > 0)
        faults << QStringLiteral("the engine asked the service %1 time(s) to recall a message it named by no id (0)")
                      .arg(record.unnamedRecalls);
    for (const QString& fault : faults)
        say(QStringLiteral("FAILED: ") + fault);
    if (!faults.isEmpty())
        return kAgreementFailed;
    say(QStringLiteral("the engine's stores agree with the service: %1 message(s) given, %2 of the user's own stored, "
                       "%3 recalled")
            .arg(record.given.size())
            .arg(ownStored.size())
            .arg(record.recalled.size()));
    return 0;
}
