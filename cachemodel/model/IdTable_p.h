#pragma once
// Compact tables of 64-bit ids for the identifier cache, which keeps several
// entries for every message of the session: a tree map spends a node of about
// 48 bytes on each, these keep the entries in one open-addressed array
// (linear probing, a state byte per slot, at most three quarters full).
// Insert, look-up and removal only; not ordered; no locking of their own.
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mivu::cachemodel {

template <class Value, bool HasValues>
class IdTableBase {
public:
    int size() const { return size_; }
    bool contains(qint64 key) const { return find(key) >= 0; }
    bool remove(qint64 key) {
        const long slot = find(key);
        if (slot < 0)
            return false;
        state_[size_t(slot)] = kRemoved;
        --size_;
        return true;
    }

protected:
    enum : uint8_t { kEmpty = 0, kFull = 1, kRemoved = 2 };

    static size_t mix(qint64 key) {
        // A 64-bit finaliser: ids that rise by one spread over the slots.
        uint64_t x = uint64_t(key);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return size_t(x);
    }

    long find(qint64 key) const {
        if (keys_.empty())
            return -1;
        const size_t mask = keys_.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            if (state_[i] == kEmpty)
                return -1;
            if (state_[i] == kFull && keys_[i] == key)
                return long(i);
        }
    }

    // The slot of `key`, made when absent (then `added` is set).
    size_t place(qint64 key, bool* added) {
        const long found = find(key);
        if (found >= 0) {
            *added = false;
            return size_t(found);
        }
        if (size_t(used_ + 1) * 4 > keys_.size() * 3)
            rehash(size_t(size_ + 1) * 2 > keys_.size() ? std::max<size_t>(16, keys_.size() * 2) : keys_.size());
        const size_t mask = keys_.size() - 1;
        size_t i = mix(key) & mask;
        while (state_[i] == kFull)
            i = (i + 1) & mask;
        if (state_[i] == kEmpty)
            ++used_;
        state_[i] = kFull;
        keys_[i] = key;
        ++size_;
        *added = true;
        return i;
    }

    // Same or larger capacity: removed slots are dropped.
    void rehash(size_t capacity) {
        std::vector<qint64> keys(capacity);
        std::vector<uint8_t> state(capacity, kEmpty);
        std::vector<Value> values(HasValues ? capacity : 0);
        const size_t mask = capacity - 1;
        for (size_t j = 0; j < keys_.size(); ++j) {
            if (state_[j] != kFull)
                continue;
            size_t i = mix(keys_[j]) & mask;
            while (state[i] == kFull)
                i = (i + 1) & mask;
            state[i] = kFull;
            keys[i] = keys_[j];
            if (HasValues)
                values[i] = values_[j];
        }
        keys_.swap(keys);
        state_.swap(state);
        values_.swap(values);
        used_ = size_;
    }

    std::vector<qint64> keys_;
    std::vector<uint8_t> state_;
    std::vector<Value> values_;
    int size_ = 0; // full slots
    int used_ = 0; // full and removed slots
};

// Id to id (or another small value).
template <class Value>
class IdTable : public IdTableBase<Value, true> {
    using Base = IdTableBase<Value, true>;

public:
    void insert(qint64 key, const Value& value) {
        bool added = false;
        const size_t slot = this->place(key, &added);
        this->values_[slot] = value;
    }
    Value value(qint64 key, const Value& absent) const {
        const long slot = this->find(key);
        return slot < 0 ? absent : this->values_[size_t(slot)];
    }
    // The value of `key`, or null; valid until the next insert or removal.
    const Value* get(qint64 key) const {
        const long slot = this->find(key);
        return slot < 0 ? nullptr : &this->values_[size_t(slot)];
    }
    // The value of `key`, made from `fresh` when absent.
    Value& entry(qint64 key, const Value& fresh) {
        bool added = false;
        const size_t slot = this->place(key, &added);
        if (added)
            this->values_[slot] = fresh;
        return this->values_[slot];
    }
};

// A set of ids.
class IdSet : public IdTableBase<char, false> {
public:
    void insert(qint64 key) {
        bool added = false;
        place(key, &added);
    }
};

} // namespace mivu::cachemodel
