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
#include <new>
#include <utility>

namespace wjson_detail {

void* poolAllocate(std::size_t size);
// Two records cut at once (each released on its own, as ever).
void poolAllocatePair(std::size_t sizeA, std::size_t sizeB, void** a, void** b);
void poolRelease(void* record) noexcept;
// Releases two records (mostly cut together, so counted in one step).
void poolReleasePair(void* a, void* b) noexcept;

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
