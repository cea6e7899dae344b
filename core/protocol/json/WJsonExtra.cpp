// Base64 values, the validity check, stripping and the incremental reader.
#include <cstdlib>
#include <memory>
#include <new>

#include "core/protocol/json/WJsonBody.h"
#include "core/protocol/json/WJsonScan.h"

using namespace wjson_detail;

namespace {

constexpr std::size_t npos = U16View::npos;
constexpr std::size_t kMaxValidLength = std::size_t(1) << 25;
constexpr int kMaxDocumentsPerPush = 128;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

U16 stripPass(U16View in) { return cleanText(in, false); }

// The validity rules over stripped text, one character at a time, so that the
// incremental reader can go on where the last push ended. The end of the text
// is told apart from a fault: a text that runs out early is the valid beginning
// of a document, not a document.
class Checker {
public:
    enum Result { Ok, Fault, OutOfText };

    // Ok once a whole document was taken and nothing followed it.
    Result result() const { return state_ == Fault_ ? Fault : state_ == Done ? Ok : OutOfText; }
    bool faulted() const { return state_ == Fault_; }

    void feed(char16_t c) {
        while (step(c)) {}
    }
    void feed(U16View s) {
        for (char16_t c : s) {
            if (state_ == Fault_) return;
            feed(c);
        }
    }

private:
    enum State : std::uint8_t {
        Start, ArrayValue, ArrayAfter, ObjectFirst, ObjectColon, ObjectValue, ObjectAfter, ObjectNext,
        String, StringEscape, StringHex, Word, NumberZero, NumberHex, Number, NumberExponent, Done, Fault_,
    };

    static bool isHexDigit(char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    bool fault() {
        state_ = Fault_;
        return false;
    }
    void afterValue() {
        if (depth_ == 0) state_ = Done;
        else state_ = arrays_[depth_ - 1] ? ArrayAfter : ObjectAfter;
    }
    bool open(char16_t c) {
        if (depth_ + 1 > kMaxDepth) return fault();
        arrays_[depth_++] = c == u'[';
        state_ = c == u'[' ? ArrayValue : ObjectFirst;
        return false;
    }
    void close() {
        --depth_;
        afterValue();
    }

    // A value begins with c; true when c is to be read again by the state set here.
    bool value(char16_t c) {
        switch (c) {
        case u'"':
            name_ = false;
            state_ = String;
            return false;
        case u',':
        case u']':
        case u'}':  // an empty value
            afterValue();
            return true;
        case u'f':
        case u'F': word_ = u"false"; break;
        case u'n':
        case u'N': word_ = u"null"; break;
        case u't':
        case u'T': word_ = u"true"; break;
        case u'[':
        case u'{': return open(c);
        default:
            if (c == u'0') {
                state_ = NumberZero;
            } else if (c == u'+' || c == u'-' || c == u'.' || isDigit(c)) {
                point_ = c == u'.';
                exponent_ = false;
                state_ = Number;
            } else {
                return fault();
            }
            return false;
        }
        state_ = Word;
        ++word_;
        return false;
    }

    // Handles c in the current state; true when c is to be read again.
    bool step(char16_t c) {
        switch (state_) {
        case Start:
            if (c != u'[' && c != u'{') return fault();
            return open(c);
        case ArrayValue:
            if (c == u']') close();
            else if (c != u',') return value(c);
            return false;
        case ArrayAfter:
            if (c == u']') close();
            else if (c == u',') state_ = ArrayValue;
            else return fault();
            return false;
        case ObjectFirst:
            if (c == u'}') {
                close();
            } else if (c == u'"') {
                name_ = true;
                state_ = String;
            } else {
                return fault();
            }
            return false;
        case ObjectColon:
            if (c != u':') return fault();
            state_ = ObjectValue;
            return false;
        case ObjectValue: return value(c);
        case ObjectAfter:
            if (c == u'}') close();
            else if (c == u',') state_ = ObjectNext;
            else return fault();
            return false;
        case ObjectNext:  // taken as the next name's opening quote, whatever it is
            name_ = true;
            state_ = String;
            return false;
        case String:
            if (c == u'"') {
                if (name_) state_ = ObjectColon;
                else afterValue();
            } else if (c == u'\\') {
                state_ = StringEscape;
            }
            return false;
        case StringEscape:
            if (c == u'u' || c == u'x') {
                hexLeft_ = c == u'u' ? 4 : 2;
                state_ = StringHex;
            } else if (c == u'"' || c == u'/' || c == u'\\' || c == u'b' || c == u'f' || c == u'n' || c == u'r' ||
                       c == u't') {
                state_ = String;
            } else {
                return fault();
            }
            return false;
        case StringHex:
            if (!isHexDigit(c)) return fault();
            if (--hexLeft_ == 0) state_ = String;
            return false;
        case Word: {
            char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            if (lower != *word_) return fault();
            if (*++word_ == 0) afterValue();
            return false;
        }
        case NumberZero:
            if (c == u'x') {
                state_ = NumberHex;
                return false;
            }
            if (c == u'.' || c == u'e' || c == u'E' || isDigit(c)) {
                point_ = exponent_ = false;
                state_ = Number;
            } else {
                afterValue();
            }
            return true;
        case NumberHex:
            if (isHexDigit(c)) return false;
            afterValue();
            return true;
        case Number:
            if (isDigit(c)) return false;
            if (c == u'.' && !point_ && !exponent_) {
                point_ = true;
                return false;
            }
            if ((c == u'e' || c == u'E') && !exponent_) {
                exponent_ = true;
                state_ = NumberExponent;
                return false;
            }
            afterValue();
            return true;
        case NumberExponent:
            if (!(c == u'+' || c == u'-' || isDigit(c))) return fault();
            state_ = Number;
            return false;
        case Done: return fault();  // the document is followed by more text
        case Fault_: return false;
        }
        return false;
    }

    State state_ = Start;
    bool name_ = false, point_ = false, exponent_ = false;
    std::uint8_t hexLeft_ = 0;
    std::uint16_t depth_ = 0;
    const char16_t* word_ = nullptr;
    bool arrays_[kMaxDepth];  // per open container: array (true) or object
};

bool validDocument(U16View s) {
    if (s.size() > kMaxValidLength) return false;
    Checker check;
    check.feed(s);
    return check.result() == Checker::Ok;
}

// The stripping pass one character at a time, handing what it keeps to a Checker.
class StrippingChecker {
public:
    void feed(U16View s) {
        for (char16_t c : s) {
            if (check_.faulted() || state_ == Ended) return;
            step(c);
        }
    }

    // Whether the text fed so far is not the valid beginning of a document. A
    // block comment still open at this point ends the stripped text with '#'.
    bool faulted() const {
        if (check_.faulted()) return true;
        if (state_ != Block && state_ != BlockStar) return false;
        Checker probe = check_;
        probe.feed(u'#');
        return probe.faulted();
    }

private:
    enum State : std::uint8_t { Plain, InString, InStringEscape, Slash, Line, Block, BlockStar, Ended };

    void step(char16_t c) {
        switch (state_) {
        case Plain:
            if (isJsonSpace(c)) return;
            if (c == u'"') state_ = InString;
            else if (c == u'#') return void(state_ = Line);
            else if (c == u'/') return void(state_ = Slash);
            else if (c < 0x20 || c > 0x7E) return void(state_ = Ended);
            check_.feed(c);
            return;
        case InString:
            if (c == u'\\') state_ = InStringEscape;
            else if (c == u'"') state_ = Plain;
            check_.feed(c);
            return;
        case InStringEscape:
            state_ = InString;
            check_.feed(c);
            return;
        case Slash: state_ = c == u'/' ? Line : c == u'*' ? Block : Ended; return;
        case Line:
            if (c == u'\n') state_ = Plain;
            return;
        case Block:
            if (c == u'*') state_ = BlockStar;
            return;
        case BlockStar:
            if (c == u'/') state_ = Plain;
            else if (c != u'*') state_ = Block;
            return;
        case Ended: return;
        }
    }

    State state_ = Plain;
    Checker check_;
};

// Finds the bracket that closes an opening one, over text that arrives in pieces:
// strings are skipped, and only brackets of the opening kind are counted.
class BracketMatcher {
public:
    explicit BracketMatcher(char16_t open) : open_(open), close_(open == u'{' ? u'}' : u']') {}

    // Scans s from `from` on; the index of the closing bracket, or npos after taking all of it.
    std::size_t scan(U16View s, std::size_t from) {
        for (std::size_t i = from; i < s.size(); ++i) {
            char16_t c = s[i];
            if (inString_) {
                if (escape_) escape_ = false;
                else if (c == u'\\') escape_ = true;
                else if (c == u'"') inString_ = false;
            } else if (c == u'"') {
                inString_ = true;
            } else if (c == open_) {
                ++depth_;
            } else if (c == close_ && --depth_ == 0) {
                return i;
            }
        }
        return npos;
    }

private:
    char16_t open_, close_;
    std::size_t depth_ = 0;
    bool inString_ = false, escape_ = false;
};

} // namespace

namespace wjson_detail {

U16 base64Encode(const unsigned char* d, std::size_t len) {
    U16 out;
    out.reserve((len + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = unsigned(d[i]) << 16 | unsigned(d[i + 1]) << 8 | d[i + 2];
        out += char16_t(kAlphabet[v >> 18]);
        out += char16_t(kAlphabet[(v >> 12) & 63]);
        out += char16_t(kAlphabet[(v >> 6) & 63]);
        out += char16_t(kAlphabet[v & 63]);
    }
    if (len - i == 1) {
        unsigned v = unsigned(d[i]) << 16;
        out += char16_t(kAlphabet[v >> 18]);
        out += char16_t(kAlphabet[(v >> 12) & 63]);
        out += u"==";
    } else if (len - i == 2) {
        unsigned v = unsigned(d[i]) << 16 | unsigned(d[i + 1]) << 8;
        out += char16_t(kAlphabet[v >> 18]);
        out += char16_t(kAlphabet[(v >> 12) & 63]);
        out += char16_t(kAlphabet[(v >> 6) & 63]);
        out += u'=';
    }
    return out;
}

unsigned char* base64Decode(U16View t, unsigned* length) {
    if (length) *length = 0;
    std::size_t n = t.size();
    if (n == 0 || n % 4 != 0 || n / 4 * 3 > 0xFFFFFFFFu) return nullptr;
    std::size_t pad = t[n - 1] == u'=' ? (t[n - 2] == u'=' ? 2 : 1) : 0;
    for (std::size_t i = 0; i < n - pad; ++i)
        if (base64Value(t[i]) < 0) return nullptr;
    std::size_t outLen = n / 4 * 3 - pad;
    auto* out = static_cast<unsigned char*>(returnedBlock(outLen ? outLen : 1));
    if (!out) throw std::bad_alloc();
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int x = t[i + k] == u'=' ? 0 : base64Value(t[i + k]);
            v = v << 6 | unsigned(x);
        }
        unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v)};
        for (int k = 0; k < 3 && o < outLen; ++k) out[o++] = bytes[k];
    }
    if (length) *length = unsigned(outLen);
    return out;
}

} // namespace wjson_detail

char16_t* wjson_base64_encode(const void* block, unsigned length) noexcept {
    if (!block || !length) return dupText(U16View());
    return dupText(base64Encode(static_cast<const unsigned char*>(block), length));
}

unsigned char* wjson_base64_decode(const char16_t* text, unsigned* length) noexcept {
    return base64Decode(textOf(text), length);
}

unsigned char* wjson_as_bytes(wjson_node* node, unsigned* length) noexcept {
    if (length) *length = 0;
    if (!node) return nullptr;
    ensureRead(node->body);
    if (node->body->type != WJSON_STRING) return nullptr;
    return base64Decode(valueText(node->body), length);
}

wjson_node* wjson_set_bytes(wjson_node* node, const void* block, unsigned length) noexcept {
    if (!node) return nullptr;
    U16 text = block ? base64Encode(static_cast<const unsigned char*>(block), length) : U16();
    return wjson_set_string(node, text.c_str());
}

bool wjson_is_valid(const char16_t* text) noexcept {
    if (!text) return false;
    U16View in(text);
    return in.size() <= kMaxValidLength && validDocument(stripPass(in));
}

bool wjson_is_valid_unformatted(const char16_t* text) noexcept { return text && validDocument(U16View(text)); }

char16_t* wjson_strip(const char16_t* text) noexcept { return text ? dupText(stripPass(U16View(text))) : nullptr; }

// ---- incremental reading

// The document being gathered: where it opens in the buffer and how far its
// text has been scanned, so that every push scans only what it added.
struct StreamScan {
    explicit StreamScan(std::size_t at, char16_t bracket) : open(at), matcher(bracket) {}
    std::size_t open;
    std::size_t matched;  // the bracket matcher has taken the buffer up to here
    std::size_t checked;  // the stripping check has taken the buffer up to here
    BracketMatcher matcher;
    StrippingChecker checker;
};

struct wjson_stream {
    U16 buffer;
    wjson_document_callback onDocument;
    wjson_error_callback onError;
    void* id;
    bool valid = true;
    bool busy = false;             // inside a callback: pushes only append, a delete waits
    bool deleteRequested = false;
    unsigned resets = 0;
    std::size_t consumed = 0;      // the buffer before this was handed out already
    std::size_t searched = 0;      // no opening bracket before this
    std::unique_ptr<StreamScan> scan;
};

namespace {

void* callbackId(wjson_stream* s) { return s->id == WJSON_STREAM_SELF ? static_cast<void*>(s) : s->id; }

// Runs a callback; the stream stays alive through it even when the callback deletes it.
template <typename Call>
void callBack(wjson_stream* s, Call call) {
    s->busy = true;
    call();
    s->busy = false;
}

void fail(wjson_stream* s) {
    s->valid = false;
    if (s->onError) callBack(s, [s] { s->onError(callbackId(s)); });
}

// Drops what was handed out, so the buffer holds only text still to be read.
void compact(wjson_stream* s) {
    if (s->consumed == 0) return;
    s->buffer.erase(0, s->consumed);
    s->searched -= s->consumed;
    if (s->scan) {
        s->scan->open -= s->consumed;
        s->scan->matched -= s->consumed;
        s->scan->checked -= s->consumed;
    }
    s->consumed = 0;
}

void process(wjson_stream* s) {
    int documents = 0;
    while (s->valid && !s->deleteRequested) {
        U16View buffer(s->buffer);
        if (!s->scan) {
            std::size_t open = buffer.find_first_of(u"{[", s->searched);
            if (open == npos) {
                s->searched = buffer.size();
                return;
            }
            s->scan = std::make_unique<StreamScan>(open, buffer[open]);
            s->scan->matched = s->scan->checked = open;
        }
        StreamScan& scan = *s->scan;
        std::size_t close = scan.matcher.scan(buffer, scan.matched);
        if (close == npos) {
            // Incomplete: what there is must be the valid beginning of a document.
            scan.matched = buffer.size();
            scan.checker.feed(buffer.substr(scan.checked));
            scan.checked = buffer.size();
            if (buffer.size() - scan.open > kMaxValidLength || scan.checker.faulted()) fail(s);
            return;
        }
        if (++documents > kMaxDocumentsPerPush) return fail(s);
        wjson_node* root = parseText(buffer.substr(scan.open, close - scan.open + 1));
        // The text before the closing bracket is done with; the search for the next
        // document passes over the bracket that stays.
        s->scan.reset();
        s->consumed = close;
        s->searched = close;
        if (!root) return fail(s);  // a complete text that cannot be read as a document
        unsigned resets = s->resets;
        if (s->onDocument) callBack(s, [s, root] { s->onDocument(root, callbackId(s)); });
        wjson_delete(root);
        if (s->resets != resets) continue;  // the callback emptied the stream: go on with what it pushed since
    }
}

} // namespace

wjson_stream* wjson_stream_new(wjson_document_callback onDocument, wjson_error_callback onError, void* id) noexcept {
    auto* s = new wjson_stream;
    s->onDocument = onDocument;
    s->onError = onError;
    s->id = id;
    return s;
}

void wjson_stream_push(wjson_stream* stream, const char16_t* text) noexcept {
    if (!stream || !stream->valid || stream->deleteRequested) return;
    stream->buffer.append(textOf(text));
    if (stream->busy) return;  // the document loop that runs the callback goes on with it
    process(stream);
    if (stream->deleteRequested) delete stream;
    else compact(stream);
}

void wjson_stream_reset(wjson_stream* stream) noexcept {
    if (!stream) return;
    stream->buffer.clear();
    stream->valid = true;
    stream->consumed = stream->searched = 0;
    stream->scan.reset();
    ++stream->resets;
}

void wjson_stream_delete(wjson_stream* stream) noexcept {
    if (!stream) return;
    if (stream->busy) stream->deleteRequested = true;
    else delete stream;
}
