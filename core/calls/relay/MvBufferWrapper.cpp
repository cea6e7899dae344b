#include "core/calls/relay/MvBufferWrapper.h"

#include <cstring>

bool MvBufferWrapper::putLE(std::uint64_t v, std::size_t width) {
    if (!writable_ || remaining_ < width)
        return false;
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

bool MvBufferWrapper::getU8(std::uint8_t& out) {
    std::uint64_t v;
    if (!getLE(v, 1))
        return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool MvBufferWrapper::getI16(std::int16_t& out) {
    std::uint64_t v;
    if (!getLE(v, 2))
        return false;
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return true;
}

bool MvBufferWrapper::getU16(std::uint16_t& out) {
    std::uint64_t v;
    if (!getLE(v, 2))
        return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool MvBufferWrapper::getI32(std::int32_t& out) {
    std::uint64_t v;
    if (!getLE(v, 4))
        return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

bool MvBufferWrapper::getI64(std::int64_t& out) {
    std::uint64_t v;
    if (!getLE(v, 8))
        return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

const std::uint8_t* MvBufferWrapper::takeBytes(std::size_t n) {
    if (n == 0 || remaining_ == 0 || remaining_ < n)
        return nullptr;
    const std::uint8_t* p = cur_;
    cur_ += n;
    remaining_ -= n;
    return p;
}
