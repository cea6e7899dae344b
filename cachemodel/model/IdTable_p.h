#pragma once
// Compact tables of 64-bit ids for the identifier cache and the model, which
// keep several entries for every message of the session: a tree map spends a
// node of about 48 bytes on each, these keep the keys in one array and the
// values in another (open addressing, Robin Hood order, removal by shifting
// back, so no slot is ever left as a tombstone). An empty slot holds the
// smallest 64-bit number; that key itself is kept beside the arrays. A tagged
// table keeps a byte of flags per entry as well, in a third array.
//
// The arrays stay between 70 and 87.5 % full: they grow by a quarter at a time
// (any size, not only powers of two), so what a table keeps per entry does not
// jump by half as a doubling table's does.
// Insert, look-up and removal only; not ordered; no locking of their own.
#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <vector>

namespace mivu::cachemodel {

template <class Value, bool HasValues, bool HasTags = false>
class IdTableBase {
public:
    int size() const { return size_ + (hasMin_ ? 1 : 0); }
    bool contains(qint64 key) const { return key == kEmpty ? hasMin_ : find(key) >= 0; }
    bool remove(qint64 key) {
        if (key == kEmpty) {
            const bool had = hasMin_;
            hasMin_ = false;
            minValue_ = Value();
            minTag_ = 0;
            return had;
        }
        const long slot = find(key);
        if (slot < 0)
            return false;
        // Later entries of the same run move one slot nearer their home.
        size_t hole = size_t(slot);
        for (size_t next = step(hole); keys_[next] != kEmpty && distance(next, keys_[next]) > 0;
             next = step(next)) {
            keys_[hole] = keys_[next];
            if (HasValues)
                values_[hole] = values_[next];
            if (HasTags)
                tags_[hole] = tags_[next];
            hole = next;
        }
        keys_[hole] = kEmpty;
        if (HasValues)
            values_[hole] = Value();
        if (HasTags)
            tags_[hole] = 0;
        --size_;
        return true;
    }
    // Slots the arrays hold, full or not.
    size_t capacity() const { return keys_.size(); }

protected:
    static constexpr qint64 kEmpty = std::numeric_limits<qint64>::min();

    static uint64_t mix(qint64 key) {
        // A 64-bit finaliser: ids that rise by one spread over the slots.
        uint64_t x = uint64_t(key);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
    size_t home(qint64 key) const {
        return size_t((unsigned __int128)mix(key) * keys_.size() >> 64);
    }
    size_t step(size_t slot) const { return slot + 1 == keys_.size() ? 0 : slot + 1; }
    // How far the key in `slot` stands from its home slot.
    size_t distance(size_t slot, qint64 key) const {
        const size_t h = home(key);
        return slot >= h ? slot - h : slot + keys_.size() - h;
    }

    long find(qint64 key) const {
        if (keys_.empty())
            return -1;
        size_t i = home(key);
        for (size_t d = 0;; ++d, i = step(i)) {
            const qint64 k = keys_[i];
            if (k == key)
                return long(i);
            // A run is ordered by distance: past a nearer key, `key` is absent.
            if (k == kEmpty || distance(i, k) < d)
                return -1;
        }
    }

    // The slot of `key`, made when absent (then `added` is set). The smallest
    // key is not placed here.
    size_t place(qint64 key, const Value& value, bool* added) {
        const long found = find(key);
        if (found >= 0) {
            *added = false;
            return size_t(found);
        }
        if (size_t(size_ + 1) * 8 > keys_.size() * 7)
            rehash(keys_.size() < 16 ? 16 : keys_.size() + keys_.size() / 4);
        *added = true;
        ++size_;
        return settle(key, value, 0);
    }

    // Puts `key` where the Robin Hood order wants it, moving on the entries it
    // displaces; answers the slot `key` took.
    size_t settle(qint64 key, Value value, uint8_t tag) {
        size_t i = home(key);
        size_t d = 0;
        long taken = -1;
        for (;; ++d, i = step(i)) {
            if (keys_[i] == kEmpty) {
                keys_[i] = key;
                if (HasValues)
                    values_[i] = value;
                if (HasTags)
                    tags_[i] = tag;
                return taken >= 0 ? size_t(taken) : i;
            }
            const size_t theirs = distance(i, keys_[i]);
            if (theirs < d) {
                std::swap(keys_[i], key);
                if (HasValues)
                    std::swap(values_[i], value);
                if (HasTags)
                    std::swap(tags_[i], tag);
                if (taken < 0)
                    taken = long(i);
                d = theirs;
            }
        }
    }

    void rehash(size_t capacity) {
        std::vector<qint64> keys(capacity, kEmpty);
        std::vector<Value> values(HasValues ? capacity : 0);
        std::vector<uint8_t> tags(HasTags ? capacity : 0);
        keys.swap(keys_);
        values.swap(values_);
        tags.swap(tags_);
        for (size_t j = 0; j < keys.size(); ++j)
            if (keys[j] != kEmpty)
                settle(keys[j], HasValues ? values[j] : Value(), HasTags ? tags[j] : 0);
    }

    std::vector<qint64> keys_;
    std::vector<Value> values_;
    std::vector<uint8_t> tags_;
    int size_ = 0; // keys in the arrays
    bool hasMin_ = false;
    Value minValue_ = Value();
    uint8_t minTag_ = 0;
};

// Id to id (or another small value).
template <class Value>
class IdTable : public IdTableBase<Value, true> {
    using Base = IdTableBase<Value, true>;

public:
    void insert(qint64 key, const Value& value) { entry(key, value) = value; }
    Value value(qint64 key, const Value& absent) const {
        const Value* v = get(key);
        return v ? *v : absent;
    }
    // The value of `key`, or null; valid until the next insert or removal.
    const Value* get(qint64 key) const {
        if (key == Base::kEmpty)
            return this->hasMin_ ? &this->minValue_ : nullptr;
        const long slot = this->find(key);
        return slot < 0 ? nullptr : &this->values_[size_t(slot)];
    }
    // The value of `key`, made from `fresh` when absent.
    Value& entry(qint64 key, const Value& fresh) {
        if (key == Base::kEmpty) {
            if (!this->hasMin_) {
                this->hasMin_ = true;
                this->minValue_ = fresh;
            }
            return this->minValue_;
        }
        bool added = false;
        return this->values_[this->place(key, fresh, &added)];
    }
};

// Id to a value and a byte of flags. An entry is made with its flags clear.
template <class Value>
class TaggedIdTable : public IdTableBase<Value, true, true> {
    using Base = IdTableBase<Value, true, true>;

public:
    // One entry's value and flags; both null when the key is absent. Valid
    // until the next insert or removal.
    struct Entry {
        Value* value;
        uint8_t* tag;
        explicit operator bool() const { return value != nullptr; }
    };
    Entry get(qint64 key) {
        if (key == Base::kEmpty)
            return this->hasMin_ ? Entry{&this->minValue_, &this->minTag_} : Entry{nullptr, nullptr};
        const long slot = this->find(key);
        return slot < 0 ? Entry{nullptr, nullptr} : at(size_t(slot));
    }
    // The entry of `key`, made from `fresh` when absent.
    Entry entry(qint64 key, const Value& fresh) {
        if (key == Base::kEmpty) {
            if (!this->hasMin_) {
                this->hasMin_ = true;
                this->minValue_ = fresh;
                this->minTag_ = 0;
            }
            return Entry{&this->minValue_, &this->minTag_};
        }
        bool added = false;
        return at(this->place(key, fresh, &added));
    }

private:
    Entry at(size_t slot) { return Entry{&this->values_[slot], &this->tags_[slot]}; }
};

} // namespace mivu::cachemodel
