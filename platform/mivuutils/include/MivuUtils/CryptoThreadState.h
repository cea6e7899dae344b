#pragma once

namespace Mivu {
namespace Utility {

// The crypto library keeps state for each thread that uses it (its random
// generators, its error queue) and frees it in the C library's clean-up of an
// ending thread. That clean-up runs after Qt reported the thread ended: a
// QThread's wait() and the thread pool's waitForDone() return before it. A
// process that ends in that gap runs the crypto library's own clean-up first,
// and the thread's state is then never freed (or freed into a torn-down library).
//
// Called on the thread that is about to make such state (a request, a random
// nonce): once per thread, it arranges that the thread frees its crypto state
// as it finishes, before Qt wakes anyone waiting for it. Cheap after the first
// call on a thread.
void releaseCryptoStateAtThreadEnd();

} // namespace Utility
} // namespace Mivu
