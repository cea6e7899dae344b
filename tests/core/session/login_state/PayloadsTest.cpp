// Message event payloads: constructors whose argument order differs from the
// field order, and the list event's ownership of its items.
#include <gtest/gtest.h>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/PreviewEvent.h"

namespace {

TEST(MessagePayloads, PreviewTakesItsArgumentsInTheirOwnOrder) {
    const _preview_event p(77, 32, "photo", 1001, 1700000000123, -3, true, false, true);
    EXPECT_EQ(p.localId, 77);
    EXPECT_EQ(p.contentType, 32);
    EXPECT_EQ(p.text, "photo");
    EXPECT_EQ(p.senderId, 1001);
    EXPECT_EQ(p.time, 1700000000123);
    EXPECT_EQ(p.status, -3);
    EXPECT_TRUE(p.ownMessage);
    EXPECT_FALSE(p.mentionsMe);
    EXPECT_TRUE(p.fromSync);
}

TEST(MessagePayloads, ListEventOfItems) {
    auto* item = new message_item_st(201, 5, 6, 7, 8, 9, "/local", "link", "thumb", "media", "title", 4096, "", 0, 0);
    item->setChecksum("sum");
    MivuEvent event(11, true, 1266, new message_list_event_st(201, 3, {item}));
    auto* list = dynamic_cast<message_list_event_st*>(event.getEvent());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 1);
    EXPECT_EQ(list->items[0]->fileSize, 4096);
    EXPECT_EQ(list->items[0]->title, "title");
    EXPECT_EQ(list->items[0]->mediaTitle, "media");
    EXPECT_EQ(list->items[0]->status, 0);
    EXPECT_EQ(list->items[0]->checksum, "sum");

    // An empty list is a valid payload.
    MivuEvent empty(11, true, 1266, new message_list_event_st(32, 3, {}));
    EXPECT_TRUE(static_cast<message_list_event_st*>(empty.getEvent())->items.isEmpty());
}

} // namespace
