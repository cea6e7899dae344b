// Cipher throughput: the utility layer against a bare OpenSSL AES-256-GCM
// seal/open of the same buffers, so the wrapper's own cost shows.
#include "MivuUtils/AESUtils.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

using Mivu::Utility::AESUtils;

namespace {

const QString kKey = QStringLiteral("bench key");

// Fills the buffer with a repeatable pattern, the low byte of i * 13: index 20 gives 260, stored
// as 4. Every byte is written, so the uninitialised allocation never shows.
QByteArray buffer(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 13);
    return b;
}

// The baseline: one context, key hashed once per call as the wrapper does.
QByteArray rawSeal(const QByteArray& plain)
{
    unsigned char key[32];
    const QByteArray k = kKey.toUtf8();
    // Hashing turns a key text of any length into exactly the 32 bytes AES-256 needs.
    SHA256(reinterpret_cast<const unsigned char*>(k.constData()), size_t(k.size()), key);
    // Layout is a 12-byte nonce, the ciphertext and a 16-byte tag, so 1024 plain bytes become
    // 1052. GCM adds no padding.
    QByteArray out(12 + plain.size() + 16, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The nonce goes straight into the head of the output, which is also passed as the IV below.
    // It must be fresh for each call: repeating one under the same key breaks GCM.
    RAND_bytes(o, 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, o);
    EVP_EncryptUpdate(ctx, o + 12, &len, reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, o + 12 + len, &fin);
    // The tag exists only after the final step, so this call cannot move up. The final step writes
    // no bytes in GCM, which puts the tag right behind the ciphertext.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + 12 + len + fin);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Takes apart the layout rawSeal writes and hashes the key the same way. The input must hold at
// least the 28 bytes of nonce and tag.
QByteArray rawOpen(const QByteArray& sealed)
{
    unsigned char key[32];
    const QByteArray k = kKey.toUtf8();
    SHA256(reinterpret_cast<const unsigned char*>(k.constData()), size_t(k.size()), key);
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.constData());
    // 28 is nonce plus tag: 1052 sealed bytes give 1024 plain ones.
    const int n = sealed.size() - 28;
    QByteArray out(n, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, s);
    EVP_DecryptUpdate(ctx, o, &len, s + 12, n);
    // The expected tag has to be set before the final step, which compares against it. The cast
    // only satisfies the non-const parameter.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(s + 12 + n));
    // Decrypted bytes are already in the output here but unverified; they are returned only if the
    // tag matches, otherwise the result is an empty array.
    const bool ok = EVP_DecryptFinal_ex(ctx, o + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

void BM_Raw_Seal(benchmark::State& state)
{
    const QByteArray plain = buffer(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rawSeal(plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AESUtils_EncryptBytes(benchmark::State& state)
{
    const QByteArray plain = buffer(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AESUtils::encryptBytes(kKey, plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Raw_Open(benchmark::State& state)
{
    // Sealed once before timing, by the same side that opens it; the layer's counterpart below
    // likewise opens its own output.
    const QByteArray sealed = rawSeal(buffer(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(rawOpen(sealed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AESUtils_DecryptBytes(benchmark::State& state)
{
    const QByteArray sealed = AESUtils::encryptBytes(kKey, buffer(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(AESUtils::decryptBytes(kKey, sealed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The text form adds UTF-8 and Base64 on top of the byte form.
void BM_AESUtils_EncryptDecryptText(benchmark::State& state)
{
    // Base64 lengthens the data by a third, so it is cut back: 1024 bytes encode to 1368
    // characters, of which 1024 are kept. They are all ASCII, so characters and UTF-8 bytes are
    // equal in number.
    const QString plain = QString::fromLatin1(buffer(int(state.range(0))).toBase64().left(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(AESUtils::decryptData(kKey, AESUtils::encryptData(kKey, plain)));
    // An iteration seals and opens, but the plain size is counted once, so this rate is for the
    // round trip.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A long-poll answer as the engine opens it: Base64 text to plain text,
// against the byte form of the same size above (BM_AESUtils_DecryptBytes).
void BM_AESUtils_DecryptText(benchmark::State& state)
{
    const QString plain = QString::fromLatin1(buffer(int(state.range(0))).toBase64().left(int(state.range(0))));
    const QString sealed = AESUtils::encryptData(kKey, plain);
    for (auto _ : state)
        benchmark::DoNotOptimize(AESUtils::decryptData(kKey, sealed));
    // Counts plain bytes, not the longer Base64 text, which keeps the rate comparable with the
    // byte form.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b)
{
    // 1 KiB, 64 KiB and 1 MiB, read back as state.range(0). One list for all benchmarks keeps
    // their results comparable size by size.
    b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->MinTime(0.05);
}

} // namespace

BENCHMARK(BM_Raw_Seal)->Apply(sizes);
BENCHMARK(BM_AESUtils_EncryptBytes)->Apply(sizes);
BENCHMARK(BM_Raw_Open)->Apply(sizes);
BENCHMARK(BM_AESUtils_DecryptBytes)->Apply(sizes);
BENCHMARK(BM_AESUtils_EncryptDecryptText)->Apply(sizes);
BENCHMARK(BM_AESUtils_DecryptText)->Apply(sizes);

BENCHMARK_MAIN();
