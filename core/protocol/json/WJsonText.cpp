// Reading JSON text into bodies (lazily, one container at a time) and writing
// bodies back as compact or indented text.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>

#include "core/protocol/json/WJsonBody.h"
#include "core/protocol/json/WJsonPool.h"
#include "core/protocol/json/WJsonScan.h"

using namespace wjson_detail;

namespace {

constexpr std::size_t npos = U16View::npos;

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
unsigned hexValue(char16_t c) {
    if (c <= u'9') return unsigned(c - u'0');
    if (c >= u'a') return unsigned(c - u'a' + 10);
    return unsigned(c - u'A' + 10);
}
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isOctal(char16_t c) { return c >= u'0' && c <= u'7'; }

// The four hexadecimal digits at v[i..i+4) as one unit, or -1.
long hex4(U16View v, std::size_t i) {
    if (i + 4 > v.size()) return -1;
    unsigned u = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        if (!isHex(v[k])) return -1;
        u = u * 16 + hexValue(v[k]);
    }
    return long(u);
}

// Appends characters to a buffer that was made long enough beforehand.
struct RawOut {
    char16_t* p;
    RawOut& operator+=(char16_t c) {
        *p++ = c;
        return *this;
    }
};

// Writes the unescaped form of v to out, which has room for v.size()
// characters (an escape never gives more characters than it takes); returns
// the end of what was written.
char16_t* unescapeInto(U16View v, char16_t* dest, bool* hadBackslash) {
    RawOut out{dest};
    std::size_t i = 0, n = v.size();
    while (i < n) {
        char16_t c = v[i];
        if (c != u'\\') {  // the run up to the next backslash
            for (; i < n && v[i] != u'\\'; ++i) out += v[i];
            continue;
        }
        *hadBackslash = true;
        if (i + 1 >= n) break;  // a trailing backslash gives nothing
        char16_t d = v[i + 1];
        switch (d) {
        case u'b': out += u'\b'; i += 2; continue;
        case u'f': out += u'\f'; i += 2; continue;
        case u'n': out += u'\n'; i += 2; continue;
        case u'r': out += u'\r'; i += 2; continue;
        case u't': out += u'\t'; i += 2; continue;
        case u'v': out += u'\v'; i += 2; continue;
        case u'x':
            // Two hexadecimal digits; anything else gives the letter itself.
            if (i + 3 < n && isHex(v[i + 2]) && isHex(v[i + 3])) {
                out += char16_t(hexValue(v[i + 2]) * 16 + hexValue(v[i + 3]));
                i += 4;
            } else {
                out += d;
                i += 2;
            }
            continue;
        case u'u': {
            if (i + 6 > n) {  // fewer than four characters left: the escape gives nothing
                i += 2;
                continue;
            }
            long unit = hex4(v, i + 2);
            if (unit < 0) {  // not hexadecimal: the letter itself
                out += d;
                i += 2;
                continue;
            }
            i += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && v[i] == u'\\' && v[i + 1] == u'u') {
                long low = hex4(v, i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out += char16_t(unit);
                    out += char16_t(low);
                    i += 6;
                } else if (low < 0) {
                    out += char16_t(unit);  // the next escape is no unit: keep this one
                }
                // otherwise the high unit is dropped and the next escape read on its own
                continue;
            }
            out += char16_t(unit);
            continue;
        }
        default:
            if (isOctal(d) && i + 3 < n && isOctal(v[i + 2]) && isOctal(v[i + 3])) {
                out += char16_t((d - u'0') * 64 + (v[i + 2] - u'0') * 8 + (v[i + 3] - u'0'));
                i += 4;
            } else {
                out += d;  // quote, backslash, slash and every other character stand for themselves
                i += 2;
            }
            continue;
        }
    }
    return out.p;
}

// Sets t to the unescaped form of v, in one allocation: beside the records
// when short (no trip through the C allocator, neither now nor when freed).
void assignUnescaped(Text& t, U16View v, bool* hadBackslash) {
    constexpr std::size_t kPooledMost = 2048;
    if (v.size() <= kPooledMost) {
        auto* buf = static_cast<char16_t*>(poolAllocate(v.size() * sizeof(char16_t)));
        t.adoptPooled(buf, std::size_t(unescapeInto(v, buf, hadBackslash) - buf));
        return;
    }
    auto* buf = static_cast<char16_t*>(std::malloc(v.size() * sizeof(char16_t)));
    if (!buf) throw std::bad_alloc();
    t.adopt(buf, std::size_t(unescapeInto(v, buf, hadBackslash) - buf));
}

// The common form of a number, an optional minus, at most 15 digits and at
// most one point (not last): exact as one integer and one power of ten below
// 10^22, so a single division rounds as the full conversion does. False for
// any other text.
bool plainDecimal(U16View text, double* value) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t n = text.size();
    bool minus = n > 0 && text[0] == u'-';
    std::size_t i = minus ? 1 : 0;
    std::uint64_t mantissa = 0;
    int digits = 0, fraction = -1;  // digits after the point, -1 without one
    auto isDigitAt = [&](std::size_t k) { return text[k] >= u'0' && text[k] <= u'9'; };
    for (; i < n && isDigitAt(i); ++i, ++digits) mantissa = mantissa * 10 + std::uint64_t(text[i] - u'0');
    if (i < n && text[i] == u'.') {
        fraction = 0;
        for (++i; i < n && isDigitAt(i); ++i, ++fraction) mantissa = mantissa * 10 + std::uint64_t(text[i] - u'0');
        digits += fraction;
    }
    if (i != n || digits == 0 || digits > 15 || fraction == 0) return false;
    double v = double(mantissa);
    if (fraction > 0) v /= kTens[fraction];
    *value = minus ? -v : v;
    return true;
}

// Whether a value piece is a number.
bool isNumberPiece(U16View s) {
    std::size_t n = s.size(), i;
    bool point = false, exp = false;
    char16_t c = s[0];
    if (c == u'+' || c == u'-') {
        if (n == 1 || s[1] == u'.' || s[1] == u'E' || s[1] == u'e') return false;
        i = 1;
    } else if (c >= u'1' && c <= u'9') {
        i = 1;
    } else if (c == u'.') {
        point = true;
        i = 1;
    } else if (c == u'0') {
        if (n == 1) return true;
        char16_t d = s[1];
        if (d == u'.') {
            point = true;
            i = 2;
        } else if (d == u'x') {
            for (std::size_t k = 2; k < n; ++k)
                if (!isHex(s[k])) return false;
            return true;
        } else if (d >= u'1' && d <= u'7') {
            for (std::size_t k = 1; k < n; ++k)
                if (!isOctal(s[k])) return false;
            return true;
        } else if (d == u'E' || d == u'e') {
            if (n < 3 || !(s[2] == u'+' || s[2] == u'-' || isDigit(s[2]))) return false;
            exp = true;
            i = 3;
        } else {
            return false;
        }
    } else {
        return false;
    }
    for (; i < n; ++i) {
        char16_t d = s[i];
        if (isDigit(d)) continue;
        if (d == u'.') {
            if (point || exp) return false;
            point = true;
        } else if (d == u'E' || d == u'e') {
            if (exp) return false;
            exp = true;
            if (i + 1 < n && (s[i + 1] == u'+' || s[i + 1] == u'-')) ++i;
            if (i + 1 >= n || !isDigit(s[i + 1])) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A number piece in the common form (see plainDecimal) converted in the same
// pass that tells it is a number: true only where isNumberPiece holds too, so
// false leaves the piece to the full checks. A leading zero followed by a
// digit reads as octal and a sign before a point is no number: both left out.
bool plainNumberPiece(U16View s, double* value) {
    std::size_t first = s[0] == u'-' ? 1 : 0;
    if (first >= s.size()) return false;
    char16_t c = s[first];
    if (c < u'0' || c > u'9') return false;
    if (c == u'0' && first + 1 < s.size() && s[first + 1] != u'.' && first == 0) return false;
    return plainDecimal(s, value);
}

// Comment segments at the start of [pb, pe): taken off, joined with line breaks.
void takeComments(U16View s, std::size_t& pb, std::size_t pe, U16* comment) {
    int count = 0;
    while (pb < pe && s[pb] == u'#') {
        std::size_t j = s.find(u'#', pb + 1);
        std::size_t segEnd = (j == npos || j >= pe) ? pe : j;
        if (count++) *comment += u'\n';
        comment->append(s.substr(pb + 1, segEnd - pb - 1));
        pb = segEnd < pe ? segEnd + 1 : pe;
    }
}

void makeNull(wjson_body* b) {
    dropChildren(b);  // while still a container
    b->type = WJSON_NULL;
    b->number = 0;
    setConstant(b->value, kNullText);
    b->read = true;
}

// The children cut from one container share its source: their counts on it
// are taken in one step, before any of them can be released (flush() before
// dropping them). When the number of children is known, the count is taken
// before they are cut: an atomic step waits for all pending writes, and there
// are few before cutting. What is left over goes back at the end; the
// container holds the source too, so that is never the last count.
class SharedSource {
public:
    SharedSource(Source* s, std::uint32_t expected) : s_(s) {
        if (s_ && expected) {
            s_->refs.fetch_add(expected, std::memory_order_relaxed);
            credit_ = expected;
        }
    }
    ~SharedSource() { flush(); }
    SharedSource(const SharedSource&) = delete;
    SharedSource& operator=(const SharedSource&) = delete;
    void share(SourceRef& ref) {
        ref.setUncounted(s_);
        if (!s_) return;
        if (credit_) --credit_;
        else ++pending_;
    }
    void flush() {
        if (pending_) s_->refs.fetch_add(pending_, std::memory_order_relaxed);
        if (credit_) s_->refs.fetch_sub(credit_, std::memory_order_relaxed);
        pending_ = credit_ = 0;
    }

private:
    Source* s_;
    std::uint32_t pending_ = 0, credit_ = 0;
};

// Handles and bodies for the children of one container, cut in runs of pairs
// (as many at once as the container is known to hold); pairs left over are
// released at the end.
class ChildSlots {
public:
    explicit ChildSlots(std::uint32_t expected) : wanted_(expected) {}
    ~ChildSlots() {
        if (next_ != end_) poolReleaseMany(next_, std::uint32_t((end_ - next_) / kPair * 2));
    }
    ChildSlots(const ChildSlots&) = delete;
    ChildSlots& operator=(const ChildSlots&) = delete;
    wjson_node* make(std::uint8_t type) {
        if (next_ == end_) refill();
        char* p = next_;
        next_ += kPair;
        // The records a few children on are asked for now: a new record's
        // first write otherwise waits for its memory.
        __builtin_prefetch(p + 16 * kPair, 1);
        auto* b = new (p + kHandle) wjson_body;
        b->type = type;
        if (type == WJSON_ARRAY || type == WJSON_OBJECT) b->children = poolNew<wjson_children>();
        return new (p) wjson_node{b};
    }

private:
    static constexpr std::size_t kHandle = poolAligned(sizeof(wjson_node));
    static constexpr std::size_t kPair = kHandle + poolAligned(sizeof(wjson_body));
    void refill() {
        char* first = nullptr;
        std::size_t n = poolAllocatePairs(sizeof(wjson_node), sizeof(wjson_body), wanted_ ? wanted_ : 1, &first);
        wanted_ = wanted_ > n ? std::uint32_t(wanted_ - n) : 0;
        next_ = first;
        end_ = first + n * kPair;
    }
    std::uint32_t wanted_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// A handle on a new body for the value piece [pb, pe) of a container read from text.
wjson_node* classify(const wjson_body* parent, SharedSource& shared, ChildSlots& pairs, U16View s, std::size_t pb,
                     std::size_t pe) {
    std::size_t len = pe - pb;
    U16View piece(s.data() + pb, len);
    std::uint8_t type = WJSON_NULL;
    bool boolean = false, converted = false;
    double number = 0;
    if (len == 0) {
        type = WJSON_NULL;
    } else {
        char16_t c = piece.front(), last = piece.back();
        if (c == u'"' && last == u'"' && len >= 2) type = WJSON_STRING;
        else if (c == u'f' || c == u'F') type = piece == u"false" ? WJSON_BOOL : WJSON_NULL;
        else if (c == u't' || c == u'T') {
            type = piece == u"true" ? WJSON_BOOL : WJSON_NULL;
            boolean = true;
        } else if (c == u'n' || c == u'N') type = WJSON_NULL;
        else if (c == u'[' && last == u']') type = WJSON_ARRAY;
        else if (c == u'{' && last == u'}') type = WJSON_OBJECT;
        else if (plainNumberPiece(piece, &number)) type = WJSON_NUMBER, converted = true;
        else if (isNumberPiece(piece)) type = WJSON_NUMBER;
    }
    std::uint16_t depth = std::uint16_t(parent->depth + 1);
    if ((type == WJSON_ARRAY || type == WJSON_OBJECT) && depth > kMaxDepth) type = WJSON_NULL;
    wjson_node* h = pairs.make(type);
    wjson_body* b = h->body;
    b->depth = depth;
    shared.share(b->source);
    if (type == WJSON_NULL) {
        setConstant(b->value, kNullText);
    } else if (type == WJSON_BOOL) {
        b->boolean = boolean;
        setConstant(b->value, boolean ? kTrueText : kFalseText);
    } else if (type == WJSON_STRING && findBackslash(piece.substr(1, len - 2)) == npos) {
        b->value.view(piece.substr(1, len - 2));  // read now, while its text is at hand: nothing to unescape
    } else {
        // A number in the common form is converted now, while its text is at
        // hand (the text stays its value text, as after a later read).
        if (converted) b->number = number;
        b->read = converted || (type == WJSON_NUMBER && plainDecimal(piece, &b->number));
        b->value.view(piece);
    }
    return h;
}

// A member name between its quotes: a view of the source when it holds no escape.
void setName(wjson_body* child, U16View raw) {
    if (findBackslash(raw) == npos) {
        child->name.view(raw);
        return;
    }
    bool escaped = false;
    assignUnescaped(child->name, raw, &escaped);
    child->nameEscape = escaped;
}

// Children are appended to the body as they are cut; a fault releases them all.
void finishRead(wjson_body* b) {
    b->read = true;
    b->value.clear();
}

// The next separator of the container after k in the structure index, for a scan
// that looks for a or b; npos when the container has no further one.
struct SeparatorWalk {
    const StructureIndex& index;
    U16View s;
    std::uint32_t at;  // the next separator to look at, or kNoIndex

    std::size_t next(char16_t a, char16_t b) {
        for (; at != kNoIndex; at = index.seps[at].next) {
            std::uint32_t pos = index.seps[at].at;
            if (s[pos] == a || s[pos] == b) {
                at = index.seps[at].next;
                return pos;
            }
        }
        return npos;
    }
};

// Finds separators for one container: from the structure index when the text
// has one, else by scanning the container's text.
class Separators {
public:
    Separators(const wjson_body* b, U16View s, std::size_t begin, std::size_t end)
        : walk_{b->source.index(), s, kNoIndex}, inner_(s.data(), end) {
        if (walk_.index.valid) {
            std::uint32_t id = walk_.index.containerAt(std::uint32_t(begin));
            if (id != kNoIndex) {
                indexed_ = true;
                id_ = id;
                walk_.at = walk_.index.containers[id].firstSep;
            }
        }
    }
    bool indexed() const { return indexed_; }
    // How many separators the container has, or 0 when the text has no index.
    std::uint32_t separatorCount() const { return indexed_ ? walk_.index.containers[id_].sepCount : 0; }
    // The first a or b at the container's level from `from` on (separators are
    // asked for in order, so the index walk never goes back).
    std::size_t find(std::size_t from, char16_t a, char16_t b) {
        if (!indexed_) return findSeparator(inner_, from, a, b, true);
        for (;;) {
            std::size_t pos = walk_.next(a, b);
            if (pos == npos || pos >= from) return pos;
        }
    }

private:
    SeparatorWalk walk_;
    U16View inner_;
    bool indexed_ = false;
    std::uint32_t id_ = 0;
};

// The raw text of an unread container as a range of its source.
std::size_t rawBegin(const wjson_body* b) { return std::size_t(b->value.data() - b->source.text().data()); }

void readArray(wjson_body* b) {
    if (b->value.size() > 2) {
        U16View s = b->source.text();
        std::size_t begin = rawBegin(b), pos = begin + 1, to = begin + b->value.size() - 1;
        Separators seps(b, s, begin, to);
        std::uint32_t expected = seps.separatorCount() + 1;
        reserveChildren(b, expected);
        SharedSource shared(b->source.get(), seps.indexed() ? expected : 0);
        ChildSlots pairs(seps.indexed() ? expected : 0);
        for (;;) {
            std::size_t k = seps.find(pos, u',', u':');
            if (k != npos && s[k] == u':') {
                shared.flush();
                return makeNull(b);
            }
            std::size_t pe = k == npos ? to : k;
            U16 comment;
            if (s[pos] == u'#') takeComments(s, pos, pe, &comment);
            wjson_node* child = classify(b, shared, pairs, s, pos, pe);
            if (!comment.empty()) child->body->comment.assign(comment);
            appendChild(b, child);
            if (k == npos) break;
            pos = k + 1;
        }
    }
    finishRead(b);
}

void readObject(wjson_body* b) {
    if (b->value.size() > 2) {
        U16View s = b->source.text();
        std::size_t begin = rawBegin(b), ns = begin + 1, end = begin + b->value.size() - 1;
        Separators seps(b, s, begin, end);
        std::size_t colon = seps.find(ns, u':', u':');
        if (colon == npos) return makeNull(b);
        std::uint32_t expected = seps.separatorCount() / 2 + 1;  // a colon per member, a comma between two
        reserveChildren(b, expected);
        SharedSource shared(b->source.get(), seps.indexed() ? expected : 0);
        ChildSlots pairs(seps.indexed() ? expected : 0);
        for (;;) {
            std::size_t vs = colon + 1;
            std::size_t comma = seps.find(vs, u',', u',');
            std::size_t ve = comma == npos ? end : comma;
            U16 comment;
            if (s[ns] == u'#') takeComments(s, ns, colon, &comment);
            wjson_node* child = classify(b, shared, pairs, s, vs, ve);
            if (!comment.empty()) child->body->comment.assign(comment);
            if (colon - ns >= 2) setName(child->body, U16View(s.data() + ns + 1, colon - ns - 2));
            appendChild(b, child);
            if (comma == npos) break;
            ns = comma + 1;
            colon = seps.find(ns, u':', u':');
            if (colon == npos) {
                shared.flush();
                return makeNull(b);
            }
        }
    }
    finishRead(b);
}

// Characters copied as they are outside strings: printable ASCII other than
// the quote and the starts of comments.
constexpr bool isPlain(char16_t c) { return c > 0x20 && c <= 0x7E && c != u'"' && c != u'#' && c != u'/'; }

constexpr bool isStructural(char16_t c) {
    return c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u',' || c == u':';
}

// Characters outside strings, for the cleaning pass that indexes as it goes.
enum class CharClass : std::uint8_t { Plain, Structural, Other };
struct CharClasses {
    CharClass of[128] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 128; ++c) {
            auto ch = char16_t(c);
            of[c] = !isPlain(ch) ? CharClass::Other : isStructural(ch) ? CharClass::Structural : CharClass::Plain;
        }
    }
};
constexpr CharClasses kCharClass;

// Builds the structure index of a prepared text from its structural
// characters outside strings and comment segments, given in order with their
// positions. The index is left invalid when the brackets do not nest properly,
// a string or comment segment is left open, or the root (the first container)
// closes before the end of the text.
class IndexBuilder {
public:
    IndexBuilder(StructureIndex& index, std::size_t length) : index_(index) {
        stack_.reserve(16);
        // Room for typical text (a separator per 8 characters, a container per
        // 32), so that the lists are seldom moved while they grow.
        index.seps.reserve(length / 8 + 4);
        index.containers.reserve(length / 32 + 4);
    }

    void mark(char16_t c, std::size_t pos) {
        if (broken_) return;
        if (closed_) {  // nothing may follow the root
            broken_ = true;
            return;
        }
        switch (c) {
        case u'[':
        case u'{':
        {
            // Records are filled in place: built whole on the stack, they were
            // written in halves and read back at once, which stalls the processor.
            Open& o = stack_.emplace_back();
            o.id = std::uint32_t(index_.containers.size());
            o.lastSep = kNoIndex;
            o.close = c == u'[' ? u']' : u'}';
            StructureIndex::Container& k = index_.containers.emplace_back();
            k.open = std::uint32_t(pos);
            k.firstSep = kNoIndex;
            k.sepCount = 0;
            return;
        }
        case u']':
        case u'}':
            if (stack_.empty() || stack_.back().close != c) {
                broken_ = true;
                return;
            }
            stack_.pop_back();
            if (stack_.empty()) {
                closed_ = true;
                rootClose_ = pos;
            }
            return;
        default: {  // a comma or colon
            if (stack_.empty()) {
                broken_ = true;
                return;
            }
            Open& top = stack_.back();
            auto sep = std::uint32_t(index_.seps.size());
            StructureIndex::Separator& e = index_.seps.emplace_back();
            e.at = std::uint32_t(pos);
            e.next = kNoIndex;
            if (top.lastSep == kNoIndex) index_.containers[top.id].firstSep = sep;
            else index_.seps[top.lastSep].next = sep;
            top.lastSep = sep;
            ++index_.containers[top.id].sepCount;
            return;
        }
        }
    }
    // The text broke off inside a string or comment segment.
    void breakOff() { broken_ = true; }
    // The text is complete and end characters long.
    void finish(std::size_t end) { index_.valid = !broken_ && closed_ && rootClose_ + 1 == end; }

private:
    struct Open {
        std::uint32_t id;
        std::uint32_t lastSep;
        char16_t close;
    };
    StructureIndex& index_;
    std::vector<Open> stack_;
    bool broken_ = false, closed_ = false;
    std::size_t rootClose_ = 0;
};

// The structure index of a prepared text whose root spans [begin, end).
void buildIndex(U16View s, std::size_t begin, std::size_t end, StructureIndex& index) {
    IndexBuilder builder(index, end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char16_t c = s[i];
        if (c == u'"') {
            std::size_t close = skipString(s.substr(0, end), i);
            if (close == npos) return builder.breakOff();
            i = close - 1;
        } else if (c == u'#') {
            std::size_t close = s.find(u'#', i + 1);
            if (close == npos || close >= end) return builder.breakOff();
            i = close;
        } else if (isStructural(c)) {
            builder.mark(c, i);
        }
    }
    builder.finish(end);
}

// ---- numbers

double parseNarrow(const char* p, const char* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    const char* start = p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) return 0;
    }
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    if (end - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return 0;  // no hexadecimal
    double v = 0;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc()) return v;
    if (r.ec != std::errc::result_out_of_range) return 0;
    // Overflow or underflow: the C library's answer, in the C locale whatever the process uses.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    std::string text(start, end);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

} // namespace

namespace wjson_detail {

std::uint32_t StructureIndex::containerAt(std::uint32_t pos) const {
    std::uint32_t next = lastFound.load(std::memory_order_relaxed) + 1;
    if (next < containers.size() && containers[next].open == pos) {
        lastFound.store(next, std::memory_order_relaxed);
        return next;
    }
    auto it = std::lower_bound(containers.begin(), containers.end(), pos,
                               [](const Container& c, std::uint32_t p) { return c.open < p; });
    if (it == containers.end() || it->open != pos) return kNoIndex;
    auto found = std::uint32_t(it - containers.begin());
    lastFound.store(found, std::memory_order_relaxed);
    return found;
}

void readBody(wjson_body* b) {
    switch (b->type) {
    case WJSON_STRING: {
        U16View v = b->value;
        if (v.size() < 2 || v.front() != u'"' || v.back() != u'"') {
            makeNull(b);
            return;
        }
        v = v.substr(1, v.size() - 2);
        if (findBackslash(v) == npos) {
            b->value.view(v);  // nothing to unescape: the text stays where it is
        } else {
            bool escaped = false;
            assignUnescaped(b->value, v, &escaped);
            b->valueEscape = escaped;
        }
        b->read = true;
        return;
    }
    case WJSON_NUMBER:
        b->number = toNumber(b->value);  // the text itself stays as the value text
        b->read = true;
        return;
    case WJSON_ARRAY: readArray(b); return;
    case WJSON_OBJECT: readObject(b); return;
    default: b->read = true; return;
    }
}

// The leading decimal number of a text, as the C library's atof reads it in the
// C locale (so the process locale never changes the result); hexadecimal reads 0.
double toNumber(U16View text) {
    double v;
    if (plainDecimal(text, &v)) return v;
    char small[64];
    std::string big;
    char* buf = small;
    if (text.size() > sizeof small) {
        big.resize(text.size());
        buf = big.data();
    }
    std::size_t n = 0;
    for (char16_t c : text) {
        if (c == 0 || c >= 0x80) break;
        buf[n++] = char(c);
    }
    return parseNarrow(buf, buf + n);
}

U16 intText(std::int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return U16(buf, r.ptr);
}

U16 floatText(double v) {
    if (std::isnan(v) || std::isinf(v)) return u"null";
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        auto t = static_cast<long long>(v);
        if (std::fabs(v - double(t)) < 0.00001) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, t);
            return U16(buf, r.ptr);
        }
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    char* e = r.ptr;
    if (std::memchr(buf, '.', std::size_t(e - buf))) {
        while (e[-1] == '0') --e;
        if (e[-1] == '.') --e;
    }
    return U16(buf, e);
}


// What cleaning a text tells about its structure: nothing (stripping,
// validation), or everything the structure index needs (parsing).
struct NoMarks {
    static constexpr bool kActive = false;
    void mark(char16_t, std::size_t) {}
    void breakOff() {}
    void comment(U16View) {}
};

struct IndexMarks {
    static constexpr bool kActive = true;
    IndexBuilder builder;
    // A comment holding '#' ends its segment early for the readers; the index
    // is then built over the prepared text by buildIndex, as they read it.
    bool rescan = false;
    void mark(char16_t c, std::size_t pos) { builder.mark(c, pos); }
    void breakOff() { builder.breakOff(); }
    void comment(U16View text) {
        if (text.find(u'#') != npos) rescan = true;
    }
};

// Copies the string that opens at in[i] to out, with its quotes, and returns
// the index past its closing quote, or npos when the text ends inside it (all
// of it copied then); a backslash and the character after it are one pair.
// Blocks of eight characters are stored whole before they are looked at: the
// cleaned text never runs ahead of the input, so they fit.
std::size_t copyString(U16View in, std::size_t i, char16_t*& out) {
    const std::size_t n = in.size();
    *out++ = in[i++];
    while (i < n) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\');
        while (i + 8 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            auto hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash))));
            if (hits) {
                unsigned k = unsigned(__builtin_ctz(hits)) / 2;
                i += k;
                out += k;
                break;
            }
            i += 8;
            out += 8;
        }
        if (i >= n) break;
#endif
        char16_t c = in[i++];
        *out++ = c;
        if (c == u'"') return i;
        if (c == u'\\' && i < n) *out++ = in[i++];
    }
    return npos;
}

// Writes the cleaned text to dest, which has room for in.size() + 1 characters
// (the result is never longer than the input plus one: a line comment at the
// very end gains its closing '#'); returns its length.
template <typename Marks>
std::size_t cleanTextInto(U16View in, bool keepComments, Marks& marks, char16_t* dest) {
    char16_t* out = dest;
    auto put = [&out](U16View run) {
        if (run.size() > 16) {
            std::memcpy(out, run.data(), run.size() * sizeof(char16_t));
        } else {  // most runs are a few characters: no call for them
            for (std::size_t k = 0; k < run.size(); ++k) out[k] = run[k];
        }
        out += run.size();
    };
    auto segment = [&](U16View text) {
        marks.comment(text);
        *out++ = u'#';
        put(text);
        *out++ = u'#';
    };
    std::size_t i = 0, n = in.size();
    while (i < n) {
        char16_t c = in[i];
        if (isPlain(c)) {
            std::size_t j = i;
            if constexpr (Marks::kActive) {
                // Copied as classified: a run is mostly a few characters.
                std::size_t shift = std::size_t(out - dest) - i;  // in[k] goes to k + shift
                for (; j < n; ++j) {
                    char16_t d = in[j];
                    CharClass k = d < 0x80 ? kCharClass.of[d] : CharClass::Other;
                    if (k == CharClass::Other) break;
                    dest[j + shift] = d;
                    if (k == CharClass::Structural) marks.mark(d, j + shift);
                }
                out += j - i;
            } else {
                while (j < n && isPlain(in[j])) ++j;
                put(in.substr(i, j - i));
            }
            i = j;
        } else if (isJsonSpace(c)) {
            ++i;
        } else if (c == u'"') {
            std::size_t close = copyString(in, i, out);
            if (close == npos) {  // the text ends inside the string: all of it is kept
                marks.breakOff();
                break;
            }
            i = close;
        } else if (c == u'#' || (c == u'/' && i + 1 < n && in[i + 1] == u'/')) {
            std::size_t from = i + (c == u'#' ? 1 : 2);
            std::size_t nl = in.find(u'\n', from);
            std::size_t to = nl == npos ? n : nl;
            if (keepComments) segment(in.substr(from, to - from));
            i = nl == npos ? n : nl + 1;
        } else if (c == u'/' && i + 1 < n && in[i + 1] == u'*') {
            std::size_t close = in.find(u"*/", i + 2);
            std::size_t to = close == npos ? n : close;
            if (keepComments) segment(in.substr(i + 2, to - i - 2));
            else if (close == npos) *out++ = u'#';  // stripping: an unclosed comment leaves the text invalid
            if (close == npos) break;
            i = close + 2;
        } else {
            break;  // any other character ends the text; the rest is dropped
        }
    }
    return std::size_t(out - dest);
}

U16 cleanText(U16View in, bool keepComments) {
    NoMarks none;
    U16 buffer(in.size() + 1, u'\0');
    buffer.resize(cleanTextInto(in, keepComments, none, buffer.data()));
    return buffer;
}

wjson_node* parseRoot(std::unique_ptr<char16_t[]> text, std::size_t n, StructureIndex* built) {
    if (n > 0xFFFFFFFFu) return nullptr;
    U16View prepared(text.get(), n);
    std::size_t i = 0;
    U16 comment;
    takeComments(prepared, i, n, &comment);
    if (n - i < 2) return nullptr;
    char16_t open = prepared[i], last = prepared[n - 1];
    if (!((open == u'{' && last == u'}') || (open == u'[' && last == u']'))) return nullptr;
    auto* src = new Source;
    src->data = std::move(text);
    src->size = n;
    if (built) {
        src->index.containers = std::move(built->containers);
        src->index.seps = std::move(built->seps);
        src->index.valid = built->valid;
    } else {
        buildIndex(prepared, i, n, src->index);
    }
    wjson_body* b = newBody(open == u'{' ? WJSON_OBJECT : WJSON_ARRAY);
    b->read = false;
    b->depth = 1;
    if (!comment.empty()) b->comment.assign(comment);
    b->source = SourceRef(src);
    b->value.view(b->source.text().substr(i));
    return newHandle(b);
}

} // namespace wjson_detail

// ---- writing

namespace {

class Out {
public:
    explicit Out(std::size_t cap) : cap_(cap) { grow(0); }
    ~Out() { std::free(p_); }
    // Room for at least `extra` more characters (and the closing NUL) after
    // what is written; the unchecked appends below rely on it.
    void room(std::size_t extra) {
        if (n_ + extra + 1 > cap_) grow(extra);
    }
    void put(char16_t c) {
        room(1);
        p_[n_++] = c;
    }
    void put(U16View s) {
        room(s.size());
        append(s.data(), s.size());
    }
    // Appends after room() was made for them.
    void putUnchecked(char16_t c) { p_[n_++] = c; }
    void append(const char16_t* s, std::size_t n) {
        char16_t* o = p_ + n_;
        n_ += n;
        // Most pieces are a few characters: short ones go without a call.
        if (n > 16) return copyLong(o, s, n);
        for (std::size_t i = 0; i < n; ++i) o[i] = s[i];
    }
    // Where unchecked writing continues, and how far it got.
    char16_t* cursor() { return p_ + n_; }
    void advanceTo(char16_t* end) { n_ = std::size_t(end - p_); }
    void tabs(unsigned level) {
        for (unsigned i = 0; i < level; ++i) put(u'\t');
    }
    void lineAndTabs(unsigned level) {
        put(u'\n');
        tabs(level);
    }
    char16_t* finish() {
        put(char16_t(0));
        char16_t* r = p_;
        p_ = nullptr;
        return r;
    }

private:
    static void copyLong(char16_t* o, const char16_t* s, std::size_t n);
    void grow(std::size_t extra) {
        while (cap_ < n_ + extra + 1) cap_ *= 2;
        auto* p = static_cast<char16_t*>(std::realloc(p_, cap_ * sizeof(char16_t)));
        if (!p) throw std::bad_alloc();
        p_ = p;
    }
    char16_t* p_ = nullptr;
    std::size_t n_ = 0, cap_;
};

// Out of line: a call pays off only for long pieces.
__attribute__((noinline)) void Out::copyLong(char16_t* o, const char16_t* s, std::size_t n) { std::memcpy(o, s, n * sizeof(char16_t)); }

// How the escaping writer writes each ASCII character: 0 as it is, 'u' as
// \u00XX, any other letter as a backslash and that letter. Every character
// outside U+0020..U+007E is escaped, and so are the quote, backslash and slash.
struct EscapeTable {
    char16_t code[128] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) code[c] = u'u';
        code[0x7F] = u'u';
        code[int(u'\b')] = u'b';
        code[int(u'\f')] = u'f';
        code[int(u'\n')] = u'n';
        code[int(u'\r')] = u'r';
        code[int(u'\t')] = u't';
        code[int(u'"')] = u'"';
        code[int(u'\\')] = u'\\';
        code[int(u'/')] = u'/';
    }
};
constexpr EscapeTable kEscape;

void putEscaped(Out& out, U16View s) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    out.room(s.size() * 6);  // the longest form of each character, so the loop needs no checks
    char16_t* o = out.cursor();
    for (char16_t c : s) {
        char16_t code = c < 0x80 ? kEscape.code[c] : u'u';
        if (!code) {
            *o++ = c;
        } else if (code != u'u') {
            *o++ = u'\\';
            *o++ = code;
        } else {
            o[0] = u'\\';
            o[1] = u'u';
            o[2] = hex[c >> 12];
            o[3] = hex[(c >> 8) & 15];
            o[4] = hex[(c >> 4) & 15];
            o[5] = hex[c & 15];
            o += 6;
        }
    }
    out.advanceTo(o);
}

void putText(Out& out, U16View s, bool escape) {
    if (escape) putEscaped(out, s);
    else out.put(s);
}

void putComment(Out& out, U16View comment, unsigned level) {
    out.lineAndTabs(level);
    if (comment.find(u'\n') == npos) {
        out.put(u"//");
        out.put(comment);
    } else {
        out.put(u"/*");
        std::size_t start = 0;
        for (;;) {
            std::size_t nl = comment.find(u'\n', start);
            std::size_t end = nl == npos ? comment.size() : nl;
            std::size_t lineEnd = (nl != npos && end > start && comment[end - 1] == u'\r') ? end - 1 : end;
            out.lineAndTabs(level + 1);
            out.put(comment.substr(start, lineEnd - start));
            if (nl == npos) break;
            start = nl + 1;
        }
        out.lineAndTabs(level);
        out.put(u"*/");
    }
    out.lineAndTabs(level);
}

void putNode(Out& out, wjson_body* b, unsigned level, bool element, bool indented) {
    if (indented && !b->comment.empty()) putComment(out, b->comment, level);
    if (!element) {
        out.put(u'"');
        putText(out, b->name, b->nameEscape);
        out.put(indented ? U16View(u"\" : ") : U16View(u"\":"));
    }
    if (!b->read && (!indented || b->type == WJSON_STRING || b->type == WJSON_NUMBER)) {
        out.put(b->value);
        return;
    }
    ensureRead(b);
    switch (b->type) {
    case WJSON_STRING:
        out.put(u'"');
        putText(out, b->value, b->valueEscape);
        out.put(u'"');
        return;
    case WJSON_ARRAY:
    case WJSON_OBJECT: {
        bool array = b->type == WJSON_ARRAY;
        out.put(array ? u'[' : u'{');
        wjson_children* c = b->children;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            if (indented) out.lineAndTabs(level + 1);
            putNode(out, c->items[i]->body, level + 1, array, indented);
            if (i + 1 < c->count) out.put(u',');
        }
        if (indented && c->count) out.lineAndTabs(level);
        out.put(array ? u']' : u'}');
        return;
    }
    default: out.put(valueText(b)); return;
    }
}

char16_t* writeDocument(wjson_node* node, bool indented) {
    if (!node) return dupText(U16View());
    wjson_body* b = node->body;
    if (indented) ensureRead(b);
    if (b->type != WJSON_ARRAY && b->type != WJSON_OBJECT) return dupText(U16View());
    Out out(indented ? 2048 : 1024);
    putNode(out, b, 0, true, indented);
    return out.finish();
}

} // namespace

wjson_node* wjson_detail::parseText(U16View text) {
    // The text is cleaned and its structure indexed in one pass.
    StructureIndex index;
    IndexMarks marks{IndexBuilder(index, text.size()), false};
    std::unique_ptr<char16_t[]> prepared(new char16_t[text.size() + 1]);  // left unfilled: written once
    std::size_t n = cleanTextInto(text, true, marks, prepared.get());
    marks.builder.finish(n);
    return parseRoot(std::move(prepared), n, marks.rescan ? nullptr : &index);
}

wjson_node* wjson_parse(const char16_t* text) noexcept {
    return text ? parseText(U16View(text, textLength(text))) : nullptr;
}

wjson_node* wjson_parse_unformatted(const char16_t* text) noexcept {
    if (!text || (text[0] != u'{' && text[0] != u'[')) return nullptr;
    std::size_t n = textLength(text);
    std::unique_ptr<char16_t[]> copy(new char16_t[n + 1]);
    std::memcpy(copy.get(), text, n * sizeof(char16_t));
    return parseRoot(std::move(copy), n);
}

char16_t* wjson_write(wjson_node* node) noexcept { return writeDocument(node, false); }

char16_t* wjson_write_formatted(wjson_node* node) noexcept { return writeDocument(node, true); }
