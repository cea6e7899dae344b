#pragma once
// Shared by the media tests: RTP packets as the RTP component hands them on,
// and draining a component's output of one iteration.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/MIPComponentChain.h"
#include "rtp/RTPPacket.h"

namespace mediatest {

inline MIPComponentChain& noChain() {
    static MIPComponentChain chain("direct");
    return chain;
}

inline std::unique_ptr<jrtplib::RTPPacket> packet(std::uint16_t seq, std::uint32_t ts, std::uint8_t pt,
                                                  std::vector<std::uint8_t> payload, std::uint32_t ssrc = 0x1234) {
    std::vector<std::uint8_t> bytes;
    jrtplib::RTPPacket::build(pt, false, seq, ts, ssrc, payload.data(), payload.size(), bytes);
    auto p = std::make_unique<jrtplib::RTPPacket>();
    EXPECT_EQ(jrtplib::RTPPacket::parse(bytes.data(), bytes.size(), *p), 0);
    return p;
}

inline std::vector<MIPMessage*> drain(MIPComponent& c, std::int64_t iteration) {
    std::vector<MIPMessage*> out;
    for (MIPMessage* m = nullptr;;) {
        EXPECT_TRUE(c.pull(noChain(), iteration, &m)) << c.getErrorString();
        if (!m)
            return out;
        out.push_back(m);
    }
}

} // namespace mediatest
