#pragma once
// Drives the answer reader and the metadata reader and writer with arbitrary
// bytes taken as a decrypted long-poll answer: every record read is written
// back as metadata, read again and rewritten as after a recall. Shared by the
// fuzz target and the regression test that replays what it found.
#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/MessageMetadata.h"

#include "support/ReceiveTestEnv.h"

#include <Logger/Logger.h>

#include <QString>

#include <cstddef>
#include <cstdint>

namespace receivefuzz {

inline void readBackMetadata(const QString& text, ReceiveTestEnv& env) {
    _quote_info_* quote = nullptr;
    QSize size;
    StoredMetadata stored;
    MivuCreateContent::parseJsonMetadata(text, quote, size, stored, env);
    MessageContentProcessor::rewriteForRecall(text);
    delete quote;
}

// What one input kept: the reader's result, the records of the first read and
// of a second read of the same input through the same reader (repeats are
// dropped there), the cursors and the receipt lists. One line of text, as the
// replay test compares it with the input's ".kept" file.
struct Kept {
    int resultCode = -1;
    int users = 0, groups = 0;           // first read
    int usersAgain = 0, groupsAgain = 0; // added by the second read
    qint64 lastActionId = 0, lastActionIdOther = 0;
    int more = 0;
    int receipts = 0, seens = 0, clears = 0;

    QString text() const {
        return QStringLiteral("code=%1 users=%2 groups=%3 again=%4/%5 cursor=%6/%7 more=%8 receipts=%9 seens=%10 "
                              "clears=%11")
            .arg(resultCode)
            .arg(users)
            .arg(groups)
            .arg(usersAgain)
            .arg(groupsAgain)
            .arg(lastActionId)
            .arg(lastActionIdOther)
            .arg(more)
            .arg(receipts)
            .arg(seens)
            .arg(clears);
    }
};

inline Kept exercise(const std::uint8_t* data, std::size_t size) {
    Mivu::Log::Logger::LOG_CORE = false; // failures are expected; keep the log quiet
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    ReceiveTestEnv env;
    HTTPMsgRecv recv(env);
    recv.readInnerAnswer(text);
    Kept kept;
    kept.resultCode = recv.resultCode;
    kept.users = recv.userMessages.size();
    kept.groups = recv.groupMessages.size();
    kept.lastActionId = recv.lastActionId;
    kept.lastActionIdOther = recv.lastActionIdOther;
    kept.more = recv.more;
    kept.receipts = recv.deliveredReceipts.size();
    kept.seens = recv.seens.size();
    kept.clears = recv.userClearUnreads.size() + recv.groupClearUnreads.size();
    // A second answer through the same reader: duplicates and repeated kinds.
    recv.readInnerAnswer(text);
    kept.usersAgain = recv.userMessages.size() - kept.users;
    kept.groupsAgain = recv.groupMessages.size() - kept.groups;
    for (const QList<received_msg_st*>* list : {&recv.userMessages, &recv.groupMessages}) {
        for (received_msg_st* rec : *list) {
            const QString meta = MessageContentProcessor::metadataText(
                rec->content.mentions, rec->content.quote, rec->content.width, rec->content.height, rec->actions);
            readBackMetadata(meta, env);
        }
    }
    // The input itself as stored metadata.
    readBackMetadata(text, env);
    return kept;
}

} // namespace receivefuzz
