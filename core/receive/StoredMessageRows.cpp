#include "core/receive/StoredMessageRows.h"

#include "cachemodel/DataRecords.h"
#include "mvdatabase/Records.h"

namespace mivu::receive {

DataMessage* messageFromStoredRow(const QStringList& row) {
    if (row.size() <= MessageColumn::LocalId)
        return nullptr;
    const auto text = [&row](int column) { return column < row.size() ? row.at(column) : QString(); };
    const auto number = [&text](int column) { return text(column).toLongLong(); };
    auto* m = new DataMessage(number(MessageColumn::LocalId), number(MessageColumn::SenderId),
                              number(MessageColumn::Time), int(number(MessageColumn::ContentType)),
                              text(MessageColumn::Body), text(MessageColumn::SenderName),
                              text(MessageColumn::ThumbnailPath), text(MessageColumn::FilePath),
                              int(number(MessageColumn::ExtraNumber)), number(MessageColumn::IsMine) == 1,
                              text(MessageColumn::Url), text(MessageColumn::MediaTitle),
                              text(MessageColumn::Description), text(MessageColumn::Metadata), QString(),
                              text(MessageColumn::ContentUrl), int(number(MessageColumn::Status)),
                              int(number(MessageColumn::StickerId)), {}, int(number(MessageColumn::StickerCategory)),
                              -1, -1, QString(), {});
    m->flags = int(number(MessageColumn::Flags));
    return m;
}

} // namespace mivu::receive
