// libFuzzer entry: arbitrary datagrams through the relay decoders, the
// incoming framing and the RTP and RTCP parsers.
#include "RelayFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    relayfuzz::exercise(data, size);
    return 0;
}
