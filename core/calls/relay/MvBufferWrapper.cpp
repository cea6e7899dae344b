/*
 * Moves integers and raw bytes through one cursor; a successful call advances the pointer and
 * shrinks the remaining count by the same amount, so calls chained with && stop at the first field
 * that does not fit.
 */
#include "core/calls/relay/MvBufferWrapper.h"

#include <cstring>

bool MvBufferWrapper::putLE(std::uint64_t v, std::size_t width) {
    if (!writable_ || remaining_ < width)
        return false;
    // Lowest byte first on any host: 0x0102 at width 2 is stored as 02 01.
    for (std::size_t i = 0; i < width; ++i)
        cur_[i] = static_cast<std::uint8_t>(v >> (8 * i));
    cur_ += width;
    remaining_ -= width;
    return true;
}

bool MvBufferWrapper::getLE(std::uint64_t& v, std::size_t width) {
    if (remaining_ < width)
        return false;
    v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= static_cast<std::uint64_t>(cur_[i]) << (8 * i);
    cur_ += width;
    remaining_ -= width;
    return true;
}

bool MvBufferWrapper::putBytes(const void* data, std::size_t n) {
    if (n == 0)
        return true;
    if (!writable_ || !data || remaining_ < n)
        return false;
    std::memcpy(cur_, data, n);
    cur_ += n;
    remaining_ -= n;
    return true;
}

const std::uint8_t* MvBufferWrapper::takeBytes(std::size_t n) {
    if (n == 0 || remaining_ == 0 || remaining_ < n)
        return nullptr;
    // Points into the caller's buffer, so it is valid only while that buffer is.
    const std::uint8_t* p = cur_;
    cur_ += n;
    remaining_ -= n;
    return p;
}
