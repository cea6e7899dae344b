// A compressed body that inflates to far more than is sent: zeros compressed
// one MiB at a time with a full flush, so that every MiB after the first is
// the same few bytes and the body is made as it is sent.
#include <zlib.h>

#include <algorithm>

#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {
constexpr long long kBlock = 1 << 20;

// One MiB of zeros as a deflate block that leaves no history behind.
const std::string& zeroBlock() {
    static const std::string block = [] {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::string in(size_t(kBlock), '\0');
        std::string out(size_t(kBlock), '\0');
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    }();
    return block;
}

void putLE32(std::string& out, unsigned long v) {
    for (int s = 0; s < 32; s += 8)
        out.push_back(char((v >> s) & 0xFF));
}

void putBE32(std::string& out, unsigned long v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(char((v >> s) & 0xFF));
}
} // namespace

CompressedBomb::CompressedBomb(long long inflatedBytes, bool gzip) {
    blocks_ = std::max(1LL, (inflatedBytes + kBlock - 1) / kBlock);
    const std::string zeros(size_t(kBlock), '\0');
    const Bytef* z = reinterpret_cast<const Bytef*>(zeros.data());
    unsigned long crc = crc32(0, z, uInt(kBlock)), adler = adler32(1, z, uInt(kBlock));
    const unsigned long crcBlock = crc, adlerBlock = adler32(1, z, uInt(kBlock));
    for (long long i = 1; i < blocks_; ++i) {
        crc = crc32_combine(crc, crcBlock, kBlock);
        adler = adler32_combine(adler, adlerBlock, kBlock);
    }
    head_ = gzip ? std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) : std::string("\x78\xda", 2);
    tail_ = std::string("\x03\x00", 2); // the last, empty block
    if (gzip) {
        putLE32(tail_, crc);
        putLE32(tail_, (unsigned long)((blocks_ * kBlock) & 0xFFFFFFFFLL));
    } else {
        putBE32(tail_, adler);
    }
}

long long CompressedBomb::inflatedBytes() const { return blocks_ * kBlock; }

long long CompressedBomb::size() const {
    return (long long)head_.size() + blocks_ * (long long)zeroBlock().size() + (long long)tail_.size();
}

std::string CompressedBomb::piece(long long index) const {
    if (index == 0)
        return head_;
    if (index <= blocks_)
        return zeroBlock();
    return index == blocks_ + 1 ? tail_ : std::string();
}

} // namespace fakeservice
