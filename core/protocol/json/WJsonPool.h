#pragma once
// Storage for the small records of the JSON library (handles, bodies, children
// lists). They are cut from 64 KB blocks in the order they are made, so the
// records of one document lie together and making one costs a pointer bump
// instead of a trip through the C allocator. A block goes back to the system
// when the last record cut from it is released, whichever thread releases it.
//
// Trade-off: a record that lives long keeps its whole block; a block holds
// about 400 bodies.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace wjson_detail {

constexpr std::size_t kPoolBlockSize = 64 * 1024;
// Records are cut at this alignment (they hold pointers and doubles).
constexpr std::size_t poolAligned(std::size_t size) {
    return (size + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}

void* poolAllocate(std::size_t size);
void poolRelease(void* record) noexcept;
// Cuts up to `most` pairs of records in one run, each a record of sizeA
// followed by one of sizeB (poolAligned(sizeA) + poolAligned(sizeB) apart;
// each released on its own, as ever): gives the run's start and how many
// pairs it holds, at least one.
std::size_t poolAllocatePairs(std::size_t sizeA, std::size_t sizeB, std::size_t most, char** first);
// Releases count records cut from the block that holds record.
void poolReleaseMany(void* record, std::uint32_t count) noexcept;

// Releases counted per block and handed over in one step per block, for
// loops that release many records lying together.
class PoolReleases {
public:
    PoolReleases() = default;
    PoolReleases(const PoolReleases&) = delete;
    PoolReleases& operator=(const PoolReleases&) = delete;
    ~PoolReleases() { flush(); }
    void add(void* record) noexcept {
        auto block = reinterpret_cast<std::uintptr_t>(record) & ~(kPoolBlockSize - 1);
        if (block != block_) {
            flush();
            block_ = block;
            first_ = record;
        }
        ++count_;
    }
    void flush() noexcept {
        if (count_) poolReleaseMany(first_, count_);
        block_ = 0;
        count_ = 0;
    }

private:
    std::uintptr_t block_ = 0;
    void* first_ = nullptr;
    std::uint32_t count_ = 0;
};

template <typename T, typename... Args>
T* poolNew(Args&&... args) {
    return new (poolAllocate(sizeof(T))) T(std::forward<Args>(args)...);
}

template <typename T>
void poolDelete(T* record) noexcept {
    if (!record) return;
    record->~T();
    poolRelease(record);
}

} // namespace wjson_detail
