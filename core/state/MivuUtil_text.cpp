// MivuUtil: HTML character references, URL encoding, XOR scrambling and key
// slicing. Every buffer is the call's own, so worker threads call these at once.
#include "core/state/MivuUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

struct Entity {
    const char* name; // with its ";"
    const char* utf8;
};

const Entity kEntities[] = {
#include "core/state/HtmlEntities.inc"
};

// The row whose name (with ";") is the text from `p` up to and including `semicolon`.
const Entity* namedEntity(const char* p, const char* semicolon) {
    constexpr std::ptrdiff_t kLongestName = 16;
    if (semicolon - p > kLongestName)
        return nullptr;
    const std::string name(p, semicolon + 1);
    const Entity* it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                        [](const Entity& e, const std::string& key) {
                                            return std::strcmp(e.name, key.c_str()) < 0;
                                        });
    return it != std::end(kEntities) && name == it->name ? it : nullptr;
}

std::size_t putUtf8(char* out, unsigned long cp) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

bool isDigitOf(char c, int base) {
    return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                      : (c >= '0' && c <= '9');
}

// The reference at `amp` ("&...;" ending at `semicolon`) decoded into `out`;
// 0 when it is not one this decoder knows (the "&" is then copied as it is).
std::size_t decodeReference(const char* amp, const char* semicolon, char* out) {
    if (amp[1] == '#') {
        const bool hex = amp[2] == 'x' || amp[2] == 'X';
        const char* digits = amp + (hex ? 3 : 2);
        // At least one digit: "&#;" would otherwise read as 0 and write a NUL.
        if (!isDigitOf(*digits, hex ? 16 : 10))
            return 0;
        errno = 0;
        char* end = nullptr;
        const unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
        // A surrogate is no character and would make invalid UTF-8.
        if (end != semicolon || errno != 0 || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return putUtf8(out, cp);
    }
    const Entity* e = namedEntity(amp + 1, semicolon);
    if (!e)
        return 0;
    const std::size_t n = std::strlen(e->utf8);
    std::memcpy(out, e->utf8, n);
    return n;
}

} // namespace

size_t MivuUtil::decode_html_entities_utf8(char* dest, const char* src) {
    if (!dest)
        return 0;
    // Decoding in place is safe: no reference is shorter than what it gives.
    const char* in = src ? src : dest;
    char* out = dest;
    char scratch[4];
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        const char* semicolon = std::strchr(in, ';');
        const std::size_t n = semicolon ? decodeReference(in, semicolon, scratch) : 0;
        if (n == 0) {
            *out++ = *in++;
            continue;
        }
        std::memcpy(out, scratch, n);
        out += n;
        in = semicolon + 1;
    }
    *out = '\0';
    return std::size_t(out - dest);
}

QString MivuUtil::char2hex(unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    const char pair[2] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    return QString::fromLatin1(pair, 2);
}

QString MivuUtil::urlEncode(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '~' ||
                          c == '-' || c == '_' || c == '.';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    return QString::fromUtf8(out.data(), int(out.size()));
}

int MivuUtil::xorencrypt(const char* data, int length, const char* key, int keyLength, char* out) {
    if (keyLength < 1 || length < 0 || !data || !key || !out)
        return 0;
    // Each output byte depends on its own input byte only, so `out` may be `data`.
    for (int i = 0; i < length; ++i)
        out[i] = char(key[i % keyLength] ^ data[i]);
    return length;
}

QString MivuUtil::getKeyFile(const QString& text) {
    constexpr int kLength = 22;
    constexpr int kLastStart = 50;
    if (text.size() < kLength)
        return QString();
    for (int start = kLastStart; start >= 0; --start) {
        const QString piece = text.mid(start, start + kLength);
        if (piece.size() == kLength)
            return piece;
    }
    return QString();
}
