/*
 * Turns a block of bytes into one NUL-terminated text and sends it through the library's calls,
 * comparing no results itself, so trouble shows as a crash or a sanitizer report. exercise first
 * runs the calls that take plain text, then parses the text into trees that walk reads, and last
 * feeds it in two halves to a stream. Returned texts go to wjson_free and owned nodes to
 * wjson_delete, or the run would leak.
 */
#pragma once
// Drives every reading path of the JSON library with arbitrary bytes (taken as
// UTF-16 units): parsing, lazy reading, writing, copies, validation, stripping
// and the incremental reader. Shared by the fuzz target and the regression test.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wjson.h"

namespace wjfuzz {

// The budget falls by one per sibling and is halved per level: starting at 64, the first child
// gets 32 and the second 31. A child visited with 1 left passes on 0, which ends the descent.
inline void walk(wjson_node* n, int budget) {
    for (wjson_position p = wjson_begin(n), e = wjson_end(n); p != e && budget > 0; ++p, --budget) {
        wjson_node* c = *p;
        wjson_free(wjson_name(c));
        wjson_free(wjson_as_string(c));
        (void)wjson_as_int(c);
        (void)wjson_as_bool(c);
        unsigned len = 0;
        wjson_free(wjson_as_bytes(c, &len));
        walk(c, budget / 2);
    }
}

inline void onDocument(wjson_node* root, void*) { wjson_free(wjson_write_formatted(root)); }
inline void onError(void*) {}

inline void exercise(const std::uint8_t* data, std::size_t size) {
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], data, text.size() * 2);
    const char16_t* t = text.c_str();

    wjson_free(wjson_strip(t));
    (void)wjson_is_valid(t);
    (void)wjson_is_valid_unformatted(t);
    unsigned len = 0;
    wjson_free(wjson_base64_decode(t, &len));

    if (wjson_node* root = wjson_parse(t)) {
        wjson_free(wjson_write(root));
        wjson_node* copy = wjson_copy(root);
        walk(copy, 64);
        wjson_node* clone = wjson_clone(root);
        wjson_read_all(clone);
        (void)wjson_equal(clone, root);
        wjson_free(wjson_write(clone));
        wjson_free(wjson_write_formatted(clone));
        wjson_delete(wjson_as_object(clone));
        wjson_change_type(copy, WJSON_ARRAY);
        wjson_free(wjson_write_formatted(copy));
        wjson_delete(clone);
        wjson_delete(copy);
        wjson_delete(root);
    }
    if (wjson_node* raw = wjson_parse_unformatted(t)) {
        walk(raw, 16);
        wjson_delete(raw);
    }

    wjson_stream* s = wjson_stream_new(&onDocument, &onError, nullptr);
    std::size_t half = text.size() / 2;
    wjson_stream_push(s, text.substr(0, half).c_str());
    wjson_stream_push(s, text.substr(half).c_str());
    wjson_stream_delete(s);
}

} // namespace wjfuzz
