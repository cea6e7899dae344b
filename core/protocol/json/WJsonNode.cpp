// The document model: bodies shared by handles, copy on write, children lists.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <vector>

#include "core/protocol/json/WJsonBody.h"
#include "core/protocol/json/WJsonPool.h"

using namespace wjson_detail;

namespace wjson_detail {

wjson_node* newHandle(wjson_body* body) { return poolNew<wjson_node>(wjson_node{body}); }

wjson_body* newBody(std::uint8_t type) {
    auto* b = poolNew<wjson_body>();
    b->type = type;
    if (type == WJSON_ARRAY || type == WJSON_OBJECT) b->children = poolNew<wjson_children>();
    return b;
}

static void destroyBody(wjson_body* b);

// Releases the children's handles and their list. A child body that goes and
// shares the container's source gives its count on it back through `given`,
// and so do the bodies below it that share it too: the caller takes them off
// in one step, while it still holds the source itself (so that is never the
// last count).
static void freeChildren(wjson_children* c, Source* shared, std::uint32_t& given) {
    if (!c) return;
    PoolReleases released;  // handles and bodies lie together: counted per block
    for (std::uint32_t i = 0; i < c->count; ++i) {
        wjson_node* h = c->items[i];  // a handle has nothing to destroy
        wjson_body* b = h->body;
        released.add(h);
        if (--b->refs > 0) continue;
        Source* own = b->source.get();
        if (shared && own == shared) {
            b->source.dropUncounted();
            ++given;
        }
        if (isContainer(b)) {
            if (own == shared) {
                freeChildren(b->children, shared, given);
            } else {
                std::uint32_t theirs = 0;  // b still holds its own source while they go
                freeChildren(b->children, own, theirs);
                if (theirs) own->refs.fetch_sub(theirs, std::memory_order_acq_rel);
            }
        }
        b->~wjson_body();
        released.add(b);
    }
    released.flush();
    if (c->pooled) poolRelease(c->items);
    else std::free(c->items);
    poolDelete(c);
}

// The same for the children of a container that holds shared itself.
static void freeChildren(wjson_children* c, Source* shared) {
    std::uint32_t given = 0;
    freeChildren(c, shared, given);
    if (given) shared->refs.fetch_sub(given, std::memory_order_acq_rel);
}

static void destroyBody(wjson_body* b) {
    freeChildren(childrenOf(b), b->source.get());
    poolDelete(b);
}

void dropChildren(wjson_body* b) {
    if (!isContainer(b)) return;
    freeChildren(b->children, b->source.get());
    b->children = nullptr;
}

void releaseBody(wjson_body* b) {
    if (!b || --b->refs > 0) return;
    destroyBody(b);
}

void releaseHandle(wjson_node* h) {
    if (!h) return;
    releaseBody(h->body);
    poolDelete(h);
}

static void growTo(wjson_children* c, std::uint32_t capacity) {
    wjson_node** items;
    if (c->pooled) {
        items = static_cast<wjson_node**>(std::malloc(sizeof(wjson_node*) * capacity));
        if (!items) throw std::bad_alloc();
        std::memcpy(items, c->items, sizeof(wjson_node*) * c->count);
        poolRelease(c->items);
        c->pooled = false;
    } else {
        items = static_cast<wjson_node**>(std::realloc(c->items, sizeof(wjson_node*) * capacity));
        if (!items) throw std::bad_alloc();
    }
    c->items = items;
    c->capacity = capacity;
}

static void makeRoom(wjson_children* c, std::uint32_t extra) {
    std::uint32_t need = c->count + extra;
    if (need <= c->capacity) return;
    std::uint32_t cap = c->capacity ? c->capacity : 8;
    while (cap < need) cap *= 2;
    growTo(c, cap);
}

void reserveChildren(wjson_body* container, std::uint32_t count) {
    wjson_children* c = container->children;
    // A short first list is cut beside the records; long ones go to the C allocator.
    constexpr std::uint32_t kPooledMost = 256;
    if (!c->items && count && count <= kPooledMost) {
        c->items = static_cast<wjson_node**>(poolAllocate(sizeof(wjson_node*) * count));
        c->capacity = count;
        c->pooled = true;
        return;
    }
    if (count > c->capacity) growTo(c, count);
}

void appendChildGrowing(wjson_body* container, wjson_node* child) {
    makeRoom(container->children, 1);
    container->children->items[container->children->count++] = child;
}

void Text::assign(U16View v) {
    release();
    if (v.empty()) return;
    auto* p = static_cast<char16_t*>(std::malloc(v.size() * sizeof(char16_t)));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, v.data(), v.size() * sizeof(char16_t));
    p_ = p;
    n_ = std::uint32_t(v.size());
    owned_ = true;
}

void Text::adopt(char16_t* p, std::size_t n) {
    release();
    if (n == 0) {
        std::free(p);
        return;
    }
    p_ = p;
    n_ = std::uint32_t(n);
    owned_ = true;
}

void Text::adoptPooled(char16_t* p, std::size_t n) {
    release();
    if (n == 0) {
        poolRelease(p);
        return;
    }
    p_ = p;
    n_ = std::uint32_t(n);
    owned_ = true;
    pooled_ = true;
}

void Text::freeOwned() {
    if (pooled_) poolRelease(const_cast<char16_t*>(p_));
    else std::free(const_cast<char16_t*>(p_));
}

namespace {

// The last short block released through wjson_free, kept for the next short
// text returned: a walk that reads a name or value and releases it at once
// then makes no trip through the C allocator. The block came from malloc and
// stays a malloc block, so a text made from it may be released with
// wjson_free or with free alike. Plain data, usable while the thread's other
// objects are destroyed at its exit; SpareTextRelease frees it then.
constexpr std::size_t kSpareTextBytes = 24;  // the least glibc hands out for any request
thread_local void* t_spareText = nullptr;
thread_local bool t_spareTextEnding = false;
// The block returned last. Every block returnedBlock makes holds at least
// kSpareTextBytes, so when that one comes back its size needs no asking (the
// usual walk releases each text before it reads the next).
thread_local void* t_lastReturned = nullptr;

struct SpareTextRelease {
    ~SpareTextRelease() {
        std::free(t_spareText);
        t_spareText = nullptr;
        t_spareTextEnding = true;
    }
};
thread_local SpareTextRelease t_spareTextRelease;

} // namespace

void* returnedBlock(std::size_t bytes) {
    void* p;
    if (bytes <= kSpareTextBytes && t_spareText) {
        p = t_spareText;
        t_spareText = nullptr;
    } else {
        p = std::malloc(std::max(bytes, kSpareTextBytes));
    }
    t_lastReturned = p;
    return p;
}

void releaseText(void* block) noexcept {
    if (block && !t_spareText && !t_spareTextEnding &&
        (block == t_lastReturned || malloc_usable_size(block) >= kSpareTextBytes)) {
        (void)&t_spareTextRelease;  // frees the kept block at the thread's exit
        t_spareText = block;
        return;
    }
    std::free(block);
}

char16_t* dupText(U16View text) {
    auto* out = static_cast<char16_t*>(returnedBlock((text.size() + 1) * sizeof(char16_t)));
    if (!out) throw std::bad_alloc();
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = 0;
    return out;
}

} // namespace wjson_detail

namespace {


wjson_body* deepCopy(const wjson_body* src) {
    auto* b = poolNew<wjson_body>(*src);  // every field; an unread body keeps its raw text
    b->refs = 1;
    if (!isContainer(src)) return b;  // the number came along
    b->children = nullptr;
    if (src->children) {
        b->children = poolNew<wjson_children>();
        if (src->children->count) growTo(b->children, src->children->count);
        for (std::uint32_t i = 0; i < src->children->count; ++i)
            b->children->items[b->children->count++] = newHandle(deepCopy(src->children->items[i]->body));
    }
    return b;
}

// Gives the handle a body of its own before it is changed or lets a child out.
void makePrivate(wjson_node* h) {
    if (h->body->refs <= 1) return;
    wjson_body* copy = deepCopy(h->body);
    --h->body->refs;
    h->body = copy;
}

// Reads the body, makes it private, and gives its children (null for a non-container).
wjson_children* privateChildren(wjson_node* h) {
    ensureRead(h->body);
    if (!isContainer(h->body)) return nullptr;
    makePrivate(h);
    return h->body->children;
}

void dropContent(wjson_body* b) {
    dropChildren(b);
    b->read = true;
    b->valueEscape = false;
    b->number = 0;
    b->boolean = false;
}

void setNull(wjson_body* b) {
    dropContent(b);
    b->type = WJSON_NULL;
    setConstant(b->value, kNullText);
}
void setString(wjson_body* b, U16View v) {
    dropContent(b);
    b->type = WJSON_STRING;
    b->value.assign(v);
    b->valueEscape = true;
}
void setNumber(wjson_body* b, double n, const U16& text) {
    dropContent(b);
    b->type = WJSON_NUMBER;
    b->number = n;
    b->value.assign(text);
}
void setBool(wjson_body* b, bool v) {
    dropContent(b);
    b->type = WJSON_BOOL;
    b->boolean = v;
    setConstant(b->value, v ? kTrueText : kFalseText);
}

wjson_node* newNamed(const char16_t* name, std::uint8_t type) {
    wjson_body* b = newBody(type);
    b->name.assign(textOf(name));
    b->nameEscape = true;
    return newHandle(b);
}

bool asciiEqualIgnoreCase(U16View a, U16View b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Index of the first child with the name (exact or ASCII case-folded), or -1.
long findIndex(wjson_children* c, const char16_t* name, bool ignoreCase) {
    U16View want(name);
    for (std::uint32_t i = 0; i < c->count; ++i) {
        U16View n = c->items[i]->body->name;
        if (ignoreCase ? asciiEqualIgnoreCase(n, want) : n == want) return long(i);
    }
    return -1;
}

// An empty list has no array yet; its begin and end are then a stable address
// inside the list record, which reads as null and is never dereferenced by iteration.
wjson_position beginOf(wjson_children* c) {
    return c->items ? c->items : reinterpret_cast<wjson_position>(&c->items);
}
wjson_position endOf(wjson_children* c) { return beginOf(c) + c->count; }

enum class Where { Before, Inside, AtEnd, After };
// Where a position lies relative to a list, and its index when inside or at the end.
Where locate(wjson_children* c, wjson_position p, std::uint32_t* index) {
    auto pv = reinterpret_cast<std::uintptr_t>(p);
    auto bv = reinterpret_cast<std::uintptr_t>(beginOf(c));
    auto ev = reinterpret_cast<std::uintptr_t>(endOf(c));
    if (pv < bv) return Where::Before;
    if (pv > ev) return Where::After;
    if ((pv - bv) % sizeof(wjson_node*) != 0) return Where::After;
    *index = std::uint32_t((pv - bv) / sizeof(wjson_node*));
    return *index == c->count ? Where::AtEnd : Where::Inside;
}

void insertAt(wjson_children* c, std::uint32_t index, wjson_node* const* handles, std::uint32_t n) {
    if (n == 0) return;  // an empty range: the list may not even have an array yet
    makeRoom(c, n);
    std::memmove(c->items + index + n, c->items + index, (c->count - index) * sizeof(wjson_node*));
    std::memcpy(c->items + index, handles, n * sizeof(wjson_node*));
    c->count += n;
}

wjson_node* detachAt(wjson_children* c, std::uint32_t index) {
    wjson_node* h = c->items[index];
    std::memmove(c->items + index, c->items + index + 1, (c->count - index - 1) * sizeof(wjson_node*));
    --c->count;
    return h;
}

// Whether the body target, or the handle target, lies anywhere in the tree of
// from (from itself included). Unread bodies hold only text, so the walk stops
// there. An explicit stack: trees built through the interface have no depth limit.
bool treeHolds(wjson_body* from, const wjson_body* targetBody, const wjson_node* targetHandle) {
    std::vector<wjson_body*> pending{from};
    while (!pending.empty()) {
        wjson_body* b = pending.back();
        pending.pop_back();
        if (b == targetBody) return true;
        if (!b->read || !childrenOf(b)) continue;
        for (std::uint32_t i = 0; i < b->children->count; ++i) {
            wjson_node* h = b->children->items[i];
            if (h == targetHandle) return true;
            pending.push_back(h->body);
        }
    }
    return false;
}

// Taking the child into the container would make the document contain itself:
// the child is the container, or the container lies somewhere below the child
// (an ancestor pushed into one of its descendants).
bool wouldContainItself(wjson_node* container, wjson_node* child) {
    return child == container || treeHolds(child->body, container->body, nullptr);
}

// Pointing the handle at body would close a loop: the handle sits inside that tree.
bool handleInside(wjson_node* handle, wjson_body* body) { return treeHolds(body, nullptr, handle); }

wjson_node* shareOrConvert(wjson_node* node, std::uint8_t to) {
    wjson_body* b = node->body;
    ensureRead(b);
    std::uint8_t from = to == WJSON_ARRAY ? std::uint8_t(WJSON_OBJECT) : std::uint8_t(WJSON_ARRAY);
    if (b->type == to) {
        ++b->refs;
        return newHandle(b);
    }
    if (b->type == from) {
        wjson_body* copy = deepCopy(b);
        copy->type = to;
        if (to == WJSON_ARRAY) {
            for (std::uint32_t i = 0; i < copy->children->count; ++i) {
                wjson_body* cb = copy->children->items[i]->body;
                cb->name.clear();
                cb->nameEscape = false;
            }
        }
        return newHandle(copy);
    }
    return newHandle(newBody(to));
}

bool equalBodies(wjson_body* a, wjson_body* b) {
    if (a == b) return true;
    if (a->type != b->type || a->name.get() != b->name.get()) return false;
    if (a->type == WJSON_NULL) return true;
    ensureRead(a);
    ensureRead(b);
    if (a->type != b->type) return false;  // reading may have turned a malformed container to null
    switch (a->type) {
    case WJSON_NULL: return true;
    case WJSON_STRING: return valueText(a) == valueText(b);
    case WJSON_NUMBER: return std::fabs(a->number - b->number) < 0.00001;
    case WJSON_BOOL: return a->boolean == b->boolean;
    default: break;
    }
    if (a->children->count != b->children->count) return false;
    for (std::uint32_t i = 0; i < a->children->count; ++i)
        if (!equalBodies(a->children->items[i]->body, b->children->items[i]->body)) return false;
    return true;
}

void readAll(wjson_body* b) {
    ensureRead(b);
    if (!isContainer(b)) return;
    for (std::uint32_t i = 0; i < b->children->count; ++i) readAll(b->children->items[i]->body);
}

} // namespace

// ---- creating and releasing

wjson_node* wjson_new(unsigned char type) noexcept {
    if (type > WJSON_OBJECT) return nullptr;
    wjson_body* b = newBody(type);
    // Leaves made this way get the text of their type's default value.
    if (type == WJSON_NULL) setConstant(b->value, kNullText);
    else if (type == WJSON_NUMBER) setConstant(b->value, kZeroText);
    else if (type == WJSON_BOOL) setConstant(b->value, kFalseText);
    return newHandle(b);
}

wjson_node* wjson_new_string(const char16_t* name, const char16_t* value) noexcept {
    wjson_node* h = newNamed(name, WJSON_STRING);
    h->body->value.assign(textOf(value));
    h->body->valueEscape = true;
    return h;
}

wjson_node* wjson_new_int(const char16_t* name, std::int32_t value) noexcept {
    wjson_node* h = newNamed(name, WJSON_NUMBER);
    h->body->number = value;
    h->body->value.assign(intText(value));
    return h;
}

wjson_node* wjson_new_float(const char16_t* name, double value) noexcept {
    wjson_node* h = newNamed(name, WJSON_NUMBER);
    h->body->number = value;
    h->body->value.assign(floatText(value));
    return h;
}

wjson_node* wjson_new_bool(const char16_t* name, int value) noexcept {
    wjson_node* h = newNamed(name, WJSON_BOOL);
    h->body->boolean = value != 0;
    setConstant(h->body->value, value ? kTrueText : kFalseText);
    return h;
}

wjson_node* wjson_copy(wjson_node* node) noexcept {
    if (!node) return nullptr;
    ++node->body->refs;
    return newHandle(node->body);
}

wjson_node* wjson_clone(wjson_node* node) noexcept {
    return node ? newHandle(deepCopy(node->body)) : nullptr;
}

void wjson_delete(wjson_node* node) noexcept { releaseHandle(node); }

void wjson_free(void* textOrBlock) noexcept { releaseText(textOrBlock); }

// ---- reading

unsigned char wjson_type(wjson_node* node) noexcept { return node ? node->body->type : std::uint8_t(WJSON_NULL); }

char16_t* wjson_name(wjson_node* node) noexcept { return dupText(node ? node->body->name.get() : U16View()); }

char16_t* wjson_comment(wjson_node* node) noexcept {
    return dupText(node ? node->body->comment.get() : U16View());
}

unsigned wjson_size(wjson_node* node) noexcept {
    if (!node) return 0;
    ensureRead(node->body);
    return isContainer(node->body) ? node->body->children->count : 0;
}

bool wjson_is_empty(wjson_node* node) noexcept { return wjson_size(node) == 0; }

char16_t* wjson_as_string(wjson_node* node) noexcept {
    if (!node) return dupText(U16View());
    ensureRead(node->body);
    return dupText(valueText(node->body));
}

double wjson_as_float(wjson_node* node) noexcept {
    if (!node) return 0;
    wjson_body* b = node->body;
    ensureRead(b);
    switch (b->type) {
    case WJSON_STRING: return toNumber(valueText(b));
    case WJSON_NUMBER: return b->number;
    case WJSON_BOOL: return b->boolean ? 1.0 : 0.0;
    default: return 0;
    }
}

std::int32_t wjson_as_int(wjson_node* node) noexcept {
    if (!node) return 0;
    wjson_body* b = node->body;
    ensureRead(b);
    if (b->type == WJSON_BOOL) return b->boolean ? 1 : 0;
    if (b->type != WJSON_STRING && b->type != WJSON_NUMBER) return 0;
    double t = std::trunc(b->type == WJSON_STRING ? toNumber(valueText(b)) : b->number);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;  // also NaN
    return std::int32_t(t);
}

bool wjson_as_bool(wjson_node* node) noexcept {
    if (!node) return false;
    wjson_body* b = node->body;
    ensureRead(b);
    if (b->type == WJSON_BOOL) return b->boolean;
    if (b->type == WJSON_NUMBER) return !(b->number > -0.00001 && b->number < 0.00001);
    return false;
}

wjson_node* wjson_as_array(wjson_node* node) noexcept { return node ? shareOrConvert(node, WJSON_ARRAY) : nullptr; }

wjson_node* wjson_as_object(wjson_node* node) noexcept { return node ? shareOrConvert(node, WJSON_OBJECT) : nullptr; }

bool wjson_equal(wjson_node* a, wjson_node* b) noexcept { return a && b && equalBodies(a->body, b->body); }

// ---- reaching children

wjson_node* wjson_at(wjson_node* node, unsigned index) noexcept {
    if (!node) return nullptr;
    ensureRead(node->body);
    if (!isContainer(node->body) || index >= node->body->children->count) return nullptr;
    return privateChildren(node)->items[index];
}

static wjson_node* getByName(wjson_node* node, const char16_t* name, bool ignoreCase) {
    if (!node || !name) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    long i = findIndex(c, name, ignoreCase);
    return i < 0 ? nullptr : c->items[i];
}

wjson_node* wjson_get(wjson_node* node, const char16_t* name) noexcept { return getByName(node, name, false); }

wjson_node* wjson_get_ignore_case(wjson_node* node, const char16_t* name) noexcept {
    return getByName(node, name, true);
}

wjson_position wjson_begin(wjson_node* node) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    return c ? beginOf(c) : nullptr;
}

wjson_position wjson_end(wjson_node* node) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    return c ? endOf(c) : nullptr;
}

static wjson_position findPos(wjson_node* node, const char16_t* name, bool ignoreCase) {
    if (!node || !name) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    long i = findIndex(c, name, ignoreCase);
    return i < 0 ? endOf(c) : beginOf(c) + i;
}

wjson_position wjson_find(wjson_node* node, const char16_t* name) noexcept { return findPos(node, name, false); }

wjson_position wjson_find_ignore_case(wjson_node* node, const char16_t* name) noexcept {
    return findPos(node, name, true);
}

// ---- changing

wjson_node* wjson_push_back(wjson_node* container, wjson_node* child) noexcept {
    if (!container || !child) return nullptr;
    wjson_children* c = privateChildren(container);
    if (!c || wouldContainItself(container, child)) return nullptr;
    appendChild(container->body, child);
    return child;
}

wjson_position wjson_insert(wjson_node* node, wjson_position at, wjson_node* child) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    std::uint32_t index = 0;
    Where w = locate(c, at, &index);
    if (w == Where::Before || !child || wouldContainItself(node, child)) return beginOf(c);
    if (w != Where::Inside) index = c->count;
    insertAt(c, index, &child, 1);
    return beginOf(c) + index;
}

wjson_position wjson_insert_range(wjson_node* node, wjson_position at, wjson_position first,
                                  wjson_position last) noexcept {
    if (!node) return nullptr;
    // The range may lie in this very container: take its bodies before anything moves.
    std::vector<wjson_body*> bodies;
    if (first && last && reinterpret_cast<std::uintptr_t>(first) < reinterpret_cast<std::uintptr_t>(last))
        for (wjson_position p = first; p != last; ++p) bodies.push_back((*p)->body);
    for (wjson_body* b : bodies) ++b->refs;
    wjson_children* c = privateChildren(node);
    std::uint32_t index = 0;
    Where w = c ? locate(c, at, &index) : Where::After;
    if (!c || w == Where::Before || w == Where::After) {
        for (wjson_body* b : bodies) releaseBody(b);
        if (!c) return nullptr;
        return w == Where::Before ? beginOf(c) : endOf(c);
    }
    std::vector<wjson_node*> handles;
    handles.reserve(bodies.size());
    for (wjson_body* b : bodies) {
        if (treeHolds(b, node->body, nullptr)) {  // a container never holds itself, however deep
            releaseBody(b);
            continue;
        }
        handles.push_back(newHandle(b));
    }
    insertAt(c, index, handles.data(), std::uint32_t(handles.size()));
    return beginOf(c) + index;
}

wjson_position wjson_erase(wjson_node* node, wjson_position at) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    std::uint32_t index = 0;
    Where w = locate(c, at, &index);
    if (w == Where::Before) return beginOf(c);
    if (w != Where::Inside) return endOf(c);
    releaseHandle(detachAt(c, index));
    return beginOf(c) + index;
}

wjson_position wjson_erase_range(wjson_node* node, wjson_position first, wjson_position last) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    std::uint32_t fi = 0, li = 0;
    Where wf = locate(c, first, &fi), wl = locate(c, last, &li);
    if (wf == Where::After || wl == Where::After) return endOf(c);
    if (wf == Where::Before || wl == Where::Before) return beginOf(c);
    if (fi >= li) return beginOf(c) + fi;
    for (std::uint32_t i = fi; i < li; ++i) releaseHandle(c->items[i]);
    std::memmove(c->items + fi, c->items + li, (c->count - li) * sizeof(wjson_node*));
    c->count -= li - fi;
    return beginOf(c) + fi;
}

wjson_node* wjson_remove_at(wjson_node* node, unsigned index) noexcept {
    if (!node) return nullptr;
    ensureRead(node->body);
    if (!isContainer(node->body) || index >= node->body->children->count) return nullptr;
    return detachAt(privateChildren(node), index);
}

static wjson_node* removeByName(wjson_node* node, const char16_t* name, bool ignoreCase) {
    if (!node || !name) return nullptr;
    wjson_children* c = privateChildren(node);
    if (!c) return nullptr;
    long i = findIndex(c, name, ignoreCase);
    return i < 0 ? nullptr : detachAt(c, std::uint32_t(i));
}

wjson_node* wjson_remove_by_name(wjson_node* node, const char16_t* name) noexcept {
    return removeByName(node, name, false);
}

wjson_node* wjson_remove_by_name_ignore_case(wjson_node* node, const char16_t* name) noexcept {
    return removeByName(node, name, true);
}

wjson_node* wjson_clear_children(wjson_node* node) noexcept {
    if (!node) return nullptr;
    ensureRead(node->body);
    if (!isContainer(node->body) || node->body->children->count == 0) return node;
    wjson_children* c = privateChildren(node);
    for (std::uint32_t i = 0; i < c->count; ++i) releaseHandle(c->items[i]);
    c->count = 0;
    return node;
}

wjson_node* wjson_reserve(wjson_node* node, unsigned count) noexcept {
    if (!node) return nullptr;
    wjson_children* c = privateChildren(node);
    if (c && count > c->capacity) growTo(c, count);
    return node;
}

wjson_node* wjson_set_null(wjson_node* node) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    setNull(node->body);
    return node;
}

wjson_node* wjson_set_string(wjson_node* node, const char16_t* value) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    setString(node->body, textOf(value));
    return node;
}

wjson_node* wjson_set_int(wjson_node* node, std::int32_t value) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    setNumber(node->body, value, intText(value));
    return node;
}

wjson_node* wjson_set_float(wjson_node* node, double value) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    setNumber(node->body, value, floatText(value));
    return node;
}

wjson_node* wjson_set_bool(wjson_node* node, int value) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    setBool(node->body, value != 0);
    return node;
}

wjson_node* wjson_set_name(wjson_node* node, const char16_t* name) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    node->body->name.assign(textOf(name));
    node->body->nameEscape = true;
    return node;
}

wjson_node* wjson_set_comment(wjson_node* node, const char16_t* comment) noexcept {
    if (!node) return nullptr;
    makePrivate(node);
    node->body->comment.assign(textOf(comment));
    return node;
}

wjson_node* wjson_change_type(wjson_node* node, unsigned char type) noexcept {
    if (!node || type > WJSON_OBJECT || type == node->body->type) return node;
    makePrivate(node);
    wjson_body* b = node->body;
    ensureRead(b);
    if (type == b->type) return node;  // reading turned a malformed container to null
    switch (type) {
    case WJSON_NULL: setNull(b); break;
    case WJSON_STRING: setString(b, U16(valueText(b))); break;
    case WJSON_NUMBER: {
        double n = wjson_as_float(node);
        setNumber(b, n, floatText(n));
        break;
    }
    case WJSON_BOOL: setBool(b, wjson_as_bool(node)); break;
    default: {
        wjson_node* tmp = type == WJSON_ARRAY ? wjson_as_array(node) : wjson_as_object(node);
        if (!isContainer(b)) {
            // A leaf turned into a container stays the same member: keep its name and comment.
            tmp->body->source = b->source;  // the name may be a view of it
            tmp->body->name = b->name;
            tmp->body->nameEscape = b->nameEscape;
            tmp->body->comment = b->comment;
        }
        wjson_assign(node, tmp);
        wjson_delete(tmp);
        break;
    }
    }
    return node;
}

wjson_node* wjson_read_all(wjson_node* node) noexcept {
    if (node) readAll(node->body);
    return node;
}

// ---- whole handles

void wjson_assign(wjson_node* node, wjson_node* other) noexcept {
    if (!node || !other || node->body == other->body) return;
    if (handleInside(node, other->body)) return;  // a member taking its ancestor's body: a loop
    ++other->body->refs;
    releaseBody(node->body);
    node->body = other->body;
}

void wjson_swap(wjson_node* a, wjson_node* b) noexcept {
    if (!a || !b || a->body == b->body) return;
    if (handleInside(a, b->body) || handleInside(b, a->body)) return;  // one lies inside the other: a loop
    std::swap(a->body, b->body);
}

void wjson_merge(wjson_node* a, wjson_node* b) noexcept {
    if (!a || !b || a->body == b->body) return;
    if (a->body->refs < b->body->refs) wjson_assign(a, b);
    else wjson_assign(b, a);
}
