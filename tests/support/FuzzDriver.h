/*
 * Feeds one input through the library twice over: as text for the parsers and checks, and as a
 * short program of edits on the parsed tree. exercise() is the entry; it calls walk() to read
 * nodes and mutate() to change a copy, then gives the same text to the incremental reader. Results
 * are freed at once or at the end of their block, as no step keeps a string or tree for a later
 * input.
 */
#pragma once
// Drives every reading path of the JSON library with arbitrary bytes (taken as
// UTF-16 units): parsing, lazy reading, writing, copies, validation, stripping
// and the incremental reader. Shared by the fuzz target and the regression test.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/protocol/wjson.h"

namespace wjfuzz {

// The budget limits both width and depth: each sibling costs one and a child's own walk gets half.
// From 64 the first child gets 32 and the second 31, and the walk ends at most seven levels down,
// however deep the input nests.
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

// Changes a parsed tree by a list of operations read from the input's last bytes.
inline void mutate(wjson_node* root, const std::uint8_t* ops, std::size_t count) {
    wjson_node* other = wjson_clone(root);
    // Each pair of bytes is one edit: the first picks the operation, the second its target, offset
    // and type. The bytes 19 and 5 give case 3 (19 % 16) on child 1 (5 % 4) with k = 2 (5 % 3). An
    // odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        wjson_node* target = wjson_at(root, ops[i + 1] % 4);
        // Falls back to the root, so an edit still runs when the tree has too few children.
        if (!target) target = root;
        wjson_position b = wjson_begin(target);
        unsigned k = ops[i + 1] % 3;
        switch (ops[i] % 16) {
        case 0: wjson_delete(wjson_remove_at(target, k)); break;
        case 1: wjson_erase(target, b ? b + k : nullptr); break;
        case 2: wjson_erase_range(target, b, b ? b + k : nullptr); break;
        case 3: {
            wjson_node* child = wjson_new_int(u"n", int(k));
            // A refused insert leaves the child with the caller, who has to delete it.
            if (!wjson_insert(target, b ? b + k : nullptr, child)) wjson_delete(child);
            break;
        }
        case 4: {
            wjson_position ob = wjson_begin(other);
            if (ob) wjson_insert_range(target, b ? b + k : nullptr, ob, wjson_end(other));
            break;
        }
        case 5: wjson_change_type(target, ops[i + 1] % 7); break;
        case 6: wjson_merge(target, other); break;
        case 7: wjson_assign(other, target); break;
        case 8: wjson_swap(other, root); wjson_swap(other, root); break;
        case 9: wjson_clear_children(target); break;
        case 10: wjson_delete(wjson_remove_by_name_ignore_case(target, u"A")); break;
        case 11: wjson_set_bytes(target, ops, unsigned(count)); break;
        case 12: wjson_set_comment(target, u"c\nd"); break;
        case 13: wjson_delete(wjson_as_array(target)); break;
        case 14: {
            if (wjson_size(target) > 16) break;  // each push doubles the tree: keep it small
            wjson_node* copy = wjson_copy(target);
            if (!wjson_push_back(target, copy)) wjson_delete(copy);
            break;
        }
        // Only 15 gets here, as the other remainders have their own cases; dividing by 7.0 mostly
        // gives values with a long fraction.
        default: wjson_set_float(target, ops[i + 1] / 7.0); break;
        }
    }
    wjson_free(wjson_write(root));
    wjson_free(wjson_write_formatted(other));
    wjson_delete(other);
}

inline void onDocument(wjson_node* root, void*) { wjson_free(wjson_write_formatted(root)); }
inline void onError(void*) {}

inline void exercise(const std::uint8_t* data, std::size_t size) {
    // Two bytes make one unit and an odd last byte is dropped, so 5 bytes give 2 units. The copy
    // goes through memcpy because data need not be aligned for char16_t.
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
        // The edits come from the last 32 bytes, or from the whole input when it is shorter; the
        // same bytes are part of the text too.
        std::size_t opCount = size < 32 ? size : 32;
        mutate(copy, data + size - opCount, opCount);
        wjson_delete(clone);
        wjson_delete(copy);
        wjson_delete(root);
    }
    if (wjson_node* raw = wjson_parse_unformatted(t)) {
        walk(raw, 16);
        wjson_delete(raw);
    }

    wjson_stream* s = wjson_stream_new(&onDocument, &onError, nullptr);
    // Cut in the middle, so that a document can be split between two pushes: 5 units go in as 2
    // and 3.
    std::size_t half = text.size() / 2;
    wjson_stream_push(s, text.substr(0, half).c_str());
    wjson_stream_push(s, text.substr(half).c_str());
    wjson_stream_delete(s);
}

} // namespace wjfuzz
