// libFuzzer entry: arbitrary decrypted answers through the answer reader and the metadata reader.
#include "support/ReceiveFuzzDriver.h"

#include "cachemodel/MvTimeUtilities.h"

// The target links the readers without the transport: of the service call
// they take only the openers of sealed data (core/protocol/ServiceData.cpp).

// The service clock without the model (which holds its offset): the machine's.
qint64 MvTimeUtilities::currentMSecsSinceEpoch() { return QDateTime::currentMSecsSinceEpoch(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    receivefuzz::exercise(data, size);
    return 0;
}
