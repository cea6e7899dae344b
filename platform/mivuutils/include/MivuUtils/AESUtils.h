#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace Mivu {
namespace Utility {

// Authenticated encryption under a text key: AES-256-GCM, key = SHA-256 of the
// key text's UTF-8 bytes, a fresh random 12-byte nonce per call. The sealed form
// is nonce (12) | cipher text | tag (16); the text form is its standard Base64.
// Every failure (bad Base64, short input, wrong key, tampered data) yields an
// empty result, never partial or unauthenticated plain text.
class AESUtils
{
public:
    // Text form, for request parameters sent to the service.
    static QString encryptData(const QString& key, const QString& plain);
    // Text form, for values the engine stores locally (same cipher as encryptData).
    static QString encryptLocal(const QString& key, const QString& plain);
    // Reverses encryptData and encryptLocal.
    static QString decryptData(const QString& key, const QString& cipher);
    // The same, named for values the engine stored locally (reads encryptLocal's text).
    static QString decryptLocal(const QString& key, const QString& cipher);
    // As decryptData, from the text form's `size` bytes at `cipher` (ASCII) to
    // the plain text's UTF-8 bytes, converted to no text on the way.
    static QByteArray decryptDataBytes(const QString& key, const char* cipher, int size);

    // Raw sealed bytes, for whole encrypted files.
    static QByteArray encryptBytes(const QString& key, const QByteArray& plain);
    static QByteArray decryptBytes(const QString& key, const QByteArray& sealed);

    // Deterministic sealing with a caller-given 12-byte nonce; only for
    // known-answer checks. Returns empty when the nonce has the wrong size.
    static QByteArray sealWithNonceForTest(const QString& key, const QByteArray& plain, const QByteArray& nonce);

    static constexpr int kNonceSize = 12;
    static constexpr int kTagSize = 16;

    // decryptDataBytes piece by piece, for a text form too long to hold
    // whole: the text is fed in pieces of any size, and the plain text comes
    // out as it is decrypted. That plain text is NOT yet authenticated (the
    // tag follows the whole cipher text): nothing may be acted on before
    // finish() returned true. The same strict Base64 and the same rule that
    // an empty plain text is no plain text.
    class TextOpener
    {
    public:
        explicit TextOpener(const QString& key);
        ~TextOpener();
        TextOpener(const TextOpener&) = delete;
        TextOpener& operator=(const TextOpener&) = delete;

        // Appends the plain text of `size` more characters to `plain`; false
        // (for good) on a character out of place or a cipher failure.
        bool feed(const char* text, int size, QByteArray* plain);
        // The text ended: true when it was whole and its tag verifies.
        bool finish();

    private:
        struct State;
        std::unique_ptr<State> d;
    };
};

} // namespace Utility
} // namespace Mivu
