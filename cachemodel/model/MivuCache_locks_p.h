#pragma once
// The seven locks of the cache's identifier and media tables. Each method of
// those areas holds exactly one of them for its whole body and calls no other
// locked method meanwhile, so there is no order to keep. They are re-entrant.
#include "cachemodel/MivuCache.h"

#include "mvutils/mt.h"

struct MivuCache::Locks {
    mivu::mt::Mutex general;     // most identifier tables (received server ids too), media by local id,
                                 // stickers, most GIF tables, previews
    mivu::mt::Mutex secondary;   // chat ids of messages, client ids, statuses, times, load-more sets,
                                 // audio/share/size/checksum, photos sending, friends, GIF answers and links
    mivu::mt::Mutex dictionary;  // GIF dictionaries
    mivu::mt::Mutex thumbLink;   // cached thumbnail links
    mivu::mt::Mutex status;      // the message status cache
    mivu::mt::Mutex mention;     // mention message of a chat
    mivu::mt::Mutex avatarRetry; // group avatars to fetch again
};

using CacheGuard = mivu::mt::MutexLocker;

// One look-up under one lock: the value stored for the key, or `absent`.
template <typename Map, typename Key, typename Value>
Value lookUp(mivu::mt::Mutex& lock, const Map& map, const Key& key, const Value& absent) {
    CacheGuard g(lock);
    return map.value(key, absent);
}

// One store under one lock, replacing an earlier value.
template <typename Map, typename Key, typename Value>
void store(mivu::mt::Mutex& lock, Map& map, const Key& key, const Value& value) {
    CacheGuard g(lock);
    map.insert(key, value);
}

// Runs `fn` under one lock and answers what it answers.
template <typename Fn> auto withLock(mivu::mt::Mutex& lock, Fn fn) {
    CacheGuard g(lock);
    return fn();
}
