#include "MivuUtils/AESUtils.h"
#include "MivuUtils/AESTool.h"
#include "MivuUtils/CryptoThreadState.h"

#include <QTextCodec>

#include <openssl/evp.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace Mivu {
namespace Utility {

namespace {

constexpr int kKeySize = 32;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The derived key and a cipher context, set up for AES-256-GCM with a 12-byte
// nonce; the key is wiped when it goes out of scope.
struct GcmSetup
{
    unsigned char key[kKeySize];
    CipherCtx ctx{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
    bool ok = false;

    GcmSetup(const QString& keyText, bool encrypt)
    {
        const QByteArray utf8 = keyText.toUtf8();
        unsigned int len = 0;
        ok = ctx && EVP_Digest(utf8.constData(), static_cast<size_t>(utf8.size()), key, &len, EVP_sha256(), nullptr) == 1 &&
             len == kKeySize &&
             EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, AESUtils::kNonceSize, nullptr) == 1;
    }
    ~GcmSetup() { OPENSSL_cleanse(key, sizeof key); }
    bool start(const unsigned char* nonce) { return ok && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, -1) == 1; }
};

QByteArray seal(const QString& keyText, const QByteArray& plain, const QByteArray& nonce)
{
    if (nonce.size() != AESUtils::kNonceSize)
        return {};
    GcmSetup gcm(keyText, true);
    EVP_CIPHER_CTX* ctx = gcm.ctx.get();
    QByteArray out(AESUtils::kNonceSize + plain.size() + AESUtils::kTagSize, Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    std::copy(iv, iv + AESUtils::kNonceSize, dst);
    unsigned char* body = dst + AESUtils::kNonceSize;

    int len = 0;
    int total = 0;
    bool ok = gcm.start(iv);
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                               plain.size()) == 1;
        total = len;
    }
    if (ok) {
        ok = EVP_EncryptFinal_ex(ctx, body + total, &len) == 1;
        total += len;
    }
    ok = ok && total == plain.size() &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, AESUtils::kTagSize, body + total) == 1;
    return ok ? out : QByteArray();
}

// Opens the `sealedSize` bytes at `sealed` (nonce | cipher text | tag) into
// `dst`, which has room for the plain text and may be the cipher text itself
// (`sealed + kNonceSize`). On failure nothing decrypted is left in `dst`.
bool openTo(const QString& keyText, const unsigned char* sealed, int sealedSize, unsigned char* dst)
{
    const int bodySize = sealedSize - AESUtils::kNonceSize - AESUtils::kTagSize;
    if (bodySize < 0)
        return false;
    GcmSetup gcm(keyText, false);
    EVP_CIPHER_CTX* ctx = gcm.ctx.get();
    const unsigned char* body = sealed + AESUtils::kNonceSize;
    unsigned char tag[AESUtils::kTagSize];
    std::copy(body + bodySize, body + bodySize + AESUtils::kTagSize, tag);

    int len = 0;
    int total = 0;
    bool ok = gcm.start(sealed);
    if (ok && bodySize > 0) {
        ok = EVP_DecryptUpdate(ctx, dst, &len, body, bodySize) == 1;
        total = len;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, AESUtils::kTagSize, tag) == 1;
    // The tag is checked here: nothing decrypted leaves unless it authenticates.
    if (ok) {
        ok = EVP_DecryptFinal_ex(ctx, dst + total, &len) == 1;
        total += len;
    }
    if (!ok || total != bodySize) {
        if (bodySize > 0)
            OPENSSL_cleanse(dst, static_cast<size_t>(bodySize));
        return false;
    }
    return true;
}

// Opens `sealed` in place: on success the plain text is the `*size` bytes at
// `sealed->data() + kNonceSize`.
bool openInPlace(const QString& keyText, QByteArray* sealed, int* size)
{
    auto* bytes = reinterpret_cast<unsigned char*>(sealed->data());
    if (!openTo(keyText, bytes, sealed->size(), bytes + AESUtils::kNonceSize))
        return false;
    *size = sealed->size() - AESUtils::kNonceSize - AESUtils::kTagSize;
    return true;
}

QByteArray open(const QString& keyText, const QByteArray& sealed)
{
    const int bodySize = sealed.size() - AESUtils::kNonceSize - AESUtils::kTagSize;
    if (bodySize < 0)
        return {};
    QByteArray out(bodySize, Qt::Uninitialized);
    if (!openTo(keyText, reinterpret_cast<const unsigned char*>(sealed.constData()), sealed.size(),
                reinterpret_cast<unsigned char*>(out.data())))
        return {};
    return out;
}

QByteArray randomNonce()
{
    QByteArray nonce(AESUtils::kNonceSize, Qt::Uninitialized);
    releaseCryptoStateAtThreadEnd(); // the thread's random generator
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size()) != 1)
        return {};
    return nonce;
}

// For each position in a group of four, the bits each Base64 character of the
// standard alphabet gives the group's 24, already shifted into place; any other
// character (UTF-16 units above 0x7f included, checked before the look-up)
// gives kInvalid, a bit outside the 24.
struct Base64Table
{
    static constexpr quint32 kInvalid = 0x1000000;
    quint32 value[4][128];
    Base64Table()
    {
        for (auto& row : value)
            std::fill(std::begin(row), std::end(row), kInvalid);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            for (int k = 0; k < 4; ++k)
                value[k][static_cast<unsigned char>(alphabet[i])] = quint32(i) << (18 - 6 * k);
    }
};

inline int base64Value(const Base64Table& table, ushort c)
{
    return c < 128 && table.value[3][c] != Base64Table::kInvalid ? int(table.value[3][c]) : -1;
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32 characters as 32 bytes: UTF-16 units are narrowed with saturation (a unit
// above 0xff becomes a byte no alphabet character has; packus saturates
// signed, so units from 0x8000 become 0, refused as well).
__attribute__((target("avx2"))) inline __m256i loadBase64Group(const ushort* in)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

__attribute__((target("avx2"))) inline __m256i loadBase64Group(const unsigned char* in)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

// Whole groups of 32 characters (24 bytes) with AVX2: each byte is checked and
// translated by nibble look-ups (a byte above 0x7f never passes), and the 6-bit
// values are packed into bytes. Returns the characters read: it stops before a
// group with any character outside the alphabet ("=" included), which the
// plain loop then reads (and refuses). `out` has room for 8 bytes past the
// last whole group it writes.
template <typename Unit>
__attribute__((target("avx2"))) int decodeBase64Avx2(const Unit* in, int count, unsigned char* out, int room)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    int i = 0;
    int written = 0;
    while (i + 32 <= count && written + 32 <= room) {
        const __m256i text = loadBase64Group(in + i);
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(text, mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break;
        const __m256i slash = _mm256_cmpeq_epi8(text, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(slash, hiNibbles));
        const __m256i values = _mm256_add_epi8(text, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), bytes);
        i += 32;
        written += 24;
    }
    return i;
}

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Standard Base64 read strictly: whole groups of four, the standard alphabet,
// "=" only as the last one or two characters, and the bits a padded group leaves
// unused set to zero, so that one byte string has exactly one text form.
// `Unit` is a UTF-16 unit of a text or a byte of UTF-8 bytes.
template <typename Unit> bool decodeStrictBase64(const Unit* in, int n, QByteArray* out)
{
    static const Base64Table table;
    if (n <= 0 || n % 4 != 0)
        return false;
    const int padding = in[n - 1] != '=' ? 0 : in[n - 2] == '=' ? 2 : 1;
    const int whole = padding ? n - 4 : n; // groups without padding
    out->resize(n / 4 * 3 - padding);
    auto* dst = reinterpret_cast<unsigned char*>(out->data());
    int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx2()) {
        i = decodeBase64Avx2(in, whole, dst, out->size());
        dst += i / 4 * 3;
    }
#endif
    for (; i < whole; i += 4) {
        const ushort a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
        if ((a | b | c | d) >= 128)
            return false;
        const quint32 group = table.value[0][a] | table.value[1][b] | table.value[2][c] | table.value[3][d];
        if (group & Base64Table::kInvalid)
            return false;
        *dst++ = static_cast<unsigned char>(group >> 16);
        *dst++ = static_cast<unsigned char>(group >> 8);
        *dst++ = static_cast<unsigned char>(group);
    }
    if (padding) {
        const int used = 4 - padding;
        quint32 group = 0;
        for (int k = 0; k < 4; ++k) {
            int v = 0;
            if (k < used) {
                v = base64Value(table, in[whole + k]);
                if (v < 0)
                    return false;
            }
            group = (group << 6) | quint32(v);
        }
        if (used == 2 && (group & 0xffff) != 0)
            return false;
        if (used == 3 && (group & 0xff) != 0)
            return false;
        *dst++ = static_cast<unsigned char>(group >> 16);
        if (used > 2)
            *dst++ = static_cast<unsigned char>(group >> 8);
    }
    return true;
}

// True when no byte has its high bit set, eight bytes at a time.
bool isAscii(const char* p, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) & 0x80)
            return false;
    return true;
}

QString sealText(const QString& key, const QString& plain)
{
    const QByteArray sealed = AESUtils::encryptBytes(key, plain.toUtf8());
    return sealed.isEmpty() ? QString() : QString::fromLatin1(sealed.toBase64());
}

} // namespace

QByteArray AESUtils::sealWithNonceForTest(const QString& key, const QByteArray& plain, const QByteArray& nonce)
{
    return seal(key, plain, nonce);
}

QByteArray AESUtils::encryptBytes(const QString& key, const QByteArray& plain)
{
    const QByteArray nonce = randomNonce();
    return nonce.isEmpty() ? QByteArray() : seal(key, plain, nonce);
}

QByteArray AESUtils::decryptBytes(const QString& key, const QByteArray& sealed)
{
    return open(key, sealed);
}

QString AESUtils::encryptData(const QString& key, const QString& plain)
{
    return sealText(key, plain);
}

QString AESUtils::encryptLocal(const QString& key, const QString& plain)
{
    return sealText(key, plain);
}

QString AESUtils::decryptLocal(const QString& key, const QString& cipher)
{
    return decryptData(key, cipher);
}

QByteArray AESUtils::decryptDataBytes(const QString& key, const char* cipher, int size)
{
    QByteArray sealed;
    int plainSize = 0;
    if (!decodeStrictBase64(reinterpret_cast<const unsigned char*>(cipher), size, &sealed) ||
        !openInPlace(key, &sealed, &plainSize) || plainSize == 0)
        return {};
    // The plain text moves to the front of the buffer it was opened in: no
    // second buffer of the answer's size.
    sealed.remove(0, kNonceSize);
    sealed.truncate(plainSize);
    return sealed;
}

struct AESUtils::TextOpener::State
{
    explicit State(const QString& key) : gcm(key, false) {}

    GcmSetup gcm;
    bool ok = true;
    bool padded = false;  // the last group (with "=") was read: nothing may follow
    char group[4];        // characters of the group being read
    int inGroup = 0;
    unsigned char nonce[kNonceSize];
    int nonceBytes = 0;
    QByteArray held;      // decoded bytes not yet decrypted: the last kTagSize may be the tag
    qint64 plainBytes = 0;
    QByteArray runs;      // a piece's whole groups, decoded together (one decryption call a piece)

    // One decoded byte string: the nonce first, then cipher text, decrypted
    // up to the last kTagSize bytes, which are held back.
    void decoded(const unsigned char* bytes, int n, QByteArray* plain)
    {
        while (n > 0 && nonceBytes < kNonceSize) {
            nonce[nonceBytes++] = *bytes++;
            --n;
            if (nonceBytes == kNonceSize)
                ok = gcm.start(nonce);
        }
        if (n <= 0 || !ok)
            return;
        held.append(reinterpret_cast<const char*>(bytes), n);
        const int ready = held.size() - kTagSize;
        if (ready <= 0)
            return;
        const int at = plain->size();
        plain->resize(at + ready);
        int len = 0;
        ok = EVP_DecryptUpdate(gcm.ctx.get(), reinterpret_cast<unsigned char*>(plain->data() + at), &len,
                               reinterpret_cast<const unsigned char*>(held.constData()), ready) == 1 &&
             len == ready;
        plainBytes += ready;
        held.remove(0, ready);
    }

    // A whole group of four characters.
    void readGroup(QByteArray* plain)
    {
        static const Base64Table table;
        const int padding = group[3] != '=' ? 0 : group[2] == '=' ? 2 : 1;
        quint32 value = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int v = base64Value(table, static_cast<unsigned char>(group[k]));
            if (v < 0) {
                ok = false;
                return;
            }
            value = (value << 6) | quint32(v);
        }
        value <<= 6 * padding;
        // Unused bits of a padded group are zero: one text form per byte string.
        if ((padding == 2 && (value & 0xffff) != 0) || (padding == 1 && (value & 0xff) != 0)) {
            ok = false;
            return;
        }
        padded = padding > 0;
        const unsigned char bytes[3] = {static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        decoded(bytes, 3 - padding, plain);
    }
};

AESUtils::TextOpener::TextOpener(const QString& key) : d(new State(key))
{
    d->ok = d->gcm.ok;
}

AESUtils::TextOpener::~TextOpener() = default;

bool AESUtils::TextOpener::feed(const char* text, int size, QByteArray* plain)
{
    static const Base64Table table;
    // Runs of whole groups without padding go four characters at a time into
    // `runs`, decrypted together before anything read another way.
    QByteArray& runs = d->runs;
    runs.resize(size / 4 * 3 + 3);
    auto* out = reinterpret_cast<unsigned char*>(runs.data());
    int ready = 0;
    const auto flush = [&] {
        if (ready > 0 && d->ok)
            d->decoded(out, ready, plain);
        ready = 0;
    };
    for (int i = 0; i < size && d->ok; ++i) {
        if (d->padded) {
            d->ok = false; // a character after the padded group
            break;
        }
        if (d->inGroup == 0 && i + 4 <= size && text[i + 3] != '=') {
            const auto* in = reinterpret_cast<const unsigned char*>(text + i);
            if ((in[0] | in[1] | in[2] | in[3]) < 128) {
                const quint32 group = table.value[0][in[0]] | table.value[1][in[1]] | table.value[2][in[2]] |
                                      table.value[3][in[3]];
                if (group & Base64Table::kInvalid) {
                    d->ok = false;
                    break;
                }
                out[ready++] = static_cast<unsigned char>(group >> 16);
                out[ready++] = static_cast<unsigned char>(group >> 8);
                out[ready++] = static_cast<unsigned char>(group);
                i += 3;
                continue;
            }
        }
        flush();
        d->group[d->inGroup++] = text[i];
        if (d->inGroup == 4) {
            d->inGroup = 0;
            d->readGroup(plain);
        }
    }
    flush();
    return d->ok;
}

bool AESUtils::TextOpener::finish()
{
    if (!d->ok || d->inGroup != 0 || d->nonceBytes < kNonceSize || d->held.size() != kTagSize ||
        d->plainBytes == 0)
        return false;
    unsigned char rest[16];
    int len = 0;
    EVP_CIPHER_CTX* ctx = d->gcm.ctx.get();
    // The tag is checked here: what was decrypted is authenticated only now.
    d->ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, d->held.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, rest, &len) == 1 && len == 0;
    return d->ok;
}

QString AESUtils::decryptData(const QString& key, const QString& cipher)
{
    QByteArray sealed;
    int size = 0;
    if (!decodeStrictBase64(cipher.utf16(), cipher.size(), &sealed) || !openInPlace(key, &sealed, &size) ||
        size == 0)
        return {};
    const char* plain = sealed.constData() + kNonceSize;
    QString text;
    // Decoded as it was encoded: a leading U+FEFF is text, not a byte-order mark
    // (QString::fromUtf8 would drop it), and embedded NULs stay. Only a text
    // that starts with one needs the slower codec; a text of ASCII alone (most
    // answers) is read as Latin-1, which is the same and faster.
    if (size >= 3 && std::equal(plain, plain + 3, "\xEF\xBB\xBF")) {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        text = QTextCodec::codecForMib(106)->toUnicode(plain, size, &state);
    } else if (isAscii(plain, size)) {
        text = QString::fromLatin1(plain, size);
    } else {
        text = QString::fromUtf8(plain, size);
    }
    return text;
}

} // namespace Utility
} // namespace Mivu

namespace mivu {

QString AESTool::Encrypt(const QString& key, const QString& plain)
{
    return Mivu::Utility::AESUtils::encryptLocal(key, plain);
}

QString AESTool::Decrypt(const QString& key, const QString& cipher)
{
    return Mivu::Utility::AESUtils::decryptData(key, cipher);
}

} // namespace mivu
