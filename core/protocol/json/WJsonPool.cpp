// Block storage for the JSON library's records (see WJsonPool.h).
#include "core/protocol/json/WJsonPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace wjson_detail {
namespace {

constexpr std::size_t kBlockSize = kPoolBlockSize;
constexpr std::size_t kAlign = alignof(void*);

// While a block is a thread's current block its count is charged with kOpen
// instead of one per record cut, so that cutting needs no atomic operation;
// giving the block up takes back what was not cut. The count reaches zero only
// once the block is given up and every record cut from it released.
constexpr std::uint32_t kOpen = 1u << 30;

struct Block {
    std::atomic<std::uint32_t> live{kOpen};
};
constexpr std::size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

Block* blockOf(void* record) {
    return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(record) & ~(kBlockSize - 1));
}

// Set once the thread's blocks were given up at its exit: records made or
// released after that (by objects destroyed later) go straight to their block.
thread_local bool t_ending = false;

// Emptied blocks a thread keeps for its next ones: a small document then costs
// no trip through the C allocator for its block (nor the coalescing that
// freeing 64 KB sets off there). Given back when the thread ends.
constexpr int kSpares = 2;
struct Spares {
    Block* blocks[kSpares] = {};
    int count = 0;

    void freeAll() noexcept {
        while (count > 0) std::free(blocks[--count]);
    }
};
thread_local Spares t_spares;

void drop(Block* b, std::uint32_t count) noexcept {
    if (b && b->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        b->~Block();
        Spares& s = t_spares;
        if (!t_ending && s.count < kSpares) s.blocks[s.count++] = b;
        else std::free(b);
    }
}

Block* newBlock() {
    Spares& s = t_spares;
    void* p = s.count > 0 ? s.blocks[--s.count] : std::aligned_alloc(kBlockSize, kBlockSize);
    if (!p) throw std::bad_alloc();
    return new (p) Block;
}

// The block a thread cuts records from. Plain data, so that it stays usable
// while the thread's other objects are destroyed at its exit.
struct Cursor {
    Block* block = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::uint32_t cut = 0;  // records cut from the block

    void giveUp() noexcept {
        if (block) drop(block, kOpen - cut);
        *this = Cursor{};
    }
};
thread_local Cursor t_cursor;

// Releases are counted per block and handed over in one step when a thread
// moves on to another block: the records of a document lie together, so most
// releases cost no atomic operation. Counting late only keeps a block longer.
struct PendingRelease {
    Block* block = nullptr;
    std::uint32_t count = 0;

    void flush() noexcept {
        if (block) drop(block, count);
        block = nullptr;
        count = 0;
    }
};
thread_local PendingRelease t_pending;

// Gives the thread's current block, pending releases and spare blocks up when the thread ends.
struct CursorRelease {
    ~CursorRelease() {
        t_pending.flush();
        t_cursor.giveUp();
        t_ending = true;
        t_spares.freeAll();
    }
};
thread_local CursorRelease t_release;

} // namespace

namespace {

std::size_t aligned(std::size_t size) { return poolAligned(size); }

// Room for size bytes in the thread's current block, taking a new one when
// needed; null when the thread is ending (the caller then takes a block of its own).
Cursor* roomFor(std::size_t size) {
    Cursor& c = t_cursor;
    if (static_cast<std::size_t>(c.end - c.next) >= size) return &c;
    if (t_ending) return nullptr;
    Block* b = newBlock();
    (void)&t_release;  // registers the hand-over at the thread's exit
    c.giveUp();
    c.block = b;
    c.next = reinterpret_cast<char*>(b) + kHeader;
    c.end = reinterpret_cast<char*>(b) + kBlockSize;
    return &c;
}

// A block of its own for records made while the thread ends, not kept as current.
char* ownBlock(std::uint32_t records) {
    Block* b = newBlock();
    b->live.store(records, std::memory_order_relaxed);
    return reinterpret_cast<char*>(b) + kHeader;
}

} // namespace

void* poolAllocate(std::size_t size) {
    size = aligned(size);
    Cursor* c = roomFor(size);
    if (!c) return ownBlock(1);
    ++c->cut;
    void* p = c->next;
    c->next += size;
    return p;
}

namespace {

void releaseFrom(Block* b, std::uint32_t count) noexcept {
    if (t_ending) return drop(b, count);
    PendingRelease& p = t_pending;
    if (p.block != b) {
        (void)&t_release;  // a thread that only releases hands its count over at exit too
        p.flush();
        p.block = b;
    }
    p.count += count;
}

} // namespace

std::size_t poolAllocatePairs(std::size_t sizeA, std::size_t sizeB, std::size_t most, char** first) {
    std::size_t pair = aligned(sizeA) + aligned(sizeB);
    Cursor* c = roomFor(pair);
    if (!c) {
        *first = ownBlock(2);
        return 1;
    }
    std::size_t n = std::size_t(c->end - c->next) / pair;  // at least one: roomFor made room
    n = std::min(n, std::max<std::size_t>(most, 1));
    *first = c->next;
    c->next += n * pair;
    c->cut += std::uint32_t(2 * n);
    return n;
}

void poolReleaseMany(void* record, std::uint32_t count) noexcept {
    if (record && count) releaseFrom(blockOf(record), count);
}

void poolRelease(void* record) noexcept {
    if (record) releaseFrom(blockOf(record), 1);
}

} // namespace wjson_detail
