#pragma once
// Releases, when it goes out of scope, a conversation's mutex that the model's
// conversation look-up returned held.
#include "cachemodel/DataRecords.h"

namespace mivu::model {

struct ConversationLock {
    DataConversation* conv;
    explicit ConversationLock(DataConversation* c) : conv(c) {}
    ~ConversationLock() {
        if (conv)
            conv->mutex.unlock();
    }
    ConversationLock(const ConversationLock&) = delete;
    ConversationLock& operator=(const ConversationLock&) = delete;
    DataConversation* operator->() const { return conv; }
    explicit operator bool() const { return conv != nullptr; }
};

} // namespace mivu::model
