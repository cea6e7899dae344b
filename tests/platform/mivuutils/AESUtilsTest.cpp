/*
 * Checks authenticated encryption in two forms: sealed bytes laid out as nonce, cipher text and
 * tag, and the same bytes as Base64 text. Round trips come first, then damaged input, where each
 * failure must give an empty result, and last a fixed vector that pins the exact output. Text
 * cases are mostly opened both as a QString and as raw UTF-8 bytes through openBytes, so the two
 * readers have to agree. Since an empty plain text also opens to an empty result, the tests check
 * the size or presence of its sealed form separately.
 */
#include "MivuUtils/AESTool.h"
#include "MivuUtils/AESUtils.h"

#include <gtest/gtest.h>

#include <QList>

using Mivu::Utility::AESUtils;

namespace {

// Fixed vector, also published with the wire description.
const QString kVectorKey = QStringLiteral("mivu-test-key");
// Twelve bytes, the full nonce size. Fixing it makes the sealed output repeatable, which normal
// encryption is not.
const QByteArray kVectorNonce = QByteArray::fromHex("000102030405060708090a0b");
const QString kVectorPlain = QStringLiteral("{\"uid\":\"42\",\"text\":\"xin chào\"}");

// The byte form of decryptData, fed the text form's UTF-8 bytes.
QByteArray openBytes(const QString& key, const QString& cipher)
{
    // The named local keeps the bytes alive while decryptDataBytes reads through the bare pointer.
    const QByteArray text = cipher.toUtf8();
    return AESUtils::decryptDataBytes(key, text.constData(), text.size());
}

} // namespace

TEST(AESUtils, TextRoundTripsIncludingEmptyAndNonAscii)
{
    const QString key = QStringLiteral("k\u00e9y \u4e2d");
    // The explicit length 11 carries the text past its inner NUL and takes in the literal's
    // closing NUL as well. The U+FEFF cases matter because a UTF-8 decoder may drop a leading one
    // as a byte order mark, and the round trip has to keep it.
    for (const QString& plain : {QString(), QStringLiteral("a"), QStringLiteral("ti\u1ebfng Vi\u1ec7t \u2603"),
                                 QString::fromUtf8("nul\0inside", 11), QString(QChar(0xfeff)),
                                 QString(QChar(0xfeff)) + QStringLiteral("after a leading U+FEFF"),
                                 QString(5000, QChar('x'))}) {
        const QString data = AESUtils::encryptData(key, plain);
        const QString local = AESUtils::encryptLocal(key, plain);
        // Even an empty text seals to a nonce and a tag, so an empty string here can only mean
        // that sealing failed.
        ASSERT_FALSE(data.isEmpty());
        EXPECT_EQ(AESUtils::decryptData(key, data), plain);
        EXPECT_EQ(AESUtils::decryptData(key, local), plain);
        EXPECT_EQ(openBytes(key, data), plain.toUtf8());
        EXPECT_EQ(mivu::AESTool::Decrypt(key, mivu::AESTool::Encrypt(key, plain)), plain);
        // AESTool has to open what AESUtils sealed, not just its own output.
        EXPECT_EQ(mivu::AESTool::Decrypt(key, data), plain);
    }
}

TEST(AESUtils, FreshNonceEveryCall)
{
    const QString a = AESUtils::encryptData("k", "same");
    const QString b = AESUtils::encryptData("k", "same");
    EXPECT_NE(a, b);
    // The first 12 decoded bytes are the nonce, so this shows that the nonce itself changes
    // between calls.
    EXPECT_NE(QByteArray::fromBase64(a.toLatin1()).left(12), QByteArray::fromBase64(b.toLatin1()).left(12));
}

TEST(AESUtils, BytesRoundTripAndLayout)
{
    QByteArray plain(70000, Qt::Uninitialized);
    // 31 is odd, so the pattern runs through all 256 byte values, NUL included.
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(i * 31);
    plain[0] = '\0';
    const QByteArray sealed = AESUtils::encryptBytes("file key", plain);
    // Sealing adds a nonce and a tag and no padding: 70000 bytes become 70000 + 12 + 16 = 70028.
    EXPECT_EQ(sealed.size(), plain.size() + AESUtils::kNonceSize + AESUtils::kTagSize);
    EXPECT_EQ(AESUtils::decryptBytes("file key", sealed), plain);
    const QByteArray sealedEmpty = AESUtils::encryptBytes("file key", QByteArray());
    EXPECT_EQ(sealedEmpty.size(), AESUtils::kNonceSize + AESUtils::kTagSize);
    EXPECT_TRUE(AESUtils::decryptBytes("file key", sealedEmpty).isEmpty());
}

TEST(AESUtils, EveryFailureGivesEmpty)
{
    const QString good = AESUtils::encryptData("right", "secret text");
    QByteArray raw = QByteArray::fromBase64(good.toLatin1());
    // Flips one bit in a copy, so raw stays intact for the other cases. The 11-byte text seals to
    // 39 bytes: index 0 hits the nonce, 14 the cipher text and 38 the tag.
    auto tampered = [&](int index) {
        QByteArray t = raw;
        t[index] = char(t[index] ^ 0x01);
        return QString::fromLatin1(t.toBase64());
    };
    const struct {
        const char* what;
        QString key;
        QString cipher;
    } cases[] = {
        {"wrong key", "wrong", good},
        {"empty key vs key", "", good},
        {"nonce flipped", "right", tampered(0)},
        {"body flipped", "right", tampered(AESUtils::kNonceSize + 2)},
        {"tag flipped", "right", tampered(raw.size() - 1)},
        {"truncated", "right", QString::fromLatin1(raw.left(raw.size() - 1).toBase64())},
        {"appended byte", "right", QString::fromLatin1((raw + 'x').toBase64())},
        {"shorter than nonce and tag", "right", QString::fromLatin1(raw.left(27).toBase64())},
        {"empty", "right", QString()},
        {"not Base64", "right", QStringLiteral("@@not base64@@")},
        {"Base64 with a space inside", "right", good.left(8) + ' ' + good.mid(8)},
        {"non-Latin-1 characters", "right", QStringLiteral("\u4e2d\u6587") + good},
        {"plain text", "right", QStringLiteral("secret text")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(AESUtils::decryptData(c.key, c.cipher).isEmpty()) << c.what;
        EXPECT_TRUE(openBytes(c.key, c.cipher).isEmpty()) << c.what;
    }

    EXPECT_TRUE(AESUtils::decryptBytes("wrong", raw).isEmpty());
    // 27 bytes is one less than nonce and tag together (12 + 16), so no valid input can be this
    // short.
    EXPECT_TRUE(AESUtils::decryptBytes("right", raw.left(27)).isEmpty());
    EXPECT_TRUE(AESUtils::decryptBytes("right", QByteArray()).isEmpty());
    // The untouched text still opens, so the empty results above come from the changes and not
    // from a bad sample.
    EXPECT_EQ(AESUtils::decryptData("right", good), QStringLiteral("secret text"));
}

// One cipher text has one text form: Base64 without its padding, with unused
// bits set, or in another alphabet is refused.
TEST(AESUtils, Base64IsReadStrictly)
{
    // 31 bytes of UTF-8 text plus 28 make 59 sealed bytes, hence 80 characters with one '=' at the
    // end. In the last group "7GI=" the low two bits of 'I' are unused; 'J' differs only there, so
    // a lenient decoder would read the same bytes from both.
    const QString vector = QStringLiteral("AAECAwQFBgcICQoL47He32UOpkFQOxku3CXCr8hw0f2rDWwiwNb646u4ywZt8IjJFN8uoW+xpmrh7GI=");
    ASSERT_EQ(AESUtils::decryptData(kVectorKey, vector), kVectorPlain);
    QString urlSafe = vector;
    // This works as a case because the vector contains a '+'; without one the text would stay
    // unchanged and open normally.
    urlSafe.replace(QLatin1Char('+'), QLatin1Char('-'));
    const struct {
        const char* what;
        QString cipher;
    } cases[] = {
        {"padding missing", vector.chopped(1)},
        {"unused bits set", vector.chopped(2) + QStringLiteral("J=")},
        {"URL-safe alphabet", urlSafe},
        {"padding inside", vector.left(8) + QStringLiteral("====") + vector.mid(8)},
        {"line break", vector.left(40) + QLatin1Char('\n') + vector.mid(40)},
        {"extra padding", vector + QStringLiteral("==")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(AESUtils::decryptData(kVectorKey, c.cipher).isEmpty()) << c.what;
        EXPECT_TRUE(openBytes(kVectorKey, c.cipher).isEmpty()) << c.what;
    }
}

// Long texts are read 32 characters at a time: every length round-trips, and
// a character that only looks like the right one (the same low byte in a wider
// unit, the URL-safe spelling) is refused wherever it stands.
TEST(AESUtils, LongTextsReadWholeGroupsStrictly)
{
    const QString key = QStringLiteral("group key");
    // Every third character takes three bytes in UTF-8, so the sealed size changes its remainder
    // by 3 as n grows: n = 0, 7 and 21 give 28, 41 and 63 bytes, which end in two, one and no '='.
    for (int n = 0; n < 200; n += 7) {
        QString plain;
        for (int i = 0; i < n; ++i)
            plain += QChar(i % 3 == 0 ? 0x1ea0 + i : 0x20 + (i * 37) % 95);
        const QString sealed = AESUtils::encryptData(key, plain);
        EXPECT_EQ(AESUtils::decryptData(key, sealed), plain) << n;
        EXPECT_EQ(openBytes(key, sealed), plain.toUtf8()) << n;
    }
    const QString plain(300, QChar('q'));
    QString sealed = AESUtils::encryptData(key, plain);
    // Each call draws a new nonce and so gives a new text. Repeating until both characters occur
    // makes sure the '-' and '_' spellings below are tried.
    while (!sealed.contains('+') || !sealed.contains('/'))
        sealed = AESUtils::encryptData(key, plain);
    ASSERT_EQ(AESUtils::decryptData(key, sealed), plain);
    for (int at = 0; at < sealed.size() && sealed.at(at) != '='; ++at) {
        const ushort c = sealed.at(at).unicode();
        // For 'A' (0x41) these are 0x0141, 0x8041 and 0xff41. A reader that cut the unit down to
        // its low byte would take each of them for 'A'.
        QList<ushort> lookalikes = {ushort(c + 0x100), ushort(c + 0x8000), ushort(c | 0xff00)};
        if (c == '+')
            lookalikes << '-';
        if (c == '/')
            lookalikes << '_';
        for (ushort other : lookalikes) {
            QString changed = sealed;
            changed[at] = QChar(other);
            EXPECT_TRUE(AESUtils::decryptData(key, changed).isEmpty()) << at << " " << other;
        }
        // In the byte form, the same character with its high bit set.
        QByteArray bytes = sealed.toLatin1();
        // 'A' becomes 0xC1 here, which a reader that masks off the high bit would accept. The byte
        // is changed directly because toUtf8() would turn a wide character into several bytes.
        bytes[at] = char(bytes[at] | 0x80);
        EXPECT_TRUE(AESUtils::decryptDataBytes(key, bytes.constData(), bytes.size()).isEmpty()) << at;
    }
}

TEST(AESUtils, KnownAnswerVector)
{
    // Round trips would still pass if sealing and opening changed together. Comparing with fixed
    // bytes catches a change of key handling or layout that would leave older data unreadable.
    const QByteArray sealed = AESUtils::sealWithNonceForTest(kVectorKey, kVectorPlain.toUtf8(), kVectorNonce);
    EXPECT_EQ(sealed.toBase64(), QByteArray("AAECAwQFBgcICQoL47He32UOpkFQOxku3CXCr8hw0f2rDWwiwNb646u4ywZt8IjJFN8uoW+xpmrh7GI="));
    EXPECT_EQ(AESUtils::decryptData(kVectorKey, QString::fromLatin1(sealed.toBase64())), kVectorPlain);
    // A nonce one byte short is refused with an empty result, not padded.
    EXPECT_TRUE(AESUtils::sealWithNonceForTest(kVectorKey, "x", QByteArray(11, '\0')).isEmpty());
}
