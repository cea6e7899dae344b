// The call session as the call manager drives it: the codec chosen from the
// offer and the offer's checks, devices that do not open, the registration
// with the fake media relay on 127.0.0.1 (accepted, refused, silent, no
// address, ports taken), two calls carrying audio to each other through the
// relay (capture from the file audio backend, playback at its null device),
// the re-registration after a route change, and the engine making these
// sessions for its call manager.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <future>
#include <memory>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "config/Config.h"
#include "core/calls/CallCommand.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/calls/relay/MivuCallPing.h"
#include "core/calls/CallQuality.h"
#include "core/calls/MivuCallStats.h"
#include "core/calls/MivuDoCall.h"
#include "core/calls/session/RouteChangeNotifier.h"
#include "core/state/CoreComponents.h"
#include "fakeservice/MediaRelay.h"
#include "os/Audio.h"
#include "support/EngineState.h"
#include "support/FakeFrontEnd.h"
#include "support/SanitizerBuild.h"
#include "support/Wait.h"

namespace {

using fakeservice::MediaRelay;

constexpr qint64 kCallee = 1002;
constexpr qint64 kCaller = 1001;
constexpr char kOpus[] = R"([{"name":"opus/16000/1","payload":112,"frmPtime":40}])";

// The file backend's capture: a tone that swells as speech does (1 kHz for
// the first device opened, 700 Hz for the next, and so on, so that two calls
// do not send each other the same signal); it counts the devices opened and
// can refuse either kind.
class CountingBackend : public Mivu::Os::FileAudioBackend {
public:
    std::atomic<int> inputs{0}, outputs{0};
    bool refuseInput = false, refuseOutput = false;
    std::unique_ptr<Mivu::Os::AudioInputStream> openInput(int device,
                                                          const Mivu::Os::AudioStreamFormat& format,
                                                          Mivu::Os::AudioInputStream::BlockHandler handler,
                                                          QString& error) override {
        const int n = ++inputs;
        if (refuseInput)
            return nullptr;
        const int rate = format.sampleRate;
        const double hz = n % 2 ? 1000 : 700;
        setCaptureSignal([rate, hz](qint64 frame, int) {
            const double t = double(frame) / rate;
            return qint16(
                std::lround(16000 * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) * std::sin(2 * M_PI * hz * t)));
        });
        return FileAudioBackend::openInput(device, format, std::move(handler), error);
    }
    std::unique_ptr<Mivu::Os::AudioOutputStream>
    openOutput(int device, const Mivu::Os::AudioStreamFormat& format, QString& error) override {
        ++outputs;
        if (refuseOutput)
            return nullptr;
        auto stream = FileAudioBackend::openOutput(device, format, error);
        std::lock_guard<std::mutex> g(streamsLock);
        openedOutputs.push_back(stream.get());
        return stream;
    }
    // The playback streams opened, in order (owned by their calls; valid while those run).
    std::mutex streamsLock;
    std::vector<Mivu::Os::AudioOutputStream*> openedOutputs;
};

// A route watch the test fires.
class ManualRoutes : public RouteChangeNotifier {
public:
    explicit ManualRoutes(int fd) : fd_(fd) {}
    int descriptor() const override { return fd_; }
    bool takeChanges() override {
        std::uint64_t n = 0;
        return ::read(fd_, &n, sizeof n) == sizeof n && n > 0;
    }

private:
    int fd_;
};

call_command_st offer(const MediaRelay& relay, const QString& codec, qint64 partner = kCallee) {
    call_command_st c;
    c.partnerId = partner;
    c.rtpAddress = QString::fromStdString(relay.rtpAddress());
    c.rtcpAddress = QStringLiteral("127.0.0.1:%1").arg(relay.rtcpPort());
    c.codec = codec;
    return c;
}

// The relay's record: media frames in from a local port, and out to it.
int mediaFrom(const MediaRelay& relay, int port) {
    int n = 0;
    for (const auto& d : relay.datagrams())
        n += d.incoming && !d.rtcpPort && d.peerPort == port && !d.bytes.empty() && d.bytes[0] == 3;
    return n;
}
int mediaTo(const MediaRelay& relay, int port) {
    int n = 0;
    for (const auto& d : relay.datagrams())
        n += !d.incoming && !d.rtcpPort && d.peerPort == port && !d.bytes.empty() && d.bytes[0] == 4;
    return n;
}
// The requests of one command the relay received, in order.
std::vector<std::vector<std::uint8_t>> requests(const MediaRelay& relay, int cmd) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& d : relay.datagrams())
        if (d.incoming && d.bytes.size() >= 21 && d.bytes[0] == 1 && d.bytes[18] == cmd)
            out.push_back(d.bytes);
    return out;
}
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::int32_t(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                        std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24);
}

bool portPairFree(int base) {
    bool free = true;
    for (int port : {base, base + 1}) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        free = free && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
    }
    return free;
}

QList<std::shared_ptr<MivuEvent>> takeControl() {
    QList<MivuEvent*> events;
    MivuControlEvent::instance()->GetAllEvent(&events);
    QList<std::shared_ptr<MivuEvent>> out;
    for (MivuEvent* e : events)
        out << std::shared_ptr<MivuEvent>(e);
    return out;
}

// The thread checker's build runs the codecs slower than real time, so what
// was played (levels, a hold's silence) and the statistics' first tick are
// checked in the other builds; the media still runs through every thread there.
constexpr bool kRealTime = !mivutest::kThreadCheckerBuild;

class DoCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MivuCallStats::instance()->start(); }
    void SetUp() override {
        ASSERT_TRUE(relay.ok());
        ASSERT_TRUE(home.isValid());
        // The engine's own start of the call sessions: registrations wait for
        // their relay, whatever an earlier test stopped.
        installCallSessions();
        Mivu::Os::setAudioBackendForTests(&backend);
        takeControl();
        front.drain();
        front.clear();
    }
    void TearDown() override {
        Mivu::Os::setAudioBackendForTests(nullptr);
        // As the engine's stop does: the ping's thread ends (a later
        // registration starts it anew) and leaves nothing running into exit.
        MivuCallPing::instance()->shutdown();
    }
    std::unique_ptr<MivuDoCall> makeCall(MivuDoCall::RouteWatch routes = {}) {
        if (!routes)
            routes = [] { return std::unique_ptr<RouteChangeNotifier>(); };
        return std::make_unique<MivuDoCall>(home.path(), 0, std::move(routes));
    }

    CountingBackend backend;
    MediaRelay relay;
    QTemporaryDir home;
    mivutest::FakeFrontEnd front;
};

TEST_F(DoCallTest, ChoosesTheCodecAndChecksTheOffer) {
    struct Case {
        const char* what;
        const char* codec;
        int result;
        int kind, rate, frameMs, payload, samples, perTick;
    };
    const Case cases[] = {
        {"Opus after Speex", R"([{"name":"speex_ver2/16000/1","payload":106,"frmPtime":20},
                                 {"name":"opus/16000/1","payload":112,"frmPtime":40}])",
         0, 2, 16000, 40, 112, 640, 25},
        {"numbers as texts", R"([{"name":"opus/16000/1","payload":"111","frmPtime":"20"}])", 0, 2, 16000, 20,
         111, 320, 50},
        {"ultra-wide Speex", R"([{"name":"speex_ver2/32000/1","payload":106,"frmPtime":20}])", 0, 1, 32000,
         20, 106, 640, 50},
        {"narrow Speex", R"([{"name":"speex_ver2/8000/1","payload":98,"frmPtime":40}])", 0, 1, 8000, 40, 98,
         320, 25},
        {"Opus at 48 kHz, 60 ms", R"([{"name":"opus/48000/1","payload":120,"frmPtime":60}])", 0, 2, 48000, 60,
         120, 2880, 16},
        {"no known codec", R"([{"name":"pcmu/8000/1","payload":0,"frmPtime":20}])", -1, 0, 0, 0, 0, 0, 0},
        {"frame of 0 ms", R"([{"name":"opus/16000/1","payload":112,"frmPtime":0}])", -1, 0, 0, 0, 0, 0, 0},
        {"frame of 30 ms", R"([{"name":"opus/16000/1","payload":112,"frmPtime":30}])", -1, 0, 0, 0, 0, 0, 0},
        {"rate 44100", R"([{"name":"opus/44100/1","payload":112,"frmPtime":20}])", -1, 0, 0, 0, 0, 0, 0},
        {"two channels", R"([{"name":"opus/16000/2","payload":112,"frmPtime":20}])", -1, 0, 0, 0, 0, 0, 0},
        {"Speex at 48 kHz", R"([{"name":"speex_ver2/48000/1","payload":106,"frmPtime":20}])", -1, 0, 0, 0, 0,
         0, 0},
        {"not an offer", "opus/16000/1", -1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = makeCall();
        ASSERT_EQ(call->prepare(offer(relay, QString::fromUtf8(c.codec))), c.result);
        if (c.result != 0)
            continue;
        const CallCodecInfo info = call->codecInfo();
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.frameMs, c.frameMs);
        EXPECT_EQ(info.payloadType, c.payload);
        EXPECT_EQ(call->samplesPerFrame(), c.samples);
        EXPECT_EQ(call->iterationsPerTick(), c.perTick);
        call->finish();
    }
}

TEST_F(DoCallTest, BadRelayAddressFailsBeforeAnyDeviceOpens) {
    for (const char* rtp : {"127.0.0.1", "127.0.0.1:", ""}) {
        auto call = makeCall();
        call_command_st c = offer(relay, QString::fromUtf8(kOpus));
        c.rtpAddress = QString::fromUtf8(rtp);
        EXPECT_EQ(call->prepare(c), -1) << rtp;
    }
    EXPECT_EQ(backend.inputs, 0);
    EXPECT_EQ(backend.outputs, 0);
    front.drain();
    EXPECT_TRUE(front.eventsWith(ViewEvent::Notice).isEmpty());
}

TEST_F(DoCallTest, DeviceThatDoesNotOpenIsReported) {
    struct Case {
        bool refuseInput, refuseOutput;
        int text;
    };
    for (const Case& c : {Case{true, false, MivuDoCall::kTextCaptureFailed},
                          Case{false, true, MivuDoCall::kTextPlaybackFailed}}) {
        SCOPED_TRACE(c.text);
        backend.refuseInput = c.refuseInput;
        backend.refuseOutput = c.refuseOutput;
        front.clear();
        auto call = makeCall();
        EXPECT_EQ(call->prepare(offer(relay, QString::fromUtf8(kOpus))), -1);
        EXPECT_FALSE(call->isPrepared());
        ASSERT_TRUE(front.waitFor(ViewEvent::Notice, 1000));
        const auto notices = front.eventsWith(ViewEvent::Notice);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].id, kCallee);
        const auto* text = notices[0].payloadAs<text_event_st>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->code, -1);
        EXPECT_EQ(text->text, StringHelper::noticeText(c.text));
    }
    // A capture that does not open leaves the playback device unopened.
    EXPECT_EQ(backend.outputs, 1);
}

TEST_F(DoCallTest, RegistrationResults) {
    struct Case {
        const char* what;
        MediaRelay::Registration mode;
        int reason;
        QString host;
        int port; // 0: the relay's
        int result;
    };
    const Case cases[] = {
        {"refused with a reason", MediaRelay::Registration::Refuse, 7, "127.0.0.1", 0, 7},
        {"refused without one", MediaRelay::Registration::Refuse, 0, "127.0.0.1", 0, -1},
        {"no host", MediaRelay::Registration::Accept, 0, "", 0, MivuDoCall::kNoRelayAddress},
        {"no port", MediaRelay::Registration::Accept, 0, "127.0.0.1", -1, MivuDoCall::kNoRelayAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaRelay::Mode mode;
        mode.registration = c.mode;
        mode.refuseReason = c.reason;
        relay.setMode(mode);
        auto call = makeCall();
        const int port = c.port == 0 ? relay.rtpPort() : 0;
        EXPECT_EQ(call->registerWithRelay(c.host, port, "s", 22222, 11111, 5, 11, kCallee), c.result);
        EXPECT_EQ(call->callToken(), 0);
        // What the registration bound is free again.
        if (call->localPortBase() != 0) {
            EXPECT_TRUE(portPairFree(call->localPortBase()));
        }
    }
    EXPECT_EQ(requests(relay, 11).size(), 20u); // ten attempts for each refusal
}

TEST_F(DoCallTest, CallerRegistersOnItsOwnPortsWhichThePingHoldsUntilTheAnswer) {
    auto call = makeCall();
    const qint64 callId = (qint64(3) << 32) | 77; // the relay sees the low 32 bits
    ASSERT_EQ(
        call->registerWithRelay("127.0.0.1", relay.rtpPort(), "ab\ncd\n", 22222, 11111, callId, 11, kCallee),
        0);
    const auto parties = relay.parties();
    ASSERT_EQ(parties.size(), 1u);
    EXPECT_TRUE(parties[0].caller);
    EXPECT_EQ(parties[0].callId, 77);
    EXPECT_EQ(call->callToken(), parties[0].token);
    const int base = call->localPortBase();
    EXPECT_EQ(ntohs(parties[0].rtp.sin_port), base);
    // The request: srcId the caller's number, the callee's number, the text without line feeds.
    const auto sent = requests(relay, 11);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le32(sent[0], 10), 11111);
    EXPECT_EQ(le32(sent[0], 25), 22222);
    EXPECT_EQ(std::string(sent[0].begin() + 29 + 2, sent[0].end()), "abcd");
    EXPECT_EQ(sent[0][29], 4);

    // The ping keeps both ports bound and pings from them; switched off (the
    // answer) it frees them for the media.
    MivuCallPing* ping = MivuCallPing::instance();
    EXPECT_TRUE(ping->isEnabled());
    EXPECT_FALSE(portPairFree(base));
    ASSERT_TRUE(mivutest::waitUntil([&] { return relay.pingCount(false) >= 1; }));
    ping->setEnabled(false);
    EXPECT_TRUE(portPairFree(base));
    ASSERT_EQ(call->prepare(offer(relay, QString::fromUtf8(kOpus))), 0);
    EXPECT_EQ(call->localPort(true), base);
    EXPECT_EQ(call->localPort(false), base + 1);
    call->finish();
    EXPECT_TRUE(portPairFree(base));
}

TEST_F(DoCallTest, PortsAlreadyTakenGive298) {
    // A pair someone else holds.
    auto holder = makeCall();
    ASSERT_EQ(holder->registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 9, 11, kCallee), 0);
    const int base = holder->localPortBase();
    MivuDoCall second(home.path(), base, [] { return std::unique_ptr<RouteChangeNotifier>(); });
    EXPECT_EQ(second.registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 10, 11, kCallee),
              MivuDoCall::kNoSockets);
    holder->finish();
    EXPECT_TRUE(portPairFree(base));
}

// A process forked while the caller's registration holds its ports (a front
// end opening a link or a file at the partner's answer) keeps copies of the
// sockets until it runs its program. The media takes the registration's
// sockets over, still bound, so the answer's preparation does not depend on
// them: it runs on the same ports.
TEST_F(DoCallTest, TheCallersPortsGoOverToTheMediaWhateverProcessHoldsCopiesOfThem) {
    auto call = makeCall();
    ASSERT_EQ(call->registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 11, 11, kCallee), 0);
    const int base = call->localPortBase();
    MivuCallPing* ping = MivuCallPing::instance();
    const int copies[2] = {::dup(ping->firstSocket()), ::dup(ping->secondSocket())};
    ASSERT_GE(copies[0], 0);
    ASSERT_GE(copies[1], 0);
    EXPECT_EQ(call->prepare(offer(relay, QString::fromUtf8(kOpus))), 0);
    EXPECT_EQ(call->localPort(true), base);
    EXPECT_EQ(call->localPort(false), base + 1);
    EXPECT_FALSE(ping->isEnabled());
    EXPECT_LT(ping->firstSocket(), 0);
    EXPECT_LT(ping->secondSocket(), 0);
    for (int fd : copies)
        ::close(fd);
    call->finish();
    EXPECT_TRUE(portPairFree(base));
    front.drain();
    EXPECT_TRUE(front.eventsWith(ViewEvent::Notice).isEmpty());
}

// Media that cannot bind its ports (another process holds them) fails the
// preparation with the call's failure notice, which has its text.
TEST_F(DoCallTest, MediaThatCannotBindItsPortsShowsTheCallFailedNotice) {
    auto holder = makeCall();
    ASSERT_EQ(holder->registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 12, 11, kCallee), 0);
    const int base = holder->localPortBase();
    MivuDoCall second(home.path(), base, [] { return std::unique_ptr<RouteChangeNotifier>(); });
    EXPECT_EQ(second.prepare(offer(relay, QString::fromUtf8(kOpus))), -1);
    ASSERT_TRUE(front.waitFor(ViewEvent::Notice, 1000));
    const auto notices = front.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(notices.size(), 1);
    const auto* text = notices[0].payloadAs<text_event_st>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, StringHelper::noticeText(MivuDoCall::kTextCallFailed));
    EXPECT_FALSE(text->text.isEmpty());
    second.finish();
    holder->finish();
    EXPECT_TRUE(portPairFree(base));
}

TEST_F(DoCallTest, SilentRelayGives299AfterTenAttempts) {
    MediaRelay::Mode mode;
    mode.registration = MediaRelay::Registration::Silent;
    relay.setMode(mode);
    auto call = makeCall();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(call->registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 9, 11, kCallee),
              MivuDoCall::kRelaySilent);
    EXPECT_GE(t.elapsed(), 10 * MivuDoCall::kRegistrationWaitMs);
    EXPECT_EQ(requests(relay, 11).size(), 10u);
    EXPECT_TRUE(portPairFree(call->localPortBase()));
}

// Two calls, caller and callee of one call id, carrying audio to each other
// through the relay: the caller registers first on its own ports, the callee
// prepares first and registers on the transmitter's.
class TwoParties {
public:
    TwoParties(DoCallTest& t, MediaRelay& relay, const QString& codec, const QString& home,
               MivuDoCall::RouteWatch callerRoutes = {})
        : relay_(relay) {
        auto none = [] { return std::unique_ptr<RouteChangeNotifier>(); };
        caller = std::make_unique<MivuDoCall>(home, 0, callerRoutes ? callerRoutes : none);
        callee = std::make_unique<MivuDoCall>(home, 0, none);
        (void)t;
        ok = caller->registerWithRelay("127.0.0.1", relay.rtpPort(), "session-1", 22222, 11111, 42, 11,
                                       kCallee) == 0;
        MivuCallPing::instance()->setEnabled(false); // the answer arrived
        ok = ok && callee->prepare(offer(relay, codec, kCaller)) == 0;
        ok = ok && callee->registerWithRelay("127.0.0.1", relay.rtpPort(), "session-1", 22222, 11111, 42, 12,
                                             kCaller) == 0;
        ok = ok && caller->prepare(offer(relay, codec, kCallee)) == 0;
        ok = ok && callee->startMedia() == 0 && caller->startMedia() == 0;
    }
    int callerPort() const { return caller->localPort(true); }
    int calleePort() const { return callee->localPort(true); }

    bool ok = false;
    std::unique_ptr<MivuDoCall> caller, callee;

private:
    MediaRelay& relay_;
};

TEST_F(DoCallTest, MediaRunsBothWaysThroughTheRelay) {
    for (const char* codec : {kOpus, R"([{"name":"speex_ver2/32000/1","payload":106,"frmPtime":20}])"}) {
        SCOPED_TRACE(codec);
        MediaRelay fresh;
        takeControl();
        front.clear();
        // The level (RMS) of what the null device played since sample `from`.
        auto recorded = [&] {
            auto record = backend.record();
            std::lock_guard<std::mutex> g(record->lock);
            return int(record->samples.size());
        };
        auto playedLevelSince = [&](int from) {
            auto record = backend.record();
            std::lock_guard<std::mutex> g(record->lock);
            double sum = 0;
            for (int i = from; i < record->samples.size(); ++i)
                sum += double(record->samples[i]) * record->samples[i];
            return std::sqrt(sum / std::max(1, record->samples.size() - from));
        };
        const int samplesBefore = recorded();
        TwoParties call(*this, fresh, QString::fromUtf8(codec), home.path());
        ASSERT_TRUE(call.ok);
        EXPECT_TRUE(call.caller->mediaRuns());
        EXPECT_TRUE(call.caller->isThreadRunning());
        // A second and a half of packets each way, counted at the relay.
        const int packets = 1500 / call.caller->codecInfo().frameMs;
        ASSERT_TRUE(mivutest::waitUntil([&] {
            return mediaFrom(fresh, call.callerPort()) >= packets &&
                   mediaFrom(fresh, call.calleePort()) >= packets &&
                   mediaTo(fresh, call.callerPort()) >= packets &&
                   mediaTo(fresh, call.calleePort()) >= packets;
        }));
        // Each side rates its call every second (level good at the start) and
        // plays what it receives.
        ASSERT_TRUE(front.waitFor(ViewEvent::CallQuality, 3000));
        for (qint64 partner : {kCaller, kCallee})
            ASSERT_TRUE(mivutest::waitUntil([&] {
                front.drain();
                for (const auto& e : front.eventsWith(ViewEvent::CallQuality))
                    if (e.id == partner)
                        return e.payloadAs<call_quality_event_st>()->level == call_quality_event_st::Good;
                return false;
            }));
        // Five clean seconds: the Opus encoder goes to the low-loss bitrate.
        if (call.caller->codecInfo().kind == 2) {
            EXPECT_TRUE(mivutest::waitUntil(
                [&] { return call.caller->opusBitrate() == CallQuality::kLowLossBitrate; }, 8000));
        }
        if (kRealTime) {
            EXPECT_GT(playedLevelSince(samplesBefore), 100.0);
        }

        // The caller holds: it sends silence and plays nothing, so only the
        // callee's silence is played; resumed, the tones are back.
        call.caller->setHeld(true);
        QThread::msleep(600); // what was already on its way
        int mark = recorded();
        QThread::msleep(1000);
        if (kRealTime) {
            EXPECT_LT(playedLevelSince(mark), 20.0);
        }
        call.caller->setHeld(false);
        QThread::msleep(600);
        mark = recorded();
        QThread::msleep(1000);
        if (kRealTime) {
            EXPECT_GT(playedLevelSince(mark), 100.0);
        }

        // Stopped with statistics: the end-of-call summary; the statistics
        // file is handed over when the thread ends.
        call.caller->stopMedia(true);
        EXPECT_FALSE(call.caller->mediaRuns());
        QElapsedTimer t;
        t.start();
        call.caller->finish();
        call.callee->stopMedia(false);
        call.callee->finish();
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_FALSE(call.caller->isThreadRunning());
        EXPECT_FALSE(call.callee->isThreadRunning());
        MivuCallStats::instance()->flush();
        const auto control = takeControl();
        QList<const call_end_cmd_st*> logs, uploads;
        for (const auto& e : control)
            if (e->getCommand() == Command::CallFinished) {
                const auto* l = dynamic_cast<const call_end_cmd_st*>(e->getEvent());
                ASSERT_TRUE(l);
                (l->kind == call_end_cmd_st::kLogRequest ? logs : uploads) << l;
            }
        ASSERT_EQ(logs.size(), 1); // the callee stopped without statistics
        EXPECT_TRUE(
            logs[0]->logData.contains(QStringLiteral("\"CallToken\":%1").arg(call.caller->callToken())))
            << logs[0]->logData.toStdString();
        EXPECT_TRUE(logs[0]->logData.contains(
            QStringLiteral("\"RTPIP\":[\"%1\"]").arg(QString::fromStdString(fresh.rtpAddress()))));
        // One statistics file at a time: the last call begun hands it over.
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_EQ(uploads[0]->qosText, home.path() + "/call.txt");
        // One line a second, the first one tick 1.
        QFile stats(home.path() + "/call.txt");
        ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = stats.readAll().split('\n');
        ASSERT_GE(lines.size(), 2);
        if (kRealTime) {
            EXPECT_TRUE(lines[0].startsWith("[0,[1,[[")) << lines[0].toStdString();
        }
        EXPECT_TRUE(lines[0].endsWith("\r"));

        // Nothing is sent after the stop, and the ports are free again.
        const int sentAtStop = mediaFrom(fresh, call.callerPort());
        QThread::msleep(200);
        EXPECT_EQ(mediaFrom(fresh, call.callerPort()), sentAtStop);
    }
}

// A playback device that goes away mid-call ends its chain with an error:
// the call does not go on silently, the session tells the front end why
// (1119 and the playback notice) and ends the call as the user would (1111).
// The other side's call, stopped normally, reports nothing.
TEST_F(DoCallTest, AChainThatEndsOnAnErrorEndsTheCallWithItsReason) {
    MediaRelay fresh;
    {
        std::lock_guard<std::mutex> g(backend.streamsLock);
        backend.openedOutputs.clear();
    }
    TwoParties call(*this, fresh, QString::fromUtf8(kOpus), home.path());
    ASSERT_TRUE(call.ok);
    ASSERT_TRUE(mivutest::waitUntil([&] { return mediaTo(fresh, call.callerPort()) >= 10; }));
    takeControl();
    front.drain();
    front.clear();
    {
        // The caller prepared last: its device is the last one opened.
        std::lock_guard<std::mutex> g(backend.streamsLock);
        ASSERT_EQ(backend.openedOutputs.size(), 2u);
        backend.openedOutputs.back()->close();
    }
    ASSERT_TRUE(front.waitFor(ViewEvent::CallFailed, 3000));
    ASSERT_TRUE(front.waitFor(ViewEvent::Notice, 1000));
    const auto failed = front.eventsWith(ViewEvent::CallFailed);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].id, kCallee);
    const auto notices = front.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].id, kCallee);
    ASSERT_TRUE(notices[0].payloadAs<text_event_st>());
    EXPECT_EQ(notices[0].payloadAs<text_event_st>()->text, StringHelper::noticeText(MivuDoCall::kTextPlaybackFailed));
    int ends = 0;
    for (const auto& e : takeControl())
        ends += e->getCommand() == Command::CallEnd && e->getId() == kCallee;
    EXPECT_EQ(ends, 1);

    call.caller->stopMedia(false);
    call.caller->finish();
    call.callee->stopMedia(false);
    call.callee->finish();
    front.drain();
    EXPECT_EQ(front.eventsWith(ViewEvent::CallFailed).size(), 1);
    for (const auto& e : takeControl())
        EXPECT_NE(e->getCommand(), int(Command::CallEnd));
}

TEST_F(DoCallTest, RegistersAgainWhenTheRoutesChange) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    TwoParties call(*this, relay, QString::fromUtf8(kOpus), home.path(),
                    [fd] { return std::unique_ptr<RouteChangeNotifier>(new ManualRoutes(fd)); });
    ASSERT_TRUE(call.ok);
    ASSERT_TRUE(mivutest::waitUntil([&] { return mediaTo(relay, call.calleePort()) >= 10; }));

    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    const bool accepted = mivutest::waitUntil([&] { return call.caller->reregistrations() == 1; }, 5000);
    const auto sent = requests(relay, 14);
    ASSERT_TRUE(accepted) << sent.size() << " re-registrations sent";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le32(sent[0], 10), 11111);                    // the caller's number
    EXPECT_EQ(le32(sent[0], 14), call.caller->callToken()); // its token
    // Sending resumes once the relay accepted.
    const int before = mediaTo(relay, call.calleePort());
    EXPECT_TRUE(mivutest::waitUntil([&] { return mediaTo(relay, call.calleePort()) >= before + 10; }, 4000));

    // Stopped during the pause after the relay accepted: the stop cuts it short.
    ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    ASSERT_TRUE(mivutest::waitUntil([&] { return call.caller->reregistrations() == 2; }, 5000));
    QElapsedTimer t;
    t.start();
    call.caller->stopMedia(false);
    call.caller->finish();
    EXPECT_LT(t.elapsed(), MivuDoCall::kReregistrationPauseMs / 2);
    call.callee->stopMedia(false);
    call.callee->finish();
    ::close(fd);
    takeControl();
}

TEST_F(DoCallTest, WithoutAUserFolderNoStatisticsFileIsKept) {
    ASSERT_FALSE(QFile::exists("/call.txt"));
    MediaRelay::Mode loopback;
    loopback.loopback = true;
    relay.setMode(loopback);
    MivuDoCall call(QString(), 0, [] { return std::unique_ptr<RouteChangeNotifier>(); });
    ASSERT_EQ(call.prepare(offer(relay, QString::fromUtf8(kOpus))), 0);
    ASSERT_EQ(call.registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 9, 12, kCallee), 0);
    ASSERT_EQ(call.startMedia(), 0);
    ASSERT_TRUE(front.waitFor(ViewEvent::CallQuality, 3000)); // a tick ran
    call.stopMedia(false);
    call.finish();
    MivuCallStats::instance()->flush();
    EXPECT_FALSE(QFile::exists("/call.txt"));
    for (const auto& e : takeControl())
        EXPECT_NE(e->getCommand(), Command::CallFinished);
}

TEST(RouteChangeNotifierTest, NetlinkWatchOpensAndHasNothingPending) {
    auto routes = openRouteChangeNotifier();
    ASSERT_TRUE(routes);
    EXPECT_GE(routes->descriptor(), 0);
    EXPECT_FALSE(routes->takeChanges());
}

// The manager stays stopped after this test: it runs in a process of its own.
TEST_F(DoCallTest, TheEngineCarriesACallThroughItsManager) {
    MIVU_IN_OWN_PROCESS();
    Mivu::Config::setOverride(QStringLiteral("calls/rtp_port_base"), 0);
    CoreComponentTable table;
    const CoreComponent* row = nullptr;
    for (const CoreComponent& r : table.rows())
        if (std::string(r.name) == "MivuCallManager")
            row = &r;
    ASSERT_TRUE(row && row->start && row->stop);
    ASSERT_TRUE(row->start());
    MivuCallManager* manager = MivuCallManager::instance();
    manager->setHomeDir(home.path());
    MediaRelay::Mode loopback;
    loopback.loopback = true; // the relay plays the partner: our media comes back
    relay.setMode(loopback);
    auto post = [&](int code) {
        // Made whole here: no text of it is shared with a value of this
        // thread that could go after it was posted.
        auto* c = new call_command_st(offer(relay, QString::fromUtf8(kOpus)));
        c->code = code;
        c->callId = 42;
        c->session = QStringLiteral("s-1");
        manager->postCommand(c);
    };
    QList<std::shared_ptr<MivuEvent>> control;
    auto controlWith = [&](int code) -> const MivuEvent* {
        mivutest::waitUntil([&] {
            control << takeControl();
            for (const auto& e : control)
                if (e->getCommand() == code)
                    return true;
            return false;
        });
        for (const auto& e : control)
            if (e->getCommand() == code)
                return e.get();
        return nullptr;
    };

    // An incoming call answered: a real session registers as the called
    // side and the codec answer goes back; once acknowledged the media runs.
    post(CallStep::NewCall);
    ASSERT_TRUE(mivutest::waitUntil([&] { return manager->hasSession(kCallee); }));
    post(CallStep::IncomingRequest);
    post(CallStep::UserAccepts);
    const MivuEvent* answer = controlWith(Command::CallSignalAnswer);
    ASSERT_TRUE(answer);
    const auto* answered = dynamic_cast<const call_command_st*>(answer->getEvent());
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 0);
    EXPECT_TRUE(answered->codec.contains(QStringLiteral("opus/16000/1"))) << answered->codec.toStdString();
    const auto parties = relay.parties();
    ASSERT_EQ(parties.size(), 1u);
    EXPECT_FALSE(parties[0].caller);
    const int port = ntohs(parties[0].rtp.sin_port);
    post(CallStep::AckAccepted);
    ASSERT_TRUE(
        mivutest::waitUntil([&] { return mediaFrom(relay, port) >= 10 && mediaTo(relay, port) >= 10; }));

    // Hung up: the end-of-call summary, the call record and the end request.
    post(CallStep::UserEnds);
    const MivuEvent* log = controlWith(Command::CallFinished);
    ASSERT_TRUE(log);
    EXPECT_EQ(dynamic_cast<const call_end_cmd_st*>(log->getEvent())->kind, call_end_cmd_st::kLogRequest);
    // It names the session's call, not the cache's current call (which these
    // commands, the manager's own, never set).
    EXPECT_EQ(dynamic_cast<const call_end_cmd_st*>(log->getEvent())->callId, 42);
    EXPECT_TRUE(controlWith(Command::RecordCall));
    EXPECT_TRUE(controlWith(Command::CallSignalEnd));
    EXPECT_EQ(manager->getCallState(), MivuCallManager::kNoCall);
    EXPECT_FALSE(manager->hasSession(kCallee));
    const int sentAtEnd = mediaFrom(relay, port);
    QThread::msleep(200);
    EXPECT_EQ(mediaFrom(relay, port), sentAtEnd);

    // The row's stop ends a registration that waits on a silent relay at once.
    MediaRelay::Mode silent;
    silent.registration = MediaRelay::Registration::Silent;
    relay.setMode(silent);
    auto waiting = std::async(std::launch::async, [&] {
        MivuDoCall call(home.path(), 0, [] { return std::unique_ptr<RouteChangeNotifier>(); });
        return call.registerWithRelay("127.0.0.1", relay.rtpPort(), "s", 2, 1, 9, 11, kCallee);
    });
    ASSERT_TRUE(mivutest::waitUntil([&] { return requests(relay, 11).size() >= 1; }));
    QElapsedTimer t;
    t.start();
    row->stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(1000)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
    EXPECT_LT(t.elapsed(), 1000);
}

} // namespace
