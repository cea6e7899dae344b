// Whole calls through the engine as it ships (CallEngine.h): the front end's
// commands on the control queue, the dispatcher, the call manager and the
// call session, the voice-call service's steps and its control actions
// through the control long poll, registration and media through the fake
// media relay, the statistics file and its upload, the end-of-call log and
// the call entry in the conversation; packets the call cannot use and a
// second call while one runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "CallEngine.h"
#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/calls/CallCommand.h"
#include "core/calls/MivuCallManager.h"
#include "core/commands/CommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "rtp/RTPPacket.h"
#include "support/AudioSignals.h"
#include "support/EngineState.h"
#include "support/LoopbackUdp.h"
#include "support/Wait.h"

using namespace calle2e;
using fakeservice::MediaRelay;
using fakeservice::VoiceCallDesk;

namespace {

constexpr int kPartnerToneHz = 600;
constexpr long long kOtherPartner = 1003; // a second partner the busy tests call
// The longest the engine may go without visible progress while a call is set
// up: a request to the service whose answer does not come ends after its
// transport's time-out (10 s) and is tried again.
constexpr int kRequestStallMs = 25000;

// Steps the service received since the test began (SetUp marks it).
std::size_t g_stepsMark = 0;
std::vector<VoiceCallDesk::Step> stepsTo(const char* step) {
    const auto all = engine().desk().steps();
    const std::string path = std::string("/api/voicecall/") + step;
    std::vector<VoiceCallDesk::Step> out;
    for (std::size_t i = g_stepsMark; i < all.size(); ++i)
        if (all[i].path == path)
            out.push_back(all[i]);
    return out;
}
int countOf(const char* step) { return int(stepsTo(step).size()); }

QJsonObject paramsOf(const VoiceCallDesk::Step& s) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(s.params)).object();
}

// What a wait does between two checks: the view queue drained into the front end.
void drainFront() {
    engine().front().drain();
}

// The engine's media frames the relay received ([3]).
long long framesIn() { return engine().relay().mediaFrames(false); }

// What the null playback device has been given since `from` (in samples).
std::vector<qint16> playedSince(int from) {
    auto record = engine().audio().record();
    std::lock_guard<std::mutex> g(record->lock);
    if (from >= record->samples.size())
        return {};
    return std::vector<qint16>(record->samples.begin() + from, record->samples.end());
}
int playedCount() {
    auto record = engine().audio().record();
    std::lock_guard<std::mutex> g(record->lock);
    return record->samples.size();
}

// The call id of the latest call the engine placed.
qint64 lastPlacedCall() {
    const auto placed = stepsTo("requestcall");
    return placed.empty() ? 0 : paramsOf(placed.back()).value(QStringLiteral("callId")).toString().toLongLong();
}

// The end-of-call log of that call since the test began, once it came
// (empty otherwise). Two calls placed within a second share their id.
QJsonObject endLogOf(qint64 callId, int ms = 10000) {
    QJsonObject log;
    mivutest::waitUntil(
        [&] {
            for (const auto& s : stepsTo("logendcall"))
                if (paramsOf(s).value(QStringLiteral("call_id")).toString().toLongLong() == callId)
                    log = paramsOf(s);
            return !log.isEmpty();
        },
        ms, drainFront, 10);
    return log;
}

// How much of what was played is the partner's tone (40 ms blocks hold 24 of its cycles).
double partnerShare(const std::vector<qint16>& played) { return testaudio::toneShare(played, 16000, kPartnerToneHz, 640); }

// What the engine has done for its calls so far: the steps the service
// received, the datagrams the relay received and the events the front end
// was shown.
std::size_t callProgress() {
    return engine().desk().steps().size() + engine().relay().datagrams().size() + engine().front().events().size();
}

// What the calls had come to, for a wait that gave up: the manager's state,
// the service's last steps, the call events shown, the samples played and
// the frames the relay got from the engine.
std::string callsSeen() {
    MivuCallManager* m = MivuCallManager::instance();
    QStringList shown, stepsSeen;
    for (const auto& e : engine().front().events())
        if (e.command >= ViewEvent::CallIncoming && e.command <= ViewEvent::CallRequestFailed &&
            e.command != ViewEvent::CallQuality)
            shown << QString::number(e.command);
    const auto all = engine().desk().steps();
    for (std::size_t i = all.size() > 6 ? all.size() - 6 : 0; i < all.size(); ++i)
        stepsSeen << QString::fromStdString(all[i].path);
    return QStringLiteral("manager state %1, phase %2, %3 commands pending, %4 session with the contact; "
                          "the service's last steps: %5; call events shown: %6; %7 samples played, "
                          "%8 frames from the engine at the relay")
        .arg(m->getCallState())
        .arg(int(m->phase()))
        .arg(m->pendingCommands())
        .arg(m->hasSession(kContact) ? "a" : "no")
        .arg(stepsSeen.join(' '), shown.join(' '))
        .arg(playedCount())
        .arg(framesIn())
        .toStdString();
}
// A bounded wait's result that says, when it gave up, what it saw.
testing::AssertionResult waited(bool done) {
    if (done)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the wait gave up: " << callsSeen();
}

// Waits for view event `code` while the engine makes progress: the wait
// fails only once nothing moved for `stallMs` (at most eight such spans in
// all), so a machine that runs the engine slowly only lengthens it. A wait
// that spans a request must allow its transport's time-out (10 s) and more.
// Giving up, it says what it saw: the call events the front end was shown
// and the service's last steps.
testing::AssertionResult waitView(int code, int stallMs = 10000) {
    int span = 0;
    bool stalled = false;
    for (; span < 8 && !stalled; ++span) {
        const std::size_t before = callProgress();
        if (engine().front().waitFor(code, stallMs))
            return testing::AssertionSuccess();
        stalled = callProgress() == before;
    }
    return testing::AssertionFailure() << "view event " << code << " did not come ("
                                       << (stalled ? "nothing moved for " : "still moving after ")
                                       << (stalled ? stallMs : 8 * stallMs) << " ms); " << callsSeen();
}

// A test that measures what the user hears runs its call paced: the call's
// media and the relay's partner on one stepped time (PacedMedia.h), so the
// share and level it measures do not depend on the machine's speed. Called
// before the call is placed; the next test's set-up ends it.
void hearPaced() { engine().pace(true); }

class CallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        engine().pace(false);
        MediaRelay::Mode mode;
        mode.partnerToneHz = kPartnerToneHz;
        engine().relay().setMode(mode);
        engine().desk().scriptPartner(kContact, VoiceCallDesk::Partner{});
        engine().desk().holdAnswerAck(false);
        engine().desk().refuseAnswerAck(false);
        engine().front().drain();
        engine().front().clear();
        g_stepsMark = engine().desk().steps().size();
    }
    void TearDown() override {
        engine().pacer().everyStep({});
        // No call left behind: the removal the front end's 1126 makes (naming
        // the current call) goes to the manager itself and is waited for, so
        // that it is done before the next test's call from the same partner.
        MivuCallManager* manager = MivuCallManager::instance();
        for (long long partner : {kContact, kOtherPartner}) {
            auto* removal = new call_command_st;
            removal->code = CallStep::RemoveSession;
            removal->partnerId = partner;
            removal->callId = MivuCache::instance()->getCallId();
            manager->postCommand(removal);
        }
        mivutest::waitUntil(
            [manager] {
                return !manager->hasSession(kContact) && !manager->hasSession(kOtherPartner) &&
                       manager->getCallState() == MivuCallManager::kNoCall && manager->pendingCommands() == 0;
            },
            10000, drainFront, 10);
    }
};

// The mean Opus payload of the engine's media frames that reached the relay
// after the first `from` datagrams (frame: [3][token][12-byte RTP header][payload]).
double meanPayloadSince(std::size_t from, int* count = nullptr) {
    const auto all = engine().relay().datagrams();
    double bytes = 0;
    int n = 0;
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto& d = all[i];
        if (!d.rtcpPort && d.incoming && d.bytes.size() > 17 && d.bytes[0] == 3) {
            bytes += double(d.bytes.size() - 17);
            ++n;
        }
    }
    if (count)
        *count = n;
    return n > 0 ? bytes / n : 0;
}

// Places a call to the contact and waits until its media runs.
void placeCall() {
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs));
}

// The local RTP port the engine registered from for the latest call placed.
std::uint16_t engineRtpPort() {
    const qint64 callId = lastPlacedCall();
    for (const auto& p : engine().relay().parties())
        if (p.callId == std::int32_t(callId) && p.caller)
            return ntohs(p.rtp.sin_port);
    return 0;
}

// [4][RTP packet]: an RTP packet as the relay hands it on.
std::vector<std::uint8_t> relayed(std::uint8_t payloadType, std::uint16_t seq, std::uint32_t timestamp,
                                  std::uint32_t ssrc, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> packet;
    jrtplib::RTPPacket::build(payloadType, false, seq, timestamp, ssrc, payload.data(), payload.size(), packet);
    packet.insert(packet.begin(), 4);
    return packet;
}

// What the partner sounds like over the next `samples` played: its tone's
// share and the level, once that much was played (within 15 s).
struct Heard {
    double share = 0, level = 0;
};
Heard hearNext(int samples) {
    const int from = playedCount();
    Heard h;
    if (!mivutest::waitUntil([&] { return playedCount() - from >= samples; }, 15000, drainFront, 10))
        return h;
    const auto played = playedSince(from);
    const std::vector<qint16> window(played.begin(), played.begin() + samples);
    h.share = partnerShare(window);
    h.level = testaudio::rms(window, 32768.0);
    return h;
}

// Places a call; the engine's RTP port and a second of the partner as heard,
// from the first quarter second in which the partner is heard (the playback
// may start before the partner's first packets on a loaded machine), once the
// level has settled: the audio processing's gain still rises over the call's
// first seconds on a loaded machine (one run heard 0.40 there, 0.55 after).
void placeCallAndHear(std::uint16_t& port, Heard& before) {
    ASSERT_NO_FATAL_FAILURE(placeCall());
    port = engineRtpPort();
    ASSERT_NE(port, 0);
    for (int i = 0; i < 40 && hearNext(4000).share <= 0.8; ++i) {
    }
    before = hearNext(16000);
    for (int i = 0; i < 8; ++i) {
        const Heard next = hearNext(16000);
        const bool settled = std::abs(next.level - before.level) <= 0.1 * before.level;
        before = next;
        if (settled)
            break;
    }
    ASSERT_GT(before.share, 0.8);
    ASSERT_GT(before.level, 0.05);
}

// What the partner sounds like over the next two seconds while another thread
// calls `send` once a millisecond (at most 4000 times) with its own random generator.
Heard hearDuringFlood(const std::function<void(std::mt19937&)>& send) {
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::mt19937 random(7);
        for (int i = 0; i < 4000 && flooding; ++i) {
            send(random);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QThread::msleep(300);
    const Heard heard = hearNext(2 * 16000);
    flooding = false;
    flood.join();
    return heard;
}

std::vector<std::uint8_t> noise(std::mt19937& random) {
    std::vector<std::uint8_t> bytes(80);
    for (auto& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

// The sequence number and timestamp of the latest tone packet the relay sent to `port`.
struct ToneMark {
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
};
ToneMark lastToneTo(std::uint16_t port) {
    const auto all = engine().relay().datagrams();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto& b = it->bytes;
        if (!it->incoming && !it->rtcpPort && it->peerPort == port && b.size() > 13 && b[0] == 4)
            return {std::uint16_t(b[3] << 8 | b[4]),
                    std::uint32_t(b[5]) << 24 | std::uint32_t(b[6]) << 16 | std::uint32_t(b[7]) << 8 | b[8]};
    }
    return {};
}

// Registration requests (type 1, command 11 or 12) the relay received.
int registrationsAtRelay() {
    int n = 0;
    for (const auto& d : engine().relay().datagrams())
        if (d.incoming && !d.rtcpPort && d.bytes.size() >= 21 && d.bytes[0] == 1 &&
            (d.bytes[18] == 11 || d.bytes[18] == 12) && d.bytes[19] == 0)
            ++n;
    return n;
}

// For a failure's message: the steps the service received since the test
// began, the front end's events and the engine's recent log lines.
std::string whatHappened() {
    std::string out = "\nsteps:";
    const auto all = engine().desk().steps();
    for (std::size_t i = g_stepsMark; i < all.size(); ++i)
        out += " " + all[i].path.substr(all[i].path.rfind('/') + 1) + "(" +
               paramsOf(all[i]).value(QStringLiteral("callId")).toString().toStdString() + ")";
    out += "\nevents:";
    drainFront();
    for (const auto& e : engine().front().events())
        out += " " + std::to_string(e.command) + "/" + std::to_string(e.id);
    out += "\nlog:";
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        out += "\n  " + line;
    return out;
}

// The manager holds no call: idle, no session for either partner, nothing pending.
bool managerIdle(std::initializer_list<long long> partners) {
    MivuCallManager* manager = MivuCallManager::instance();
    for (long long p : partners)
        if (manager->hasSession(p))
            return false;
    return manager->getCallState() == MivuCallManager::kNoCall && manager->pendingCommands() == 0;
}

// The partner's receiver reports ([5][token][RR]) the relay sent to the
// call's RTCP address (those to an earlier call's party do not count).
int reportsFromThePartner(qint64 callId) {
    std::uint16_t rtcpPort = 0;
    for (const auto& p : engine().relay().parties())
        if (p.callId == std::int32_t(callId) && p.hasRtcp)
            rtcpPort = ntohs(p.rtcp.sin_port);
    if (rtcpPort == 0)
        return 0;
    int n = 0;
    for (const auto& d : engine().relay().datagrams())
        n += d.rtcpPort && !d.incoming && d.peerPort == rtcpPort && d.bytes.size() >= 7 && d.bytes[0] == 5 &&
             d.bytes[5] == 0x81 && d.bytes[6] == 201;
    return n;
}

// Datagrams waiting on a socket (read and dropped).
int datagramsOn(int socket) {
    int n = 0;
    std::uint8_t buffer[2048];
    while (n < 1000 && ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
        ++n;
    return n;
}

} // namespace

TEST_F(CallEndToEnd, AnOutgoingCallPlacedHeardBothWaysAndHungUpThroughTheDispatcher) {
    hearPaced();
    const std::size_t uploads = engine().callLogUploads().size();
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallRinging));
    ASSERT_TRUE(waitView(ViewEvent::CallConnected)) << "the answer acknowledgement was accepted";

    // Registration: one caller at the relay, its call id the call's low 32 bits.
    const qint64 callId = lastPlacedCall();
    ASSERT_NE(callId, 0);
    std::int32_t token = 0;
    for (const auto& p : engine().relay().parties())
        if (p.callId == std::int32_t(callId) && p.caller)
            token = p.token;
    EXPECT_NE(token, 0);
    EXPECT_GT(engine().relay().echoCount(), 0) << "the echo test probed the relay";
    // The offer went out with the request; the partner's answer chose Opus.
    const auto announced = stepsTo("request");
    ASSERT_FALSE(announced.empty());
    EXPECT_FALSE(paramsOf(announced.back()).value(QStringLiteral("session")).toString().isEmpty());
    ASSERT_FALSE(stepsTo("answerack").empty());

    // Media both ways: the engine's frames reach the relay, the partner's
    // tone reaches the playback device.
    const int playedAtStart = playedCount();
    ASSERT_TRUE(
        mivutest::waitUntil([&] { return framesIn() >= 50 && playedCount() - playedAtStart >= 3 * 16000; },
                            15000, drainFront, 10))
        << framesIn() << " frames in, " << playedCount() - playedAtStart << " samples played";
    const auto heard = playedSince(playedAtStart + 16000);
    EXPECT_GT(partnerShare(heard), 0.8);
    EXPECT_GT(testaudio::rms(heard, 32768.0), 0.05);
    // Two quality ticks (a statistics line each): on a loaded machine the
    // call's one-second timer can fall behind its audio.
    ASSERT_TRUE(waited(mivutest::waitUntil(
        [] { return engine().front().eventsWith(ViewEvent::CallQuality).size() >= 2; }, 10000, drainFront, 10)));

    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
    const QJsonObject log = endLogOf(callId);
    // A short call: its first four ticks are good whatever they measured.
    EXPECT_EQ(log.value(QStringLiteral("status")).toString(), QStringLiteral("50"));
    // Three seconds of the partner were heard; the engine logs the whole
    // seconds between two readings of the clock, which has given 2.
    EXPECT_GE(log.value(QStringLiteral("duration")).toString().toInt(), 2);
    const QJsonObject summary = QJsonDocument::fromJson(log.value(QStringLiteral("logdata")).toString().toUtf8()).object();
    const QStringList members = {"RxPktStat", "RxLossPer", "RTT", "JBUF", "Network", "EWMA", "Codec", "AdQ",
                                 "RTPIP", "RxTotalPkg", "TxTotalPkg", "CallToken", "InitMvrtpDuration",
                                 "LastEchoRating", "EchoData"};
    // Every member, in this order, in the compact text.
    const QString logData = log.value(QStringLiteral("logdata")).toString();
    int at = -1;
    for (const QString& m : members) {
        const int next = logData.indexOf(QLatin1Char('"') + m + QStringLiteral("\":"));
        EXPECT_GT(next, at) << qPrintable(m) << " in " << qPrintable(logData);
        at = next;
    }
    EXPECT_FALSE(logData.contains(QLatin1Char(' ')) || logData.contains(QLatin1Char('\n')));
    EXPECT_EQ(summary.value(QStringLiteral("Codec")).toArray(), (QJsonArray{QStringLiteral("opus/16000/1"), 40}));
    EXPECT_EQ(summary.value(QStringLiteral("RTPIP")).toArray(),
              QJsonArray{QString::fromStdString(engine().relay().rtpAddress())});
    EXPECT_EQ(summary.value(QStringLiteral("CallToken")).toInt(), token);
    EXPECT_GE(summary.value(QStringLiteral("TxTotalPkg")).toInt(), 50);
    EXPECT_GE(summary.value(QStringLiteral("RxTotalPkg")).toInt(), 50);

    // The statistics file: one line a second, uploaded once the call ended.
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return engine().callLogUploads().size() > uploads; }, 10000,
                                    drainFront, 10)));
    const QStringList lines = engine().callStatisticsLines();
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression line(QStringLiteral(
        R"(^\[0,\[\d+,\[\["[^"]*","[^"]*"\],\[0,0,0,0,0,0\],\["[^"]*","\d+"\],\["[^"]*","\d+"\],\[\d+,\d+\],\[[^\]]*\],\[0\],\[[^\]]*\]\]\]\]$)"));
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(line.match(lines[i]).hasMatch()) << qPrintable(lines[i]);
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("[0,[%1,").arg(i + 1))) << qPrintable(lines[i]);
    }

    // The call entry in the conversation.
    EXPECT_TRUE(waited(mivutest::waitUntil(
        [] {
            for (const auto& e : engine().front().eventsWith(ViewEvent::Preview))
                if (e.id == kContact)
                    return true;
            return false;
        },
        10000, drainFront, 10)));
}

TEST_F(CallEndToEnd, AnIncomingCallAnsweredRunsItsMediaUntilThePartnerEnds) {
    hearPaced();
    const long long callId = engine().desk().partnerCalls(kContact, kUser);
    ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return countOf("ringring") > 0; }, 10000, drainFront, 10)));

    // The user accepts: the callee registers, answers with the codec answer,
    // and the partner's acknowledgement starts the media.
    mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallMediaRuns));
    bool callee = false;
    for (const auto& p : engine().relay().parties())
        callee = callee || (p.callId == std::int32_t(callId) && !p.caller && p.token != 0);
    EXPECT_TRUE(callee);
    const QJsonObject answer = paramsOf(stepsTo("answer").back());
    EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("0"));
    const QJsonArray codec = QJsonDocument::fromJson(answer.value(QStringLiteral("codec")).toString().toUtf8()).array();
    ASSERT_EQ(codec.size(), 1);
    EXPECT_EQ(codec[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("opus/16000/1"));

    const long long frames = framesIn();
    const int played = playedCount();
    ASSERT_TRUE(
        mivutest::waitUntil([&] { return framesIn() >= frames + 50 && playedCount() - played >= 2 * 16000; },
                            15000, drainFront, 10));
    EXPECT_GT(partnerShare(playedSince(played + 8000)), 0.8);

    engine().desk().partnerActs(kContact, kUser, "end_call");
    ASSERT_TRUE(waitView(ViewEvent::CallEndedByPartner));
    EXPECT_FALSE(endLogOf(callId).isEmpty());
}

TEST_F(CallEndToEnd, ARelayThatRefusesEndsTheCallWithItsReasonAndTheNextCallGoesThrough) {
    MediaRelay::Mode refuse;
    refuse.registration = MediaRelay::Registration::Refuse;
    refuse.refuseReason = 7;
    engine().relay().setMode(refuse);
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallFailed, 20000));
    EXPECT_EQ(endLogOf(lastPlacedCall()).value(QStringLiteral("status")).toString(), QStringLiteral("7"));
    EXPECT_EQ(countOf("request"), 0) << "the callee never heard of the call";

    // The next call registers and rings.
    SetUp();
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs));
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_FALSE(endLogOf(lastPlacedCall()).isEmpty());
}

TEST_F(CallEndToEnd, CallsThatEndBeforeTheirMediaReleaseTheRelayBinding) {
    // The caller registers before the answer; the relay ping keeps that
    // binding while the partner's phone rings. However the call ends before
    // its media, the pings stop and nothing was sent as media.
    enum class Act { None, UserCancels, PartnerCancels };
    struct Case {
        const char* name;
        VoiceCallDesk::Reply reply;
        Act act;
        int view; // 0: none looked for
        int logStatus;
    };
    const Case cases[] = {
        {"busy", VoiceCallDesk::Reply::Busy, Act::None, ViewEvent::CallBusy, 105},
        {"declined", VoiceCallDesk::Reply::Decline, Act::None, ViewEvent::CallEndedByPartner, 106},
        {"cancelled before ringing", VoiceCallDesk::Reply::Silent, Act::UserCancels, 0, 103},
        {"cancelled while ringing", VoiceCallDesk::Reply::Ring, Act::UserCancels, 0, 104},
        {"the partner cancels while ringing", VoiceCallDesk::Reply::Ring, Act::PartnerCancels,
         ViewEvent::CallEndedByPartner, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VoiceCallDesk::Partner partner;
        partner.reply = c.reply;
        engine().desk().scriptPartner(kContact, partner);
        const long long frames = framesIn();
        mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
        // Registered: the ping holds the binding.
        const int pingsBefore = engine().relay().pingCount(false);
        if (c.act != Act::None) {
            ASSERT_TRUE(waited(mivutest::waitUntil([&] { return engine().relay().pingCount(false) > pingsBefore; },
                                            10000, drainFront, 10)));
            if (c.reply == VoiceCallDesk::Reply::Ring) {
                ASSERT_TRUE(waitView(ViewEvent::CallRinging));
            }
            if (c.act == Act::UserCancels)
                mivutest::FakeFrontEnd::push(Command::CallCancel, kContact);
            else
                engine().desk().partnerActs(kContact, kUser, "cancel");
        }
        if (c.view != 0) {
            EXPECT_TRUE(waitView(c.view));
        }
        EXPECT_EQ(endLogOf(lastPlacedCall()).value(QStringLiteral("status")).toString(),
                  QString::number(c.logStatus));
        const int pings = engine().relay().pingCount(false);
        QThread::msleep(1500); // more than a ping's second
        EXPECT_EQ(engine().relay().pingCount(false), pings) << "the relay ping stopped";
        EXPECT_EQ(framesIn(), frames) << "no media was sent";
    }
}

TEST_F(CallEndToEnd, HoldingSilencesThePartnerUntilTheCallIsResumed) {
    hearPaced();
    placeCall();
    int played = playedCount();
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return playedCount() - played >= 16000; }, 10000, drainFront, 10)));

    // The user holds: the partner answers the hold, playback takes nothing more.
    mivutest::FakeFrontEnd::push(Command::CallHold, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallHeld));
    ASSERT_FALSE(stepsTo("holdreq").empty());
    QThread::msleep(200); // a frame already on its way may still land
    played = playedCount();
    const long long frames = framesIn();
    EXPECT_TRUE(waited(mivutest::waitUntil([&] { return framesIn() - frames >= 15; }, 10000, drainFront, 10)))
        << "the held call still sends (silence)";
    EXPECT_LE(playedCount() - played, 2 * 640) << "playback is muted while held";

    mivutest::FakeFrontEnd::push(Command::CallResume, kContact);
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return countOf("unholdreq") > 0; }, 10000, drainFront, 10)));
    played = playedCount();
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return playedCount() - played >= 16000; }, 10000, drainFront, 10)));
    EXPECT_GT(partnerShare(playedSince(played + 4000)), 0.8);
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
    EXPECT_FALSE(endLogOf(lastPlacedCall()).isEmpty());
}

TEST_F(CallEndToEnd, TheOpusBitrateFollowsTheLossThePartnerReports) {
    // The relay's partner reports the loss the relay made of the engine's media.
    struct Phase {
        int lossPercent;
        int bitrate;
    };
    const Phase phases[] = {{15, 12000}, {25, 8000}, {0, 17500}};
    MediaRelay::Mode mode;
    mode.partnerToneHz = kPartnerToneHz;
    engine().relay().setMode(mode);
    placeCall();
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.bitrate);
        mode.lossPercent = phase.lossPercent;
        engine().relay().setMode(mode);
        // A 40 ms frame at that bitrate is about bitrate / 200 bytes.
        const double expected = phase.bitrate / 200.0;
        double mean = 0;
        const bool reached = mivutest::waitUntil(
            [&] {
                const std::size_t total = engine().relay().datagrams().size();
                QThread::msleep(1000);
                int n = 0;
                mean = meanPayloadSince(total, &n);
                return n >= 15 && std::abs(mean - expected) < expected * 0.2;
            },
            30000, drainFront, 10);
        EXPECT_TRUE(reached) << "mean payload " << mean << " bytes, expected about " << expected;
    }
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
    EXPECT_FALSE(endLogOf(lastPlacedCall()).isEmpty());
}

// The call's seconds are those of its media, here on the pacer's time: the
// test counts them as the call does, however slowly the machine runs.
TEST_F(CallEndToEnd, ACallThatHearsNothingLosesItsMediaAfter20sAndEndsAfter31s) {
    hearPaced();
    MediaRelay::Mode mode;
    mode.loopback = true;
    mode.lossPercent = 100;
    engine().relay().setMode(mode);
    placeCall();
    const double since = engine().pacer().now();
    // At the 31st silent second the session reports it and the call ends
    // (and its media, which stops the time).
    ASSERT_TRUE(waited(mivutest::waitUntil(
        [&] {
            return !engine().front().eventsWith(ViewEvent::CallEndedByPartner).isEmpty() ||
                   engine().pacer().now() - since > 45;
        },
        300000, drainFront, 10)));
    ASSERT_FALSE(engine().front().eventsWith(ViewEvent::CallEndedByPartner).isEmpty())
        << "no end after " << engine().pacer().now() - since << " s of the call";
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
    EXPECT_GE(engine().pacer().now() - since, 29);
    EXPECT_LE(engine().pacer().now() - since, 34);
    const QJsonObject log = endLogOf(lastPlacedCall());
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)))
        << "the engine ended the call at the service";
    // Mostly bad, and without media for 20 seconds.
    EXPECT_EQ(log.value(QStringLiteral("status")).toString(), QStringLiteral("21"));
}

// Packets the call cannot use do not stop the partner's audio: one of a
// payload type without a decoder, from the relay, mid-call; then a flood of
// forged packets with the partner's own source, from a local port that is not
// the relay. The partner is heard at the level it had before, throughout.
TEST_F(CallEndToEnd, PacketsTheCallCannotUseLeaveThePartnersAudioFlowing) {
    hearPaced();
    std::uint16_t port = 0;
    Heard before;
    ASSERT_NO_FATAL_FAILURE(placeCallAndHear(port, before));

    // A source of its own, so that the receive statistics take it as a first packet.
    engine().relay().sendTo(false, port, relayed(99, 1, 640, 0x5EED, {1, 2, 3, 4}));
    QThread::msleep(200);
    const Heard afterUnknown = hearNext(2 * 16000);
    EXPECT_GT(afterUnknown.share, 0.8) << "after a packet of an unknown payload type";
    EXPECT_NEAR(afterUnknown.level, before.level, 0.3 * before.level);

    std::uint16_t strangerPort = 0;
    const int stranger = relaytest::loopbackUdpSocket(strangerPort);
    ASSERT_GE(stranger, 0);
    const sockaddr_in to = relaytest::loopbackAddress(port);
    const Heard duringFlood = hearDuringFlood([&](std::mt19937& random) {
        const auto bytes = relayed(MediaRelay::kTonePayloadType, std::uint16_t(random()), std::uint32_t(random()),
                                   MediaRelay::kToneSsrc, noise(random));
        ::sendto(stranger, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    ::close(stranger);
    EXPECT_GT(duringFlood.share, 0.8) << "while a stranger floods the call's port";
    EXPECT_NEAR(duringFlood.level, before.level, 0.3 * before.level);

    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
    EXPECT_FALSE(endLogOf(lastPlacedCall()).isEmpty());
}

// Forged packets with the partner's own source that come through the relay
// itself (what any peer of the relay can send): numbers anywhere, just ahead of
// the partner's or just behind them, with timestamps and payloads of chance;
// then a well-formed stream of its own (numbers one by one, timestamps with
// the clock). The partner is heard at the level it had before, during each
// flood and after.
TEST_F(CallEndToEnd, AFloodThroughTheRelayWithThePartnersSourceLeavesItsAudioFlowing) {
    hearPaced();
    struct Flood {
        const char* name;
        int seqFrom, seqSpan; // from the partner's latest number; 0 span: any number
        bool stream;          // numbers and timestamps that follow one another
    };
    const Flood floods[] = {
        {"any number", 0, 0, false},
        {"just ahead", 1, 2000, false},
        {"just behind", -100, 100, false},
        {"a stream of its own", 0, 0, true},
    };
    std::uint16_t port = 0;
    Heard before;
    ASSERT_NO_FATAL_FAILURE(placeCallAndHear(port, before));
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        const ToneMark mark = lastToneTo(port);
        std::uint32_t sent = 0;
        const Heard during = hearDuringFlood([&](std::mt19937& random) {
            std::uint16_t seq = f.seqSpan == 0 ? std::uint16_t(random())
                                               : std::uint16_t(mark.seq + f.seqFrom + int(random() % f.seqSpan));
            std::uint32_t timestamp = std::uint32_t(random());
            if (f.stream) { // one a millisecond: 16 ticks apart
                seq = std::uint16_t(20000 + sent);
                timestamp = 7000000u + 16 * sent;
            }
            ++sent;
            engine().relay().sendTo(false, port,
                                    relayed(MediaRelay::kTonePayloadType, seq, timestamp, MediaRelay::kToneSsrc,
                                            noise(random)));
        });
        EXPECT_GT(during.share, 0.8) << "during the flood";
        EXPECT_NEAR(during.level, before.level, 0.3 * before.level) << "during the flood";
        const Heard after = hearNext(16000);
        EXPECT_GT(after.share, 0.8) << "after the flood";
        EXPECT_NEAR(after.level, before.level, 0.3 * before.level) << "after the flood";
    }
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
    EXPECT_FALSE(endLogOf(lastPlacedCall()).isEmpty());
}

// The partner goes (its stream and its reports stop) while a stranger's
// stream runs through the relay: the stranger's stream takes the playback,
// yet the call ends as a silent partner's does, counted from the partner's
// last report, and the service hears of the end.
TEST_F(CallEndToEnd, AStrangersStreamThroughTheRelayDoesNotKeepACallWhosePartnerHasGone) {
    hearPaced();
    std::uint16_t port = 0;
    Heard before;
    ASSERT_NO_FATAL_FAILURE(placeCallAndHear(port, before));
    const qint64 callId = lastPlacedCall();
    // The partner reports on the call's stream (once the engine's first
    // report told the relay where its reports go).
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return reportsFromThePartner(callId) >= 2; }, 60000, drainFront, 10)));
    // The stranger sends a frame with each of the partner's, then goes on alone.
    // (Its state is the step's own: a step may still run after it is called off.)
    struct Stranger {
        std::mt19937 random{5};
        std::uint32_t sent = 0;
    };
    auto stranger = std::make_shared<Stranger>();
    engine().pacer().everyStep([stranger, port] {
        const std::uint32_t i = stranger->sent++;
        engine().relay().sendTo(false, port,
                                relayed(MediaRelay::kTonePayloadType, std::uint16_t(30000 + i), 9000000u + 640 * i,
                                        0x57A2u, noise(stranger->random)));
    });
    hearNext(4000);
    double gone = 0;
    ASSERT_GE(engine().pacer().atNextStep([&] {
        MediaRelay::Mode mode = engine().relay().mode();
        mode.partnerToneHz = 0;
        engine().relay().setMode(mode);
        gone = engine().pacer().now();
    }),
              0);
    // The call's seconds are those of its media, which the pacer drives: the
    // 31st second without the partner's reports ends it (and its media,
    // which stops the time). The wait's own bound is the call's time, with
    // the machine's time only as a last resort.
    const bool ended = mivutest::waitUntil(
        [&] { return countOf("endcall") > 0 || engine().pacer().now() - gone > 45; }, 300000, drainFront, 50);
    EXPECT_TRUE(ended && countOf("endcall") > 0)
        << "the call went on without its partner for " << engine().pacer().now() - gone << " s";
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
    engine().pacer().everyStep({});
    const double after = engine().pacer().now() - gone;
    EXPECT_GE(after, 29) << "ended before 31 seconds without the partner";
    EXPECT_LE(after, 40);
    drainFront();
    EXPECT_FALSE(engine().front().eventsWith(ViewEvent::CallEndedByPartner).isEmpty());
    EXPECT_FALSE(endLogOf(callId).isEmpty()) << countOf("logendcall") << " end-of-call logs, call " << callId;
}

// The call counts the seconds of its media, not those of the machine: while
// the machine holds the media up (here the pacer, for six seconds of the
// machine's time over six steps), no second passes for the call, none is
// rated and none counts as one without the partner.
TEST_F(CallEndToEnd, TheCallsSecondsAreThoseOfItsMediaHoweverLongTheMachineHoldsItUp) {
    hearPaced();
    placeCall();
    hearNext(16000);
    const auto ticks = [] {
        drainFront();
        int n = 0;
        for (const auto& e : engine().front().eventsWith(ViewEvent::CallQuality))
            n += e.id == kContact;
        return n;
    };
    const double from = engine().pacer().now();
    const int ticksBefore = ticks();
    // Six steps of a second each, then one of three seconds: longer than a
    // capture device may stay silent, counted on the machine's time.
    for (const int held : {1, 1, 1, 1, 1, 1, 3})
        ASSERT_GE(engine().pacer().atNextStep([held] { std::this_thread::sleep_for(std::chrono::seconds(held)); }),
                  0);
    hearNext(2 * 16000);
    const double seconds = engine().pacer().now() - from;
    ASSERT_GE(seconds, 2.0) << "the call's media went on";
    EXPECT_TRUE(engine().front().eventsWith(ViewEvent::CallFailed).isEmpty());
    // The call's thread rates the seconds read a little after they end.
    mivutest::waitUntil([&] { return ticks() - ticksBefore >= int(seconds) - 1; }, 10000, drainFront, 10);
    const int rated = ticks() - ticksBefore;
    EXPECT_GE(rated, int(seconds) - 1);
    EXPECT_LE(rated, seconds + 2) << "rated " << rated << " seconds in " << seconds << " s of the call";
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 10000, drainFront, 10)));
}

// A second outgoing call while one runs is refused as busy before anything
// reaches the service; the running call keeps its id, its relay and its
// session, and its partner's end of the call still ends it.
TEST_F(CallEndToEnd, ASecondCallDuringACallIsRefusedAsBusy) {
    hearPaced();
    constexpr long long kOther = kOtherPartner;
    engine().desk().scriptPartner(kOther, VoiceCallDesk::Partner{});
    placeCall();
    const qint64 callId = lastPlacedCall();
    engine().front().clear();
    mivutest::FakeFrontEnd::push(Command::CallStart, kOther);
    ASSERT_TRUE(waitView(ViewEvent::CallBusy));
    const auto busy = engine().front().eventsWith(ViewEvent::CallBusy);
    ASSERT_EQ(busy.size(), 1);
    EXPECT_EQ(busy[0].id, kOther);
    QThread::msleep(500); // a request would have gone out by now
    EXPECT_EQ(countOf("requestcall"), 1);
    int registrations = 0;
    for (const auto& p : engine().relay().parties())
        registrations += p.callId == std::int32_t(callId);
    EXPECT_EQ(registrations, 1);
    EXPECT_GT(hearNext(16000).share, 0.8) << "the running call goes on";

    engine().desk().partnerActs(kContact, kUser, "end_call");
    ASSERT_TRUE(waited(mivutest::waitUntil(
        [] {
            for (const auto& e : engine().front().eventsWith(ViewEvent::CallEndedByPartner))
                if (e.id == kContact)
                    return true;
            return false;
        },
        10000, drainFront, 10)));
    EXPECT_FALSE(endLogOf(callId).isEmpty());
}

// One call at a time: two call commands back to back, twenty times, place one
// call; the other is refused as busy at once, gets no session and reaches
// nothing at the service, and the manager's state is that of the one call
// until it ends.
TEST_F(CallEndToEnd, TwoCallCommandsBackToBackPlaceOneCallAndTheOtherIsBusy) {
    constexpr long long kOther = kOtherPartner;
    VoiceCallDesk::Partner ringing;
    ringing.reply = VoiceCallDesk::Reply::Ring;
    MivuCallManager* manager = MivuCallManager::instance();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        SetUp();
        engine().desk().scriptPartner(kContact, ringing);
        engine().desk().scriptPartner(kOther, ringing);
        const long long first = round % 2 ? kOther : kContact, second = round % 2 ? kContact : kOther;
        mivutest::FakeFrontEnd::push(Command::CallStart, first);
        mivutest::FakeFrontEnd::push(Command::CallStart, second);
        ASSERT_TRUE(waitView(ViewEvent::CallRinging, kRequestStallMs)) << whatHappened();
        ASSERT_TRUE(waitView(ViewEvent::CallBusy));
        const auto busy = engine().front().eventsWith(ViewEvent::CallBusy);
        ASSERT_EQ(busy.size(), 1);
        EXPECT_EQ(busy[0].id, second);
        const auto ringingFor = engine().front().eventsWith(ViewEvent::CallRinging);
        ASSERT_EQ(ringingFor.size(), 1);
        EXPECT_EQ(ringingFor[0].id, first);
        const auto placed = stepsTo("requestcall");
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(paramsOf(placed[0]).value(QStringLiteral("calleeId")).toString().toLongLong(), first);
        EXPECT_TRUE(manager->hasSession(first));
        EXPECT_FALSE(manager->hasSession(second)) << "no session for the refused call";
        EXPECT_EQ(manager->getCallState(), MivuCallManager::kInCall);

        mivutest::FakeFrontEnd::push(Command::CallCancel, first);
        ASSERT_TRUE(waited(mivutest::waitUntil([&] { return countOf("cancel") > 0 && managerIdle({kContact, kOther}); },
                                        10000, drainFront, 10)));
        EXPECT_EQ(countOf("requestcall"), 1);
        EXPECT_EQ(countOf("request"), 1) << "one callee heard of a call";
    }
}

// A cancel while the caller waits for the relay's registration answer ends
// the call at once and tells the service; no registration is tried after it.
TEST_F(CallEndToEnd, ACancelDuringTheRelayRegistrationEndsTheCallAtOnceAndTellsTheService) {
    MediaRelay::Mode silent;
    silent.registration = MediaRelay::Registration::Silent;
    engine().relay().setMode(silent);
    const int before = registrationsAtRelay();
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return registrationsAtRelay() > before; }, 15000, drainFront, 10)));
    const qint64 callId = lastPlacedCall();
    mivutest::FakeFrontEnd::push(Command::CallCancel, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("cancel") > 0 && managerIdle({kContact}); }, 1000,
                                    drainFront, 10)))
        << "the call ended within a second";
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return countOf("cancel") > 0; }, 30000, drainFront, 10)));
    EXPECT_EQ(paramsOf(stepsTo("cancel")[0]).value(QStringLiteral("callId")).toString().toLongLong(), callId);
    EXPECT_EQ(endLogOf(callId).value(QStringLiteral("status")).toString(), QStringLiteral("103"));
    EXPECT_EQ(countOf("request"), 0) << "the callee never heard of the call";
    const int after = registrationsAtRelay();
    QThread::msleep(2500); // more than one registration attempt
    EXPECT_EQ(registrationsAtRelay(), after);
}

// Quitting during a call tells the partner: the exit ends the call as the
// user's hang-up does. (Its own process: the engine ends.)
TEST_F(CallEndToEnd, QuittingDuringACallHangsUpWithThePartner) {
    MIVU_IN_OWN_PROCESS();
    ASSERT_NO_FATAL_FAILURE(placeCall());
    const qint64 callId = lastPlacedCall();
    mivutest::FakeFrontEnd::push(Command::Exit, -1, false, new int_cmd_st(-1));
    // The exit waits for the end to be sent before it ends the transport.
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 5000, drainFront, 10)))
        << "the partner was told";
    EXPECT_EQ(paramsOf(stepsTo("endcall")[0]).value(QStringLiteral("callId")).toString().toLongLong(), callId);
}

// The front end's buttons act on the call they were pressed for. The
// partner calls, gives up and calls again (a redial); the front end's window
// of the first call then closes, cancels or declines it, naming its call (its
// id read from the cache when the window opened) or without a payload before
// the front end drained the new call's 1107: the new call rings on and is
// answered.
TEST_F(CallEndToEnd, AButtonForAFinishedCallLeavesThePartnersNextCallRinging) {
    MivuCallManager* manager = MivuCallManager::instance();
    for (const bool named : {true, false}) {
        for (int button : {int(Command::CallRemoveSession), int(Command::CallCancel), int(Command::CallAnswer)}) {
            SCOPED_TRACE(testing::Message() << button << (named ? ", naming its call" : ", without a payload"));
            g_stepsMark = engine().desk().steps().size();
            const long long first = engine().desk().partnerCalls(kContact, kUser);
            ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
            const qint64 window = MivuCache::instance()->getCallId();
            EXPECT_EQ(window, first);
            engine().desk().partnerActs(kContact, kUser, "cancel");
            ASSERT_TRUE(waitView(ViewEvent::CallEndedByPartner));
            ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));

            engine().front().clear();
            const long long second = engine().desk().partnerCalls(kContact, kUser);
            if (named) {
                ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
                mivutest::FakeFrontEnd::push(button, kContact, false, new call_button_cmd_st(window));
            } else {
                // The engine holds the new call; the front end has not drained its 1107.
                ASSERT_TRUE(waited(mivutest::waitUntil([&] {
                    return manager->hasSession(kContact) && MivuCache::instance()->getCallId() == second;
                })));
                mivutest::FakeFrontEnd::push(button, kContact);
                ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
            }
            // Pressed now, the accept is for the new call.
            mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
            EXPECT_TRUE(waitView(ViewEvent::CallMediaRuns)) << "the new call was answered";
            const auto answers = stepsTo("answer");
            ASSERT_EQ(answers.size(), 1u) << "no decline was sent";
            EXPECT_EQ(paramsOf(answers[0]).value(QStringLiteral("callId")).toString().toLongLong(), second);
            EXPECT_EQ(paramsOf(answers[0]).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
            EXPECT_EQ(countOf("cancel"), 0);
            engine().desk().partnerActs(kContact, kUser, "end_call");
            EXPECT_TRUE(waitView(ViewEvent::CallEndedByPartner));
            ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
        }
    }
}

// Waits until a second of the call's media more has reached the relay.
void mediaFlows() {
    const long long frames = framesIn();
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return framesIn() >= frames + 25; }, 10000, drainFront, 10)));
}

// Waits until the dispatcher and the call manager have handled every
// command `code` pushed so far.
void handled(int code) {
    ASSERT_TRUE(MivuControlEvent::instance()->WaitUntilHandled(
        code, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return MivuCallManager::instance()->pendingCommands() == 0; })));
}

// Whether the service got `step` for call `callId` since the test began.
bool stepFor(const char* step, qint64 callId) {
    for (const auto& s : stepsTo(step))
        if (paramsOf(s).value(QStringLiteral("callId")).toString().toLongLong() == callId)
            return true;
    return false;
}

bool loggedLine(const char* text) {
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The user calls the partner, whose phone rings until it acts; `placed`: the call's id.
void placeRingingCall(qint64* placed) {
    VoiceCallDesk::Partner ringing;
    ringing.reply = VoiceCallDesk::Reply::Ring;
    engine().desk().scriptPartner(kContact, ringing);
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    ASSERT_TRUE(waitView(ViewEvent::CallRinging, kRequestStallMs));
    *placed = lastPlacedCall();
}

// The user hangs up and calls the partner again at once; the window of the
// first call then closes (1126). Without a payload the removal is for the
// latest call the front end knows of, the redial: whenever it comes (while
// the redial rings, as the partner answers, once connected), the redial ends
// with the partner told (cancel or endcall for its id) and the front end told
// (1119), and "connected" (1109) never comes for it after its end, whichever
// of the partner's answer and the removal the engine takes first. Naming the
// first call, the removal leaves the redial connected.
TEST_F(CallEndToEnd, AWindowClosedAfterARedialEndsTheRedialWithBothSidesToldOrLeavesItAlone) {
    enum class When { Ringing, AsItAnswers, AnswerSent, Connected };
    struct Case {
        const char* name;
        When when;
        bool named;
    };
    const Case cases[] = {
        {"while the redial rings", When::Ringing, false},
        {"as the partner answers", When::AsItAnswers, false},
        {"once the answer was acknowledged, before the service accepts it", When::AnswerSent, false},
        {"once connected", When::Connected, false},
        {"naming the first call, as the partner answers", When::AsItAnswers, true},
    };
    MivuCallManager* manager = MivuCallManager::instance();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        qint64 first = 0;
        ASSERT_NO_FATAL_FAILURE(placeRingingCall(&first));
        engine().desk().partnerActs(kContact, kUser, "answer", 0);
        ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs));
        mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
        ASSERT_TRUE(waited(mivutest::waitUntil([&] { return stepFor("endcall", first) && managerIdle({kContact}); },
                                        10000, drainFront, 10)));

        engine().front().clear();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
        ASSERT_TRUE(waitView(ViewEvent::CallRinging, kRequestStallMs));
        const qint64 redial = lastPlacedCall();
        ASSERT_NE(redial, first);
        const auto close = [&] {
            mivutest::FakeFrontEnd::push(Command::CallRemoveSession, kContact, false,
                                         k.named ? new call_button_cmd_st(first) : nullptr);
        };
        if (k.when == When::Ringing) {
            close();
            ASSERT_NO_FATAL_FAILURE(handled(Command::CallRemoveSession));
        }
        // Once sent, the acknowledgement of the answer is accepted only after the removal.
        engine().desk().holdAnswerAck(k.when == When::AnswerSent);
        engine().desk().partnerActs(kContact, kUser, "answer", 0);
        if (k.when == When::AnswerSent) {
            ASSERT_TRUE(waited(mivutest::waitUntil([&] { return stepFor("answerack", redial); }, 10000, drainFront, 10)));
        }
        if (k.when == When::Connected) {
            ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs));
        }
        if (k.when != When::Ringing)
            close();
        ASSERT_NO_FATAL_FAILURE(handled(Command::CallRemoveSession));
        engine().desk().holdAnswerAck(false);
        // The answer reached the engine: acknowledged, or ignored as late.
        EXPECT_TRUE(waited(mivutest::waitUntil(
            [&] { return stepFor("answerack", redial) || loggedLine("ignored: the call has ended"); }, 10000,
            drainFront, 10)));

        if (k.named) {
            ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs));
            EXPECT_TRUE(waited(mivutest::waitUntil([&] { return manager->phase() == MivuCallManager::CallPhase::MediaRuns; })));
            EXPECT_TRUE(manager->hasSession(kContact)) << "the redial ended";
            EXPECT_FALSE(stepFor("cancel", redial) || stepFor("endcall", redial));
            engine().desk().partnerActs(kContact, kUser, "end_call");
            ASSERT_TRUE(waitView(ViewEvent::CallEndedByPartner));
            ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
            continue;
        }
        // The end goes to the service after any acknowledgement the answer
        // sent, whose acceptance the manager has then been handed.
        EXPECT_TRUE(waited(mivutest::waitUntil(
            [&] { return (stepFor("cancel", redial) || stepFor("endcall", redial)) && managerIdle({kContact}); },
            10000, drainFront, 10)))
            << "the partner was not told";
        drainFront();
        int connectedAt = -1, endedAt = -1, i = 0;
        for (const auto& e : engine().front().events()) {
            if (e.id == kContact && e.command == ViewEvent::CallConnected)
                connectedAt = i;
            if (e.id == kContact && e.command == ViewEvent::CallFailed)
                endedAt = i;
            ++i;
        }
        EXPECT_GE(endedAt, 0) << "the front end was not told the call ended";
        if (connectedAt >= 0) {
            EXPECT_LT(connectedAt, endedAt) << "connected shown after the call ended";
        }
        EXPECT_FALSE(manager->hasSession(kContact));
    }
}

// The user's call is answered; the service refuses its acknowledgement, but
// only after the user hung up and the partner called again. The hang-up
// ended the first call (not logged: a hang-up before the media); the
// late refusal is ignored: nothing more goes to the service, the front end
// sees nothing of it, and the partner's new call rings on until the user
// answers it.
TEST_F(CallEndToEnd, ALateRefusalOfAFinishedCallsAcknowledgementLeavesThePartnersNextCallRinging) {
    MivuCallManager* manager = MivuCallManager::instance();
    qint64 first = 0;
    ASSERT_NO_FATAL_FAILURE(placeRingingCall(&first));
    engine().desk().holdAnswerAck(true);
    engine().desk().refuseAnswerAck(true);
    engine().desk().partnerActs(kContact, kUser, "answer", 0);
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return stepFor("answerack", first); }, 10000, drainFront, 10)));
    mivutest::FakeFrontEnd::push(Command::CallEnd, kContact);
    ASSERT_NO_FATAL_FAILURE(handled(Command::CallEnd));
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));

    engine().front().clear();
    const long long second = engine().desk().partnerCalls(kContact, kUser);
    ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
    ASSERT_TRUE(waited(mivutest::waitUntil(
        [&] { return manager->hasSession(kContact) && MivuCache::instance()->getCallId() == second; })));
    // The refusal comes now; the manager ignores the failure of the call that ended.
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    engine().desk().holdAnswerAck(false);
    const std::string ignored = "failure 602 for call " + std::to_string(first) + " ignored";
    EXPECT_TRUE(waited(mivutest::waitUntil(
        [&] {
            for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
                if (line.find(ignored) != std::string::npos)
                    return true;
            return false;
        },
        10000, drainFront, 10)))
        << "the refused acknowledgement did not reach the manager";
    ASSERT_TRUE(waited(mivutest::waitUntil([&] { return manager->pendingCommands() == 0; })));
    EXPECT_FALSE(stepFor("cancel", first)) << "the late refusal cancelled a call that had ended";
    engine().desk().refuseAnswerAck(false);
    EXPECT_TRUE(manager->hasSession(kContact)) << "the partner's next call ended";
    drainFront();
    for (const int code : {int(ViewEvent::CallFailed), int(ViewEvent::CallRequestFailed),
                           int(ViewEvent::CallEndedByPartner), int(ViewEvent::Notice)})
        EXPECT_TRUE(engine().front().eventsWith(code).isEmpty())
            << "the front end saw " << code << " of the first call's failure while the next call rings";
    // A hang-up before the media is not logged, and the late refusal logs nothing either.
    int firstLogs = 0;
    for (const auto& log : stepsTo("logendcall"))
        firstLogs += paramsOf(log).value(QStringLiteral("call_id")).toString().toLongLong() == first ? 1 : 0;
    EXPECT_EQ(firstLogs, 0) << "end-of-call logs of the first call";
    for (const auto& log : stepsTo("logendcall"))
        EXPECT_NE(paramsOf(log).value(QStringLiteral("call_id")).toString().toLongLong(), second)
            << "an end-of-call log names the call that rings";

    mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
    EXPECT_TRUE(waitView(ViewEvent::CallMediaRuns, 15000)) << "the next call was answered";
    EXPECT_TRUE(stepFor("answer", second));
    EXPECT_FALSE(stepFor("cancel", second) || stepFor("endcall", second));
    engine().desk().partnerActs(kContact, kUser, "end_call");
    EXPECT_TRUE(waitView(ViewEvent::CallEndedByPartner));
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
}

// An accept pressed twice (a double click, the notification and the call
// window both sending it), at once or once the media runs, answers once:
// the call goes on, its media flowing, until the partner ends it. Pressed while the
// user's own call rings, an accept means nothing: the partner's answer
// connects that call.
TEST_F(CallEndToEnd, AnAcceptPressedAgainOrForTheUsersOwnCallAnswersNothingMore) {
    MivuCallManager* manager = MivuCallManager::instance();
    enum class When { AtOnce, OnceTheMediaRuns, WhileTheOwnCallRings };
    for (const When when : {When::AtOnce, When::OnceTheMediaRuns, When::WhileTheOwnCallRings}) {
        SCOPED_TRACE(int(when));
        SetUp();
        if (when == When::WhileTheOwnCallRings) {
            VoiceCallDesk::Partner ringing;
            ringing.reply = VoiceCallDesk::Reply::Ring;
            engine().desk().scriptPartner(kContact, ringing);
            mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
            ASSERT_TRUE(waitView(ViewEvent::CallRinging, kRequestStallMs));
            mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
            ASSERT_NO_FATAL_FAILURE(handled(Command::CallSetUpMedia));
            EXPECT_TRUE(manager->hasSession(kContact)) << "the accept ended the call";
            engine().desk().partnerActs(kContact, kUser, "answer", 0);
            ASSERT_TRUE(waitView(ViewEvent::CallConnected, kRequestStallMs)) << "the partner's answer connected the call";
        } else {
            engine().desk().partnerCalls(kContact, kUser);
            ASSERT_TRUE(waitView(ViewEvent::CallIncoming));
            mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
            if (when == When::AtOnce)
                mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
            ASSERT_TRUE(waitView(ViewEvent::CallMediaRuns));
            if (when == When::OnceTheMediaRuns) {
                ASSERT_NO_FATAL_FAILURE(mediaFlows());
                mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
            }
            ASSERT_NO_FATAL_FAILURE(handled(Command::CallSetUpMedia));
        }
        EXPECT_TRUE(manager->hasSession(kContact)) << "the call ended";
        EXPECT_TRUE(waited(mivutest::waitUntil([&] { return manager->phase() == MivuCallManager::CallPhase::MediaRuns; })));
        ASSERT_NO_FATAL_FAILURE(mediaFlows());
        const qint64 callId = MivuCache::instance()->getCallId();
        engine().desk().partnerActs(kContact, kUser, "end_call");
        ASSERT_TRUE(waitView(ViewEvent::CallEndedByPartner));
        // The end-of-call log goes out after anything the buttons asked for.
        EXPECT_FALSE(endLogOf(callId).isEmpty());
        const auto answers = stepsTo("answer");
        ASSERT_EQ(answers.size(), when == When::WhileTheOwnCallRings ? 0u : 1u);
        for (const auto& a : answers) {
            EXPECT_EQ(paramsOf(a).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        }
        EXPECT_EQ(countOf("cancel"), 0);
        EXPECT_TRUE(engine().front().eventsWith(ViewEvent::CallFailed).isEmpty());
        ASSERT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 10000, drainFront, 10)));
    }
}

// A cancel or hang-up pushed right behind a call command that is refused
// (a double click on "call", or a call already there) is for the call the
// front end knew of: it ends that call, and the service hears of it.
TEST_F(CallEndToEnd, ACancelOrHangUpRightBehindARefusedCallCommandEndsTheCallThere) {
    struct Case {
        const char* name;
        int callCommands; // pushed before the button, after the call (if any) runs
        bool connected;   // the call is connected first, else it rings
        int button;
        const char* step;
    };
    const Case cases[] = {
        {"a double click on call, then cancel", 2, false, Command::CallCancel, "cancel"},
        {"ringing, call again and cancel", 1, false, Command::CallCancel, "cancel"},
        {"ringing, call again and hang up", 1, false, Command::CallEnd, "endcall"},
        {"connected, call again and hang up", 1, true, Command::CallEnd, "endcall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VoiceCallDesk::Partner partner;
        partner.reply = c.connected ? VoiceCallDesk::Reply::Accept : VoiceCallDesk::Reply::Ring;
        engine().desk().scriptPartner(kContact, partner);
        if (c.callCommands == 1) {
            mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
            ASSERT_TRUE(waitView(c.connected ? ViewEvent::CallConnected : ViewEvent::CallRinging, 15000));
        }
        for (int i = 0; i < c.callCommands; ++i)
            mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
        mivutest::FakeFrontEnd::push(c.button, kContact);
        EXPECT_TRUE(waited(mivutest::waitUntil([&] { return countOf(c.step) > 0 && managerIdle({kContact}); }, 10000,
                                        drainFront, 10)))
            << "the call went on";
        drainFront();
        EXPECT_FALSE(engine().front().eventsWith(ViewEvent::CallBusy).isEmpty()) << "the second call was refused";
        EXPECT_LE(countOf("requestcall"), 1);
    }
}

// A cancel pressed right behind the call button, before the dispatcher took
// either, is for the call being placed: it ends that call before it rings.
TEST_F(CallEndToEnd, ACancelPressedRightAfterTheCallButtonCancelsThatCall) {
    mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
    mivutest::FakeFrontEnd::push(Command::CallCancel, kContact);
    EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("cancel") > 0 && managerIdle({kContact}); }, 10000,
                                    drainFront, 10)));
    EXPECT_EQ(countOf("request"), 0) << "the callee never heard of the call";
    engine().front().drain();
    EXPECT_TRUE(engine().front().eventsWith(ViewEvent::CallRinging).isEmpty());
}

// A sign-out during a call hangs up as the exit does: the service gets the
// end of the call and its end-of-call log, the front end an end event.
// (Its own process: the engine ends.)
TEST_F(CallEndToEnd, SigningOutDuringACallHangsUpWithThePartner) {
    MIVU_IN_OWN_PROCESS();
    ASSERT_NO_FATAL_FAILURE(placeCall());
    const qint64 callId = lastPlacedCall();
    mivutest::FakeFrontEnd::push(Command::SignOut, -1, false, new logout_cmd_st(0, true));
    ASSERT_TRUE(waited(mivutest::waitUntil([] { return countOf("endcall") > 0; }, 5000, drainFront, 10)))
        << "the partner was told";
    EXPECT_EQ(paramsOf(stepsTo("endcall")[0]).value(QStringLiteral("callId")).toString().toLongLong(), callId);
    EXPECT_FALSE(endLogOf(callId, 5000).isEmpty()) << "the end-of-call log reached the service";
    EXPECT_TRUE(waitView(ViewEvent::CallFailed, 5000)) << "the front end heard the call end";
}

// A relay address the call cannot use, from the call request's answer
// (outgoing) or the partner's request (incoming): the call ends at once and
// nothing is sent there. What goes to 0.0.0.0 reaches this host, so a socket
// on the port named shows whether anything was sent.
struct BadRelay {
    const char* name;
    std::string rtp, rtcp;
};
void expectNothingSentTo(const std::vector<BadRelay>& cases, int sink) {
    const std::string rtp = engine().relay().rtpAddress();
    const std::string rtcp = "127.0.0.1:" + std::to_string(engine().relay().rtcpPort());
    for (const BadRelay& c : cases) {
        for (const bool outgoing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (outgoing ? ", outgoing" : ", incoming"));
            g_stepsMark = engine().desk().steps().size();
            engine().front().drain();
            engine().front().clear();
            const int registrations = registrationsAtRelay();
            engine().desk().setRelay(c.rtp, c.rtcp);
            if (outgoing) {
                mivutest::FakeFrontEnd::push(Command::CallStart, kContact);
                EXPECT_TRUE(waitView(ViewEvent::CallFailed, 3000)) << "the call ended at once";
                EXPECT_EQ(endLogOf(lastPlacedCall()).value(QStringLiteral("status")).toString(),
                          QStringLiteral("297"));
                EXPECT_EQ(countOf("request"), 0);
            } else {
                engine().desk().partnerCalls(kContact, kUser);
                EXPECT_TRUE(waitView(ViewEvent::CallIncoming));
                mivutest::FakeFrontEnd::push(Command::CallSetUpMedia, kContact);
                EXPECT_TRUE(waitView(ViewEvent::CallFailed, 3000)) << "the call ended at once";
                EXPECT_TRUE(waited(mivutest::waitUntil([] { return countOf("answer") > 0; }, 5000, drainFront, 10)));
                if (countOf("answer") > 0) {
                    EXPECT_NE(paramsOf(stepsTo("answer")[0]).value(QStringLiteral("status")).toString(),
                              QStringLiteral("0"));
                }
            }
            engine().desk().setRelay(rtp, rtcp);
            EXPECT_TRUE(waited(mivutest::waitUntil([] { return managerIdle({kContact}); }, 5000, drainFront, 10)));
            QThread::msleep(1200); // a relay ping's second
            EXPECT_EQ(registrationsAtRelay(), registrations);
            if (sink >= 0) {
                EXPECT_EQ(datagramsOn(sink), 0) << "nothing was sent to the address";
            }
        }
    }
}

TEST_F(CallEndToEnd, ARelayAtAnyAddressOrPortZeroEndsTheCallAtOnceWithNothingSent) {
    std::uint16_t port = 0;
    const int sink = relaytest::loopbackUdpSocket(port);
    ASSERT_GE(sink, 0);
    const std::string any = "0.0.0.0:" + std::to_string(port);
    const std::string rtp = engine().relay().rtpAddress();
    expectNothingSentTo({{"0.0.0.0", any, any},
                         {"0.0.0.0 for the reports only", rtp, any},
                         {"port 0", "127.0.0.1:0", "127.0.0.1:0"}},
                        sink);
    ::close(sink);
}

// Multicast and broadcast are never sent to (nothing of them can be seen on
// loopback): the call ends at once, nothing reaches the relay.
TEST_F(CallEndToEnd, AMulticastOrBroadcastRelayEndsTheCallAtOnce) {
    expectNothingSentTo({{"multicast", "224.0.0.251:7078", "224.0.0.251:7079"},
                         {"broadcast", "255.255.255.255:7078", "255.255.255.255:7079"}},
                        -1);
}

// The engine's own main: the engine runs on the application's thread, the
// tests on another once it signed in.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CallEngine callEngine; // before the engine reads its configuration
    return mivutest::runBesideTheEngine(argc, argv, callEngine.engine());
}
