#pragma once
// Inner structures of the JSON library, shared by its translation units.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/wjson.h"

namespace wjson_detail {

using U16 = std::u16string;
using U16View = std::u16string_view;

// Containers deeper than this in a parsed text read as null: keeps hostile
// input from driving the recursive walks (copy, release, writing) off the stack.
constexpr std::uint16_t kMaxDepth = 128;

constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Where the containers of a prepared text open and where their own separators
// (commas and colons at their level) stand, found in one pass when the text is
// parsed. Only made for text whose brackets nest properly: there, the separators
// listed are exactly those a scan over the container would find.
struct StructureIndex {
    struct Container {
        std::uint32_t open;      // position of its opening bracket (ascending over the list)
        std::uint32_t firstSep;  // its first separator, or kNoIndex
        std::uint32_t sepCount;  // how many separators it has
    };
    struct Separator {
        std::uint32_t at;    // its position
        std::uint32_t next;  // the next one of the same container, or kNoIndex
    };
    std::vector<Container> containers;
    std::vector<Separator> seps;
    bool valid = false;
    // The container found last: containers are mostly reached in the order of the text.
    mutable std::atomic<std::uint32_t> lastFound{0};

    // The container opening at pos, or kNoIndex.
    std::uint32_t containerAt(std::uint32_t pos) const;
};

// The prepared text of one parse, shared (read-only) by every body cut from it.
struct Source {
    std::atomic<std::uint32_t> refs{1};
    std::unique_ptr<char16_t[]> data;
    std::size_t size = 0;
    StructureIndex index;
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
    U16View text() const { return U16View(p_->data.get(), p_->size); }
    const StructureIndex& index() const { return p_->index; }
    Source* get() const { return p_; }
    // Points at s without counting it: whoever calls this adds the count on s
    // later, in one step for many references (see SharedSource).
    void setUncounted(Source* s) {
        reset();
        p_ = s;
    }
    // Lets go without taking the count off: whoever calls this takes it off
    // later, in one step for many references, and never as the last holder.
    void dropUncounted() { p_ = nullptr; }
private:
    Source* p_ = nullptr;
};

// A text held by a body: empty, a view into constant or source text (kept alive
// by the body's source reference), or a heap copy of its own. Views let names
// and strings read without escapes, and numbers, stay where the text has them.
class Text {
public:
    Text() = default;
    Text(const Text& o) { copyFrom(o); }
    Text(Text&& o) noexcept : p_(o.p_), n_(o.n_), owned_(o.owned_), pooled_(o.pooled_) { o.forget(); }
    Text& operator=(const Text& o) {
        if (this != &o) {
            Text t(o);
            swap(t);
        }
        return *this;
    }
    Text& operator=(Text&& o) noexcept {
        Text t(std::move(o));
        swap(t);
        return *this;
    }
    ~Text() { release(); }

    // A copy of its own.
    void assign(U16View v);
    void assign(const U16& v) { assign(U16View(v)); }
    // Takes over a block from malloc holding n characters (freed at once when n is 0).
    void adopt(char16_t* p, std::size_t n);
    // The same for a record cut from the record blocks (WJsonPool.h).
    void adoptPooled(char16_t* p, std::size_t n);
    // A view: the text must outlive this (constants, or the body's source text).
    void view(U16View v) {
        release();
        p_ = v.data();
        n_ = std::uint32_t(v.size());
    }
    void clear() { release(); }
    U16View get() const { return U16View(p_, n_); }
    operator U16View() const { return get(); }
    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    const char16_t* data() const { return p_; }

private:
    void copyFrom(const Text& o) {
        if (o.owned_) assign(o.get());
        else p_ = o.p_, n_ = o.n_;
    }
    void release() {
        if (owned_) freeOwned();
        forget();
    }
    void freeOwned();
    void forget() {
        p_ = nullptr;
        n_ = 0;
        owned_ = false;
        pooled_ = false;
    }
    void swap(Text& o) {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(owned_, o.owned_);
        std::swap(pooled_, o.pooled_);
    }
    const char16_t* p_ = nullptr;
    std::uint32_t n_ = 0;
    bool owned_ = false;
    bool pooled_ = false;  // an owned text cut from the record blocks, not from malloc
};

// A comment: rare, so a body holds only a pointer, null for none.
class Comment {
public:
    Comment() = default;
    Comment(const Comment& o) : p_(o.p_ ? new U16(*o.p_) : nullptr) {}
    Comment& operator=(const Comment& o) {
        if (this != &o) {
            Comment t(o);
            std::swap(p_, t.p_);
        }
        return *this;
    }
    ~Comment() { delete p_; }
    void assign(U16View v) {
        if (v.empty()) {
            delete p_;
            p_ = nullptr;
        } else if (p_) {
            p_->assign(v);
        } else {
            p_ = new U16(v);
        }
    }
    U16View get() const { return p_ ? U16View(*p_) : U16View(); }
    operator U16View() const { return get(); }
    bool empty() const { return !p_; }

private:
    U16* p_ = nullptr;
};

} // namespace wjson_detail

struct wjson_children {
    wjson_node** items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    // items was cut from the record blocks (lists read from text) instead of
    // the C allocator; it moves to the C allocator when it must grow.
    bool pooled = false;
};

// Kept small: a parsed array of scalars is mostly these records, each
// written when cut, read by the walk and read again when released.
struct wjson_body {
    // Every bit of the first eight bytes is set here, so that they are written
    // whole: a new record is never read before it is written.
    wjson_body() : nameEscape(false), valueEscape(false), read(true), boolean(false), unused(0) {}
    std::uint8_t type = WJSON_NULL;
    bool nameEscape : 1;
    bool valueEscape : 1;
    bool read : 1;
    bool boolean : 1;
    std::uint8_t unused : 4;
    std::uint16_t depth = 0;  // nesting level when cut from a parsed text, 0 otherwise
    std::uint32_t refs = 1;
    wjson_detail::Text name;
    // The value text; while unread, the raw text of the value in the source
    // (a container with its brackets, a string with its quotes).
    wjson_detail::Text value;
    wjson_detail::Comment comment;
    // A container holds its children, any other body its number: one field.
    // Read children only through childrenOf.
    union {
        double number = 0;
        wjson_children* children;
    };
    // The prepared text this body was cut from: views in name and value point into it.
    wjson_detail::SourceRef source;
};

struct wjson_node {
    wjson_body* body;
};
static_assert(sizeof(wjson_body) <= 64, "a body stays small: see above");

namespace wjson_detail {

inline U16View valueText(const wjson_body* b) { return b->value; }
inline bool isContainer(const wjson_body* b) { return b->type == WJSON_ARRAY || b->type == WJSON_OBJECT; }
// A container's children (null once dropped), null for any other body.
inline wjson_children* childrenOf(const wjson_body* b) { return isContainer(b) ? b->children : nullptr; }
// Constant texts, shared by every thread.
inline constexpr U16View kNullText = u"null", kTrueText = u"true", kFalseText = u"false", kZeroText = u"0";
inline void setConstant(wjson_detail::Text& t, U16View constant) { t.view(constant); }
inline U16View textOf(const char16_t* s) { return s ? U16View(s) : U16View(); }

// Model (WJsonNode.cpp)
wjson_node* newHandle(wjson_body* body);
wjson_body* newBody(std::uint8_t type);
void releaseBody(wjson_body* body);
void releaseHandle(wjson_node* h);
// Releases a container's children and their list.
void dropChildren(wjson_body* b);
void appendChildGrowing(wjson_body* container, wjson_node* child);
inline void appendChild(wjson_body* container, wjson_node* child) {
    wjson_children* c = container->children;
    if (c->count < c->capacity) c->items[c->count++] = child;
    else appendChildGrowing(container, child);
}
// Room for count children in all, made at once.
void reserveChildren(wjson_body* container, std::uint32_t count);
// A new NUL-terminated copy from the C allocator (a short one may reuse the
// block wjson_free kept last); released with wjson_free or free.
char16_t* dupText(U16View text);
// A block from the C allocator to return to the caller (the one wjson_free
// kept last when it is large enough); it holds at least 24 bytes, whatever is asked.
void* returnedBlock(std::size_t bytes);
// What wjson_free does: free, or keeps a short block for the next short text.
void releaseText(void* block) noexcept;

// Text (WJsonText.cpp)
void readBody(wjson_body* b);
// Reads an unread body (splits a container, unescapes a string, converts a number).
inline void ensureRead(wjson_body* b) {
    if (!b->read) readBody(b);
}
double toNumber(U16View text);
U16 intText(std::int32_t v);
U16 floatText(double v);
// The root of a prepared text; built, when given, is its structure index,
// else the index is built here.
wjson_node* parseRoot(std::unique_ptr<char16_t[]> text, std::size_t size, StructureIndex* built = nullptr);
// wjson_parse over a text that need not end in a NUL.
wjson_node* parseText(U16View text);
// White space outside strings removed and the text cut at the first character
// that cannot stand there; comments become "#...#" segments or are dropped.
U16 cleanText(U16View in, bool keepComments);

// Base64 (WJsonExtra.cpp)
U16 base64Encode(const unsigned char* data, std::size_t len);
unsigned char* base64Decode(U16View text, unsigned* length);

} // namespace wjson_detail
