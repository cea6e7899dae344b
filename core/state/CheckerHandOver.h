#pragma once
// Qt hands objects between threads by its own locks (its thread pool's
// queue, queued signals, the end of a thread), which the thread checker
// cannot see, since Qt's libraries are not built with it. These mark such a
// hand-over for the checker and do nothing in other builds: `handOff` on the
// giving side before Qt takes the object, `takeOver` on the receiving side.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace checker {

inline void handOff(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

inline void takeOver(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

// Hands `token` off when it goes out of scope. Made first in a Qt thread's
// run(), it marks the end of all the run did, its locals' destruction
// included; whoever waited for the thread with Qt's wait takes it over.
class HandOffAtEnd {
public:
    explicit HandOffAtEnd(const void* token) : token_(token) {}
    ~HandOffAtEnd() { handOff(token_); }
    HandOffAtEnd(const HandOffAtEnd&) = delete;
    HandOffAtEnd& operator=(const HandOffAtEnd&) = delete;

private:
    const void* token_;
};

} // namespace checker
