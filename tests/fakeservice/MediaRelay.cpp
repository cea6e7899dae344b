/*
 * Relays call media between UDP parties on two loopback sockets, one for RTP and one for RTCP. A
 * single thread polls both: registrations give a party its token, media is matched to the party of
 * the opposite role in the same call, and forward applies the mode's loss, hold, duplication,
 * reordering and delay. A party without a partner can get an Opus tone made here instead. State is
 * shared with calling threads under lock_; the helpers below the loop and the public calls expect
 * it held and must not take it again.
 */
#include "fakeservice/MediaRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opus/opus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace fakeservice {
namespace {
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
// Delayed datagrams are due in microseconds, so each is held at least the
// delay (whole milliseconds on both sides would let one go up to a
// millisecond early).
long long nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
// The shifts are done unsigned, since a top byte of 0x80 or more would not fit a signed int.
std::int32_t le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                     (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}
std::int16_t le16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
void put32(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
// back. On failure the answer is -1, `port` stays untouched and no socket is left open.
int bindLoopback(int& port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return s;
}
// A request holds its source id at byte 10, token at 14 and command at 18; its body starts at 21.
// The answers built in answerRegistration use the same layout.
constexpr std::size_t kRequestHeader = 21;
constexpr std::uint8_t kRequest = 1, kResponse = 2, kMediaOut = 3, kMediaIn = 4, kControlMedia = 5;
constexpr std::int16_t kPing = 2, kEcho = 5, kRegisterCaller = 11, kRegisterCallee = 12, kReregister = 14;
// The relay's own partner speaks Opus at 16 kHz in 40 ms frames.
constexpr int kToneRate = 16000, kToneFrame = 640, kToneFrameMs = 40;
constexpr int kForgetCheckMs = 250;
void put16be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void put32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}
// An Opus frame as the relay hands it on: [4][RTP header][payload].
std::vector<std::uint8_t> relayedOpus(std::uint16_t seq, std::uint32_t timestamp, std::uint32_t ssrc,
                                      const std::uint8_t* payload, int n) {
    std::vector<std::uint8_t> out = {kMediaIn, 0x80, std::uint8_t(MediaRelay::kTonePayloadType)};
    put16be(out, seq);
    put32be(out, timestamp);
    put32be(out, ssrc);
    out.insert(out.end(), payload, payload + n);
    return out;
}
} // namespace

// When a socket or the event descriptor can't be had, the object still exists but no thread runs,
// so nothing is received or answered. The destructor copes with this half-built state.
MediaRelay::MediaRelay() {
    rtpSocket_ = bindLoopback(rtpPort_);
    rtcpSocket_ = bindLoopback(rtcpPort_);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (rtpSocket_ < 0 || rtcpSocket_ < 0 || wake_ < 0)
        return;
    thread_ = std::thread([this] { loop(); });
}

MediaRelay::~MediaRelay() {
    // The flag is set before the wake-up, so the loop finds it when it reads the event. The thread
    // must be joined before the descriptors are closed and the encoders destroyed, because the
    // loop uses both until it returns.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {rtpSocket_, rtcpSocket_, wake_})
        if (fd >= 0)
            ::close(fd);
    for (::OpusEncoder* e : {toneEncoder_, strangerEncoder_})
        if (e)
            opus_encoder_destroy(e);
}

void MediaRelay::setMode(const Mode& m) {
    {
        std::lock_guard<std::mutex> g(lock_);
        mode_ = m;
        // Loss and hold start afresh with a new mode, so a hold that has run once can run again.
        // Frames still in the hold backlog are dropped, not sent.
        lossAccumulator_ = 0;
        holdFromUs_ = -1;
        holdDone_ = false;
        holdBacklog_.clear();
        // The encoders are made by the first mode that has a tone and kept for later ones. A
        // failed creation leaves null, which playTone, beat and playFrame test before use.
        for (::OpusEncoder** e : {&toneEncoder_, &strangerEncoder_}) {
            if (m.partnerToneHz <= 0 || *e)
                continue;
            int error = 0;
            *e = opus_encoder_create(kToneRate, 1, OPUS_APPLICATION_VOIP, &error);
            if (error != OPUS_OK)
                *e = nullptr;
        }
        nextToneMs_ = nowMs();
    }
    // The loop's wait may have no end while nothing is pending: wake it.
    const std::uint64_t one = 1;
    if (wake_ >= 0 && m.partnerToneHz > 0)
        [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
}

void MediaRelay::toneReceives(std::int32_t token, const std::uint8_t* rtp, std::size_t len) {
    // Twelve bytes are the fixed RTP header, whose last four hold the SSRC read below; anything
    // shorter can't be counted.
    if (len < 12)
        return;
    ToneStream& t = toneStreams_[token];
    // The latest packet decides, so a party that changes its SSRC gets its next report about the
    // new one.
    t.partySsrc = (std::uint32_t(rtp[8]) << 24) | (std::uint32_t(rtp[9]) << 16) | (std::uint32_t(rtp[10]) << 8) | rtp[11];
    ++t.expected;
    // The same even loss as the media the relay sends on, counted apart.
    if (mode_.lossPercent > 0) {
        t.lossAccumulator += mode_.lossPercent;
        if (t.lossAccumulator >= 100) {
            t.lossAccumulator -= 100;
            ++t.lost;
        }
    }
}

// Frames to the parties are counted in sendNow, after the mode's effects: a dropped frame is
// missing and a doubled one counts twice. Frames from the parties are counted on arrival, before
// any loss.
long long MediaRelay::mediaFrames(bool toParties) const {
    std::lock_guard<std::mutex> g(lock_);
    return toParties ? mediaOut_ : mediaIn_;
}

int MediaRelay::tonePackets() const {
    std::lock_guard<std::mutex> g(lock_);
    return tonePackets_;
}

void MediaRelay::setManualBeat(bool on) {
    {
        std::lock_guard<std::mutex> g(lock_);
        manualBeat_ = on;
        // The beat starts from now. With the old time kept, playTone would take the manual period
        // for lateness and skip that many frames.
        nextToneMs_ = nowMs();
    }
    const std::uint64_t one = 1;
    if (wake_ >= 0)
        [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
}

// Plays one frame at once on the caller's thread, whether or not the beat is manual, and leaves
// nextToneMs_ alone. The lock keeps the loop from using the encoder at the same time.
void MediaRelay::beat() {
    std::lock_guard<std::mutex> g(lock_);
    if (mode_.partnerToneHz > 0 && !mode_.loopback && toneEncoder_)
        playFrame(nowMs(), 0);
}

void MediaRelay::playTone(long long now) {
    if (manualBeat_ || mode_.partnerToneHz <= 0 || mode_.loopback || !toneEncoder_ || now < nextToneMs_)
        return;
    // Late by more than a few frames (a busy machine): start the beat again,
    // the clock of each stream moved on by the frames that were not sent, so
    // that what is sent now is stamped with its own time.
    const long long late = now - nextToneMs_;
    long long skipped = 0;
    // With 40 ms frames the limit is 200 ms. Late by 230 ms, 5 frames are skipped and the next is
    // due 40 ms from now; late by 120 ms, none is skipped and the following turns catch up.
    if (late > 5 * kToneFrameMs) {
        skipped = late / kToneFrameMs;
        nextToneMs_ = now + kToneFrameMs;
    } else {
        nextToneMs_ += kToneFrameMs;
    }
    playFrame(now, skipped);
}

void MediaRelay::playFrame(long long now, long long skipped) {
    for (auto& [token, party] : parties_) {
        // A party with a partner hears that partner, so the tone is only for one that is still
        // alone in its call.
        if (other(party))
            continue;
        ToneStream& t = toneStreams_[token];
        // Five skipped frames move the timestamp by 3200 samples, which is 200 ms at 16 kHz. The
        // frame index moves along, so the tone's phase fits the new time too.
        t.timestamp += std::uint32_t(skipped * kToneFrame);
        t.frame += skipped;
        // Once a second: a receiver report about what the party sent.
        if (party.hasRtcp && t.partySsrc != 0 && now >= t.nextReportMs) {
            t.nextReportMs = now + 1000;
            // RTCP gives loss in 256ths: 10 lost of 40 make 64. A total loss would make 256, which
            // doesn't fit the byte, hence the cap of 255 below.
            const std::uint32_t fraction = t.expected > 0 ? std::uint32_t(t.lost * 256 / t.expected) : 0;
            std::vector<std::uint8_t> rr = {kControlMedia};
            put32(rr, token);
            rr.insert(rr.end(), {0x81, 201, 0, 7}); // RR with one block, 8 words
            put32be(rr, t.ssrc);
            put32be(rr, t.partySsrc);
            put32be(rr, (std::min<std::uint32_t>(fraction, 255) << 24) | std::uint32_t(t.lost & 0xFFFFFF));
            for (int i = 0; i < 4; ++i) // highest sequence, jitter, LSR, DLSR
                put32be(rr, 0);
            sendNow(rtcpSocket_, party.rtcp, rr);
            // Starting both counts again makes the next report cover only the packets that came
            // after this one.
            t.expected = t.lost = 0;
        }
        std::uint8_t encoded[1500];
        // A second stream of silence with its own SSRC, numbers and clock goes out ahead of the
        // tone, so the party receives two sources on one port.
        if (mode_.strangerSsrc != 0 && strangerEncoder_) {
            const std::int16_t silence[kToneFrame] = {};
            const int n = opus_encode(strangerEncoder_, silence, kToneFrame, encoded, int(sizeof encoded));
            if (n > 0) {
                forward(rtpSocket_, party.rtp,
                        relayedOpus(t.strangerSeq++, t.strangerTimestamp, mode_.strangerSsrc, encoded, n));
                t.strangerTimestamp += kToneFrame;
            }
        }
        std::int16_t pcm[kToneFrame];
        // The angle comes from the sample's place in the whole stream, not in the frame, so the
        // sine runs on without a jump at frame borders. The peak of 9830 is about 30 percent of
        // the 16-bit range.
        for (int i = 0; i < kToneFrame; ++i)
            pcm[i] = std::int16_t(std::lround(
                9830 * std::sin(2 * M_PI * mode_.partnerToneHz * double(t.frame * kToneFrame + i) / kToneRate)));
        const int n = opus_encode(toneEncoder_, pcm, kToneFrame, encoded, int(sizeof encoded));
        // A frame that could not be encoded uses up no sequence number or timestamp.
        if (n <= 0)
            continue;
        // The number advances even when forward drops the frame, so the receiver sees a loss as a
        // gap. tonePackets_ likewise counts frames made, not frames sent.
        forward(rtpSocket_, party.rtp, relayedOpus(t.seq++, t.timestamp, t.ssrc, encoded, n));
        t.timestamp += kToneFrame;
        ++t.frame;
        ++tonePackets_;
    }
}

void MediaRelay::forgetSilent(long long now) {
    for (auto it = parties_.begin(); it != parties_.end();) {
        // Silence of exactly forgetAfterMs is still allowed. Once forgotten, the token is unknown:
        // media under it is ignored and a re-registration is answered with 1. The tone stream goes
        // too, so no state outlives its party.
        if (now - it->second.lastHeardMs > mode_.forgetAfterMs) {
            toneStreams_.erase(it->first);
            it = parties_.erase(it);
        } else {
            ++it;
        }
    }
}

// Pings and echoes are not looked up by token, so the sender is recognised by address and port.
// Without this a party that only pings would be forgotten. The RTCP address is compared only once
// it has been learned.
void MediaRelay::heardFrom(const sockaddr_in& from, long long now) {
    auto same = [&from](const sockaddr_in& a) {
        return a.sin_addr.s_addr == from.sin_addr.s_addr && a.sin_port == from.sin_port;
    };
    for (auto& [token, p] : parties_)
        if (same(p.rtp) || (p.hasRtcp && same(p.rtcp)))
            p.lastHeardMs = now;
}

MediaRelay::Mode MediaRelay::mode() const {
    std::lock_guard<std::mutex> g(lock_);
    return mode_;
}

std::vector<MediaRelay::Datagram> MediaRelay::datagrams() const {
    std::lock_guard<std::mutex> g(lock_);
    return datagrams_;
}

void MediaRelay::clearDatagrams() {
    std::lock_guard<std::mutex> g(lock_);
    datagrams_.clear();
}

std::vector<MediaRelay::Party> MediaRelay::parties() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Party> out;
    for (const auto& [token, p] : parties_)
        out.push_back(p);
    return out;
}

int MediaRelay::pingCount(bool rtcpPort) const {
    std::lock_guard<std::mutex> g(lock_);
    // Index 0 belongs to the RTP port and 1 to the RTCP port, as where onDatagram counts them.
    return pings_[rtcpPort ? 1 : 0];
}

std::vector<std::uint16_t> MediaRelay::pingSourcePorts(bool rtcpPort) const {
    std::lock_guard<std::mutex> g(lock_);
    return pingPorts_[rtcpPort ? 1 : 0];
}

int MediaRelay::echoCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return echoes_;
}

// The last step of every send, untouched by loss, delay or reordering. A delayed datagram is
// therefore counted and recorded when it leaves, not when it was queued. The result of sendto is
// not looked at, so the record shows what was attempted.
void MediaRelay::sendNow(int socket, const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
    ::sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    if (socket == rtpSocket_ && !bytes.empty() && bytes[0] == kMediaIn)
        ++mediaOut_;
    if (mode_.record)
        datagrams_.push_back({socket == rtcpSocket_, false, ntohs(to.sin_port), bytes});
}

void MediaRelay::sendTo(bool fromRtcpPort, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::lock_guard<std::mutex> g(lock_);
    // Goes past forward, so the bytes leave at once and unchanged whatever the mode.
    sendNow(fromRtcpPort ? rtcpSocket_ : rtpSocket_, to, bytes);
}

// Sends a control datagram of three bytes, too short to hold the four-byte token after its type.
// False when the token is unknown or the party has not yet sent RTCP, as there is no address to
// send to.
bool MediaRelay::injectShortRtcp(std::int32_t token) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = parties_.find(token);
    if (it == parties_.end() || !it->second.hasRtcp)
        return false;
    sendNow(rtcpSocket_, it->second.rtcp, {kControlMedia, 0, 0});
    return true;
}

void MediaRelay::restartTone(const ToneRestart& restart) {
    std::lock_guard<std::mutex> g(lock_);
    // Only parties that were played a frame or whose media was counted for the tone have a stream
    // here; for others nothing changes.
    for (auto& [token, t] : toneStreams_) {
        auto party = parties_.find(token);
        if (restart.bye && party != parties_.end() && party->second.hasRtcp) {
            // [5][token][RR without blocks][BYE of one source]
            std::vector<std::uint8_t> bye = {kControlMedia};
            put32(bye, token);
            // The RTCP length field is the number of 32-bit words less one, so 1 means this header
            // and the SSRC after it.
            bye.insert(bye.end(), {0x80, 201, 0, 1});
            put32be(bye, t.ssrc);
            bye.insert(bye.end(), {0x81, 203, 0, 1});
            put32be(bye, t.ssrc);
            sendNow(rtcpSocket_, party->second.rtcp, bye);
        }
        // The BYE above names the old SSRC, so the new one may only be set after it.
        t.ssrc = restart.ssrc;
        // The cast wraps as RTP numbers do: 65530 with 10 ahead becomes 4.
        t.seq = std::uint16_t(t.seq + restart.numbersAhead);
        t.timestamp += restart.timestampAhead;
    }
}

void MediaRelay::forward(int socket, const sockaddr_in& to, std::vector<std::uint8_t> bytes) {
    if (mode_.lossPercent > 0) {
        // Spreads the loss evenly without chance, so runs repeat. At 30 percent the sum goes 30,
        // 60, 90, 120: the fourth datagram is dropped and 20 remains, then the seventh and the
        // tenth go, three in ten.
        lossAccumulator_ += mode_.lossPercent;
        if (lossAccumulator_ >= 100) {
            lossAccumulator_ -= 100;
            return;
        }
    }
    // Comes after the loss, so a lost frame is never in the backlog, and before the rest, so held
    // frames are later sent without duplication, reordering or delay.
    if (holdBack(socket, to, bytes))
        return;
    const int copies = mode_.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        Pending p{nowUs() + mode_.delayMs * 1000LL, socket, to, bytes};
        // Swaps neighbours: 1, 2, 3, 4 leave as 2, 1, 4, 3. The first of a pair waits in held_
        // until another datagram is forwarded, however long that takes. Duplication switches this
        // off.
        if (mode_.reorder && !mode_.duplicate) {
            if (!holding_) {
                held_ = std::move(p);
                holding_ = true;
                return;
            }
            holding_ = false;
            if (mode_.delayMs > 0) {
                // The held one is due earlier but queued second. As flushDue stops at the first
                // datagram not yet due, it still leaves after its successor.
                pending_.push_back(std::move(p));
                pending_.push_back(std::move(held_));
            } else {
                sendNow(p.socket, p.to, p.bytes);
                sendNow(held_.socket, held_.to, held_.bytes);
            }
            return;
        }
        if (mode_.delayMs > 0)
            pending_.push_back(std::move(p));
        else
            sendNow(socket, to, bytes);
    }
}

// Keeps back media to the parties once per mode and releases it in a burst. With holdAfterMs 1000
// and holdForMs 500, counted from the first frame, frames before 1000 ms pass, those up to 1500 ms
// are stored, and the first one later sends the backlog. True means the datagram was taken over
// and forward must stop.
bool MediaRelay::holdBack(int socket, const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
    if (mode_.holdForMs <= 0 || holdDone_ || socket != rtpSocket_ || bytes.empty() || bytes[0] != kMediaIn)
        return false;
    const long long now = nowUs();
    if (holdFromUs_ < 0)
        holdFromUs_ = now + mode_.holdAfterMs * 1000LL;
    if (now < holdFromUs_)
        return false;
    if (now < holdFromUs_ + mode_.holdForMs * 1000LL) {
        holdBacklog_.push_back({now, socket, to, bytes});
        return true;
    }
    // Only an arriving frame ends the hold; no timer does. The backlog goes first, and false lets
    // forward send the present frame after it.
    holdDone_ = true;
    for (const Pending& p : holdBacklog_)
        sendNow(p.socket, p.to, p.bytes);
    holdBacklog_.clear();
    return false;
}

void MediaRelay::flushDue(long long nowUs) {
    // In order of arrival: the delay is the same for every datagram.
    auto it = pending_.begin();
    while (it != pending_.end() && it->dueUs <= nowUs) {
        sendNow(it->socket, it->to, it->bytes);
        ++it;
    }
    pending_.erase(pending_.begin(), it);
}

MediaRelay::Party* MediaRelay::other(const Party& p) {
    // In loopback a party is its own partner and gets its media back. The argument comes from
    // parties_ itself, so the lookup finds an entry and adds none.
    if (mode_.loopback)
        return &parties_[p.token];
    // Two parties belong together when they share the call id and one is the caller. Until the
    // second has registered the result is null. The pointer is good only until parties_ drops that
    // entry.
    for (auto& [token, q] : parties_)
        if (q.callId == p.callId && q.caller != p.caller)
            return &q;
    return nullptr;
}

void MediaRelay::answerRegistration(const std::uint8_t* data, std::size_t len, const sockaddr_in& from) {
    // The fixed offsets are within bounds because onDatagram lets no request shorter than the
    // 21-byte header through.
    const std::int16_t cmd = le16(data + 18);
    const std::int32_t srcId = le32(data + 10);
    std::vector<std::uint8_t> out = {kResponse, 1};
    auto header = [&](std::int32_t token, std::uint8_t subCmd, std::int32_t retCode) {
        put32(out, 0); // checkSum
        put32(out, 1); // seqId
        put32(out, srcId);
        put32(out, token);
        out.push_back(static_cast<std::uint8_t>(cmd));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(cmd) >> 8));
        out.push_back(subCmd);
        put32(out, retCode);
    };
    // Handled before the registration mode is looked at, so Silent and Refuse stop new
    // registrations while a known party can still move to another address.
    if (cmd == kReregister) {
        const std::int32_t token = le32(data + 14);
        auto it = parties_.find(token);
        if (it != parties_.end())
            it->second.rtp = from;
        header(token, 0, it != parties_.end() ? 0 : 1);
        sendNow(rtpSocket_, from, out);
        return;
    }
    if (mode_.registration == Registration::Silent)
        return;
    if (mode_.registration == Registration::Refuse) {
        // The reason goes out twice, cut to one byte as the sub-command and in full as the return
        // code. Token 0 stands for none.
        header(0, static_cast<std::uint8_t>(mode_.refuseReason), mode_.refuseReason);
        sendNow(rtpSocket_, from, out);
        return;
    }
    // The call id takes the first four bytes after the header.
    if (len < kRequestHeader + 4)
        return;
    Party p;
    p.callId = le32(data + kRequestHeader);
    p.caller = cmd == kRegisterCaller;
    p.rtp = from;
    // A party registering again keeps its token.
    for (auto& [token, q] : parties_)
        if (q.callId == p.callId && q.caller == p.caller)
            p.token = token;
    if (p.token == 0)
        p.token = nextToken_++;
    p.lastHeardMs = nowMs();
    // The whole entry is replaced, so an RTCP address learned before a repeated registration is
    // not carried over.
    parties_[p.token] = p;
    header(p.token, 0, 0);
    put32(out, 0);
    put32(out, p.token);
    sendNow(rtpSocket_, from, out);
}

void MediaRelay::onDatagram(bool rtcpPort, const std::uint8_t* data, std::size_t len,
                            const sockaddr_in& from) {
    // Recorded before any check, so empty and malformed datagrams show up in the record as well.
    if (mode_.record)
        datagrams_.push_back(
            {rtcpPort, true, ntohs(from.sin_port), std::vector<std::uint8_t>(data, data + len)});
    if (len == 0)
        return;
    heardFrom(from, nowMs());
    if (data[0] == kRequest) {
        if (len < kRequestHeader)
            return;
        const std::int16_t cmd = le16(data + 18);
        if (cmd == kPing) {
            ++pings_[rtcpPort ? 1 : 0];
            pingPorts_[rtcpPort ? 1 : 0].push_back(ntohs(from.sin_port));
        } else if (cmd == kEcho && !rtcpPort) {
            ++echoes_;
            // The echo returns the same bytes but through forward, so loss and delay affect it.
            // Its type byte is still that of a request, so it is neither held back nor counted as
            // media.
            forward(rtpSocket_, from, std::vector<std::uint8_t>(data, data + len));
        } else if (!rtcpPort && (cmd == kRegisterCaller || cmd == kRegisterCallee || cmd == kReregister)) {
            answerRegistration(data, len, from);
        }
        return;
    }
    // Media and control both start with a type byte and a four-byte token.
    if (len < 5)
        return;
    const std::int32_t token = le32(data + 1);
    auto it = parties_.find(token);
    if (it == parties_.end())
        return;
    Party& sender = it->second;
    sender.lastHeardMs = nowMs();
    if (!rtcpPort && data[0] == kMediaOut) {
        ++mediaIn_;
        // Replies follow the address the latest media came from, so a party may change its port
        // without registering again.
        sender.rtp = from;
        if (Party* to = other(sender)) {
            std::vector<std::uint8_t> out;
            // The token is taken out and the type changed: [3][token][RTP] becomes [4][RTP], four
            // bytes shorter, so 177 bytes leave as 173.
            out.reserve(len - 4);
            out.push_back(kMediaIn);
            out.insert(out.end(), data + 5, data + len);
            forward(rtpSocket_, to->rtp, std::move(out));
        } else if (mode_.partnerToneHz > 0) {
            toneReceives(token, data + 5, len - 5);
        }
    } else if (rtcpPort && data[0] == kControlMedia) {
        sender.rtcp = from;
        sender.hasRtcp = true;
        Party* to = other(sender);
        // Control is passed on unchanged, with the sender's token. It is dropped until the other
        // side has sent control itself, since only that reveals its RTCP address.
        if (to && to->hasRtcp)
            forward(rtcpSocket_, to->rtcp, std::vector<std::uint8_t>(data, data + len));
    }
}

void MediaRelay::loop() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        // The wait ends at the earliest of the first delayed datagram, the next tone frame and the
        // check for silent parties. With none of these it lasts until a socket or the event
        // descriptor stirs.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!pending_.empty())
                // Rounded up: the time-out does not end before the first is due.
                timeout = static_cast<int>(std::max<long long>(0, (pending_.front().dueUs - nowUs() + 999) / 1000));
            if (mode_.partnerToneHz > 0 && !mode_.loopback && !manualBeat_) {
                const int tone = static_cast<int>(std::max<long long>(0, nextToneMs_ - nowMs()));
                timeout = timeout < 0 ? tone : std::min(timeout, tone);
            }
            // Silent parties are looked for a few times a second.
            if (!parties_.empty())
                timeout = timeout < 0 ? kForgetCheckMs : std::min(timeout, kForgetCheckMs);
        }
        // The lock is released before the poll, so public calls are not blocked while the loop
        // sleeps.
        pollfd fds[3] = {{rtpSocket_, POLLIN, 0}, {rtcpSocket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(fds, 3, timeout);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[2].revents) {
            // A new mode only wakes the loop; the destructor ends it.
            std::uint64_t count = 0;
            // Reading sets the event counter back to zero; left unread, it would make each
            // following poll return at once.
            [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_)
                return;
        }
        // Held for the rest of the turn, since the handlers below rely on it.
        std::lock_guard<std::mutex> g(lock_);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // Everything waiting on this socket, a bounded number per turn.
            for (int k = 0; k < 256; ++k) {
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                // The poll promises only one datagram, so the read must not block: an empty queue
                // ends the inner loop. The buffer is large enough for a whole UDP datagram.
                const ssize_t got = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (got < 0)
                    break;
                onDatagram(i == 1, buffer.data(), static_cast<std::size_t>(got), from);
            }
        }
        // Silent parties go first, so no tone is made for them, and flushing comes last, so
        // whatever fell due during the turn leaves before the next wait.
        forgetSilent(nowMs());
        playTone(nowMs());
        flushDue(nowUs());
    }
}

} // namespace fakeservice
