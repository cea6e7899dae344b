#include "support/HeapCount.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIVU_HEAP_COUNT 0
#else
#define MIVU_HEAP_COUNT 1
#endif

#if MIVU_HEAP_COUNT
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Atomic because other threads read and reset a slot. `now` can fall below 0 in a thread that
// frees blocks made by others.
struct Slot {
    std::atomic<long> tid{0};
    std::atomic<long long> now{0};
    std::atomic<long long> peak{0};
};
constexpr int kSlots = 4096;
// A fixed array, since growing a container here would call malloc from inside malloc.
Slot g_slots[kSlots];
std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};
std::atomic<int> g_used{0};
thread_local Slot* t_slot = nullptr;
thread_local bool t_full = false;

void count(long long delta) {
    const long long all = g_inUse.fetch_add(delta, std::memory_order_relaxed) + delta;
    long long peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (all > peak && !g_peak.compare_exchange_weak(peak, all, std::memory_order_relaxed)) {
    }
    if (!t_slot) {
        if (t_full)
            return;
        // Slots are not given back. The 4097th thread gets index 4096, sets t_full and from then
        // on counts for the process only.
        const int i = g_used.fetch_add(1, std::memory_order_relaxed);
        if (i >= kSlots) {
            t_full = true;
            return;
        }
        g_slots[i].tid.store(long(syscall(SYS_gettid)), std::memory_order_relaxed);
        t_slot = &g_slots[i];
    }
    const long long now = t_slot->now.fetch_add(delta, std::memory_order_relaxed) + delta;
    if (now > t_slot->peak.load(std::memory_order_relaxed))
        t_slot->peak.store(now, std::memory_order_relaxed);
}

void* counted(void* p) {
    // The usable size is counted, not the requested one, because free() can learn only the former
    // and must subtract the same amount.
    if (p)
        count((long long)malloc_usable_size(p));
    return p;
}

} // namespace

extern "C" {
void* malloc(size_t n) { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* p) {
    if (p)
        count(-(long long)malloc_usable_size(p));
    __libc_free(p);
}
void* realloc(void* p, size_t n) {
    // Read first, as p may be gone after the call. Growing from 24 to 40 usable bytes counts 16; a
    // failed call with n above 0 keeps the old block and counts nothing.
    const long long before = p ? (long long)malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, n);
    if (q)
        count((long long)malloc_usable_size(q) - before);
    else if (n == 0 && p)
        count(-before);
    return q;
}
void* memalign(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return 12; // ENOMEM
    *out = counted(p);
    return 0;
}
void* valloc(size_t n) { return counted(__libc_memalign(size_t(sysconf(_SC_PAGESIZE)), n)); }
}

namespace heapcount {

bool counting() { return true; }

long long inUse() { return g_inUse.load(std::memory_order_relaxed); }
long long peak() { return g_peak.load(std::memory_order_relaxed); }
void resetPeak() { g_peak.store(inUse(), std::memory_order_relaxed); }

void resetThreadPeaks() {
    // g_used also counts threads that found no slot, so it can pass the array's end.
    const int used = std::min(g_used.load(), kSlots);
    for (int i = 0; i < used; ++i)
        g_slots[i].peak.store(g_slots[i].now.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

long long threadPeak(const char* name) {
    long long peak = -1;
    const int used = std::min(g_used.load(), kSlots);
    for (int i = 0; i < used; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", g_slots[i].tid.load());
        FILE* f = std::fopen(path, "r");
        // A thread that has ended has no such file, so its slot is left out.
        if (!f)
            continue;
        char comm[32] = {};
        const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
        std::fclose(f);
        comm[std::strcspn(comm, "\n")] = '\0';
        // Linux keeps at most 15 characters of a thread's name, so a longer `name` matches
        // nothing.
        if (read && std::strcmp(comm, name) == 0)
            peak = std::max(peak, g_slots[i].peak.load());
    }
    return peak;
}

} // namespace heapcount

#else

namespace heapcount {
bool counting() { return false; }
long long inUse() { return 0; }
long long peak() { return 0; }
void resetPeak() {}
void resetThreadPeaks() {}
long long threadPeak(const char*) { return -1; }
} // namespace heapcount

#endif
