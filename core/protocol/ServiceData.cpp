// The envelope's code and the openers of sealed answer data, apart from the
// call itself so that the long poll's reader (and its fuzz target) can use
// them without the transport.
#include "core/protocol/ServiceCall.h"

#include "MivuUtils/AESUtils.h"

using Mivu::Utility::AESUtils;

QString openServiceData(const QString& requestKey, const QString& sealed) {
    return AESUtils::decryptData(requestKey, sealed);
}

QByteArray openServiceDataBytes(const QString& requestKey, const char* sealed, int size) {
    return AESUtils::decryptDataBytes(requestKey, sealed, size);
}

bool envelopeCode(const rapidjson::Value& envelope, int* code) {
    if (!envelope.IsObject())
        return false;
    const auto member = envelope.FindMember("error_code");
    if (member == envelope.MemberEnd() || !member->value.IsInt())
        return false;
    *code = member->value.GetInt();
    return true;
}
