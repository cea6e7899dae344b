// libFuzzer entry: arbitrary decrypted answers through the answer reader and the metadata reader.
#include "core/receive/ReceiveFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    receivefuzz::exercise(data, size);
    return 0;
}
