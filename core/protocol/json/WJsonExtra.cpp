// Base64 values, the validity check, stripping and the incremental reader.
#include <cstdlib>
#include <new>

#include "WJsonBody.h"
#include "WJsonScan.h"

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

// The validity rules over a text. Running into the end of the text is told apart
// from a fault, so that the same rules can judge the beginning of a document.
class Validator {
public:
    enum Result { Ok, Fault, OutOfText };
    explicit Validator(U16View s) : s_(s) {}

    Result document() {
        if (s_.empty()) return OutOfText;
        if (s_[0] != u'[' && s_[0] != u'{') return Fault;
        Result r = container(1);
        if (r == Ok && pos_ != s_.size()) return Fault;
        return r;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    char16_t peek() const { return s_[pos_]; }

    Result container(int depth) { return peek() == u'[' ? array(depth) : object(depth); }

    Result array(int depth) {
        ++pos_;
        for (;;) {
            if (atEnd()) return OutOfText;
            char16_t c = peek();
            if (c == u']') {
                ++pos_;
                return Ok;
            }
            if (c != u',') {
                Result r = value(depth);
                if (r != Ok) return r;
                if (atEnd()) return OutOfText;
                c = peek();
                if (c == u']') {
                    ++pos_;
                    return Ok;
                }
                if (c != u',') return Fault;
            }
            ++pos_;
        }
    }

    Result object(int depth) {
        ++pos_;
        if (atEnd()) return OutOfText;
        if (peek() == u'}') {
            ++pos_;
            return Ok;
        }
        if (peek() != u'"') return Fault;
        for (;;) {
            Result r = string();  // after a comma the character is taken as the quote untested
            if (r != Ok) return r;
            if (atEnd()) return OutOfText;
            if (peek() != u':') return Fault;
            ++pos_;
            r = value(depth);
            if (r != Ok) return r;
            if (atEnd()) return OutOfText;
            char16_t c = peek();
            if (c == u'}') {
                ++pos_;
                return Ok;
            }
            if (c != u',') return Fault;
            ++pos_;
            if (atEnd()) return OutOfText;
        }
    }

    // The string whose opening quote stands at pos_.
    Result string() {
        for (++pos_;;) {
            if (atEnd()) return OutOfText;
            char16_t c = s_[pos_++];
            if (c == u'"') return Ok;
            if (c != u'\\') continue;
            if (atEnd()) return OutOfText;
            char16_t e = s_[pos_++];
            int digits = e == u'u' ? 4 : e == u'x' ? 2 : 0;
            if (!digits) {
                if (e == u'"' || e == u'/' || e == u'\\' || e == u'b' || e == u'f' || e == u'n' || e == u'r' ||
                    e == u't')
                    continue;
                return Fault;
            }
            for (int k = 0; k < digits; ++k) {
                if (atEnd()) return OutOfText;
                if (!isHexDigit(s_[pos_++])) return Fault;
            }
        }
    }

    static bool isHexDigit(char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }

    Result word(const char16_t* w) {
        for (; *w; ++w, ++pos_) {
            if (atEnd()) return OutOfText;
            char16_t c = peek();
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
            if (c != *w) return Fault;
        }
        return Ok;
    }

    Result number() {
        char16_t first = s_[pos_++];
        bool point = first == u'.', exp = false;
        if (first == u'0') {
            if (atEnd()) return Ok;
            char16_t c = peek();
            if (c == u'x') {
                for (++pos_; !atEnd() && isHexDigit(peek()); ++pos_) {}
                return Ok;
            }
            if (!(c == u'.' || c == u'e' || c == u'E' || (c >= u'0' && c <= u'9'))) return Ok;
        }
        while (!atEnd()) {
            char16_t c = peek();
            if (c >= u'0' && c <= u'9') {
                ++pos_;
            } else if (c == u'.' && !point && !exp) {
                point = true;
                ++pos_;
            } else if ((c == u'e' || c == u'E') && !exp) {
                exp = true;
                ++pos_;
                if (atEnd()) return OutOfText;
                char16_t n = peek();
                if (!(n == u'+' || n == u'-' || (n >= u'0' && n <= u'9'))) return Fault;
                ++pos_;
            } else {
                break;
            }
        }
        return Ok;
    }

    Result value(int depth) {
        if (atEnd()) return OutOfText;
        char16_t c = peek();
        switch (c) {
        case u'"': return string();
        case u',':
        case u']':
        case u'}': return Ok;  // an empty value
        case u'f':
        case u'F': return word(u"false");
        case u'n':
        case u'N': return word(u"null");
        case u't':
        case u'T': return word(u"true");
        case u'[':
        case u'{':
            if (depth + 1 > kMaxDepth) return Fault;
            return container(depth + 1);
        default:
            if (c == u'+' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9')) return number();
            return Fault;
        }
    }

    U16View s_;
    std::size_t pos_ = 0;
};

bool validDocument(U16View s) {
    return s.size() <= kMaxValidLength && Validator(s).document() == Validator::Ok;
}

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
    auto* out = static_cast<unsigned char*>(std::malloc(outLen ? outLen : 1));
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

struct wjson_stream {
    U16 buffer;
    wjson_document_callback onDocument;
    wjson_error_callback onError;
    void* id;
    bool valid = true;
    bool busy = false;             // inside a callback: pushes only append, a delete waits
    bool deleteRequested = false;
    unsigned resets = 0;
};

namespace {

void* callbackId(wjson_stream* s) { return s->id == WJSON_STREAM_SELF ? static_cast<void*>(s) : s->id; }

void fail(wjson_stream* s) {
    s->valid = false;
    if (s->onError) s->onError(callbackId(s));
}

void process(wjson_stream* s) {
    int documents = 0;
    while (s->valid && !s->deleteRequested) {
        std::size_t open = s->buffer.find_first_of(u"{[");
        if (open == npos) return;
        std::size_t close = matchBracket(s->buffer, open, false);
        if (close == npos) {
            // Incomplete: what there is must be the valid beginning of a document.
            U16View rest = U16View(s->buffer).substr(open);
            U16 stripped = stripPass(rest);
            if (rest.size() > kMaxValidLength || Validator(stripped).document() == Validator::Fault) fail(s);
            return;
        }
        if (++documents > kMaxDocumentsPerPush) return fail(s);
        U16 text = s->buffer.substr(open, close - open + 1);
        wjson_node* root = wjson_parse(text.c_str());
        if (!root) return fail(s);  // a complete text that cannot be read as a document
        unsigned resets = s->resets;
        if (s->onDocument) {
            s->busy = true;
            s->onDocument(root, callbackId(s));
            s->busy = false;
        }
        wjson_delete(root);
        if (s->resets != resets) continue;  // the callback emptied the stream: go on with what it pushed since
        s->buffer.erase(0, close);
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
}

void wjson_stream_reset(wjson_stream* stream) noexcept {
    if (!stream) return;
    stream->buffer.clear();
    stream->valid = true;
    ++stream->resets;
}

void wjson_stream_delete(wjson_stream* stream) noexcept {
    if (!stream) return;
    if (stream->busy) stream->deleteRequested = true;
    else delete stream;
}
