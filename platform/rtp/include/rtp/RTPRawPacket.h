#pragma once
// One datagram's payload as a transmitter queues it for the session: a copy of
// the RTP packet or RTCP compound packet, who sent it and when it arrived.
#include <cstdint>
#include <vector>

#include "rtp/RTPAddress.h"

namespace jrtplib {

struct RTPRawPacket {
    std::vector<std::uint8_t> data;
    RTPIPv4Address sender;
    double receiveTime = 0; // RTPTime::steadySeconds at arrival
    bool isRTP = true;      // false: RTCP
};

} // namespace jrtplib
