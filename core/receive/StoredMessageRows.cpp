#include "core/receive/StoredMessageRows.h"

#include <QSize>

#include "cachemodel/DataRecords.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/ReceiveEnv.h"
#include "core/state/ChatMessage.h"
#include "mvdatabase/Records.h"

namespace mivu::receive {

DataMessage* messageFromStoredRow(const QStringList& row) {
    if (row.size() <= MessageColumn::LocalId)
        return nullptr;
    ChatMessage m = ChatMessage::fromStoredRow(row);
    StoredMetadata meta;
    if (!m.metadata.isEmpty()) {
        _quote_info_* quote = nullptr;
        QSize size(-1, -1);
        MivuCreateContent::parseJsonMetadata(m.metadata, quote, size, meta, defaultReceiveEnv());
        delete quote; // kept in the stored metadata, which the front end reads
        if (size.width() > 0 && size.height() > 0) {
            m.width = size.width();
            m.height = size.height();
        }
    }
    DataMessage* record = m.modelRecord(meta.mentions, meta.acts);
    meta.mentions.clear();
    meta.acts.clear();
    return record;
}

} // namespace mivu::receive
