// The openers of sealed answer data, apart from the call itself so that the
// long poll's reader (and its fuzz target) can use them without the transport.
#include "core/protocol/ServiceCall.h"

#include "MivuUtils/AESUtils.h"

using Mivu::Utility::AESUtils;

QString openServiceData(const QString& requestKey, const QString& sealed) {
    return AESUtils::decryptData(requestKey, sealed);
}

QByteArray openServiceDataBytes(const QString& requestKey, const char* sealed, int size) {
    return AESUtils::decryptDataBytes(requestKey, sealed, size);
}
