// A loopback call of 30 s (MIVU_CALL_BENCH_SECONDS), measured the same way on
// each side (CallProbe.h): the mouth-to-ear delay of a marked tone, packets a
// second each way and the CPU time of the threads the call started.
//   BM_CallChainsJoined   the baseline: the call's two chains as a call builds
//                         them (timer, capture device, float samples, Opus encoder,
//                         packetiser; packet decoder, media buffer, Opus
//                         decoder, float samples, rate converter, mixer,
//                         16-bit samples, playback device, with the echo
//                         canceller between the two devices), the packetiser's
//                         packets handed straight to the playback chain.
//   BM_CallThroughRelayAndSession  the engine: the call session (MivuDoCall)
//                         with the same devices, registered with the fake
//                         media relay, which sends its media back to it.
// One iteration each: the figures are counters (delay_ms, delay_max_ms,
// pps_out, pps_in, cpu_ms, onsets).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <thread>

#include "CallProbe.h"
#include "core/calls/media/MIPOpus.h"
#include "core/calls/media/MIPRTPDecoder.h"
#include "core/calls/media/MIPRTPOpus.h"
#include "core/calls/media/MIPWinMMInput.h"
#include "core/calls/media/MIPWinMMOutput.h"
#include "core/calls/media/VoiceProcessing.h"
#include "core/calls/MivuDoCall.h"
#include "fakeservice/MediaRelay.h"
#include "media/MIPAudio.h"
#include "media/MIPComponentChain.h"
#include "media/MIPTimer.h"
#include "rtp/RTPPacket.h"

namespace {

using namespace callbench;

constexpr double kFrameSeconds = 0.04;
constexpr std::uint8_t kPayloadType = 112;
constexpr qint64 kPartner = 1002;

ProbeBackend* g_backend = nullptr;

// The joint between the chains: the packets the capture chain sends, numbered
// and stamped as an RTP session would, queued for the playback chain's next
// iteration.
struct Joint {
    std::mutex lock;
    std::deque<std::unique_ptr<jrtplib::RTPPacket>> queue;
    std::uint16_t seq = 1;
    std::uint32_t timestamp = 0;
    long long sent = 0, delivered = 0;
};

class JointSender : public MIPComponent {
public:
    explicit JointSender(Joint& joint) : MIPComponent("JointSender"), joint_(joint) {}
    bool push(const MIPComponentChain&, std::int64_t, MIPMessage* m) override {
        if (m->getMessageSubtype() != MIPSubtype::RTPSend)
            return fail("Bad message");
        const auto& send = *static_cast<MIPRTPSendMessage*>(m);
        std::vector<std::uint8_t> bytes;
        auto p = std::make_unique<jrtplib::RTPPacket>();
        std::lock_guard<std::mutex> g(joint_.lock);
        jrtplib::RTPPacket::build(send.getPayloadType(), false, joint_.seq++, joint_.timestamp, 0xB45E11E,
                                  send.payload().data(), send.payload().size(), bytes);
        joint_.timestamp += send.getTimestampIncrement();
        if (jrtplib::RTPPacket::parse(bytes.data(), bytes.size(), *p) != 0)
            return fail("Bad packet");
        joint_.queue.push_back(std::move(p));
        ++joint_.sent;
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t, MIPMessage** m) override {
        *m = nullptr;
        return true;
    }

private:
    Joint& joint_;
};

// Stands where the RTP component is: on the timer, what the joint holds.
class JointReceiver : public MIPComponent {
public:
    explicit JointReceiver(Joint& joint) : MIPComponent("JointReceiver"), joint_(joint) {}
    bool push(const MIPComponentChain&, std::int64_t it, MIPMessage*) override {
        out_.beginIteration(it);
        std::lock_guard<std::mutex> g(joint_.lock);
        while (!joint_.queue.empty()) {
            out_.add(std::make_unique<MIPRTPReceiveMessage>(std::move(joint_.queue.front()), 1.0 / kRate,
                                                             1.0 / kRate, 0.0));
            joint_.queue.pop_front();
            ++joint_.delivered;
        }
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t it, MIPMessage** m) override {
        out_.beginIteration(it);
        *m = out_.next();
        return true;
    }

private:
    Joint& joint_;
    MIPOutputQueue out_;
};

void reportDelays(benchmark::State& state, double seconds, long long out, long long in, double cpuMs) {
    double mean = 0, max = 0;
    const int onsets = g_backend->marks().delays(mean, max);
    state.counters["delay_ms"] = mean;
    state.counters["delay_max_ms"] = max;
    state.counters["onsets"] = onsets;
    state.counters["pps_out"] = double(out) / seconds;
    state.counters["pps_in"] = double(in) / seconds;
    state.counters["cpu_ms"] = cpuMs;
    if (onsets == 0)
        state.SkipWithError("no marked tone was heard");
}

void BM_CallChainsJoined(benchmark::State& state) {
    const int seconds = callSeconds();
    for (auto _ : state) {
        g_backend->marks().clear();
        const auto before = threadTicks();
        Joint joint;
        std::string error;
        std::shared_ptr<EchoCanceller> canceller = EchoCanceller::create(kRate, error);

        MIPAverageTimer captureTimer(kFrameSeconds);
        MIPWinMMInput input;
        MIPSampleEncoder captureFloat;
        MIPOpusEncoder encoder;
        MIPRTPOpusEncoder packetiser;
        JointSender sender(joint);
        MIPAverageTimer playbackTimer(kFrameSeconds);
        JointReceiver receiver(joint);
        MIPRTPDecoder rtpDecoder;
        MIPRTPOpusDecoder depacketiser(kRate, kBlockFrames, 1);
        MIPMediaBuffer buffer;
        MIPOpusDecoder decoder;
        MIPSampleEncoder playbackFloat, playback16;
        MIPSamplingRateConverter converter;
        MIPAudioMixer mixer;
        MIPWinMMOutput output;
        const bool ready = input.open(kRate, 1, kFrameSeconds) && output.open(kRate, 1, kFrameSeconds) &&
                           captureFloat.init(MIPSubtype::RawFloat) && encoder.init(kRate, kBlockFrames, 1) &&
                           packetiser.init() && rtpDecoder.init(true) &&
                           rtpDecoder.setPacketDecoder(kPayloadType, &depacketiser) && buffer.init(kFrameSeconds) &&
                           decoder.init(kRate, kBlockFrames, 1) && playbackFloat.init(MIPSubtype::RawFloat) &&
                           playback16.init(MIPSubtype::Raw16LittleEndian) && converter.init(kRate, 1) &&
                           mixer.init(kRate, 1, kFrameSeconds, true);
        if (!ready || !canceller) {
            state.SkipWithError("the chains' components did not open");
            return;
        }
        packetiser.setPayloadType(kPayloadType);
        output.setEchoCancellerFarEnd(canceller);
        input.setEchoCanceller(canceller, true);
        input.setAutoVolume(true);

        MIPComponentChain capture("MivuVoiceInput");
        capture.setChainStart(&captureTimer);
        capture.addConnection(&captureTimer, &input, true);
        capture.addConnection(&input, &captureFloat, true);
        capture.addConnection(&captureFloat, &encoder, true);
        capture.addConnection(&encoder, &packetiser, true);
        capture.addConnection(&packetiser, &sender, true);
        MIPComponentChain playback("MivuVoiceOutput");
        playback.setChainStart(&playbackTimer);
        playback.addConnection(&playbackTimer, &receiver, true);
        playback.addConnection(&receiver, &rtpDecoder, false);
        playback.addConnection(&rtpDecoder, &buffer, true);
        playback.addConnection(&buffer, &decoder, true, MIPKind::AudioEncoded, MIPSubtype::EncodedOpus);
        playback.addConnection(&decoder, &playbackFloat, true);
        playback.addConnection(&playbackFloat, &converter, true);
        playback.addConnection(&converter, &mixer, true);
        playback.addConnection(&mixer, &playback16, true);
        playback.addConnection(&playback16, &output, true);

        if (!playback.start() || !capture.start()) {
            state.SkipWithError("a chain did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpuMs = newThreadsCpuMs(before);
        capture.stop();
        playback.stop();
        if (!capture.getErrorString().empty() || !playback.getErrorString().empty()) {
            state.SkipWithError((capture.getErrorString() + " " + playback.getErrorString()).c_str());
            return;
        }
        input.close();
        output.close();
        long long sent, delivered;
        {
            std::lock_guard<std::mutex> g(joint.lock);
            sent = joint.sent;
            delivered = joint.delivered;
        }
        reportDelays(state, seconds, sent, delivered, cpuMs);
    }
}
BENCHMARK(BM_CallChainsJoined)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the engine's side: the call session through the fake relay

void BM_CallThroughRelayAndSession(benchmark::State& state) {
    const int seconds = callSeconds();
    fakeservice::MediaRelay relay;
    fakeservice::MediaRelay::Mode mode;
    mode.loopback = true; // the call's media comes back to it
    mode.record = false;
    relay.setMode(mode);
    QTemporaryDir home;
    std::int64_t callId = 1700000000;
    for (auto _ : state) {
        g_backend->marks().clear();
        const auto before = threadTicks();
        const long long inBefore = relay.mediaFrames(false), outBefore = relay.mediaFrames(true);
        // The called side's order: prepare, register on the transmitter's sockets, start.
        auto call = std::make_unique<MivuDoCall>(home.path(), 0);
        call_command_st offer;
        offer.partnerId = kPartner;
        offer.callId = ++callId;
        offer.codec = QStringLiteral("[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"}]");
        offer.rtpAddress = QString::fromStdString(relay.rtpAddress());
        offer.rtcpAddress = QStringLiteral("127.0.0.1:%1").arg(relay.rtcpPort());
        if (call->prepare(offer) != 0 ||
            call->registerWithRelay(QStringLiteral("127.0.0.1"), relay.rtpPort(), QStringLiteral("bench-session"),
                                    22222, 11111, offer.callId, 12, kPartner) != 0 ||
            call->startMedia() != 0) {
            state.SkipWithError("the call session did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpuMs = newThreadsCpuMs(before);
        const long long in = relay.mediaFrames(false) - inBefore, out = relay.mediaFrames(true) - outBefore;
        call->stopMedia(false);
        call->finish();
        call.reset();
        // The engine's sending side is what reaches the relay; its receiving side what the relay sends it.
        reportDelays(state, seconds, in, out, cpuMs);
    }
}
BENCHMARK(BM_CallThroughRelayAndSession)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    ProbeBackend backend;
    g_backend = &backend;
    Mivu::Os::setAudioBackendForTests(&backend);
    benchmark::RunSpecifiedBenchmarks();
    Mivu::Os::setAudioBackendForTests(nullptr);
    benchmark::Shutdown();
    return 0;
}
