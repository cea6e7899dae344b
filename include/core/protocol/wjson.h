#pragma once
// The engine's JSON library: reference-counted documents over UTF-16 text,
// reached through opaque handles and free functions.
//
// Ownership: a handle returned by a creating, parsing, copying or detaching
// call belongs to the caller until it is handed to a container with
// wjson_push_back / wjson_insert; children reached through a container are
// borrowed. Every returned text or byte block is released with wjson_free.
// One document (and every handle sharing one of its bodies) is used by one
// thread at a time. No call throws.
//
// 64-bit ids: wjson_as_int is 32-bit and wjson_as_float loses digits above
// 2^53; read 64-bit ids with wjson_as_string, which keeps every digit.
#include <cstdint>

#include "core/core_export.h"

enum : unsigned char {
    WJSON_NULL = 0,
    WJSON_STRING = 1,
    WJSON_NUMBER = 2,
    WJSON_BOOL = 3,
    WJSON_ARRAY = 4,
    WJSON_OBJECT = 5,
};

struct wjson_node;
struct wjson_stream;
// A position inside a container's list of children; *position is the child.
typedef wjson_node** wjson_position;

typedef void (*wjson_document_callback)(wjson_node* root, void* id);
typedef void (*wjson_error_callback)(void* id);

// Given as the identifier of wjson_stream_new: the callbacks get the stream itself.
inline void* const WJSON_STREAM_SELF = reinterpret_cast<void*>(~static_cast<std::uintptr_t>(0));

// Creating and releasing
MIVU_CORE_EXPORT wjson_node* wjson_new(unsigned char type) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_new_string(const char16_t* name, const char16_t* value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_new_int(const char16_t* name, std::int32_t value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_new_float(const char16_t* name, double value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_new_bool(const char16_t* name, int value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_copy(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_clone(wjson_node* node) noexcept;
MIVU_CORE_EXPORT void wjson_delete(wjson_node* node) noexcept;
MIVU_CORE_EXPORT void wjson_free(void* textOrBlock) noexcept;

// Reading a node
MIVU_CORE_EXPORT unsigned char wjson_type(wjson_node* node) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_name(wjson_node* node) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_comment(wjson_node* node) noexcept;
MIVU_CORE_EXPORT unsigned wjson_size(wjson_node* node) noexcept;
MIVU_CORE_EXPORT bool wjson_is_empty(wjson_node* node) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_as_string(wjson_node* node) noexcept;
MIVU_CORE_EXPORT std::int32_t wjson_as_int(wjson_node* node) noexcept;
MIVU_CORE_EXPORT double wjson_as_float(wjson_node* node) noexcept;
MIVU_CORE_EXPORT bool wjson_as_bool(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_as_array(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_as_object(wjson_node* node) noexcept;
MIVU_CORE_EXPORT bool wjson_equal(wjson_node* a, wjson_node* b) noexcept;

// Reaching children (borrowed handles)
MIVU_CORE_EXPORT wjson_node* wjson_at(wjson_node* node, unsigned index) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_get(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_get_ignore_case(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_begin(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_end(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_find(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_find_ignore_case(wjson_node* node, const char16_t* name) noexcept;

// Changing a node. wjson_push_back returns the child when the container took
// it and null when the caller still owns it; the setters return the node.
MIVU_CORE_EXPORT wjson_node* wjson_push_back(wjson_node* container, wjson_node* child) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_insert(wjson_node* node, wjson_position at, wjson_node* child) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_insert_range(wjson_node* node, wjson_position at, wjson_position first,
                                                   wjson_position last) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_erase(wjson_node* node, wjson_position at) noexcept;
MIVU_CORE_EXPORT wjson_position wjson_erase_range(wjson_node* node, wjson_position first, wjson_position last) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_remove_at(wjson_node* node, unsigned index) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_remove_by_name(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_remove_by_name_ignore_case(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_clear_children(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_reserve(wjson_node* node, unsigned count) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_null(wjson_node* node) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_string(wjson_node* node, const char16_t* value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_int(wjson_node* node, std::int32_t value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_float(wjson_node* node, double value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_bool(wjson_node* node, int value) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_name(wjson_node* node, const char16_t* name) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_comment(wjson_node* node, const char16_t* comment) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_change_type(wjson_node* node, unsigned char type) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_read_all(wjson_node* node) noexcept;

// Whole handles
MIVU_CORE_EXPORT void wjson_assign(wjson_node* node, wjson_node* other) noexcept;
MIVU_CORE_EXPORT void wjson_swap(wjson_node* a, wjson_node* b) noexcept;
MIVU_CORE_EXPORT void wjson_merge(wjson_node* a, wjson_node* b) noexcept;

// Text
MIVU_CORE_EXPORT wjson_node* wjson_parse(const char16_t* text) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_parse_unformatted(const char16_t* text) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_write(wjson_node* node) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_write_formatted(wjson_node* node) noexcept;

// Base64, validation, stripping
MIVU_CORE_EXPORT char16_t* wjson_base64_encode(const void* block, unsigned length) noexcept;
MIVU_CORE_EXPORT unsigned char* wjson_base64_decode(const char16_t* text, unsigned* length) noexcept;
MIVU_CORE_EXPORT unsigned char* wjson_as_bytes(wjson_node* node, unsigned* length) noexcept;
MIVU_CORE_EXPORT wjson_node* wjson_set_bytes(wjson_node* node, const void* block, unsigned length) noexcept;
MIVU_CORE_EXPORT bool wjson_is_valid(const char16_t* text) noexcept;
MIVU_CORE_EXPORT bool wjson_is_valid_unformatted(const char16_t* text) noexcept;
MIVU_CORE_EXPORT char16_t* wjson_strip(const char16_t* text) noexcept;

// Incremental reading: every complete document pushed is parsed and handed to
// onDocument, which borrows the root (take a wjson_copy to keep it).
MIVU_CORE_EXPORT wjson_stream* wjson_stream_new(wjson_document_callback onDocument, wjson_error_callback onError,
                                                void* id) noexcept;
MIVU_CORE_EXPORT void wjson_stream_push(wjson_stream* stream, const char16_t* text) noexcept;
MIVU_CORE_EXPORT void wjson_stream_reset(wjson_stream* stream) noexcept;
MIVU_CORE_EXPORT void wjson_stream_delete(wjson_stream* stream) noexcept;
