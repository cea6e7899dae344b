// Message event payloads: the preview's cleared fields, and the list event's
// ownership of its items.
#include <gtest/gtest.h>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/PreviewEvent.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// A preview is filled field by field: whatever is not set reads as cleared.
TEST(MessagePayloads, PreviewStartsCleared) {
    _preview_event p;
    p.localId = 77;
    p.text = "photo";
    EXPECT_EQ(p.localId, 77);
    EXPECT_EQ(p.text, "photo");
    EXPECT_EQ(p.contentType, 0);
    EXPECT_EQ(p.senderId, 0);
    EXPECT_EQ(p.time, 0);
    EXPECT_EQ(p.status, 0);
    EXPECT_FALSE(p.ownMessage);
    EXPECT_FALSE(p.mentionsMe);
    EXPECT_FALSE(p.fromSync);
}

TEST(MessagePayloads, ListEventOfItems) {
    auto* item = new message_item_st(201, 5, 6, 7, 8, 9, "/local", "link", "thumb", "media", "title", 4096, "", 0, 0);
    item->setChecksum("sum");
    MivuEvent event(11, true, ViewEvent::MessageList, new message_list_event_st(201, 3, {item}));
    auto* list = dynamic_cast<message_list_event_st*>(event.getEvent());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 1);
    EXPECT_EQ(list->items[0]->fileSize, 4096);
    EXPECT_EQ(list->items[0]->title, "title");
    EXPECT_EQ(list->items[0]->mediaTitle, "media");
    EXPECT_EQ(list->items[0]->status, 0);
    EXPECT_EQ(list->items[0]->checksum, "sum");

    // An empty list is a valid payload.
    MivuEvent empty(11, true, ViewEvent::MessageList, new message_list_event_st(32, 3, {}));
    EXPECT_TRUE(static_cast<message_list_event_st*>(empty.getEvent())->items.isEmpty());
}

} // namespace
