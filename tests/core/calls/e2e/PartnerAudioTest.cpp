// The partner's audio whatever else reaches the call, measured on the playback
// device of the engine as it ships (CallEngine.h): a second source through the
// relay, one forged packet that fits the partner's stream, the relay swapping
// packets in pairs, a flood from a local port that is not the relay at the
// highest rate it can send, and reports of a forged source with a low number.
// The calls run paced (PacedMedia.h): a stretch of playback is a number of the
// call's own frames, and what a test sends through the relay goes out in a
// step of that time, so what is heard does not depend on the machine's speed.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include "CallEngine.h"
#include "core/calls/MivuCallManager.h"
#include "core/protocol/ProtocolCodes.h"
#include "rtp/RTPPacket.h"
#include "support/AudioSignals.h"
#include "support/LoopbackUdp.h"
#include "support/Wait.h"

using namespace calle2e;
using fakeservice::MediaRelay;
using fakeservice::VoiceCallDesk;

// Named: the program is built as one unit with the other test files.
namespace partneraudio {

constexpr int kToneHz = 600;
constexpr int kBlock = 640; // one 40 ms frame at 16 kHz

void drain() { engine().front().drain(); }

int playedSamples() {
    auto record = engine().audio().record();
    std::lock_guard<std::mutex> g(record->lock);
    return record->samples.size();
}

// The `samples` the playback device is given from the `from`-th on (empty
// when the call plays no more: a minute's bound, however slowly it plays).
std::vector<qint16> playedFrom(int from, int samples) {
    if (from < 0) {
        ADD_FAILURE() << "no step of the paced call came to mark where the stretch begins";
        return {};
    }
    if (!mivutest::waitUntil([&] { return playedSamples() - from >= samples; }, 60000, drain, 10)) {
        ADD_FAILURE() << "the call played " << playedSamples() - from << " of the " << samples
                      << " samples asked for from sample " << from << " within a minute";
        return {};
    }
    auto record = engine().audio().record();
    std::lock_guard<std::mutex> g(record->lock);
    return std::vector<qint16>(record->samples.begin() + from, record->samples.begin() + from + samples);
}
// The next `samples` the playback device is given.
std::vector<qint16> nextPlayed(int samples) { return playedFrom(playedSamples(), samples); }

// Runs `send` in the call's next step, right after the partner's frame; the
// samples played before it.
int inNextStep(const std::function<void()>& send) { return engine().pacer().atNextStep(send); }

// How the partner sounds in a stretch of playback: the tone's share, the
// level, and the 40 ms blocks without the tone.
struct Sound {
    double share = 0, level = 0;
    int missing = 0;
};
Sound soundOf(const std::vector<qint16>& played) {
    Sound s;
    s.share = testaudio::toneShare(played, 16000, kToneHz, kBlock);
    s.level = testaudio::rms(played, 32768.0);
    for (std::size_t at = 0; at + kBlock <= played.size(); at += kBlock) {
        const std::vector<qint16> block(played.begin() + long(at), played.begin() + long(at + kBlock));
        if (testaudio::toneShare(block, 16000, kToneHz, kBlock) < 0.5 || testaudio::rms(block, 32768.0) < s.level / 3)
            ++s.missing;
    }
    return s;
}

// The service steps of one kind since `mark`.
std::vector<VoiceCallDesk::Step> steps(std::size_t mark, const char* step) {
    const auto all = engine().desk().steps();
    std::vector<VoiceCallDesk::Step> out;
    for (std::size_t i = mark; i < all.size(); ++i)
        if (all[i].path == std::string("/api/voicecall/") + step)
            out.push_back(all[i]);
    return out;
}
QJsonObject paramsOf(const VoiceCallDesk::Step& s) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(s.params)).object();
}

// A packet as the relay hands it on ([4][RTP]), or as a report ([5][token][RTCP]).
std::vector<std::uint8_t> viaRelay(std::uint16_t seq, std::uint32_t timestamp, std::uint32_t ssrc,
                                   const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    jrtplib::RTPPacket::build(MediaRelay::kTonePayloadType, false, seq, timestamp, ssrc, payload.data(),
                              payload.size(), out);
    out.insert(out.begin(), 4);
    return out;
}
std::vector<std::uint8_t> noise(std::mt19937& random, std::size_t n = 80) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

class PartnerAudio : public ::testing::Test {
protected:
    void SetUp() override {
        engine().pace(true);
        MediaRelay::Mode mode;
        mode.partnerToneHz = kToneHz;
        engine().relay().setMode(mode);
        engine().desk().scriptPartner(kContact, VoiceCallDesk::Partner{});
        // Only this test's datagrams: copying those of every earlier call in
        // the process held up the relay's beat and the tests' forged packets.
        engine().relay().clearDatagrams();
        drain();
        engine().front().clear();
        mark_ = engine().desk().steps().size();
    }
    void TearDown() override {
        engine().pacer().everyStep({});
        mivutest::FakeFrontEnd::push(Command::CallRemoveSession, kContact);
        MivuCallManager* manager = MivuCallManager::instance();
        mivutest::waitUntil(
            [manager] {
                return !manager->hasSession(kContact) && manager->getCallState() == MivuCallManager::kNoCall &&
                       manager->pendingCommands() == 0;
            },
            10000, drain, 10);
    }

    // Places a call and waits until the partner is heard at a settled level;
    // the engine's party at the relay is then known.
    void placeCallAndListen() {
        mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
        ASSERT_TRUE(engine().front().waitFor(ViewEvent::CallConnected, 15000))
            << "not connected within 15 s; the service's steps since the test began: " << steps(mark_, "requestcall").size()
            << " call requests, " << steps(mark_, "answerack").size() << " acknowledgements";
        const auto placed = steps(mark_, "requestcall");
        ASSERT_FALSE(placed.empty());
        callId_ = paramsOf(placed.back()).value(QStringLiteral("callId")).toString().toLongLong();
        for (const auto& p : engine().relay().parties())
            if (p.callId == std::int32_t(callId_) && p.caller)
                party_ = p;
        ASSERT_NE(party_.token, 0);
        for (int i = 0; i < 40 && soundOf(nextPlayed(4000)).share <= 0.8; ++i) {
        }
        before_ = soundOf(nextPlayed(3 * 16000));
        for (int i = 0; i < 8; ++i) {
            const Sound next = soundOf(nextPlayed(3 * 16000));
            const bool settled = std::abs(next.level - before_.level) <= 0.05 * before_.level;
            before_ = next;
            if (settled)
                break;
        }
        ASSERT_GT(before_.share, 0.8);
        ASSERT_GT(before_.level, 0.05);
    }
    std::uint16_t rtpPort() const { return ntohs(party_.rtp.sin_port); }
    // The engine's RTCP port at the relay, once its first report (on the
    // session's own schedule, seconds apart) told the relay; 0 after 15 s.
    std::uint16_t rtcpPort() const {
        std::uint16_t port = 0;
        mivutest::waitUntil(
            [&] {
                for (const auto& p : engine().relay().parties())
                    if (p.token == party_.token && p.hasRtcp)
                        port = ntohs(p.rtcp.sin_port);
                return port != 0;
            },
            15000, drain, 10);
        return port;
    }
    // The latest tone packet the relay sent the engine.
    struct Tone {
        std::uint16_t seq = 0;
        std::uint32_t timestamp = 0;
        std::vector<std::uint8_t> payload;
    };
    Tone lastTone() const {
        const auto all = engine().relay().datagrams();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const auto& b = it->bytes;
            if (!it->incoming && !it->rtcpPort && it->peerPort == rtpPort() && b.size() > 13 && b[0] == 4)
                return {std::uint16_t(b[3] << 8 | b[4]),
                        std::uint32_t(b[5]) << 24 | std::uint32_t(b[6]) << 16 | std::uint32_t(b[7]) << 8 | b[8],
                        std::vector<std::uint8_t>(b.begin() + 13, b.end())};
        }
        return {};
    }
    // Ends the call; its end-of-call log (empty when none came).
    QJsonObject endCall() {
        mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
        QJsonObject log;
        mivutest::waitUntil(
            [&] {
                for (const auto& s : steps(mark_, "logendcall"))
                    if (paramsOf(s).value(QStringLiteral("call_id")).toString().toLongLong() == callId_)
                        log = paramsOf(s);
                return !log.isEmpty();
            },
            10000, drain, 10);
        return log;
    }

    std::size_t mark_ = 0;
    long long callId_ = 0;
    MediaRelay::Party party_;
    Sound before_;
};

// A well-formed stream of another source through the relay's own socket,
// numbered a little ahead of the partner's, a packet per frame: the partner
// is heard as before, during and after it.
TEST_F(PartnerAudio, ASecondSourceThroughTheRelayLeavesThePartnerHeard) {
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    // Three numbers ahead of the partner's, on its clock, a packet with each
    // of its frames.
    std::mt19937 random(11);
    engine().pacer().everyStep([&] {
        const Tone partner = lastTone();
        engine().relay().sendTo(
            false, rtpPort(),
            viaRelay(std::uint16_t(partner.seq + 3), partner.timestamp + 3 * kBlock, 0x5EC0Du, noise(random)));
    });
    const int from = inNextStep([] {});
    const Sound during = soundOf(playedFrom(from + int(0.3 * 16000), 3 * 16000));
    engine().pacer().everyStep({});
    // The blocks the call loses by itself (its playout still settling, an
    // arrival the machine stamped late), in the same call: as long a stretch
    // before and after it, and room for one spell that falls on this stretch
    // alone.
    const Sound after = soundOf(nextPlayed(3 * 16000));
    EXPECT_GT(during.share, 0.8);
    EXPECT_NEAR(during.level, before_.level, 0.1 * before_.level);
    EXPECT_LE(during.missing, std::max(before_.missing, after.missing) + 4)
        << "blocks without the partner; " << before_.missing << " and " << after.missing
        << " before and after";
    EXPECT_GT(after.share, 0.8);
    EXPECT_NEAR(after.level, before_.level, 0.1 * before_.level);
    EXPECT_FALSE(endCall().isEmpty());
}

// One forged packet with the partner's own source that fits its stream (an
// Opus frame of the partner's played again), through the relay: at most the
// frame whose number it took is lost. What the call loses by itself is
// measured in the same call: a stretch as long without a forged packet before
// and after each case, and room for one spell of it (two blocks) that falls
// on the case's stretch alone.
TEST_F(PartnerAudio, OneFittingForgedPacketCostsAtMostAFrame) {
    struct Forged {
        const char* name;
        int ahead;        // numbers ahead of the partner's latest
        double offsetSec; // the timestamp's distance from where that number puts it
    };
    const Forged cases[] = {
        {"a little ahead, on the partner's clock", 20, 0},
        {"the next numbers, timestamp 3 s ahead", 1, 3},
        {"80 ahead, on the partner's clock", 80, 0},
    };
    constexpr int kStretch = 5 * 16000;
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    Sound control = soundOf(nextPlayed(kStretch));
    for (const Forged& c : cases) {
        SCOPED_TRACE(c.name);
        const int from = inNextStep([&] {
            const Tone tone = lastTone();
            const auto offset = std::uint32_t(c.ahead * kBlock + std::lround(c.offsetSec * 16000));
            engine().relay().sendTo(false, rtpPort(),
                                    viaRelay(std::uint16_t(tone.seq + c.ahead), tone.timestamp + offset,
                                             MediaRelay::kToneSsrc, tone.payload));
        });
        const Sound heard = soundOf(playedFrom(from, kStretch));
        const Sound next = soundOf(playedFrom(from + kStretch, kStretch));
        EXPECT_LE(heard.missing, std::max(control.missing, next.missing) * 5 / 3 + 4)
            << "40 ms blocks without the partner; " << control.missing << " and " << next.missing
            << " before and after without a forged packet";
        EXPECT_NEAR(heard.level, before_.level, 0.1 * before_.level);
        control = next;
    }
    EXPECT_FALSE(endCall().isEmpty());
}

// The relay swaps every pair of packets (nothing lost): the partner is heard
// at the level it had.
TEST_F(PartnerAudio, PacketsSwappedInPairsKeepThePartnersLevel) {
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    MediaRelay::Mode mode = engine().relay().mode();
    mode.reorder = true;
    engine().relay().setMode(mode);
    nextPlayed(2 * 16000); // the playout delay takes up the swap
    const Sound swapped = soundOf(nextPlayed(3 * 16000));
    EXPECT_GT(swapped.share, 0.8);
    EXPECT_NEAR(swapped.level, before_.level, 0.1 * before_.level);
    EXPECT_FALSE(endCall().isEmpty());
}

// A local port that is not the relay sends to the call's port as fast as it
// can: none of the partner's packets is lost to it.
TEST_F(PartnerAudio, AFloodFromAnotherPortLosesNoneOfThePartnersPackets) {
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    std::uint16_t strangerPort = 0;
    const int stranger = relaytest::loopbackUdpSocket(strangerPort);
    ASSERT_GE(stranger, 0);
    const sockaddr_in to = relaytest::loopbackAddress(rtpPort());
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::mt19937 random(3);
        std::uint16_t seq = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3000000 && flooding && std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
             ++i) {
            const auto bytes = viaRelay(seq++, std::uint32_t(random()), MediaRelay::kToneSsrc, noise(random, 160));
            ::sendto(stranger, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
    });
    const Sound during = soundOf(nextPlayed(4 * 16000));
    flooding = false;
    flood.join();
    ::close(stranger);
    EXPECT_GT(during.share, 0.8);
    EXPECT_NEAR(during.level, before_.level, 0.1 * before_.level);
    // Concealed packets per packet expected, over the call: none were missing.
    const QJsonObject log = endCall();
    const QJsonArray received =
        QJsonDocument::fromJson(log.value(QStringLiteral("logdata")).toString().toUtf8()).object().value(
            QStringLiteral("RxPktStat")).toArray();
    ASSERT_EQ(received.size(), 3);
    EXPECT_LT(received[0].toDouble(), 0.005) << "concealed share of the partner's packets";
}

// What the call dropped, by why, is in its end-of-call log: packets of the
// partner's source in a payload type nothing decodes, packets of its source
// far off its clock, one that takes a number of the partner's stream off its
// timestamp, and packets of 40 new sources (the source table holds at most
// 32: the rest are dropped before they reach the decoder).
TEST_F(PartnerAudio, TheEndOfCallLogCountsWhatTheCallDropped) {
    constexpr int kUnknownType = 3, kOffClock = 2, kNewSources = 40;
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    std::mt19937 random(5);
    // A number of the partner's stream twenty frames ahead, three frames off
    // its timestamp (within the source's clock), first: the partner's own
    // packet of that number follows twenty frames later. Further ahead than a
    // concealed gap, it waits for its own turn, which a second and a half of
    // the call's playback passes.
    constexpr int kAhead = 20;
    const int from = inNextStep([&] {
        const Tone tone = lastTone();
        engine().relay().sendTo(false, rtpPort(),
                                viaRelay(std::uint16_t(tone.seq + kAhead), tone.timestamp + (kAhead + 3) * kBlock,
                                         MediaRelay::kToneSsrc, tone.payload));
        for (int i = 0; i < kUnknownType; ++i) {
            auto packet = viaRelay(std::uint16_t(tone.seq - 5 + i), tone.timestamp - std::uint32_t(5 - i) * kBlock,
                                   MediaRelay::kToneSsrc, noise(random));
            packet[2] = (packet[2] & 0x80) | (MediaRelay::kTonePayloadType + 1); // [4][V P X CC][M PT]
            engine().relay().sendTo(false, rtpPort(), packet);
        }
        for (int i = 0; i < kOffClock; ++i)
            engine().relay().sendTo(false, rtpPort(),
                                    viaRelay(std::uint16_t(tone.seq + 3 + 2 * i), tone.timestamp + 30 * 16000,
                                             MediaRelay::kToneSsrc, noise(random)));
        for (int i = 0; i < kNewSources; ++i)
            engine().relay().sendTo(false, rtpPort(),
                                    viaRelay(std::uint16_t(i), std::uint32_t(random()), 0x5EC000u + std::uint32_t(i),
                                             noise(random)));
    });
    ASSERT_FALSE(playedFrom(from, 24000).empty());
    const QJsonObject log = endCall();
    const QJsonObject dropped =
        QJsonDocument::fromJson(log.value(QStringLiteral("logdata")).toString().toUtf8()).object().value(
            QStringLiteral("RxDropPkg")).toObject();
    auto count = [&](const char* why) { return dropped.value(QLatin1String(why)).toInt(-1); };
    EXPECT_EQ(count("UnknownType"), kUnknownType);
    EXPECT_EQ(count("Stray"), kOffClock) << "off the clock of the partner's source";
    EXPECT_EQ(count("Unfit"), 1) << "off the partner's stream";
    EXPECT_GT(count("Overflow"), 0);
    EXPECT_EQ(count("OtherSource") + count("Overflow"), kNewSources);
    EXPECT_EQ(count("Foreign"), 0) << "the call's sockets hear only the relay";
}

// A forged source with the lowest number there is reports through the relay
// that it lost nothing of the engine's media, while the partner reports the
// loss the relay makes (25 %): the bitrate follows the partner's reports.
TEST_F(PartnerAudio, TheBitrateFollowsThePartnersReportsOnly) {
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    MediaRelay::Mode mode = engine().relay().mode();
    mode.lossPercent = 25;
    engine().relay().setMode(mode);
    // The engine's own source, from its media at the relay.
    std::uint32_t engineSsrc = 0;
    for (const auto& d : engine().relay().datagrams())
        if (d.incoming && !d.rtcpPort && d.bytes.size() > 17 && d.bytes[0] == 3)
            engineSsrc = std::uint32_t(d.bytes[13]) << 24 | std::uint32_t(d.bytes[14]) << 16 |
                         std::uint32_t(d.bytes[15]) << 8 | d.bytes[16];
    ASSERT_NE(engineSsrc, 0u);
    const std::uint16_t rtcpPort = this->rtcpPort();
    ASSERT_NE(rtcpPort, 0);
    std::atomic<bool> reporting{true};
    std::thread forged([&] {
        for (int i = 0; i < 3000 && reporting; ++i) {
            // [5][token][RR of source 1 with one block about the engine: nothing lost]
            std::vector<std::uint8_t> rr = {5};
            for (int k = 0; k < 4; ++k)
                rr.push_back(std::uint8_t(std::uint32_t(party_.token) >> (8 * k)));
            rr.insert(rr.end(), {0x81, 201, 0, 7, 0, 0, 0, 1});
            for (int k = 3; k >= 0; --k)
                rr.push_back(std::uint8_t(engineSsrc >> (8 * k)));
            rr.insert(rr.end(), 20, 0);
            engine().relay().sendTo(true, rtcpPort, rr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // At 25 % loss the bitrate is 8000: about 40 bytes a 40 ms frame. Judged
    // a second of the call's own media at a time (the engine's next 25
    // packets), for up to 30 s of the call's time, however slowly the machine
    // plays it; the machine's time bounds only a call that stopped moving.
    constexpr std::size_t kSecond = 25;
    const double until = engine().pacer().now() + 30;
    std::size_t from = engine().relay().datagrams().size();
    QStringList means; // every second judged, in bytes
    bool reached = false;
    const bool judged = mivutest::waitUntil(
        [&] {
            const auto all = engine().relay().datagrams();
            std::vector<std::size_t> sizes;
            std::size_t next = from;
            for (; next < all.size() && sizes.size() < kSecond; ++next)
                if (all[next].incoming && !all[next].rtcpPort && all[next].bytes.size() > 17 && all[next].bytes[0] == 3)
                    sizes.push_back(all[next].bytes.size() - 17);
            if (sizes.size() < kSecond)
                return engine().pacer().now() >= until;
            from = next;
            double bytes = 0;
            for (std::size_t n : sizes)
                bytes += double(n);
            const double mean = bytes / double(sizes.size());
            means << QString::number(mean, 'f', 1);
            reached = std::abs(mean - 40) < 8;
            return reached || engine().pacer().now() >= until;
        },
        300000, drain, 100);
    reporting = false;
    forged.join();
    EXPECT_TRUE(reached) << "mean payload of each second of the call's packets: " << means.join(' ').toStdString()
                         << " bytes, expected about 40"
                         << (judged ? "" : "; the call stopped moving (the machine's bound ran out)");
    EXPECT_FALSE(endCall().isEmpty());
}

// The longest run of the call's seconds, as its statistics file has them, in
// which at most `packets` of the partner's were received: what the call's
// no-media rule counts (empty file: -1).
int longestQuietRun(int packets) {
    const QStringList lines = engine().callStatisticsLines();
    if (lines.isEmpty())
        return -1;
    int run = 0, longest = 0;
    for (const QString& line : lines) {
        // [0,[tick,[[rtt],[...],[kbit,"packets"],...]]]
        const QJsonArray figures = QJsonDocument::fromJson(line.toUtf8()).array()[1].toArray()[1].toArray();
        run = figures[2].toArray()[1].toString().toInt() <= packets ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
// A call's no-media rule ends it after this many quiet seconds in a row.
constexpr int kQuietPackets = 5;

// Ends the call and waits for its statistics file; the longest quiet run.
int endCallAndCountQuiet(const std::function<QJsonObject()>& endCall) {
    const std::size_t uploads = engine().callLogUploads().size();
    if (endCall().isEmpty())
        return -1;
    if (!mivutest::waitUntil([&] { return engine().callLogUploads().size() > uploads; }, 10000, drain, 10))
        return -1;
    return longestQuietRun(kQuietPackets);
}

// The partner heard in `heard`: most of it, and no more blocks missing than
// the same call's `control` stretch (what the call loses by itself) allows.
void expectHeardAsInControl(const Sound& heard, const Sound& control, const char* controlWhen) {
    EXPECT_GT(heard.share, 0.8);
    EXPECT_LE(heard.missing, control.missing * 5 / 3 + 6)
        << "40 ms blocks without the partner; " << control.missing << " " << controlWhen;
}

// The partner's sender starts its stream afresh mid-call, as a client does
// after a device or network change: another source (with or without a BYE
// for the one it had), or the same source with numbers far ahead and another
// timestamp base. The partner is heard again within about a second, and no
// second of the call goes without its packets for long.
TEST_F(PartnerAudio, ThePartnerIsHeardAgainWhenItsStreamStartsAfresh) {
    struct Restart {
        const char* name;
        MediaRelay::ToneRestart restart;
        double withinSec; // heard again after this much playback
    };
    const Restart cases[] = {
        {"another source, with a BYE for the one it had", {0x7E57A1u, 0, 0, true}, 0.5},
        {"another source, without a BYE", {0x1E57A2u, 0, 0, false}, 3.0},
        {"the same source, numbers 900 ahead, another timestamp base",
         {0x1E57A2u, 900, 0x01234567u, false},
         1.0},
        {"the same source, numbers 8,930 ahead, another timestamp base",
         {0x1E57A2u, 8930, 0x00765432u, false},
         1.5},
    };
    ASSERT_NO_FATAL_FAILURE(placeCallAndListen());
    ASSERT_NE(rtcpPort(), 0) << "the relay knows where to send the BYE";
    for (const Restart& c : cases) {
        SCOPED_TRACE(c.name);
        // As long a stretch before, as the call's own measure.
        const Sound control = soundOf(nextPlayed(2 * 16000));
        const int from = inNextStep([&] { engine().relay().restartTone(c.restart); });
        const Sound heard = soundOf(playedFrom(from + int(c.withinSec * 16000), 2 * 16000));
        expectHeardAsInControl(heard, control, "before");
    }
    EXPECT_TRUE(engine().front().eventsWith(ViewEvent::CallEndedByPartner).isEmpty());
    EXPECT_LE(endCallAndCountQuiet([this] { return endCall(); }), 3)
        << "seconds in a row without the partner";
}

// A stranger sends through the relay, with a source number lower than the
// partner's, from before the partner's first packet until 1.5 s into the
// call, and is then silent: the partner is heard within about a second of
// the stranger stopping, and the call goes on.
TEST_F(PartnerAudio, AStrangerWhoSendsFirstGivesWayToThePartnerOnceSilent) {
    MediaRelay::Mode mode = engine().relay().mode();
    mode.strangerSsrc = 1;
    engine().relay().setMode(mode);
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    const bool connected = engine().front().waitFor(ViewEvent::CallConnected, 15000);
    int stopped = -1;
    if (connected) {
        const auto placed = steps(mark_, "requestcall");
        if (!placed.empty())
            callId_ = paramsOf(placed.back()).value(QStringLiteral("callId")).toString().toLongLong();
        const int first = inNextStep([] {});
        playedFrom(first, int(1.5 * 16000));
    }
    mode.strangerSsrc = 0;
    if (connected)
        stopped = inNextStep([&] { engine().relay().setMode(mode); });
    else
        engine().relay().setMode(mode);
    ASSERT_TRUE(connected);
    ASSERT_NE(callId_, 0);
    ASSERT_GE(stopped, 0);
    const Sound heard = soundOf(playedFrom(stopped + int(1.5 * 16000), 2 * 16000));
    // As long a stretch after, the partner's stream settled, as the call's own measure.
    const Sound control = soundOf(playedFrom(stopped + int(3.5 * 16000), 2 * 16000));
    expectHeardAsInControl(heard, control, "after");
    EXPECT_TRUE(engine().front().eventsWith(ViewEvent::CallEndedByPartner).isEmpty());
    EXPECT_LE(endCallAndCountQuiet([this] { return endCall(); }), 3)
        << "seconds in a row without the partner";
}

} // namespace partneraudio
