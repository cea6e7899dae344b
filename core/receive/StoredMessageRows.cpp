#include "core/receive/StoredMessageRows.h"

#include <QSize>

#include "cachemodel/DataRecords.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/ReceiveEnv.h"
#include "mvdatabase/Records.h"

namespace mivu::receive {

DataMessage* newMessageRecord(const MessageRecordFields& f, const QList<_mention_info_*>& mentions,
                              const QList<_contentAct*>& actions) {
    auto* m = new DataMessage();
    m->isLocal = f.localSend;
    m->type = f.contentType;
    m->flags = f.flags;
    m->extra = static_cast<int>(f.extraNumber); // the model keeps 32 bits
    m->localId = f.localId;
    m->senderId = f.senderId;
    m->value64 = f.time;
    m->value1 = int(f.cardId);
    m->value2 = f.stickerId;
    m->value3 = f.stickerCategory;
    m->text = f.content;
    m->previewText = f.title;
    m->thumbPath = f.thumbnailPath;
    m->text4 = f.filePath;
    m->text5 = f.link;
    m->text6 = f.mediaTitle;
    m->text7 = f.source;
    m->text8 = f.description;
    m->fileLink = f.contentUrl;
    m->checksum = f.checksum;
    m->mentions = mentions;
    m->actions = actions;
    m->width = f.width;
    m->height = f.height;
    return m;
}

DataMessage* messageFromStoredRow(const QStringList& row) {
    if (row.size() <= MessageColumn::LocalId)
        return nullptr;
    const auto text = [&row](int column) { return column < row.size() ? row.at(column) : QString(); };
    const auto number = [&text](int column) { return text(column).toLongLong(); };
    MessageRecordFields f;
    f.contentType = int(number(MessageColumn::ContentType));
    f.content = text(MessageColumn::Body);
    f.senderId = number(MessageColumn::SenderId);
    f.filePath = text(MessageColumn::FilePath);
    f.thumbnailPath = text(MessageColumn::ThumbnailPath);
    f.stickerId = int(number(MessageColumn::StickerId));
    f.time = number(MessageColumn::Time);
    f.stickerCategory = int(number(MessageColumn::StickerCategory));
    f.localId = number(MessageColumn::LocalId);
    f.extraNumber = number(MessageColumn::ExtraNumber);
    f.link = text(MessageColumn::Url);
    f.localSend = number(MessageColumn::IsMine) == 1;
    f.mediaTitle = text(MessageColumn::MediaTitle);
    f.description = text(MessageColumn::Description);
    f.contentUrl = text(MessageColumn::ContentUrl);
    f.flags = int(number(MessageColumn::Flags));
    if (f.contentType == 201)
        f.checksum = text(MessageColumn::SenderName);

    StoredMetadata meta;
    const QString metadata = text(MessageColumn::Metadata);
    if (!metadata.isEmpty()) {
        _quote_info_* quote = nullptr;
        QSize size(-1, -1);
        MivuCreateContent::parseJsonMetadata(metadata, quote, size, meta, defaultReceiveEnv());
        delete quote; // kept in the stored metadata, which the front end reads
        if (size.width() > 0 && size.height() > 0) {
            f.width = size.width();
            f.height = size.height();
        }
    }
    DataMessage* m = newMessageRecord(f, meta.mentions, meta.acts);
    meta.mentions.clear();
    meta.acts.clear();
    return m;
}

} // namespace mivu::receive
