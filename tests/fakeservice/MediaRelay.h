#pragma once
// A fake media relay for calls (wire form in docs/PROTOCOL.md, "Media
// relay"): an RTP and an RTCP UDP port on 127.0.0.1.
// - Registration (cmd 11 caller, 12 callee, on the RTP port) gives the party a
//   token in a 33-byte answer, or refuses with a short answer whose subCmd is
//   the reason, or stays silent, as the mode says. Re-registration (14)
//   answers retCode 0 for a known token.
// - Media: [3][token][rtp] from one party goes to the other party's RTP
//   address as [4][rtp]; [5][token][rtcp] on the RTCP port goes to the other
//   party's RTCP address (learnt from its own first RTCP frame) as
//   [5][token][rtcp]. With loopback on, a party's media comes back to itself.
// - Echo probes (type 1, cmd 5) come back unchanged; pings (cmd 2) are
//   counted per port and answered by nothing.
// - Faults as data: loss (a percentage, dropped evenly), reordering (pairs
//   swapped), duplication, a delay, and a short RTCP datagram sent on request.
//   They apply to everything the relay sends on (media and echoes), not to
//   registration answers. A hold (`holdAfterMs`, `holdForMs`), once per mode
//   set: from holdAfterMs after the first media frame the relay sends to a
//   party, the media frames to the parties are kept for holdForMs and then
//   sent all at once, in order, right before the next frame (a relay or a
//   router that stalls and flushes its queue).
// - Every datagram in and out is recorded.
// - A partner of its own (`partnerToneHz`): a registered party whose call has
//   no other party gets, every 40 ms, one Opus packet (16 kHz, mono, payload
//   type 112) of a tone at that frequency as [4][rtp], from one source
//   (kToneSsrc); the fault modes apply to it as to forwarded media. The
//   party's own media goes to that partner under the same faults, and once a
//   second, as soon as the party's RTCP address is known, the partner sends a
//   receiver report about it with the fraction lost of that second (the
//   report itself is never lost). Its beat keeps time as a sender's clock
//   does: when the relay falls behind it starts again, and the timestamps
//   move on by the frames it skipped.
// - A beat the test drives (`setManualBeat`): the relay's own thread plays no
//   tone while it is on; each `beat()` sends one frame of the partner (and of
//   the stranger) to every party that has no other party, so that the
//   partner's stream is paced by the same time as the test's media.
// - A party silent for kForgetAfterMs (or the mode's forgetAfterMs; no media, report, ping or
//   registration from its address) is forgotten, as a real relay drops the
//   binding of a call that went quiet: nothing more is sent to it.
// - A stranger (`strangerSsrc`): while set, every party the partner plays to
//   gets, on each beat just before the tone packet, an Opus packet of silence
//   from that source, as a stranger sending through the relay would.
// - The partner's sender starting afresh (`restartTone`): from the next beat
//   its stream has another source, or numbers and timestamps moved on, and
//   with `bye` it first says BYE for the source it had (an RR and a BYE, to
//   the parties whose RTCP address is known).
//
// One thread polls both sockets and an eventfd (the destructor ends it at once
// and joins it); delayed datagrams wait in a queue that the poll's time-out serves.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

struct OpusEncoder; // libopus

namespace fakeservice {

class MediaRelay {
public:
    enum class Registration { Accept, Refuse, Silent };
    static constexpr int kForgetAfterMs = 2000;
    struct Mode {
        Registration registration = Registration::Accept;
        int refuseReason = 7; // subCmd of a refusal
        bool loopback = false;
        int lossPercent = 0;  // 0..100, applied evenly (every n-th datagram)
        bool reorder = false; // each pair of forwarded datagrams swapped
        bool duplicate = false;
        int delayMs = 0;
        bool record = true;             // off: long runs (benchmarks) keep nothing
        int partnerToneHz = 0;          // 0: a party without a partner hears nothing
        std::uint32_t strangerSsrc = 0; // 0: no stranger
        int forgetAfterMs = kForgetAfterMs; // a silent party's binding is kept this long
        int holdAfterMs = 0, holdForMs = 0; // holdForMs 0: no hold
    };
    struct ToneRestart {
        std::uint32_t ssrc = kToneSsrc;
        int numbersAhead = 0;
        std::uint32_t timestampAhead = 0;
        bool bye = false;
    };
    static constexpr std::uint32_t kToneSsrc = 0x70AE5u;
    static constexpr int kTonePayloadType = 112;
    struct Datagram {
        bool rtcpPort = false;
        bool incoming = true; // false: sent by the relay
        std::uint16_t peerPort = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Party {
        std::int32_t token = 0;
        std::int32_t callId = 0;
        bool caller = false;
        sockaddr_in rtp{};
        sockaddr_in rtcp{};
        bool hasRtcp = false;
        long long lastHeardMs = 0; // on the steady clock
    };

    MediaRelay();
    ~MediaRelay();
    MediaRelay(const MediaRelay&) = delete;
    MediaRelay& operator=(const MediaRelay&) = delete;

    bool ok() const { return rtpSocket_ >= 0; }
    int rtpPort() const { return rtpPort_; }
    int rtcpPort() const { return rtcpPort_; }
    std::string rtpAddress() const { return "127.0.0.1:" + std::to_string(rtpPort_); }

    void setMode(const Mode& m);
    Mode mode() const;

    // Copies for the test's checks.
    std::vector<Datagram> datagrams() const;
    // Forgets the datagrams recorded so far: a test that starts with it copies
    // only its own (the copy is made under the lock the relay's beat takes).
    void clearDatagrams();
    std::vector<Party> parties() const;
    int pingCount(bool rtcpPort) const;
    // Source ports pings came from on that port.
    std::vector<std::uint16_t> pingSourcePorts(bool rtcpPort) const;
    int echoCount() const;
    // Tone packets sent so far (before the fault modes).
    int tonePackets() const;
    // Media frames received from the parties ([3]) or sent to them ([4]),
    // counted also while nothing is recorded.
    long long mediaFrames(bool toParties) const;
    // Sends bytes from the RTP (or RTCP) port to a local port.
    void sendTo(bool fromRtcpPort, std::uint16_t port, const std::vector<std::uint8_t>& bytes);
    // Sends a 3-byte datagram to the party's learnt RTCP address; false while
    // none is known.
    bool injectShortRtcp(std::int32_t token);
    // The partner's streams start afresh as `restart` says.
    void restartTone(const ToneRestart& restart);
    // On: the partner's frames go out only on `beat()`; off: every 40 ms of
    // the steady clock, from now.
    void setManualBeat(bool on);
    // One frame of the partner to every party without another party, now.
    void beat();

private:
    struct Pending {
        long long dueUs; // on the steady clock
        int socket;
        sockaddr_in to;
        std::vector<std::uint8_t> bytes;
    };
    void loop();
    void onDatagram(bool rtcpPort, const std::uint8_t* data, std::size_t len, const sockaddr_in& from);
    void answerRegistration(const std::uint8_t* data, std::size_t len, const sockaddr_in& from);
    // Sends on with the fault modes (loss, duplicate, reorder, delay).
    void forward(int socket, const sockaddr_in& to, std::vector<std::uint8_t> bytes);
    void sendNow(int socket, const sockaddr_in& to, const std::vector<std::uint8_t>& bytes);
    // The hold of the mode: true when it keeps this media frame; when it is
    // over, what it kept is sent first (lock held).
    bool holdBack(int socket, const sockaddr_in& to, const std::vector<std::uint8_t>& bytes);
    Party* other(const Party& p);
    void flushDue(long long nowUs);
    // One tone packet to every party without a partner, when due (lock held).
    void playTone(long long nowMs);
    // One frame of the partner to every party without another party, its
    // streams' clocks first moved on by `skipped` frames (lock held).
    void playFrame(long long nowMs, long long skipped);
    // Forgets the parties silent for kForgetAfterMs (lock held).
    void forgetSilent(long long nowMs);
    // A datagram from this address keeps its party's binding (lock held).
    void heardFrom(const sockaddr_in& from, long long nowMs);

    int rtpSocket_ = -1, rtcpSocket_ = -1, wake_ = -1;
    int rtpPort_ = 0, rtcpPort_ = 0;
    mutable std::mutex lock_;
    Mode mode_;
    std::vector<Datagram> datagrams_;
    std::map<std::int32_t, Party> parties_; // by token
    std::int32_t nextToken_ = 7001;
    int pings_[2] = {0, 0};
    std::vector<std::uint16_t> pingPorts_[2];
    int echoes_ = 0;
    int lossAccumulator_ = 0;
    bool holding_ = false;
    Pending held_{};
    long long holdFromUs_ = -1; // the mode's hold: when it begins, once known
    bool holdDone_ = false;
    std::vector<Pending> holdBacklog_;
    std::vector<Pending> pending_;
    // The relay's own partner: its encoder and, per token, its stream.
    struct ToneStream {
        std::uint32_t ssrc = kToneSsrc;
        std::uint16_t seq = 0;
        std::uint32_t timestamp = 0;
        std::uint16_t strangerSeq = 0;
        std::uint32_t strangerTimestamp = 0;
        long long frame = 0;
        // What the relay's partner received of the party's media.
        std::uint32_t partySsrc = 0;
        int expected = 0, lost = 0, lossAccumulator = 0;
        long long nextReportMs = 0;
    };
    // The party's media frame as the relay's partner takes it (lock held).
    void toneReceives(std::int32_t token, const std::uint8_t* rtp, std::size_t len);
    ::OpusEncoder* toneEncoder_ = nullptr;
    ::OpusEncoder* strangerEncoder_ = nullptr;
    std::map<std::int32_t, ToneStream> toneStreams_;
    long long nextToneMs_ = 0;
    bool manualBeat_ = false;
    int tonePackets_ = 0;
    long long mediaIn_ = 0, mediaOut_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace fakeservice
