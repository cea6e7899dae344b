#pragma once
// Scans over JSON text that skip strings and nested containers. With segments
// set, the text is prepared text, in which "#...#" is a comment segment that
// is passed over whole.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whole-block reads past the end of a text (textLength) are safe in practice but
// flagged by the sanitizers: those builds read one character at a time there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WJSON_SCAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WJSON_SCAN_SANITIZED 1
#endif
#endif

#include "core/protocol/json/WJsonBody.h"

namespace wjson_detail {

// Index just past the closing quote of the string that opens at s[i], or npos.
// A backslash and the character after it are one pair, so an escaped quote never closes it.
inline std::size_t skipString(U16View s, std::size_t i) {
    const std::size_t n = s.size();
    for (++i; i < n; ++i) {
#if defined(__SSE2__)
        // Eight characters at a time up to the next quote or backslash.
        const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\');
        while (i + 8 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            auto hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash))));
            if (hits) {
                i += unsigned(__builtin_ctz(hits)) / 2;
                break;
            }
            i += 8;
        }
        if (i >= n) break;
#endif
        if (s[i] == u'\\') ++i;
        else if (s[i] == u'"') return i + 1;
    }
    return U16View::npos;
}

// Index of the first backslash in s, or npos.
inline std::size_t findBackslash(U16View s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi16(u'\\');
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        if (auto hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, backslash))))
            return i + unsigned(__builtin_ctz(hits)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (s[i] == u'\\') return i;
    return U16View::npos;
}

// The length of a NUL-terminated text.
inline std::size_t textLength(const char16_t* s) {
    const char16_t* p = s;
#if defined(__SSE2__) && !defined(WJSON_SCAN_SANITIZED)
    // Aligned blocks of 16 bytes: they never cross a page, so reading the rest
    // of the block after the terminator cannot fault.
    if ((reinterpret_cast<std::uintptr_t>(s) & 1) == 0) {
        const __m128i zero = _mm_setzero_si128();
        auto at = reinterpret_cast<std::uintptr_t>(s);
        auto* block = reinterpret_cast<const __m128i*>(at & ~std::uintptr_t(15));
        unsigned skip = unsigned(at & 15);  // bytes of the first block before the text
        auto hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero))) >> skip << skip;
        while (!hits) hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++block), zero)));
        auto end = reinterpret_cast<std::uintptr_t>(block) + unsigned(__builtin_ctz(hits));
        return std::size_t(end - at) / 2;
    }
#endif
    while (*p) ++p;
    return std::size_t(p - s);
}

inline bool isJsonSpace(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// Index of the bracket that closes the one at s[i] ('{' or '['), counting only that kind; npos when none.
inline std::size_t matchBracket(U16View s, std::size_t i, bool segments) {
    char16_t open = s[i], close = open == u'{' ? u'}' : u']';
    std::size_t depth = 0;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c == u'"') {
            i = skipString(s, i);
            if (i == U16View::npos) return i;
            continue;
        }
        if (segments && c == u'#') {
            i = s.find(u'#', i + 1);
            if (i == U16View::npos) return i;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i;
        }
        ++i;
    }
    return U16View::npos;
}

// Index of the first a or b at nesting level 0 from i on; npos at the end of the
// text or at a stray closing bracket.
inline std::size_t findSeparator(U16View s, std::size_t i, char16_t a, char16_t b, bool segments) {
    while (i < s.size()) {
        char16_t c = s[i];
        if (c == a || c == b) return i;
        if (c == u'"') {
            i = skipString(s, i);
            if (i == U16View::npos) return i;
            continue;
        }
        if (c == u'{' || c == u'[') {
            i = matchBracket(s, i, segments);
            if (i == U16View::npos) return i;
        } else if (c == u'}' || c == u']') {
            return U16View::npos;
        } else if (segments && c == u'#') {
            i = s.find(u'#', i + 1);
            if (i == U16View::npos) return i;
        }
        ++i;
    }
    return U16View::npos;
}

} // namespace wjson_detail
