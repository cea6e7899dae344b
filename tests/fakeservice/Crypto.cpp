// The service cipher, the request signature and the test authority.
#include "fakeservice/FakeService.h"
#include "fakeservice/Internal.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>
#include <strings.h>

namespace fakeservice {

// ---- cipher ----

namespace {
// Serves both directions: a six-bit value indexes the table to encode, and a character's position
// in it is its value when decoding. '=' is not in it, so padding needs its own handling.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 text of `n` bytes to `out`.
void appendBase64(const unsigned char* in, size_t n, std::string* out) {
    // The final length is known up front: four characters for each started group of three bytes,
    // so 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Growing once lets the code below write
    // through a plain pointer.
    const size_t at = out->size();
    out->resize(at + (n + 2) / 3 * 4);
    char* o = &(*out)[at];
    size_t i = 0;
    // Written as i + 2 < n because n - 2 would wrap around for an n below 2. The one or two bytes
    // left over are padded with '=' after the loop.
    for (; i + 2 < n; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]);
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = kB64[v & 63];
    }
    if (i + 1 == n) {
        const unsigned v = unsigned(in[i]) << 16;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (i + 2 == n) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = '=';
    }
}

std::string base64(const std::string& in) {
    std::string out;
    appendBase64(reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out);
    return out;
}

// Strict standard Base64: false on any other character, white space or bad padding.
bool unbase64(const std::string& in, std::string& out) {
    // Refused before `out` is touched; a failure further down leaves the bytes decoded so far in
    // it, so callers must go by the result.
    if (in.size() % 4 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            // strchr also finds the terminating zero of the table, so a zero byte in the input has
            // to be ruled out first or it would pass as value 64.
            const char* p = c ? std::strchr(kB64, c) : nullptr;
            // Padding counts only as the third or fourth character of the last group. It shifts in
            // six zero bits so that the byte positions below stay the same: "TQ==" gives 19 and
            // 16, v = 0x4D0000, and the one byte 'M'.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // The test on `pad` refuses a character that follows a '=', as in "TQ=A".
            if (!p || pad)
                return false;
            v = v << 6 | unsigned(p - kB64);
        }
        out += char(v >> 16);
        if (pad < 2)
            out += char((v >> 8) & 255);
        if (pad < 1)
            out += char(v & 255);
    }
    return true;
}

// Turns a key text of any length into the 32 raw bytes that AES-256 takes; sealing and opening
// must both derive the key this way.
std::string sha256(const std::string& s) {
    unsigned char md[32];
    EVP_Digest(s.data(), s.size(), md, nullptr, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), 32);
}


} // namespace

// Empty pieces are dropped, so "a,,b" gives two pieces and an empty string none. `end + 1` moves
// past the size after the last piece, which ends the loop.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos)
            end = s.size();
        if (end > start)
            out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {
std::string hexOf(const unsigned char* md) {
    static const char hx[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += {hx[md[i] >> 4], hx[md[i] & 15]};
    return out;
}
} // namespace

// Hashes the pieces as if joined, without building the joined string. A failed step skips the
// later ones through `ok`, and the result is then an empty string.
std::string md5hex(const std::vector<std::string>& pieces) {
    unsigned char md[16] = {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    for (const std::string& p : pieces)
        ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, md, nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? hexOf(md) : std::string();
}

std::string md5hex(const std::string& s) {
    unsigned char md[16];
    EVP_Digest(s.data(), s.size(), md, nullptr, EVP_md5(), nullptr);
    static const char hx[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : md)
        out += {hx[c >> 4], hx[c & 15]};
    return out;
}

// `bytes` counts the random bytes, not the characters returned: 12 bytes come back as 16
// characters of Base64.
std::string randomKey(int bytes) {
    std::string raw(size_t(bytes), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), bytes);
    return base64(raw);
}

// ---- sealing a part at a time ----

// The plain text is read `kStep` bytes at a time; each step's cipher bytes
// go out as Base64 but for the last one or two bytes of a group of three,
// kept for the next step (`carry_`).
constexpr size_t kSealStep = 256 * 1024;

struct SealedText::Cipher {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

// The sealed bytes are nonce, cipher text, then tag. A given nonce is used when it has exactly 12
// bytes; otherwise a random one is drawn.
SealedText::SealedText(const std::string& keyText, std::vector<std::string> plainParts, bool badTag,
                       const std::string& givenNonce)
    : parts_(std::move(plainParts)), badTag_(badTag), cipher_(std::make_unique<Cipher>()) {
    size_t plainBytes = 0;
    for (const std::string& part : parts_)
        plainBytes += part.size();
    // The exact length of the finished text, known before anything is encrypted, so that it can be
    // announced ahead of the body. Five plain bytes give (12 + 5 + 16 + 2) / 3 * 4 = 44
    // characters.
    size_ = (12 + plainBytes + 16 + 2) / 3 * 4;
    std::string nonce = givenNonce;
    if (nonce.size() != 12) {
        nonce.resize(12);
        RAND_bytes(reinterpret_cast<unsigned char*>(&nonce[0]), 12);
    }
    const std::string key = sha256(keyText);
    cipher_->ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher_->ctx, EVP_aes_256_gcm(), nullptr, (const unsigned char*)key.data(),
                       (const unsigned char*)nonce.data());
    carry_ = nonce; // twelve bytes: four whole groups
}

// Defined here, where Cipher is a complete type, as the unique_ptr needs that to delete it.
SealedText::~SealedText() = default;

// Appends the next stretch of text to `out` and keeps what is already there. The call that writes
// the tag still returns true; the one after it returns false and appends nothing.
bool SealedText::next(std::string* out) {
    if (finished_)
        return false;
    std::string bytes = std::move(carry_);
    carry_.clear();
    size_t taken = 0;
    // One step may span several small parts or a fraction of a large one. Empty parts are passed
    // over without using up the step.
    while (part_ < parts_.size() && taken < kSealStep) {
        const std::string& part = parts_[part_];
        const size_t n = std::min(part.size() - offset_, kSealStep - taken);
        if (n > 0) {
            const size_t at = bytes.size();
            bytes.resize(at + n);
            int len = 0;
            EVP_EncryptUpdate(cipher_->ctx, reinterpret_cast<unsigned char*>(&bytes[at]), &len,
                              reinterpret_cast<const unsigned char*>(part.data() + offset_), int(n));
            bytes.resize(at + size_t(len));
            taken += n;
            offset_ += n;
        }
        if (offset_ == part.size()) {
            // Swapping with a temporary gives the memory back, which clear() need not do. `part`
            // refers to the same string, so its size must be compared before this.
            std::string().swap(parts_[part_]); // sent: not held any longer
            ++part_;
            offset_ = 0;
        }
    }
    const size_t at = out->size();
    if (part_ < parts_.size()) {
        // Encoding a partial group here would put '=' in the middle of the text. The first full
        // step has 12 + 262144 = 262156 bytes: 262155 are encoded and one is carried over.
        const size_t whole = bytes.size() / 3 * 3;
        carry_ = bytes.substr(whole);
        appendBase64(reinterpret_cast<const unsigned char*>(bytes.data()), whole, out);
        return true;
    }
    unsigned char tag[16];
    int len = 0;
    // GCM has no bytes left to write at the end, so no output buffer is given; the tag can be read
    // only after this call.
    EVP_EncryptFinal_ex(cipher_->ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(cipher_->ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    bytes.append(reinterpret_cast<const char*>(tag), 16);
    appendBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    // The sixth character from the end lies in the group before the last, so it is not padding and
    // all its bits count. The text stays valid Base64 of the same length, and opening it fails on
    // the tag.
    if (badTag_ && out->size() - at >= 6) {
        // A character of the tag (the text's last ones) changed.
        char& c = (*out)[out->size() - 6];
        c = c == 'A' ? 'B' : 'A';
    }
    finished_ = true;
    return true;
}

std::string seal(const std::string& keyText, const std::string& plain, const std::string& givenNonce) {
    SealedText text(keyText, {plain}, false, givenNonce);
    std::string out;
    out.reserve(text.size());
    while (text.next(&out)) {
    }
    return out;
}

// Reverses seal(). Bad Base64, a text too short and a wrong tag all give an empty string, and so
// does a sealed empty text, so the caller cannot tell these apart.
std::string open(const std::string& keyText, const std::string& text) {
    std::string sealed;
    // 28 is the 12-byte nonce plus the 16-byte tag, the least a sealed text can hold; it also
    // keeps the subtraction below from wrapping.
    if (!unbase64(text, sealed) || sealed.size() < 28)
        return std::string();
    const std::string key = sha256(keyText);
    const size_t n = sealed.size() - 28;
    std::string plain(n, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, (const unsigned char*)key.data(),
                       (const unsigned char*)sealed.data());
    if (n)
        EVP_DecryptUpdate(ctx, (unsigned char*)&plain[0], &len, (const unsigned char*)sealed.data() + 12, int(n));
    // The expected tag must be set before the final call, which compares it. The decrypted bytes
    // are handed out only if that succeeds.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, (void*)(sealed.data() + 12 + n));
    const bool ok = EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? plain : std::string();
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, and '+' is not turned into a
        // space. Decoding is a single pass: "%2541" becomes "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- test authority ----

namespace {
// Plain pointers without a destructor: whoever receives a Cert from makeCert() frees both.
struct Cert {
    EVP_PKEY* key = nullptr;
    X509* x509 = nullptr;
};

// The context lets values such as "hash" and "keyid" be computed from the subject and issuer
// certificates, so the subject's public key must already be set. X509_add_ext stores a copy, hence
// the free here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is self-signed: its own name and key take the issuer's place.
Cert makeCert(const std::string& cn, const Cert* issuer, bool ca) {
    static std::atomic<long> serial{1000};
    Cert c;
    c.key = EVP_EC_gen("P-256");
    c.x509 = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(c.x509, 2);
    // The shared counter gives certificates made in one process different serial numbers, even
    // when made on several threads.
    ASN1_INTEGER_set(X509_get_serialNumber(c.x509), serial++);
    // Starting an hour back keeps a certificate valid for a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c.x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.x509), 7 * 86400);
    X509_set_pubkey(c.x509, c.key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c.x509), "CN", MBSTRING_ASC,
                               (const unsigned char*)cn.c_str(), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->x509 : c.x509;
    X509_set_issuer_name(c.x509, X509_get_subject_name(issuerCert));
    addExt(c.x509, issuerCert, NID_subject_key_identifier, "hash");
    if (ca) {
        addExt(c.x509, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExt(c.x509, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(c.x509, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        // Copies the issuer's subject key identifier, which the authority received in its own
        // makeCert() call.
        addExt(c.x509, issuerCert, NID_authority_key_identifier, "keyid");
        addExt(c.x509, issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExt(c.x509, issuerCert, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(c.x509, issuer ? issuer->key : c.key, EVP_sha256());
    return c;
}

std::string pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string s(p, size_t(n));
    BIO_free(b);
    return s;
}

std::string pem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    // Written without a cipher, so the key loads with no passphrase.
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, size_t(n));
    BIO_free(b);
    return s;
}
} // namespace

// Returns the authority's certificate and the server's certificate and key. The authority's own
// key is freed here, so nothing more can be signed with it afterwards.
TestAuthority TestAuthority::generate(const std::string& commonName) {
    Cert ca = makeCert(commonName, nullptr, true);
    Cert server = makeCert("127.0.0.1", &ca, false);
    TestAuthority a{pem(ca.x509), pem(server.x509), pem(server.key)};
    X509_free(ca.x509);
    EVP_PKEY_free(ca.key);
    X509_free(server.x509);
    EVP_PKEY_free(server.key);
    return a;
}

// Compares names in any case and returns the first match; an absent header and an empty one both
// give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

// Hashes the constant, the lower-cased last path segment and the pairs' values, with no
// separators. Constant "K", path "/api/login/getLoginInfo" and pairs "b=2", "a=1" give the input
// "Kgetlogininfo12". Values are used as passed, without percent-decoding.
std::string FakeService::signature(const std::string& constant, const std::string& path,
                                   const std::vector<std::string>& pairs) {
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
    // Sorting by the whole pair makes the result independent of the order in the request;
    // identical pairs count once.
    std::set<std::string> sorted(pairs.begin(), pairs.end());
    std::string input = constant + last;
    for (const std::string& p : sorted) {
        const std::vector<std::string> kv = split(p, '=');
        // split() drops empty pieces, so a pair with an empty value, such as "a=", adds nothing.
        if (kv.size() >= 2)
            input += kv[1];
    }
    return md5hex(input);
}

} // namespace fakeservice
