#pragma once
// Drives the answer reader and the metadata reader and writer with arbitrary
// bytes taken as a decrypted long-poll answer: every record read is written
// back as metadata, read again and rewritten as after a recall. Shared by the
// fuzz target and the regression test that replays what it found.
#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/MessageMetadata.h"

#include "core/receive/ReceiveTestEnv.h"

#include <Logger/Logger.h>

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

inline void exercise(const std::uint8_t* data, std::size_t size) {
    Mivu::Log::Logger::LOG_CORE = false; // failures are expected; keep the log quiet
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    ReceiveTestEnv env;
    HTTPMsgRecv recv(env);
    recv.readInnerAnswer(text);
    // A second answer through the same reader: duplicates and repeated kinds.
    recv.readInnerAnswer(text);
    for (const QList<received_msg_st*>* list : {&recv.userMessages, &recv.groupMessages}) {
        for (received_msg_st* rec : *list) {
            const QString meta = MessageContentProcessor::metadataText(
                rec->content.mentions, rec->content.quote, rec->content.width, rec->content.height, rec->actions);
            readBackMetadata(meta, env);
        }
    }
    // The input itself as stored metadata.
    readBackMetadata(text, env);
}

} // namespace receivefuzz
