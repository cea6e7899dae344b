// libFuzzer entry: arbitrary decrypted answers through the answer reader and the metadata reader.
#include "support/ReceiveFuzzDriver.h"

#include <MivuUtils/AESUtils.h>

#include "cachemodel/MvTimeUtilities.h"

// The target links the readers without the transport: the one piece of the
// service call they name (only Handle, never reached here, opens an answer).
QString openServiceData(const QString& requestKey, const QString& sealed) {
    return Mivu::Utility::AESUtils::decryptData(requestKey, sealed);
}

// The service clock without the model (which holds its offset): the machine's.
qint64 MvTimeUtilities::currentMSecsSinceEpoch() { return QDateTime::currentMSecsSinceEpoch(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    receivefuzz::exercise(data, size);
    return 0;
}
