#pragma once
// The media side of one voice call, as the call manager drives it from its
// queue: the codec chosen from the call's offer, the registration with the
// media relay, the two chains (capture: device, float samples, encoder,
// packetiser, RTP component; playback: timer, RTP component, RTP decoder,
// media buffer, decoder, float samples, rate converter, mixer, 16-bit
// samples, device) over an RTP session whose transmitter speaks the relay
// framing, and the call's own thread.
//
// The call's seconds are those of its media: the playback chain, at the end
// of every whole second of iterations (a whole number of frames on the
// chain's clock), reads what the call played and received in that second;
// however the machine schedules the threads, each reading is one second.
// The call's thread runs a Qt event loop from the start of the media to its
// stop: for each second read, in order, it rates the call (CallQuality),
// hands the sample to the statistics file, reports the level and adjusts the
// Opus bitrate; when the machine's routes change it registers again with the
// relay. Its statistics file is begun when it starts and handed over when it
// ends.
//
// Sockets: the calling side registers before the media exists, on two
// sockets of its own at the local port base, which the relay ping then owns
// (and closes when the manager switches it off on the answer, freeing the two
// ports for the transmitter). The called side prepares first and registers on
// the transmitter's sockets, which only the transmitter ever closes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/calls/MivuCallManager.h"
#include "core/core_export.h"
#include "mvutils/StopToken.h"
#include "mvutils/mt.h"

class CallQuality;
struct CallQualityReading;
class MIPClock;
class RouteChangeNotifier;

// One codec of a call's offer.
struct CodecOffer {
    QString name; // "opus/16000/1", "speex_ver2/16000/1"
    int payload = 0;
    int frmPtime = 0; // ms
    int dynamicFptime = 0;
};

class MIVU_CORE_EXPORT MivuDoCall : public QThread, public CallSession {
public:
    static constexpr int kRegistrationAttempts = 10;
    static constexpr int kRegistrationWaitMs = 2000;
    static constexpr int kRegistrationPauseMs = 50;
    static constexpr int kReregistrationAttempts = 5;
    static constexpr int kReregistrationWaitMs = 5000;
    static constexpr int kReregistrationPauseMs = 1000;
    // Registration results besides 0 and the relay's refusal reasons.
    static constexpr int kNoRelayAddress = MivuCallManager::kNoRelayAddress;
    static constexpr int kNoSockets = 298;
    static constexpr int kRelaySilent = 299;
    // Texts of view event 1051 when a device does not open, and when the
    // media fails otherwise (its ports would not bind, a part would not start).
    static constexpr int kTextCaptureFailed = 851;
    static constexpr int kTextPlaybackFailed = 852;
    static constexpr int kTextCallFailed = 848;
    // The bound of startMedia's wait for the call's thread.
    static constexpr int kThreadStartWaitMs = 5000;

    using RouteWatch = std::function<std::unique_ptr<RouteChangeNotifier>()>;
    // Gives each timed part of a call's media its clock: the playback chain's
    // timer, the two audio devices and the RTP decoder's playout.
    using MediaClocks = std::function<std::shared_ptr<MIPClock>()>;
    // For tests that drive a call's media time themselves: the calls prepared
    // from now on run on these clocks (empty: the machine's steady clock).
    static void setMediaClocksForTests(MediaClocks clocks);

    // `portBase`: the local RTP port (RTCP on the next one); 0 takes any free
    // pair. `routes` makes the call's route watch (empty: the netlink one).
    MivuDoCall(const QString& homeDir, int portBase, RouteWatch routes = {});
    ~MivuDoCall() override;

    int prepare(const call_command_st& command) override;
    int registerWithRelay(const QString& host, int port, const QString& session, int calleeNumber,
                          int callerNumber, qint64 callId, int kind, qint64 partnerId) override;
    CallCodecInfo codecInfo() const override;
    int startMedia() override;
    bool mediaRuns() const override;
    void stopMedia(bool withStatistics) override;
    void setHeld(bool held) override;
    void setCaptureMuted(bool muted) override;
    void finish() override;
    void cancelRegistration() override;

    bool isThreadRunning() const;
    bool isPrepared() const { return prepared_; }
    int samplesPerFrame() const;
    // Frames between two quality ticks.
    int iterationsPerTick() const;
    int callToken() const { return callToken_; }
    int localPortBase() const { return portBase_; }
    // The local ports the transmitter bound (0 before prepare).
    int localPort(bool rtp) const;
    int registrationMs() const { return registrationMs_; }
    // The Opus bitrate the quality tick last set (0: none yet).
    int opusBitrate() const { return opusBitrate_; }
    // Re-registrations the relay accepted.
    int reregistrations() const { return reregistrations_; }
    // The offers read so far, in order.
    QList<CodecOffer> offers() const { return offers_; }

    // Reads the offer's codecs ([{"name":..., "payload":..., "frmPtime":...}, ...]).
    static QList<CodecOffer> readOffer(const QString& codecText);

protected:
    void run() override;

private:
    struct Media;
    bool splitAddresses(const call_command_st& c);
    int chooseCodec();
    // -1, or kDeviceNoticed when a device did not open (its notice shown).
    int buildMedia();
    static constexpr int kDeviceNoticed = -2;
    bool bindRegistrationSockets(bool& createdRtp);
    void closeRegistrationSockets(bool rtp, bool rtcp);
    // The playback chain ended an iteration: each second of the call's media
    // clock (iterationsPerTick iterations), the second is read there and
    // handed to the call's thread.
    void playbackIterationDone(std::int64_t iteration, int perTick);
    CallQualityReading readSecond();
    // On the call's thread: the seconds read so far, each one tick, in order.
    void runTicks();
    void qualityTick(const CallQualityReading& reading);
    void readPartner(CallQualityReading& reading);
    // A chain's thread ended on a component's error while the call ran.
    void chainFailed(bool capture, const std::string& component, const std::string& error);
    void reregister();
    void writeEndStatistics();
    void releasePing();
    void stopThread();
    void tearDown();

    const QString homeDir_;
    int portBase_;
    RouteWatch routes_;

    // Set on the manager's thread before the call's thread starts.
    qint64 partnerId_ = 0, callId_ = 0;
    int callerNumber_ = 0, calleeNumber_ = 0, kind_ = 0;
    QByteArray sessionText_;
    QString rtpHost_, rtpPort_, rtcpHost_, rtcpPort_;
    std::atomic<int> callToken_{0};
    int registrationMs_ = 0;
    QList<CodecOffer> offers_;
    CallCodecInfo codec_;
    // The sockets the registration made (-1: none) until it succeeds; then
    // the ping owns them.
    int ownRtp_ = -1, ownRtcp_ = -1;
    bool pingHoldsOwnPair_ = false;

    std::unique_ptr<Media> media_;
    std::unique_ptr<CallQuality> quality_;
    std::mutex qualityLock_; // the figures of quality_: the call's thread ticks, the stop sums up
    // The seconds read, not yet ticked, and what takes them to the call's
    // thread (an object of that thread while its loop runs).
    std::mutex secondsLock_;
    std::vector<CallQualityReading> seconds_;
    QObject* ticker_ = nullptr;
    // The playback chain's: the latest report about the call's stream read,
    // the first source the call played.
    double lastReportAt_ = 0;
    bool firstPlayed_ = false;
    std::uint32_t firstSource_ = 0;
    std::atomic<bool> prepared_{false}, mediaStarted_{false}, chainFailed_{false};
    std::atomic<int> reregistrations_{0}, opusBitrate_{0};
    mivu::mt::StopToken stop_;
    // The user's end of the call while it registers (cancelRegistration).
    mivu::mt::StopToken registrationStop_;
    mutable std::mutex lock_; // threadRunning_; the end of run()
    bool threadRunning_ = false;
    mivu::mt::Semaphore started_; // released by run() as it begins
    qint64 startTime_ = 0, endTime_ = 0;
    float savedBoost_ = 0;
    bool finished_ = false;
};

// Makes the manager's call sessions MivuDoCall: the port base from
// "calls/rtp_port_base" (0: any free pair) moved on by the manager's count.
// After stopCallSessions, registrations wait for their relay again.
MIVU_CORE_EXPORT void installCallSessions();
// The engine stops: a registration still waiting for its relay gives up at
// once (-1), and so does every later one.
MIVU_CORE_EXPORT void stopCallSessions();
