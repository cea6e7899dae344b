#pragma once
// Heap bytes each thread of this program holds, counted by the allocator
// itself (malloc and its kin are taken over in this program): what a thread
// allocated and has not freed, and the most of that since the last reset. A
// block freed by another thread than the one that made it counts against
// the one that freed it, so a thread that hands what it makes on to others
// is counted high, never low.
namespace threadheap {

// False where the allocator is taken over by a sanitizer's: nothing is counted.
bool counting();
// Every thread's peak set to what it holds now.
void resetPeaks();
// The highest peak of the threads whose name (/proc's "comm") is `name`; -1
// when no such thread is known.
long long peakOf(const char* name);

} // namespace threadheap
