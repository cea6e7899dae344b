// libFuzzer entry: arbitrary bytes through every reading path of the JSON library.
#include "support/FuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wjfuzz::exercise(data, size);
    return 0;
}
