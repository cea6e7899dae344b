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

// A chain whose start says how long the chain was held up (its timer gave
// up catching up, as after the process stopped): `run(seconds)` runs one
// iteration with that hold-up, which the chain's components then read.
struct HeldUpChain {
    struct Start : MIPComponent {
        Start() : MIPComponent("HeldUpStart") {}
        bool push(const MIPComponentChain&, std::int64_t, MIPMessage*) override { return true; }
        bool pull(const MIPComponentChain&, std::int64_t, MIPMessage** m) override {
            *m = nullptr;
            return true;
        }
        double heldUpSeconds() const override { return heldUp; }
        double heldUp = 0;
    } start, end;
    MIPComponentChain chain{"held"};
    HeldUpChain() {
        EXPECT_TRUE(chain.setChainStart(&start));
        EXPECT_TRUE(chain.addConnection(&start, &end));
    }
    bool run(double heldUpSeconds) {
        start.heldUp = heldUpSeconds;
        return chain.runIterations(1);
    }
};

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
