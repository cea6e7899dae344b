#pragma once

#include <QString>

namespace mivu {

// Older entry point kept for callers that still name it; same cipher and text
// form as Mivu::Utility::AESUtils.
class AESTool
{
public:
    static QString Encrypt(const QString& key, const QString& plain);
    static QString Decrypt(const QString& key, const QString& cipher);
};

} // namespace mivu
