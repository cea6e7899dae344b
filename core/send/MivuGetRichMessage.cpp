/*
 * Turns a link into a preview card event, or only warms the cache so that a later card for the
 * same link needs no request.
 */
#include "core/send/MivuGetRichMessage.h"

#include "cachemodel/MivuEvent.h"
#include "core/send/RichLinkRecords.h"
#include "core/send/ParseLink.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

void MivuGetRichMessage::Handle() {
    std::shared_ptr<const RichContent> record = richlink::cached(link_);
    bool ok = false;
    if (record) {
        // A cached record brings no success flag here, so its texts decide: one with only a thumb
        // gives ok false and an event without a card.
        ok = !(record->title.isEmpty() && record->src.isEmpty() && record->desc.isEmpty());
    } else {
        const richlink::Fetched fetched = richlink::fetch(link_);
        record = fetched.record;
        ok = fetched.ok;
    }
    rich_message_event_st* card = nullptr;
    // The record is tested too, since the card copies its fields.
    if (record && ok) {
        card = new rich_message_event_st;
        card->contentType = record->type;
        card->msgId = msgId_;
        card->title = record->title;
        card->desc = record->desc;
        card->src = record->src;
        card->thumb = record->thumb;
        card->streamUrl = record->streamUrl;
        card->media = record->media;
    }
    sendContext().show(targetId_, isGroup_, ViewEvent::RichMessageCard, card);
}

void MvPreGetRichMsg::Handle() {
    if (!richlink::cached(link_))
        richlink::fetch(link_);
}
