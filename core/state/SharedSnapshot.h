#pragma once
// A value that an area's threads read while the start-up or a test may
// replace it (an area's context). Readers get the value in use as a shared
// snapshot that is never changed: a replacement leaves the one a reader holds
// whole until the reader lets go of it. Only the pointer is swapped under the
// lock; a reader pays the lock and a reference count, never a copy.
#include <memory>
#include <mutex>
#include <utility>

template <class T>
class SharedSnapshot {
public:
    explicit SharedSnapshot(T first) : current_(std::make_shared<const T>(std::move(first))) {}
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    std::shared_ptr<const T> get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return current_;
    }

    void set(T next) {
        std::shared_ptr<const T> replaced = std::make_shared<const T>(std::move(next));
        std::lock_guard<std::mutex> hold(lock_);
        current_.swap(replaced);
        // The replaced value is dropped after the lock, by its last holder.
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const T> current_;
};
