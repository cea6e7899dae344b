#pragma once
// Heap bytes in use, counted by the allocator itself: a program that links
// the object library mivu_heap_count takes malloc and its kin over (not in a
// sanitizer's build, whose allocator is its own: nothing is counted there).
// Counted for the whole process and for each thread: what a thread
// allocated and has not freed, and the most of that since the last reset.
// A block freed by another thread than the one that made it counts against
// the one that freed it, so a thread that hands what it makes on to others
// is counted high, never low.
namespace heapcount {

bool counting();

// The whole process: bytes in use now, and the most since resetPeak().
long long inUse();
long long peak();
void resetPeak();

// Every thread's peak set to what it holds now.
void resetThreadPeaks();
// The highest peak of the threads whose name (/proc's "comm") is `name`; -1
// when no such thread is known.
long long threadPeak(const char* name);

} // namespace heapcount
