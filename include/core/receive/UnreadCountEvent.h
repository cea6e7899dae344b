#pragma once
// Payload of view event 1061: the unread count of a conversation, pushed by
// the start-up summary and by the receive side's unread tasks.
#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

struct MIVU_CORE_EXPORT unread_count_st : base_event_st {
    explicit unread_count_st(int count) : count(count) {}
    ~unread_count_st() override;
    int count;
};
