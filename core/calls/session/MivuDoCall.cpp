/*
 * Runs the voice side of one call: it registers UDP sockets with the relay, builds an RTP session
 * with a capture and a playback chain, and measures quality while they run. Registration may come
 * before prepare, when its sockets pass through the ping to the transmitter, or after it, when the
 * transmitter's own are used. startMedia needs a successful prepare. The playback chain's thread
 * reads figures about once a second and hands them under secondsLock_ to the call's own thread,
 * which also re-registers on route changes. stop_ ends the waits of both, and finish joins the
 * thread before freeing the media.
 */
#include "core/calls/MivuDoCall.h"
#include "core/calls/CallsContext.h"

#include <QSocketNotifier>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "config/Config.h"
#include "core/calls/CallRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/calls/media/MIPOpus.h"
#include "core/calls/media/MIPRTPDecoder.h"
#include "core/calls/media/MIPRTPOpus.h"
#include "core/calls/media/MIPWinMMInput.h"
#include "core/calls/media/MIPWinMMOutput.h"
#include "core/calls/media/VoiceProcessing.h"
#include "core/calls/relay/MivuCallPing.h"
#include "core/calls/relay/MivuEchoTest.h"
#include "core/calls/session/RouteChangeNotifier.h"
#include "core/calls/relay/RTPUDPv4Transmitter.h"
#include "core/calls/relay/RelayMessages.h"
#include "core/calls/CallQuality.h"
#include "core/calls/MivuCallStats.h"
#include "core/protocol/json/WJsonText.h"
#include "core/protocol/wjson.h"
#include "media/MIPAudio.h"
#include "media/MIPComponentChain.h"
#include "media/MIPMessages.h"
#include "media/MIPRTPComponent.h"
#include "media/MIPSpeex.h"
#include "media/MIPTimer.h"
#include "rtp/RTPSession.h"

namespace {
// Milliseconds of the steady clock: a call's waits and length never follow a
// step of the machine's wall clock.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kRegisterCallee = int(mvrtp::RelayCommand::RegisterCallee);
constexpr int kMaxPacketSize = 64000;
constexpr double kDeviceBufferSeconds = 10.0;

void log(const char* format, qint64 partner, const QString& what) {
    if (Mivu::Log::Logger::LOG_CORE)
        Mivu::Log::Logger_p::getInstance()->log(4, format, partner, what);
}

// Accepts a JSON number or a text holding one, so 112 and " 112 " both give 112. Text that is no
// number gives 0.
int numberOf(wjson_node* n) {
    if (wjson_type(n) == WJSON_NUMBER)
        return wjson_as_int(n);
    return wjsonTakeText(wjson_as_string(n)).trimmed().toInt();
}

// Every nested array or object ends one offer made of the values met so far.
void walkOffer(wjson_node* node, CodecOffer& current, QList<CodecOffer>& out) {
    // For [{"name":"opus/48000/1","payload":112,"frmPtime":20}] the root array has one object
    // child: the recursion fills current from its three values, then the caller appends it and
    // starts an empty one. Values standing directly in the root with no nested node after them are
    // never appended, so a flat root object yields no offer.
    for (wjson_position it = wjson_begin(node), end = wjson_end(node); it && it != end; ++it) {
        wjson_node* child = *it;
        const unsigned char type = wjson_type(child);
        if (type == WJSON_ARRAY || type == WJSON_OBJECT) {
            walkOffer(child, current, out);
            out.append(current);
            current = CodecOffer();
            continue;
        }
        const QString name = wjsonTakeText(wjson_name(child));
        if (name == QLatin1String("name"))
            current.name = wjsonTakeText(wjson_as_string(child));
        else if (name == QLatin1String("payload"))
            current.payload = numberOf(child);
        else if (name == QLatin1String("frmPtime"))
            current.frmPtime = numberOf(child);
        else if (name == QLatin1String("dynamicFptime"))
            current.dynamicFptime = numberOf(child);
    }
}

bool toAddress(const QString& host, int port, sockaddr_in& out) {
    return mvrtp::relayAddress(host, QString::number(port), out);
}

// Both sides are in network byte order, so the raw fields compare without conversion.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Returns a descriptor the caller must close, or -1. Port 0 lets the system choose, and boundPort
// then tells which one it took. SOCK_CLOEXEC keeps the socket out of programs started later, which
// would otherwise hold the port.
int bindUdp(int port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int boundPort(int s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Two sockets at `base` and `base` + 1; with `base` 0 a free pair of that
// shape, whose RTP port is returned in `base`.
bool bindPair(int& base, int& rtp, int& rtcp) {
    // A given base is tried once: both ports bind or neither stays open, and the caller gets false
    // instead of another pair.
    if (base > 0) {
        rtp = bindUdp(base);
        rtcp = rtp >= 0 ? bindUdp(base + 1) : -1;
        if (rtcp >= 0)
            return true;
        if (rtp >= 0)
            ::close(rtp);
        rtp = -1;
        return false;
    }
    // The system picks the first port, and only an even one with a free neighbour will do. If it
    // gives 40000, 40001 is tried for RTCP; if it gives 40001, the socket is closed and another
    // try is made, up to 32 in all.
    for (int i = 0; i < 32; ++i) {
        rtp = bindUdp(0);
        if (rtp < 0)
            return false;
        const int p = boundPort(rtp);
        rtcp = p > 0 && p % 2 == 0 && p < 65535 ? bindUdp(p + 1) : -1;
        if (rtcp >= 0) {
            base = p;
            return true;
        }
        ::close(rtp);
    }
    rtp = rtcp = -1;
    return false;
}

// Ends the registrations' waits when the engine stops (kept until exit).
mivu::mt::StopToken& exitToken() {
    // Allocated and never deleted, so a registration still waiting while static objects are
    // destroyed at exit keeps a valid token.
    static auto* token = new mivu::mt::StopToken;
    return *token;
}

// Guards the clock factory below. buildMedia copies the factory under this lock and calls the copy
// outside it, so a replacement affects only media built afterwards.
std::mutex& mediaClocksLock() {
    static std::mutex lock;
    return lock;
}
MivuDoCall::MediaClocks& mediaClocks() {
    static MivuDoCall::MediaClocks clocks;
    return clocks;
}

void showNotice(qint64 partner, int textId) {
    callsContext().notice(partner, textId);
}

// A chain of the call: when its thread ends on a component's error, it says
// so to the session (on the chain's own thread, which is ending).
// It may also be told of each iteration it ran (on that thread).
class MivuCallChain : public MIPComponentChain {
public:
    using FailureHandler = std::function<void(const std::string& component, const std::string& error)>;
    using IterationHandler = std::function<void(std::int64_t iteration)>;
    // The handlers run on the chain's thread and here capture the session, so the chain must be
    // stopped before the session goes. Either may be empty; it is then skipped.
    MivuCallChain(const char* name, FailureHandler onFailure, IterationHandler onIteration = {})
        : MIPComponentChain(name), onFailure_(std::move(onFailure)), onIteration_(std::move(onIteration)) {}

protected:
    void onThreadExit(bool error, const std::string& component, const std::string& text) override {
        if (error && onFailure_)
            onFailure_(component, text);
    }
    void onIterationDone(std::int64_t iteration) override {
        if (onIteration_)
            onIteration_(iteration);
    }

private:
    FailureHandler onFailure_;
    IterationHandler onIteration_;
};

} // namespace

// Everything that exists from prepare to tearDown. The components are owned here, while the chains
// and the session are wired to them by plain pointers, so the order of shutdown in the destructor
// matters. Of the Opus and Speex members only one family is filled; encoder, decoder and
// packetiser return the filled one as a common base.
struct MivuDoCall::Media {
    std::unique_ptr<MIPAverageTimer> playbackTimer;
    std::unique_ptr<MIPWinMMInput> input;
    std::unique_ptr<MIPWinMMOutput> output;
    std::unique_ptr<MIPOpusEncoder> opusEncoder;
    std::unique_ptr<MIPOpusDecoder> opusDecoder;
    std::unique_ptr<MIPRTPOpusEncoder> opusPacketiser;
    std::unique_ptr<MIPRTPOpusDecoder> opusPackets;
    std::unique_ptr<MIPSpeexEncoder> speexEncoder;
    std::unique_ptr<MIPSpeexDecoder> speexDecoder;
    std::unique_ptr<MIPRTPSpeexEncoder> speexPacketiser;
    std::unique_ptr<MIPRTPSpeexDecoder> speexPackets;
    std::unique_ptr<MIPSampleEncoder> playback16, playbackFloat, captureFloat;
    std::unique_ptr<MIPMediaBuffer> buffer;
    std::unique_ptr<MIPSamplingRateConverter> converter;
    std::unique_ptr<jrtplib::RTPSession> session;
    // Owned by session once Create has taken it. It is set back to null when Create fails, so the
    // destructor does not touch it.
    mvrtp::RTPUDPv4Transmitter* transmitter = nullptr; // the session's
    std::unique_ptr<MIPRTPComponent> rtp;
    std::unique_ptr<MIPRTPDecoder> rtpDecoder;
    std::unique_ptr<MIPAudioMixer> mixer;
    std::unique_ptr<MivuCallChain> capture, playback;
    std::shared_ptr<EchoCanceller> canceller;

    // The relay's answer to a re-registration: its retCode, set by the poll thread.
    std::mutex answerLock;
    // Written by the relay answer handler and read by reregister, both under answerLock.
    // answerCode means something only while answered is true.
    bool answered = false;
    int answerCode = -1;

    MIPComponent* encoder() const {
        return opusEncoder ? static_cast<MIPComponent*>(opusEncoder.get()) : speexEncoder.get();
    }
    MIPComponent* decoder() const {
        return opusDecoder ? static_cast<MIPComponent*>(opusDecoder.get()) : speexDecoder.get();
    }
    MIPComponent* packetiser() const {
        return opusPacketiser ? static_cast<MIPComponent*>(opusPacketiser.get()) : speexPacketiser.get();
    }
    // Gives -1 before the session exists, which callers take as no socket.
    int socket(bool rtpSocket) const { return session ? session->GetSocket(rtpSocket) : -1; }

    void stopChains() {
        if (capture)
            capture->stop();
        if (playback)
            playback->stop();
    }
    // The chains stop first, because their threads use everything below. The devices close next.
    // The answer handler is removed before the session ends, since it holds a plain pointer to
    // this object, and rtp lets go of the session before the session is destroyed. The chains are
    // freed last in the body, ahead of the components they point to.
    ~Media() {
        stopChains();
        if (input)
            input->close();
        if (output)
            output->close();
        if (transmitter)
            transmitter->setRelayAnswerHandler({});
        if (rtp)
            rtp->deinit();
        if (session)
            session->Destroy();
        capture.reset();
        playback.reset();
    }
};

// A portBase of 0 means that registration looks for a free pair itself. Without a given route
// source the system's notifier is used; a source may also return null, and run then watches no
// routes.
MivuDoCall::MivuDoCall(const QString& homeDir, int portBase, RouteWatch routes)
    : homeDir_(homeDir), portBase_(portBase), routes_(std::move(routes)) {
    if (!routes_)
        routes_ = [] { return openRouteChangeNotifier(); };
}

// The thread has to be joined here, while the members that run uses are still alive.
MivuDoCall::~MivuDoCall() {
    finish();
}

// Text that does not parse, or whose root is a plain value, gives an empty list, which chooseCodec
// then refuses. The parsed tree is freed here, and the offers keep their own strings.
QList<CodecOffer> MivuDoCall::readOffer(const QString& codecText) {
    QList<CodecOffer> out;
    wjson_node* root = wjson_parse(reinterpret_cast<const char16_t*>(codecText.utf16()));
    if (!root)
        return out;
    const unsigned char type = wjson_type(root);
    if (type == WJSON_ARRAY || type == WJSON_OBJECT) {
        CodecOffer current;
        walkOffer(root, current, out);
    }
    wjson_delete(root);
    return out;
}

// Each text is host:port; empty parts are skipped and parts after the second ignored. Both texts
// are checked before a member is written, so a bad one leaves the earlier addresses unchanged.
bool MivuDoCall::splitAddresses(const call_command_st& c) {
    const QStringList rtp = c.rtpAddress.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QStringList rtcp = c.rtcpAddress.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (rtp.size() < 2 || rtcp.size() < 2)
        return false;
    rtpHost_ = rtp[0];
    rtpPort_ = rtp[1];
    rtcpHost_ = rtcp[0];
    rtcpPort_ = rtcp[1];
    return true;
}

// Picks the first offer naming opus, wherever it stands in the list, and looks for speex_ver2 only
// when there is none. The pick alone is then checked, and codec_ is written only when it passes,
// so a failure leaves the old value.
int MivuDoCall::chooseCodec() {
    const CodecOffer* chosen = nullptr;
    for (const CodecOffer& o : offers_)
        if (o.name.contains(QLatin1String("opus"))) {
            chosen = &o;
            break;
        }
    if (!chosen)
        for (const CodecOffer& o : offers_)
            if (o.name.contains(QLatin1String("speex_ver2"))) {
                chosen = &o;
                break;
            }
    if (!chosen)
        return -1;
    // A name such as opus/48000/1 splits into kind, rate and channels. A missing part reads as 0,
    // which the checks below refuse, so opus/48000 is not usable.
    const QStringList parts = chosen->name.left(1023).split(QLatin1Char('/'));
    CallCodecInfo info;
    info.kind = parts.value(0) == QLatin1String("opus") ? CallCodecInfo::Opus : CallCodecInfo::Speex;
    info.sampleRate = parts.value(1).toInt();
    info.channels = parts.value(2).toInt();
    info.payloadType = chosen->payload;
    info.frameMs = chosen->frmPtime;
    // The offer comes from the service and the partner: only what the
    // components can carry. Speex has no band above 32 kHz.
    const bool frameOk = info.frameMs == 10 || info.frameMs == 20 || info.frameMs == 40 || info.frameMs == 60;
    const bool rateOk = info.sampleRate == 8000 || info.sampleRate == 16000 || info.sampleRate == 32000 ||
                        (info.sampleRate == 48000 && info.kind == CallCodecInfo::Opus);
    // Payload types are seven bits wide in RTP, hence 0 to 127. The frame lengths let through here
    // also keep the divisions by frameMs and the sample counts per frame whole or non-zero.
    if (!frameOk || !rateOk || info.channels != 1 || info.payloadType < 0 || info.payloadType > 127)
        return -1;
    codec_ = info;
    return 0;
}

// For 48000 Hz and 20 ms this is 48000 * 20 / 1000 = 960 samples; for 16000 Hz and 20 ms it is
// 320.
int MivuDoCall::samplesPerFrame() const {
    return codec_.sampleRate * codec_.frameMs / 1000;
}

// How many playback iterations make one quality tick: 50 for 20 ms frames and 100 for 10 ms. For
// 60 ms the division gives 16, so a tick is then 960 ms long.
int MivuDoCall::iterationsPerTick() const {
    return codec_.frameMs > 0 ? 1000 / codec_.frameMs : 0;
}

CallCodecInfo MivuDoCall::codecInfo() const {
    return codec_;
}

int MivuDoCall::localPort(bool rtp) const {
    return media_ && media_->transmitter ? media_->transmitter->GetLocalPort(rtp) : 0;
}

// Works once per session: media_ stays set even after buildMedia fails, so another try is refused
// until tearDown. Unusable addresses or codecs return before anything is opened and show no
// notice.
int MivuDoCall::prepare(const call_command_st& c) {
    if (prepared_ || media_) {
        log("Call with {0}: {1}", c.partnerId, QStringLiteral("prepared twice"));
        return -1;
    }
    partnerId_ = c.partnerId;
    if (!splitAddresses(c))
        return -1;
    offers_.append(readOffer(c.codec));
    if (chooseCodec() < 0) {
        log("Call with {0}: no usable codec in {1}", c.partnerId, c.codec);
        return -1;
    }
    const int built = buildMedia();
    if (built < 0) {
        // A device's failure has said which one; any other (the ports still
        // held by another process, a part that would not start) says the
        // call failed.
        if (built != kDeviceNoticed)
            showNotice(partnerId_, kTextCallFailed);
        return -1;
    }
    prepared_ = true;
    return 0;
}

void MivuDoCall::setMediaClocksForTests(MediaClocks clocks) {
    std::lock_guard<std::mutex> g(mediaClocksLock());
    mediaClocks() = std::move(clocks);
}

// Opens the devices before any network part, so a missing microphone is reported without touching
// the ports. A failure returns at once and leaves media_ partly built; tearDown cleans it up,
// which is why the Media destructor tests its pointers. Returns 0, kDeviceNoticed when the user
// has already been told, or -1.
int MivuDoCall::buildMedia() {
    media_ = std::make_unique<Media>();
    Media& m = *media_;
    const int rate = codec_.sampleRate, channels = codec_.channels, frame = samplesPerFrame();
    const double seconds = codec_.frameMs / 1000.0;
    MivuSetting* settings = MivuSetting::instance();
    // Each call of the factory may make a new clock, so the timer, the two devices and the decoder
    // do not necessarily share one.
    MediaClocks clocks;
    {
        std::lock_guard<std::mutex> g(mediaClocksLock());
        clocks = mediaClocks();
    }
    // Null: the component's own steady clock.
    auto clock = [&clocks]() -> std::shared_ptr<MIPClock> { return clocks ? clocks() : nullptr; };

    m.playbackTimer = std::make_unique<MIPAverageTimer>(seconds, clock());
    m.input = std::make_unique<MIPWinMMInput>(clock());
    if (!m.input->open(rate, channels, seconds, kDeviceBufferSeconds, false,
                       Utils::getIDFromNameInputDevice(settings->getAudioInputDevice()))) {
        log("Call with {0}: capture: {1}", partnerId_, QString::fromStdString(m.input->getErrorString()));
        showNotice(partnerId_, kTextCaptureFailed);
        return kDeviceNoticed;
    }
    m.output = std::make_unique<MIPWinMMOutput>(clock());
    if (!m.output->open(rate, channels, seconds, kDeviceBufferSeconds, false,
                        Utils::getIDFromNameOutputDevice(settings->getAudioOutputDevice()))) {
        log("Call with {0}: playback: {1}", partnerId_, QString::fromStdString(m.output->getErrorString()));
        showNotice(partnerId_, kTextPlaybackFailed);
        return kDeviceNoticed;
    }

    if (codec_.kind == CallCodecInfo::Opus) {
        m.opusDecoder = std::make_unique<MIPOpusDecoder>();
        m.opusEncoder = std::make_unique<MIPOpusEncoder>();
        m.opusPacketiser = std::make_unique<MIPRTPOpusEncoder>();
        m.opusPackets = std::make_unique<MIPRTPOpusDecoder>(rate, frame, channels);
        if (!m.opusDecoder->init(rate, frame, channels) || !m.opusEncoder->init(rate, frame, channels) ||
            !m.opusPacketiser->init())
            return -1;
        m.opusPacketiser->setPayloadType(std::uint8_t(codec_.payloadType));
    } else {
        // Speex is set up by band and not by rate, so the rate that chooseCodec accepted, 8000,
        // 16000 or 32000, is turned into a band first.
        const MIPSpeexBand band = mipSpeexBandForRate(rate);
        m.speexDecoder = std::make_unique<MIPSpeexDecoder>();
        m.speexEncoder = std::make_unique<MIPSpeexEncoder>();
        m.speexPacketiser = std::make_unique<MIPRTPSpeexEncoder>();
        m.speexPackets = std::make_unique<MIPRTPSpeexDecoder>(rate);
        if (!m.speexDecoder->init(band, true) || !m.speexEncoder->init(band, 10, 1, true, false) ||
            !m.speexPacketiser->init())
            return -1;
        m.speexPacketiser->setPayloadType(std::uint8_t(codec_.payloadType));
    }

    m.playback16 = std::make_unique<MIPSampleEncoder>();
    m.buffer = std::make_unique<MIPMediaBuffer>();
    m.playbackFloat = std::make_unique<MIPSampleEncoder>();
    m.converter = std::make_unique<MIPSamplingRateConverter>();
    if (!m.playback16->init(MIPSubtype::Raw16LittleEndian) || !m.buffer->init(seconds) ||
        !m.playbackFloat->init(MIPSubtype::RawFloat) || !m.converter->init(rate, channels, true))
        return -1;

    // The calling side's registration sockets hold the two ports: the
    // transmitter takes them over from the ping, still bound, so the ports
    // never go free in between (a process forked meanwhile, which holds
    // copies until it runs its program, cannot make them fail to bind).
    jrtplib::RTPUDPv4TransmissionParams transmission;
    transmission.portBase = std::uint16_t(portBase_);
    if (pingHoldsOwnPair_ &&
        MivuCallPing::instance()->takeOwned(this, transmission.rtpSocket, transmission.rtcpSocket))
        pingHoldsOwnPair_ = false;
    // After a successful takeover the flag is false and the ping is not told to close the pair.
    // Otherwise this makes it let go of the pair before Create below needs the ports.
    releasePing();
    jrtplib::RTPSessionParams params;
    params.usePollThread = true;
    params.acceptOwnPackets = true;
    params.maximumPacketSize = kMaxPacketSize;
    // One timestamp unit is one sample: at 48000 Hz a 20 ms frame moves the timestamp by 960.
    params.ownTimestampUnit = 1.0 / rate;
    auto transmitter = std::make_unique<mvrtp::RTPUDPv4Transmitter>();
    // The plain pointer is taken before the move below empties the unique_ptr.
    m.transmitter = transmitter.get();
    m.session = std::make_unique<jrtplib::RTPSession>();
    const int created = m.session->Create(params, std::move(transmitter), &transmission);
    if (created < 0) {
        m.transmitter = nullptr;
        log("Call with {0}: RTP session: {1}", partnerId_, QString::number(created));
        return -1;
    }
    bool ok = false;
    const jrtplib::RTPIPv4Address rtpRelay =
        jrtplib::RTPIPv4Address::fromText(rtpHost_.toStdString(), std::uint16_t(rtpPort_.toUInt()), &ok);
    bool rtcpOk = false;
    const jrtplib::RTPIPv4Address rtcpRelay = jrtplib::RTPIPv4Address::fromText(
        rtcpHost_.toStdString(), std::uint16_t(rtcpPort_.toUInt()), &rtcpOk);
    // Only scratch space. Each address has to pass both parsers, because the RTP session uses one
    // form and the registration datagrams the other.
    sockaddr_in checked{};
    if (!ok || !rtcpOk || !mvrtp::relayAddress(rtpHost_, rtpPort_, checked) ||
        !mvrtp::relayAddress(rtcpHost_, rtcpPort_, checked)) {
        log("Call with {0}: no usable relay address in {1}", partnerId_,
            rtpHost_ + QLatin1Char(':') + rtpPort_ + QLatin1Char(' ') + rtcpHost_ + QLatin1Char(':') + rtcpPort_);
        return -1;
    }
    if (m.session->AddDestination(rtpRelay, MivuCache::instance()->GetWinVer()) != 0 ||
        m.session->AddRTCPDestination(rtcpRelay) != 0)
        return -1;
    // The handler keeps plain pointers to the media and to stop_, so it must be gone before either
    // is; the Media destructor removes it. It stores answers to re-registrations only, then wakes
    // the waiting call thread without requesting a stop.
    Media* media = media_.get();
    mivu::mt::StopToken* wake = &stop_;
    m.transmitter->setRelayAnswerHandler([media, wake](const std::uint8_t* data, std::size_t len) {
        mvrtp::MessageResUDP answer;
        if (!answer.decode(data, len) || answer.cmd != std::int16_t(mvrtp::RelayCommand::Reregister))
            return;
        {
            std::lock_guard<std::mutex> g(media->answerLock);
            media->answered = true;
            media->answerCode = answer.retCode;
        }
        wake->wake();
    });

    m.rtp = std::make_unique<MIPRTPComponent>();
    // With an injected clock the decoder times playout by it, and the lambda's shared pointer
    // keeps that clock alive as long as the decoder needs it.
    if (std::shared_ptr<MIPClock> playout = clock())
        m.rtpDecoder = std::make_unique<MIPRTPDecoder>([playout] { return playout->now(); });
    else
        m.rtpDecoder = std::make_unique<MIPRTPDecoder>();
    m.captureFloat = std::make_unique<MIPSampleEncoder>();
    m.mixer = std::make_unique<MIPAudioMixer>();
    MIPRTPPacketDecoder* packets =
        m.opusPackets ? static_cast<MIPRTPPacketDecoder*>(m.opusPackets.get()) : m.speexPackets.get();
    if (!m.rtp->init(m.session.get()) || !m.rtpDecoder->init(true, m.session.get()) ||
        !m.rtpDecoder->setPacketDecoder(std::uint8_t(codec_.payloadType), packets) ||
        !m.captureFloat->init(MIPSubtype::RawFloat) || !m.mixer->init(rate, channels, seconds, true, true))
        return -1;

    // playbackIterationDone takes a remainder by this number, so it must not be 0.
    const int perTick = std::max(1, iterationsPerTick());
    m.playback = std::make_unique<MivuCallChain>(
        "MivuVoiceOutput", [this](const std::string& c, const std::string& e) { chainFailed(false, c, e); },
        [this, perTick](std::int64_t iteration) { playbackIterationDone(iteration, perTick); });
    MivuCallChain& out = *m.playback;
    // Playback runs from the timer through RTP, packet decoding, buffering and the codec to float
    // samples, which are converted and mixed before they become 16-bit for the device. The order
    // follows the formats: each component takes what the one before it gives. One refused
    // connection stops the && chain and fails the build.
    const bool playbackBuilt =
        out.setChainStart(m.playbackTimer.get()) &&
        out.addConnection(m.playbackTimer.get(), m.rtp.get(), true) &&
        out.addConnection(m.rtp.get(), m.rtpDecoder.get(), false) &&
        out.addConnection(m.rtpDecoder.get(), m.buffer.get(), true) &&
        out.addConnection(m.buffer.get(), m.decoder(), true, MIPKind::AudioEncoded,
                          codec_.kind == CallCodecInfo::Opus ? MIPSubtype::EncodedOpus : MIPSubtype::EncodedSpeex) &&
        out.addConnection(m.decoder(), m.playbackFloat.get(), true) &&
        out.addConnection(m.playbackFloat.get(), m.converter.get(), true) &&
        out.addConnection(m.converter.get(), m.mixer.get(), true) &&
        out.addConnection(m.mixer.get(), m.playback16.get(), true) &&
        out.addConnection(m.playback16.get(), m.output.get(), true);
    m.capture = std::make_unique<MivuCallChain>(
        "MivuVoiceInput", [this](const std::string& c, const std::string& e) { chainFailed(true, c, e); });
    MivuCallChain& in = *m.capture;
    // Capture is paced by the input device and not by a timer. It ends in the same RTP component
    // that playback starts reading from, so that component is used by both chain threads.
    const bool captureBuilt = in.setChainStart(m.input.get()) &&
                              in.addConnection(m.input.get(), m.captureFloat.get(), true) &&
                              in.addConnection(m.captureFloat.get(), m.encoder(), true) &&
                              in.addConnection(m.encoder(), m.packetiser(), true) &&
                              in.addConnection(m.packetiser(), m.rtp.get(), true);
    if (!playbackBuilt || !captureBuilt)
        return -1;

    std::string why;
    // Echo cancellation is optional: a failure is logged and the call goes on. The canceller needs
    // both sides, the played sound from the output as far end and the captured sound from the
    // input, so the two devices share one object.
    std::shared_ptr<EchoCanceller> canceller(EchoCanceller::create(rate, why));
    if (canceller) {
        m.canceller = canceller;
        m.output->setEchoCancellerFarEnd(canceller);
        m.input->setEchoCanceller(canceller, true);
        m.input->setAutoVolume(true);
    } else {
        log("Call with {0}: no echo cancellation: {1}", partnerId_, QString::fromStdString(why));
    }
    quality_ = std::make_unique<CallQuality>(codec_.kind == CallCodecInfo::Opus);
    return 0;
}

// Closes the chosen sockets and sets them to -1, so a second call, or tearDown after a failed
// registration, does not close a number that may belong to something else by then.
void MivuDoCall::closeRegistrationSockets(bool rtp, bool rtcp) {
    if (rtp && ownRtp_ >= 0)
        ::close(ownRtp_);
    if (rtcp && ownRtcp_ >= 0)
        ::close(ownRtcp_);
    if (rtp)
        ownRtp_ = -1;
    if (rtcp)
        ownRtcp_ = -1;
}

// Prefers the transmitter's sockets, so that the relay learns the ports the media will use.
// Otherwise it binds a new pair and sets created, which tells the caller who must close it.
bool MivuDoCall::bindRegistrationSockets(bool& created) {
    created = false;
    if (media_ && media_->socket(true) >= 0 && media_->socket(false) >= 0)
        return true;
    int base = portBase_;
    int rtp = -1, rtcp = -1;
    if (!bindPair(base, rtp, rtcp))
        return false;
    // The ports found are kept as the base, so buildMedia later asks for the same pair the relay
    // has registered.
    portBase_ = base;
    ownRtp_ = rtp;
    ownRtcp_ = rtcp;
    created = true;
    return true;
}

// Sends the registration and waits for the relay's call token, several times if need be, then
// leaves the ping to keep the path open. Returns 0 with callToken_ set, the relay's own refusal
// reason, or one of the codes for no address, no sockets, cancelled or silent; other failures give
// -1. It blocks its thread, and cancelRegistration or stopCallSessions ends the wait from another
// one.
int MivuDoCall::registerWithRelay(const QString& host, int port, const QString& session, int calleeNumber,
                                  int callerNumber, qint64 callId, int kind, qint64 partnerId) {
    sockaddr_in relay{};
    if (host.isEmpty() || !toAddress(host, port, relay))
        return kNoRelayAddress;
    calleeNumber_ = calleeNumber;
    callerNumber_ = callerNumber;
    kind_ = kind;
    callId_ = callId;
    partnerId_ = partnerId;
    sessionText_ = mvrtp::relaySessionText(session.toUtf8());
    // Registering before prepare there is no media address yet, so the registration's stands in;
    // splitAddresses replaces it later. After prepare the addresses from the call command are
    // kept.
    if (rtpHost_.isEmpty()) {
        rtpHost_ = host;
        rtpPort_ = QString::number(port);
    }
    mvrtp::RelayCallNumbers numbers;
    // The relay datagrams carry the call id's low 32 bits.
    numbers.callId = std::int32_t(callId);
    numbers.callerNumber = callerNumber;
    numbers.calleeNumber = calleeNumber;
    const std::vector<std::uint8_t> request = mvrtp::buildRegistration(
        kind == kRegisterCallee ? mvrtp::RelayCommand::RegisterCallee : mvrtp::RelayCommand::RegisterCaller,
        numbers, sessionText_);
    if (request.empty())
        return -1;
    // A cancel that came before this call is honoured before sockets are made.
    if (registrationStop_.stopRequested())
        return kRegistrationCancelled;

    bool created = false;
    if (!bindRegistrationSockets(created))
        return kNoSockets;
    const int rtpSocket = created ? ownRtp_ : media_->socket(true);
    const int rtcpSocket = created ? ownRtcp_ : media_->socket(false);
    // On failure only the sockets made here are closed: the transmitter's stay its own.
    auto fail = [&](int code) {
        if (created)
            closeRegistrationSockets(true, true);
        return code;
    };

    callToken_ = 0;
    int reason = 0;
    // Stays set once the relay has refused. If attempt 1 is refused with reason 5 and the rest get
    // no answer, the result is 5 and not kRelaySilent.
    bool refused = false;
    qint64 waitStart = steadyMs();
    for (int attempt = 1; attempt <= kRegistrationAttempts && callToken_ == 0; ++attempt) {
        const ssize_t sent = ::sendto(rtpSocket, request.data(), request.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
        if (sent == ssize_t(request.size())) {
            // Restarted for each datagram sent, so registrationMs_ measures the successful attempt
            // alone. After two silent attempts and an answer 35 ms after the third send, it is 35.
            waitStart = steadyMs();
            const qint64 deadline = waitStart + kRegistrationWaitMs;
            for (;;) {
                // The time left is worked out anew for each turn, so stray datagrams cannot
                // stretch the wait beyond its deadline.
                const qint64 left = deadline - steadyMs();
                if (left <= 0)
                    break;
                // The two token descriptors let an engine stop or a cancel end the poll at once
                // instead of after the whole wait.
                pollfd fds[3] = {{rtpSocket, POLLIN, 0},
                                 {exitToken().pollFd(), POLLIN, 0},
                                 {registrationStop_.pollFd(), POLLIN, 0}};
                if (::poll(fds, 3, int(left)) <= 0 || exitToken().stopRequested() ||
                    registrationStop_.stopRequested())
                    break;
                std::uint8_t answer[mvrtp::kRegistrationAnswerSize] = {};
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                // MSG_DONTWAIT because poll can report a datagram that is gone by the time it is
                // read; a blocking read would then ignore both the deadline and the tokens.
                const ssize_t got = ::recvfrom(rtpSocket, answer, sizeof answer, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &fromLen);
                // Only the relay answers a registration; anything else is read and dropped.
                if (got < 0 || !sameAddress(from, relay))
                    continue;
                const mvrtp::RegistrationAnswer a = mvrtp::readRegistrationAnswer(answer, std::size_t(got));
                // The answer's size tells its kind: a full one carries the token, a shorter one is
                // a refusal with a reason. The buffer has exactly the full size, so a longer
                // datagram is cut and counts as full. A full answer without a positive token ends
                // the registration at once, while a refusal is tried again.
                if (std::size_t(got) >= mvrtp::kRegistrationAnswerSize) {
                    if (a.undecodable)
                        return fail(-1);
                    if (a.callToken <= 0)
                        return fail(-1);
                    callToken_ = a.callToken;
                } else {
                    refused = true;
                    reason = a.reason;
                }
                break;
            }
        }
        if (callToken_ != 0)
            break;
        if (exitToken().stopRequested())
            return fail(-1);
        if (registrationStop_.stopRequested())
            return fail(kRegistrationCancelled);
        // The last attempt returns here without a further pause. A refusal whose reason is 0
        // becomes -1, since 0 would read as success.
        if (attempt == kRegistrationAttempts)
            return fail(refused ? (reason != 0 ? reason : -1) : kRelaySilent);
        registrationStop_.waitFor(kRegistrationPauseMs);
    }
    registrationMs_ = int(steadyMs() - waitStart);

    // The ping keeps the binding open until the media runs; it owns the
    // sockets made here and closes them when it is switched off.
    MivuCallPing* ping = MivuCallPing::instance();
    ping->setOwner(this);
    ping->setFirstSocket(rtpSocket);
    ping->setEnabled(true);
    ping->setFirstTarget(sessionText_, host, QString::number(port), calleeNumber, callerNumber,
                         std::int32_t(callId));
    ping->setSecondTarget(rtcpHost_, rtcpPort_, rtcpSocket, !created);
    // Only a pair made here may be closed by the ping. For the transmitter's sockets release is
    // off, so switching the ping off leaves them open for the media.
    ping->setRelease(created);
    ping->startPing();
    if (created) {
        // From here the ping closes them; their numbers may be reused after.
        ownRtp_ = ownRtcp_ = -1;
        pingHoldsOwnPair_ = true;
    }
    return 0;
}

// Ends the ping's use of this session's sockets and may be called repeatedly. buildMedia calls it
// before binding, tearDown before the media is freed.
void MivuDoCall::releasePing() {
    MivuCallPing* ping = MivuCallPing::instance();
    // The pair this session's registration made: the ping closes it, unless
    // it did already or a later registration gave it other sockets.
    if (pingHoldsOwnPair_) {
        if (ping->owner() == this) {
            // Release is set before the ping is switched off, because switching off is what closes
            // the sockets.
            ping->setRelease(true);
            ping->setEnabled(false);
        }
        pingHoldsOwnPair_ = false;
    }
    // The transmitter's sockets are only ever closed by the transmitter (they
    // are open here, so their numbers are still theirs).
    if (media_) {
        // The ping is made to forget these descriptors while they are still open. Left in place,
        // they could later name an unrelated file or socket that got the same number.
        const int rtp = media_->socket(true), rtcp = media_->socket(false);
        if (rtp >= 0 && ping->firstSocket() == rtp)
            ping->setFirstSocket(-1);
        if (rtcp >= 0 && ping->secondSocket() == rtcp)
            ping->setSecondTarget(QString(), QString(), -1, false);
    }
}

// The token stays stopped, so a registration waiting now ends and a later one on this session
// returns kRegistrationCancelled.
void MivuDoCall::cancelRegistration() { registrationStop_.stop(); }

// Brings the parts up in order: the ping goes quiet, the poll thread receives, playback runs, then
// capture, and last the call's own thread. A return of -1 leaves the built media in place for
// finish to free.
int MivuDoCall::startMedia() {
    MivuCallPing::instance()->setEnabled(false);
    if (!prepared_ || !media_)
        return -1;
    Media& m = *media_;
    Utils::adjustMicrophoneBoost(MivuSetting::instance()->getAudioInputDevice(), savedBoost_);
    // Set before the poll thread and the chains start, so the session has the token before the
    // first media is handled.
    m.session->SetCallToken(callToken_);
    if (m.session->StartPollThread() < 0)
        return -1;
    if (!m.playback->start())
        return -1;
    // Playback is already running at this point and is stopped again, so a failed start does not
    // leave half a call going.
    if (!m.capture->start()) {
        m.playback->stop();
        return -1;
    }
    // run enters its event loop only while stop_ is clear, so it is rearmed before the thread
    // starts.
    stop_.rearm();
    startTime_ = steadyMs() / 1000;
    mediaStarted_ = true;
    {
        // Set before start, so isThreadRunning is true from the moment the thread is asked for;
        // run clears it as its last act.
        std::lock_guard<std::mutex> g(lock_);
        threadRunning_ = true;
    }
    start(QThread::InheritPriority);
    // The loop's wake-up, which stopThread's quit() writes to, is made by the
    // new thread before run(); run() reports its start on a standard
    // semaphore, so that the thread checker sees that order too.
    started_.Wait(std::chrono::milliseconds(kThreadStartWaitMs));
    return 0;
}

bool MivuDoCall::mediaRuns() const {
    return mediaStarted_ && !stop_.stopRequested();
}

// The order matters. stop_ comes first, so that chains ending now are not reported as failures and
// no new ticks are queued. The statistics come next, because they are filled only while prepared_
// is true and the media exists. Then the chains stop, and the call's thread is joined last.
void MivuDoCall::stopMedia(bool withStatistics) {
    endTime_ = steadyMs() / 1000;
    stop_.stop();
    if (withStatistics)
        writeEndStatistics();
    if (mediaStarted_)
        Utils::restoreMicrophoneBoost(MivuSetting::instance()->getAudioInputDevice(), savedBoost_);
    if (media_)
        media_->stopChains();
    prepared_ = false;
    stopThread();
}

// Holding mutes both directions and leaves the chains running, so timing and the RTP session carry
// on. Before prepare it does nothing.
void MivuDoCall::setHeld(bool held) {
    if (!media_)
        return;
    if (media_->input)
        media_->input->setMute(held);
    if (media_->output)
        media_->output->setMute(held);
}

// Uses the same mute of the input as setHeld, so the later of the two calls decides.
void MivuDoCall::setCaptureMuted(bool muted) {
    if (media_ && media_->input)
        media_->input->setMute(muted);
}

bool MivuDoCall::isThreadRunning() const {
    std::lock_guard<std::mutex> g(lock_);
    return threadRunning_;
}

// Must not be called on the call's own thread, which would then wait for itself. stop_ is set
// before quit, so a re-registration in progress gives up its waits and returns to the event loop
// that quit ends.
void MivuDoCall::stopThread() {
    stop_.stop();
    if (isRunning()) {
        quit();
        wait();
    }
    // run() ends under lock_: taking it orders all the thread did before what
    // follows (the join above is Qt's, unseen by the thread checker).
    std::lock_guard<std::mutex> g(lock_);
}

// Runs once, whether called directly or by the destructor. The thread is joined first, because it
// uses the media that tearDown frees.
void MivuDoCall::finish() {
    if (finished_)
        return;
    finished_ = true;
    stopThread();
    tearDown();
}

void MivuDoCall::tearDown() {
    // The ping's descriptors are compared with the transmitter's while those are open, so this has
    // to come before media_ is reset. The owner is cleared afterwards, since releasePing looks at
    // it.
    releasePing();
    if (MivuCallPing::instance()->owner() == this)
        MivuCallPing::instance()->setOwner(nullptr);
    if (ownRtp_ >= 0 || ownRtcp_ >= 0)
        closeRegistrationSockets(true, true);
    media_.reset();
    prepared_ = false;
}

// The call's own thread: it opens the statistics file, then serves quality ticks and route changes
// in an event loop until quit. The file is ended after the loop, behind the last sample, because
// those steps run in the order they were posted.
void MivuDoCall::run() {
    started_.Release();
    MivuCallStats* stats = MivuCallStats::instance();
    // Without a user folder (no one signed in) no statistics file is kept,
    // never one at the file system's root.
    const bool withFile = !homeDir_.isEmpty();
    if (withFile)
        stats->begin(homeDir_ + QStringLiteral("/call.txt"), partnerId_, false, callId_);
    {
        // Made on this thread, so calls queued to it run here and not on the playback chain's
        // thread that posts them. Calls still queued when it is destroyed are dropped by Qt.
        QObject ticker;
        {
            // The seconds the chain read before the loop ran are ticked first.
            std::lock_guard<std::mutex> g(secondsLock_);
            ticker_ = &ticker;
            if (!seconds_.empty())
                QMetaObject::invokeMethod(ticker_, [this] { runTicks(); }, Qt::QueuedConnection);
        }
        std::unique_ptr<RouteChangeNotifier> routes = routes_ ? routes_() : nullptr;
        std::unique_ptr<QSocketNotifier> watch;
        if (routes && routes->descriptor() >= 0) {
            // Declared after routes and so destroyed before it, which means the notifier never
            // watches a descriptor that has been closed. The slot runs on this thread, so
            // re-registration and ticks do not overlap.
            watch = std::make_unique<QSocketNotifier>(routes->descriptor(), QSocketNotifier::Read);
            RouteChangeNotifier* r = routes.get();
            QObject::connect(watch.get(), &QSocketNotifier::activated, [this, r] {
                if (r->takeChanges() && !stop_.stopRequested())
                    reregister();
            });
        }
        if (!stop_.stopRequested())
            exec();
        // The playback thread tests ticker_ under the same lock, so after this it posts nothing
        // more to the object about to be destroyed.
        std::lock_guard<std::mutex> g(secondsLock_);
        ticker_ = nullptr;
    }
    if (withFile)
        stats->end();
    std::lock_guard<std::mutex> g(lock_);
    threadRunning_ = false;
}

// Runs on the playback chain's thread after each iteration. With 20 ms frames perTick is 50, so
// iterations 50, 100 and 150 each give one reading. The reading is taken before the lock, and the
// slower work is left to the call's thread so that sound is not held up.
void MivuDoCall::playbackIterationDone(std::int64_t iteration, int perTick) {
    if (iteration % perTick != 0 || stop_.stopRequested())
        return;
    const CallQualityReading second = readSecond();
    std::lock_guard<std::mutex> g(secondsLock_);
    seconds_.push_back(second);
    // One wake-up for the seconds not yet ticked; without a loop yet, run()
    // takes them when it starts.
    if (ticker_ && seconds_.size() == 1)
        QMetaObject::invokeMethod(ticker_, [this] { runTicks(); }, Qt::QueuedConnection);
}

// The list is swapped out under the lock and worked through outside it, so the playback thread can
// add readings meanwhile. Once a stop is requested, the remaining ones are skipped.
void MivuDoCall::runTicks() {
    std::vector<CallQualityReading> seconds;
    {
        std::lock_guard<std::mutex> g(secondsLock_);
        seconds.swap(seconds_);
    }
    for (const CallQualityReading& second : seconds)
        if (!stop_.stopRequested())
            qualityTick(second);
}

// On the playback chain's thread, at the end of a second's last iteration.
CallQualityReading MivuDoCall::readSecond() {
    // media_ is used without a lock: the chain whose thread runs this is stopped before the media
    // is freed. The take and reset calls empty their counters, so a second reader would split a
    // second's bytes and round trips between the two.
    Media& m = *media_;
    CallQualityReading r;
    r.validPackets = m.rtpDecoder->getValidPacketCount();
    r.concealedPackets = m.rtpDecoder->getConcealedPacketCount();
    r.receivedBytes = qint64(m.rtpDecoder->takeReceivedBytes());
    r.sentDatagrams = m.session->GetSentDatagramCount();
    r.sentBytes = qint64(m.session->GetAndResetSentBytes());
    r.lastRtt = m.rtp->getLastRoundTripMs();
    for (double v : m.rtp->takeRoundTripSamples())
        r.rttSamples.append(v);
    r.jitter = m.rtp->getJitter();
    r.fractionLost = m.rtp->getFractionLost();
    r.echoRtt = m.session->GetEchoAverageRtt();
    r.echoLost = m.session->GetEchoLostCount();
    r.echoRating = m.session->GetEchoRating();
    r.givenSamples = m.mixer->getGivenSamples();
    r.heardSamples = m.mixer->getPlacedSamplesGiven();
    readPartner(r);
    return r;
}

// Turns one reading into its effects: a new bitrate, a line in the statistics file, the quality
// shown and, when too little arrives, the end of the call.
void MivuDoCall::qualityTick(const CallQualityReading& r) {
    Media& m = *media_;
    CallQuality::Tick t;
    {
        // writeEndStatistics may use quality_ from another thread at the same time. Only the
        // calculation is locked; what follows works on the copy t.
        std::lock_guard<std::mutex> g(qualityLock_);
        t = quality_->tick(r);
    }
    // A bitrate of 0 means no change, and Speex has no Opus encoder to set. The new value is
    // recorded only when the encoder accepts it.
    if (t.bitrate != 0 && m.opusEncoder && m.opusEncoder->setBitrate(t.bitrate) == 0)
        opusBitrate_ = t.bitrate;
    MivuCallStats::instance()->addSample(t.sample);
    callsContext().show(partnerId_, false, ViewEvent::CallQuality, new call_quality_event_st(int(t.level)));
    // The front end is told before the end command goes out. The command carries this session's
    // call id, so it names the call it was meant for.
    if (t.lowReceive) {
        callsContext().show(partnerId_, false, ViewEvent::CallEndedByPartner, nullptr);
        callsContext().command(partnerId_, false, Command::CallEnd, new call_button_cmd_st(callId_));
    }
}

// Whether a report about the call's stream came since the last second read, and
// whether the source played is still the first one played.
void MivuDoCall::readPartner(CallQualityReading& r) {
    jrtplib::RTPSession& session = *media_->session;
    double latest = 0;
    std::uint32_t played = 0;
    bool plays = false;
    // The session's poll thread changes the source table, so it is read between Begin and End. The
    // values needed are copied out, and no pointer into the table is used afterwards.
    session.BeginDataAccess();
    for (const auto& source : session.Sources().all())
        if (source.second && source.second->GetReportAboutUs().valid)
            latest = std::max(latest, source.second->GetReportAboutUs().receivedAt);
    if (const jrtplib::RTPSourceData* partner = session.Sources().partner()) {
        played = partner->GetSSRC();
        plays = true;
    }
    session.EndDataAccess();
    // Times are compared, not counted: with the last report at 12.0, a latest of 12.0 gives false
    // and 13.5 gives true. With no valid report latest is 0, and the maximum below keeps the
    // remembered time from falling back when a source leaves.
    r.reportCame = latest > lastReportAt_;
    lastReportAt_ = std::max(lastReportAt_, latest);
    if (plays && !firstPlayed_) {
        firstPlayed_ = true;
        firstSource_ = played;
    }
    // Compared with the first source and not the previous one: after 7, a change to 9 gives true
    // every second until 7 plays again.
    r.anotherSource = plays && played != firstSource_;
}

// Runs on the failing chain's own thread, so it does not stop the chains itself; it sends the
// ordinary end command and lets that path do it.
void MivuDoCall::chainFailed(bool capture, const std::string& component, const std::string& error) {
    // A stop in progress ends the chains itself; one report per call.
    if (stop_.stopRequested() || chainFailed_.exchange(true))
        return;
    log("Call with {0}: {1}", partnerId_,
        QStringLiteral("%1 chain ended in %2: %3")
            .arg(capture ? QStringLiteral("capture") : QStringLiteral("playback"), QString::fromStdString(component),
                 QString::fromStdString(error)));
    // The front end learns why, and the call ends as when the user ends it
    // (the partner and the service are told).
    callsContext().show(partnerId_, false, ViewEvent::CallFailed, nullptr);
    showNotice(partnerId_, capture ? kTextCaptureFailed : kTextPlaybackFailed);
    callsContext().command(partnerId_, false, Command::CallEnd, new call_button_cmd_st(callId_));
}

// Runs on the call's thread after a route change and tells the relay to accept this side from its
// new address, using the token of the first registration. It blocks that thread's loop, but each
// wait ends early on stop_.
void MivuDoCall::reregister() {
    Media& m = *media_;
    const int socket = m.socket(true);
    sockaddr_in relay{};
    if (socket < 0 || !toAddress(rtpHost_, rtpPort_.toInt(), relay))
        return;
    // The callee registers under its own number, and every other kind under the caller's.
    const std::int32_t own = kind_ == kRegisterCallee ? calleeNumber_ : callerNumber_;
    const std::vector<std::uint8_t> request = mvrtp::buildReregister(own, callToken_, sessionText_);
    if (request.empty())
        return;
    // Media is held back until the relay has answered. There is no return between here and the
    // line that turns sending on again, and none may be added, or the call would stay silent after
    // a failed attempt.
    m.rtp->setSendEnabled(false);
    bool accepted = false;
    for (int attempt = 0; attempt < kReregistrationAttempts && !accepted && !stop_.stopRequested();
         ++attempt) {
        {
            std::lock_guard<std::mutex> g(m.answerLock);
            // Cleared before each send, so an answer to an earlier attempt that was already stored
            // is not taken for this one's.
            m.answered = false;
        }
        const ssize_t sent = ::sendto(socket, request.data(), request.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
        if (sent != ssize_t(request.size())) {
            // A failed send gets no answer, so the full time is waited before the next try; the
            // new route may not be usable yet.
            stop_.waitFor(kReregistrationWaitMs);
            continue;
        }
        // The session's poll thread reads the socket and hands the answer over.
        stop_.waitFor(kReregistrationWaitMs, [&m] {
            std::lock_guard<std::mutex> g(m.answerLock);
            return m.answered;
        });
        {
            std::lock_guard<std::mutex> g(m.answerLock);
            // An answer with a code other than 0 is a refusal and leads to another attempt, just
            // as silence does.
            accepted = m.answered && m.answerCode == 0;
        }
        if (accepted)
            ++reregistrations_;
        stop_.waitFor(kReregistrationPauseMs);
    }
    m.rtp->setSendEnabled(true);
}

// Sends the closing log request even when there is nothing to report: without prepared media the
// log text is empty, but the command still goes out with the call id, the verdict and the
// duration.
void MivuDoCall::writeEndStatistics() {
    // The call's thread may be in its last tick.
    std::lock_guard<std::mutex> g(qualityLock_);
    QString logData;
    // stopMedia clears prepared_ after this call, so figures are gathered only while the chains'
    // counters and the session can still be read.
    if (prepared_ && media_ && quality_) {
        Media& m = *media_;
        CallEndFigures f;
        f.concealed = m.rtpDecoder->getConcealedPacketCount();
        f.duplicates = m.rtpDecoder->getDuplicatePacketCount();
        f.outOfOrder = m.rtpDecoder->getOutOfOrderPacketCount();
        f.expectedPackets = m.rtpDecoder->expectedPacketCount();
        f.shortestGapMs = m.rtpDecoder->getShortestGapMs();
        f.longestGapMs = m.rtpDecoder->getLongestGapMs();
        for (std::int64_t g : m.rtpDecoder->getGapDurations())
            f.gapsMs.append(g);
        f.smallestRtt = m.rtp->getMinRoundTripMs();
        f.largestRtt = m.rtp->getMaxRoundTripMs();
        f.codecKind = codec_.kind;
        f.sampleRate = codec_.sampleRate;
        f.channels = codec_.channels;
        f.frameMs = codec_.frameMs;
        f.relayAddress = rtpHost_ + QLatin1Char(':') + rtpPort_;
        f.receivedPackets = m.session->GetReceivedPacketCount();
        f.sentPackets = m.session->GetSentPacketCount();
        f.callToken = callToken_;
        f.registrationMs = registrationMs_;
        f.echoRtt = m.session->GetEchoAverageRtt();
        f.echoLost = m.session->GetEchoLostCount();
        for (const EchoServerResult& e : MivuEchoTest::instance()->results())
            f.echoes.append({e.server, e.numRecv, e.rttAvg});
        f.unfit = m.rtpDecoder->getStrayPacketCount();
        f.otherSource = m.rtpDecoder->getOtherSourceCount();
        f.unknownType = m.rtpDecoder->getUnknownPayloadCount();
        m.session->BeginDataAccess();
        f.strays = qint64(m.session->Sources().strayCount());
        f.overflow = qint64(m.session->Sources().overflowCount());
        m.session->EndDataAccess();
        if (m.transmitter)
            f.foreign = m.transmitter->foreignDatagramCount();
        logData = quality_->endStatistics(f);
    }
    auto* l = new call_end_cmd_st;
    l->kind = call_end_cmd_st::kLogRequest;
    l->callId = callId_; // the session's own call, whatever call is current by now
    l->status = quality_ ? quality_->verdict() : 0;
    // Both ends are whole seconds of the steady clock: a start at 100900 ms and an end at 103100
    // ms become 100 and 103, so the duration is 3. A call whose media never started has 0.
    l->duration = mediaStarted_ ? int(endTime_ - startTime_) : 0;
    l->logData = logData;
    callsContext().command(partnerId_, false, Command::CallFinished, l);
}

// Ends the registration waits of all sessions at once; each returns -1. The token stays stopped
// until installCallSessions rearms it.
void stopCallSessions() {
    exitToken().stop();
}

void installCallSessions() {
    // A start after a stop (the engine started again in this process):
    // registrations wait for their relay again.
    exitToken().rearm();
    MivuCallManager::instance()->setSessionFactory([](const QString& homeDir, int firstPort) {
        const int configured = Mivu::Config::number(QStringLiteral("calls/rtp_port_base"));
        // Moves the manager's port numbering to the configured base: with 20000 configured and
        // firstPort two above kFirstLocalPort, the session gets 20002. Without a configured base
        // it gets 0, and registration then finds a free pair.
        const int base = configured > 0 ? configured + (firstPort - MivuCallManager::kFirstLocalPort) : 0;
        return std::unique_ptr<CallSession>(new MivuDoCall(homeDir, base));
    });
}
