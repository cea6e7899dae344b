#include "AgreementCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QStringList>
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
constexpr int kPreviewMessage = 4, kPreviewStatus = 7;

struct ServiceMessage {
    QString conversation;
    bool kept = true;
    int status = 0; // own messages: the service's status
};

struct Record {
    QString dbKey;
    QMap<qint64, ServiceMessage> given; // server id -> message
    QMap<qint64, ServiceMessage> own;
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
        } else if (f.value(0) == QLatin1String("message") && f.size() == 5) {
            out.given.insert(f[1].toLongLong(), ServiceMessage{f[2] + (f[3] == QLatin1String("1") ? QStringLiteral(" (group)") : QString()),
                                                                f[4] == QLatin1String("1")});
        } else if (f.value(0) == QLatin1String("own") && f.size() == 6) {
            out.own.insert(f[1].toLongLong(), ServiceMessage{f[2] + (f[3] == QLatin1String("1") ? QStringLiteral(" (group)") : QString()),
                                                              f[5] == QLatin1String("1"), f[4].toInt()});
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

void say(const QString& line) {
    std::fprintf(stdout, "agreement: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int checkAgreement(const QString& recordPath, const QString& dataDir, qint64 user) {
    Record record;
    if (!readRecord(recordPath, record)) {
        say(QStringLiteral("FAILED: no record of the account from the service in ") + recordPath);
        return kAgreementFailed;
    }
    QStringList faults;
    QHash<qint64, int> stored;        // server id -> rows
    QHash<qint64, int> ownStatus;     // server id -> stored status of the user's own row
    const QString messagesFile = dataDir + QLatin1Char('/') +
                                 QLatin1String(MivuUser::kDatabaseFiles[mivu::DbUtils::Messages]);
    // The stores as the product reads them at its next opening (no database
    // is made here: a user without one stores nothing).
    if (QFileInfo::exists(messagesFile)) {
        mivu::DbUtils* db = mivu::DbUtils::instance();
        QStringList paths;
        for (const char* name : MivuUser::kDatabaseFiles)
            paths << dataDir + QLatin1Char('/') + QLatin1String(name);
        db->SetDbPath(paths);
        // Sealed under this run's local key, as the sign-in keeps it.
        Core::instance()->setDbKey(record.dbKey);
        db->setKey(Core::instance()->getDbKey(), MivuRun::localEncryptKey());
        if (db->Init(false, user) < 0) {
            say(QStringLiteral("FAILED: the user's databases in %1 do not open").arg(dataDir));
            return kAgreementFailed;
        }
        for (int chatId : db->GetAllChatIds()) {
            QList<QStringList> rows;
            if (!db->GetChatMessage(chatId, kRowsRead, rows) || rows.isEmpty())
                continue;
            for (const QStringList& row : rows) {
                const qint64 id = row.value(MessageColumn::MsgId).toLongLong();
                if (id <= 0)
                    continue;
                ++stored[id];
                if (row.value(MessageColumn::IsMine).toInt() == 1)
                    ownStatus.insert(id, row.value(MessageColumn::Status).toInt());
            }
            // The preview names the newest stored message, as the conversation
            // shows it last (a send never answered, shown not sent, too), with
            // its status when it is the user's own.
            const QStringList& newest = rows.first();
            const QStringList preview = db->GetPreview(chatId);
            const QString newestId = newest.value(MessageColumn::LocalId);
            if (preview.isEmpty()) {
                faults << QStringLiteral("conversation %1 stores messages but no preview").arg(chatId);
            } else if (preview.value(kPreviewMessage) != newestId) {
                faults << QStringLiteral("the preview of conversation %1 names the message of local id %2, the newest stored is %3")
                              .arg(chatId)
                              .arg(preview.value(kPreviewMessage), newestId);
            } else if (newest.value(MessageColumn::IsMine).toInt() == 1 &&
                       preview.value(kPreviewStatus).toInt() != newest.value(MessageColumn::Status).toInt()) {
                faults << QStringLiteral("the preview of conversation %1 shows its newest message %2 %3, the message is %4")
                              .arg(chatId)
                              .arg(newestId, statusWord(preview.value(kPreviewStatus).toInt()),
                                   statusWord(newest.value(MessageColumn::Status).toInt()));
            }
        }
        db->Destroy();
    }
    for (auto it = record.given.begin(); it != record.given.end(); ++it) {
        const int rows = stored.value(it.key());
        if (it->kept && rows == 0)
            faults << QStringLiteral("message %1 of %2, given by the service, is not stored").arg(it.key()).arg(it->conversation);
        else if (!it->kept && rows > 0)
            faults << QStringLiteral("message %1 of %2, deleted by the user, is stored").arg(it.key()).arg(it->conversation);
    }
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value() > 1)
            faults << QStringLiteral("message %1 is stored %2 times").arg(it.key()).arg(it.value());
    for (auto it = record.own.begin(); it != record.own.end(); ++it) {
        if (!ownStatus.contains(it.key()))
            continue; // not stored under its server id (its answer never came)
        const int mine = ownStatus.value(it.key());
        if (!it->kept)
            faults << QStringLiteral("the user's message %1 to %2, deleted by the user, is stored").arg(it.key()).arg(it->conversation);
        else if (mine < it->status)
            faults << QStringLiteral("the user's message %1 to %2 is stored %3, the service has it %4")
                          .arg(it.key())
                          .arg(it->conversation, statusWord(mine), statusWord(it->status));
    }
    for (const QString& fault : faults)
        say(QStringLiteral("FAILED: ") + fault);
    if (!faults.isEmpty())
        return kAgreementFailed;
    say(QStringLiteral("the engine's stores agree with the service: %1 message(s) given, %2 of the user's own stored")
            .arg(record.given.size())
            .arg(ownStatus.size()));
    return 0;
}
