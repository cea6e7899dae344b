#pragma once
// A tagged id table for keys that are local ids. The session's messages take
// their local ids from one counter, one after another, so the keys of these
// tables mostly come as a rising run: the run is kept as blocks of values
// indexed by key (no key stored, no free slots), and only keys off the run
// (stored messages read back, whose ids are older) go to an open-addressed
// table. A key stays where it was first put.
//
// The run starts at the first key and grows at its end by a block at a time,
// allowing small gaps, while its blocks are at least half full. A key past the
// end of a run that is less than half full restarts the run there (its keys
// move to the table), so at most one sparse block is ever kept. Same interface
// as TaggedIdTable; no locking of its own.
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cachemodel/model/IdTable_p.h"

namespace mivu::cachemodel {

template <class Value>
class LocalIdTable {
public:
    using Entry = typename TaggedIdTable<Value>::Entry;

    LocalIdTable() = default;
    // A copy holds blocks of its own.
    LocalIdTable(const LocalIdTable& other) { *this = other; }
    LocalIdTable& operator=(const LocalIdTable& other) {
        if (this == &other)
            return *this;
        base_ = other.base_;
        blocks_.clear();
        for (const auto& b : other.blocks_)
            blocks_.push_back(std::make_unique<Block>(*b));
        runCount_ = other.runCount_;
        apart_ = other.apart_;
        return *this;
    }
    LocalIdTable(LocalIdTable&&) = default;
    LocalIdTable& operator=(LocalIdTable&&) = default;

    int size() const { return runCount_ + apart_.size(); }

    Entry get(qint64 key) {
        if (Slot s = runSlot(key); s.block && s.block->has(s.index))
            return s.entry();
        return apart_.size() ? apart_.get(key) : Entry{nullptr, nullptr};
    }
    // The entry of `key`, made from `fresh` (flags clear) when absent.
    Entry entry(qint64 key, const Value& fresh) {
        if (Entry e = get(key))
            return e;
        if (Slot s = admit(key); s.block) {
            s.block->values[s.index] = fresh;
            s.block->tags[s.index] = 0;
            s.block->mark(s.index, true);
            ++runCount_;
            return s.entry();
        }
        return apart_.entry(key, fresh);
    }
    bool remove(qint64 key) {
        if (Slot s = runSlot(key); s.block && s.block->has(s.index)) {
            s.block->mark(s.index, false);
            s.block->values[s.index] = Value();
            --runCount_;
            return true;
        }
        return apart_.remove(key);
    }

private:
    static constexpr size_t kBlock = 1024;
    static constexpr uint64_t kGap = 64; // keys skipped at the run's end that still extend it

    struct Block {
        std::array<Value, kBlock> values{};
        std::array<uint8_t, kBlock> tags{};
        std::array<uint64_t, kBlock / 64> present{};
        bool has(size_t i) const { return present[i / 64] >> (i % 64) & 1; }
        void mark(size_t i, bool on) {
            if (on)
                present[i / 64] |= uint64_t(1) << (i % 64);
            else
                present[i / 64] &= ~(uint64_t(1) << (i % 64));
        }
    };
    struct Slot {
        Block* block;
        size_t index;
        Entry entry() const { return Entry{&block->values[index], &block->tags[index]}; }
    };

    // Where `key` lies in the run's blocks (block null when outside them).
    Slot runSlot(qint64 key) const {
        if (blocks_.empty() || key < base_)
            return {nullptr, 0};
        const uint64_t offset = uint64_t(key) - uint64_t(base_);
        if (offset >= blocks_.size() * kBlock)
            return {nullptr, 0};
        return {blocks_[offset / kBlock].get(), size_t(offset % kBlock)};
    }

    // A run slot for a new `key`, growing or restarting the run; null when
    // the key belongs in the table.
    Slot admit(qint64 key) {
        if (blocks_.empty())
            return start(key);
        if (Slot s = runSlot(key); s.block)
            return s;
        if (key < base_)
            return {nullptr, 0};
        const uint64_t offset = uint64_t(key) - uint64_t(base_);
        const uint64_t end = blocks_.size() * kBlock;
        const bool halfFull = uint64_t(runCount_) * 2 >= end;
        if (halfFull && offset < end + kGap) {
            blocks_.push_back(std::make_unique<Block>());
            return runSlot(key);
        }
        if (!halfFull) {
            moveRunApart();
            return start(key);
        }
        return {nullptr, 0};
    }

    Slot start(qint64 key) {
        base_ = key;
        blocks_.push_back(std::make_unique<Block>());
        return runSlot(key);
    }

    void moveRunApart() {
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t i = 0; i < kBlock; ++i)
                if (blocks_[b]->has(i)) {
                    const qint64 key = qint64(uint64_t(base_) + b * kBlock + i);
                    const Entry e = apart_.entry(key, blocks_[b]->values[i]);
                    *e.tag = blocks_[b]->tags[i];
                }
        blocks_.clear();
        runCount_ = 0;
    }

    qint64 base_ = 0;
    std::vector<std::unique_ptr<Block>> blocks_;
    int runCount_ = 0;
    TaggedIdTable<Value> apart_;
};

} // namespace mivu::cachemodel
