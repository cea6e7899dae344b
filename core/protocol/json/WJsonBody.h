#pragma once
// Inner structures of the JSON library, shared by its translation units.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "wjson.h"

namespace wjson_detail {

using U16 = std::u16string;
using U16View = std::u16string_view;

// Containers deeper than this in a parsed text read as null: keeps hostile
// input from driving the recursive walks (copy, release, writing) off the stack.
constexpr std::uint16_t kMaxDepth = 128;

// The prepared text of one parse, shared (read-only) by every unread body cut from it.
struct Source {
    std::atomic<std::uint32_t> refs{1};
    U16 text;
};

class SourceRef {
public:
    SourceRef() = default;
    explicit SourceRef(Source* s) : p_(s) {}
    SourceRef(const SourceRef& o) : p_(o.p_) { if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed); }
    SourceRef& operator=(const SourceRef& o) {
        if (this != &o) { SourceRef t(o); std::swap(p_, t.p_); }
        return *this;
    }
    ~SourceRef() { reset(); }
    void reset() {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }
    const U16& text() const { return p_->text; }

private:
    Source* p_ = nullptr;
};

} // namespace wjson_detail

struct wjson_children {
    wjson_node** items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
};

struct wjson_body {
    std::uint8_t type = WJSON_NULL;
    bool nameEscape = false;
    bool valueEscape = false;
    bool read = true;
    bool boolean = false;
    std::uint32_t refs = 1;
    std::uint16_t depth = 0;  // nesting level when cut from a parsed text, 0 otherwise
    wjson_detail::U16 name;
    wjson_detail::U16 value;  // value text unless it lies in the raw range below
    double number = 0;
    wjson_detail::U16 comment;
    wjson_children* children = nullptr;
    // Raw text in the shared source: the unread value, or the text of a number read from text.
    wjson_detail::SourceRef raw;
    std::uint32_t rawBegin = 0;
    std::uint32_t rawLen = 0;
};

struct wjson_node {
    wjson_body* body;
};

namespace wjson_detail {

inline U16View rawView(const wjson_body* b) { return U16View(b->raw.text()).substr(b->rawBegin, b->rawLen); }
inline U16View valueText(const wjson_body* b) { return b->raw ? rawView(b) : U16View(b->value); }
inline U16View textOf(const char16_t* s) { return s ? U16View(s) : U16View(); }

// Model (WJsonNode.cpp)
wjson_node* newHandle(wjson_body* body);
wjson_body* newBody(std::uint8_t type);
void releaseBody(wjson_body* body);
void releaseHandle(wjson_node* h);
void appendChild(wjson_body* container, wjson_node* child);
char16_t* dupText(U16View text);

// Text (WJsonText.cpp)
void ensureRead(wjson_body* b);
double toNumber(U16View text);
U16 intText(std::int32_t v);
U16 floatText(double v);
wjson_node* parseRoot(U16 prepared);
// wjson_parse over a text that need not end in a NUL.
wjson_node* parseText(U16View text);
// White space outside strings removed and the text cut at the first character
// that cannot stand there; comments become "#...#" segments or are dropped.
U16 cleanText(U16View in, bool keepComments);

// Base64 (WJsonExtra.cpp)
U16 base64Encode(const unsigned char* data, std::size_t len);
unsigned char* base64Decode(U16View text, unsigned* length);

} // namespace wjson_detail
