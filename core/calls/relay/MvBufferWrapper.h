#pragma once
// A bounded cursor over a caller-owned byte buffer: little-endian puts and
// gets that check the room first and change nothing when it is short. Owns
// nothing; a wrapper made over const bytes refuses every put.
#include <cstddef>
#include <cstdint>

class MvBufferWrapper {
public:
    MvBufferWrapper(std::uint8_t* buffer, std::size_t length)
        : cur_(buffer), remaining_(buffer ? length : 0), writable_(true) {}
    MvBufferWrapper(const std::uint8_t* buffer, std::size_t length)
        : cur_(const_cast<std::uint8_t*>(buffer)), remaining_(buffer ? length : 0), writable_(false) {}

    bool putU8(std::uint8_t v) { return putLE(v, 1); }
    bool putI16(std::int16_t v) { return putLE(static_cast<std::uint16_t>(v), 2); }
    bool putI32(std::int32_t v) { return putLE(static_cast<std::uint32_t>(v), 4); }
    bool putI64(std::int64_t v) { return putLE(static_cast<std::uint64_t>(v), 8); }
    // True and nothing written when n is 0.
    bool putBytes(const void* data, std::size_t n);

    bool getU8(std::uint8_t& out) { return get(out); }
    bool getI16(std::int16_t& out) { return get(out); }
    bool getU16(std::uint16_t& out) { return get(out); }
    bool getI32(std::int32_t& out) { return get(out); }
    bool getI64(std::int64_t& out) { return get(out); }
    // The next n bytes, skipped; none when n is 0 or fewer than n remain.
    const std::uint8_t* takeBytes(std::size_t n);

    std::size_t remaining() const { return remaining_; }

private:
    bool putLE(std::uint64_t v, std::size_t width);
    bool getLE(std::uint64_t& v, std::size_t width);
    template <class T> bool get(T& out) {
        std::uint64_t v;
        if (!getLE(v, sizeof(T)))
            return false;
        out = static_cast<T>(v);
        return true;
    }

    std::uint8_t* cur_;
    std::size_t remaining_;
    bool writable_;
};
