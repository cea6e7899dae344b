#pragma once
// The one place where the life of a voice call is decided. Other threads hand
// it commands (call_command_st, codes in CallStep) with postCommand; its own
// queue runs them one at a time, in the order posted. It owns one call
// session per partner and the state of the one current call, and reports to
// the front end with view events and to the signalling requests with control
// events (1127, 1136 to 1147, 1160).
//
// One call at a time: `state` (1 no call, 5 a call is being placed, set up or
// under way) belongs to one partner's call, taken by the front end's call
// command (takeOutgoingCall) or by an incoming call's session; every other
// new call is refused, and only the end of that call makes it idle again.
// The state, the live partner, the media info and party numbers are read and
// set by other threads under the manager's lock. Everything else belongs to
// the manager's queue.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

#include "core/calls/CallCommand.h"
#include "core/core_export.h"

// What a call's codec is, as the session chose it.
struct CallCodecInfo {
    enum Kind : int { Speex = 1, Opus = 2 };
    int kind = 0; // Opus, otherwise Speex
    int sampleRate = 0;
    int channels = 0;
    int payloadType = 0;
    int frameMs = 0;
};

// The media side of one call, as the manager drives it.
class MIVU_CORE_EXPORT CallSession {
public:
    virtual ~CallSession();
    // Chooses the codec and sets up the media from the command; negative: failed.
    virtual int prepare(const call_command_st& command) = 0;
    // Registers with the relay: 0 on success, else the relay's error code.
    // `kind` is 11 for the calling side and 12 for the called side.
    virtual int registerWithRelay(const QString& host, int port, const QString& session, int calleeNumber,
                                  int callerNumber, qint64 callId, int kind, qint64 partnerId) = 0;
    virtual CallCodecInfo codecInfo() const = 0;
    // Negative: the media did not start.
    virtual int startMedia() = 0;
    virtual bool mediaRuns() const = 0;
    virtual void stopMedia(bool withStatistics) = 0;
    // Holding mutes capture and playback.
    virtual void setHeld(bool held) = 0;
    virtual void setCaptureMuted(bool muted) = 0;
    // Ends the session's own thread and waits for it.
    virtual void finish() = 0;
    // From another thread: a registration waiting for its relay ends at once
    // with kRegistrationCancelled, and so does every later one.
    virtual void cancelRegistration() {}
    static constexpr int kRegistrationCancelled = -2;
};

class MIVU_CORE_EXPORT MivuCallManager {
public:
    static constexpr int kNoCall = 1;
    static constexpr int kInCall = 5;
    static constexpr int kFirstLocalPort = 20000;
    // The relay's registration error that ends every session.
    static constexpr int kRelayDropsAll = 298;
    // The end status of a call whose relay address is not usable.
    static constexpr int kNoRelayAddress = 297;

    // The progress of the current call.
    enum class CallPhase {
        Idle = 1,
        Ringing = 2,  // the callee's device rings
        Answered = 3, // the callee answered
        Accepted = 4, // the user accepted an incoming call
        MediaRuns = 5,
    };

    // Makes the session of a new call: its home folder and first local port.
    using SessionFactory = std::function<std::unique_ptr<CallSession>(const QString& homeDir, int firstPort)>;

    static MivuCallManager* instance();

    // Starts the manager's queue (Core's start); stop ends every session and
    // joins the queue.
    void start();
    void stop();
    bool isRunning() const;

    // The manager owns the command from here; posted while stopped it is
    // dropped. The user's end of the current call (502, 505, 507, 603), when
    // it ends the call at the stage the call is in (a decline an incoming
    // call ringing, a cancel an outgoing one before its media), also ends at
    // once a relay registration the call is waiting for.
    void postCommand(call_command_st* command);
    // The engine's exit and sign-out: the service hears of the call being
    // placed or under way as of the user's cancel (not answered yet), decline
    // (not accepted yet) or hang-up; the request is queued at once onto the
    // requests' queue (the dispatcher and the manager's queue may be busy by
    // then). A registration waiting ends. The front end gets view event 1119;
    // the session then ends on the manager's queue, its media with the
    // end-of-call log. All is waited for, at most `boundMs` in all, since the
    // exit then ends every request.
    void hangUpAtExit(int boundMs);
    // Takes the one call for an outgoing call to `partnerId`: its new call id
    // (also the cache's current call id), or 0 while another call is being
    // placed or is live, or the manager is stopped.
    qint64 takeOutgoingCall(qint64 partnerId);
    // Whether the call request for `partnerId` may go out: with the id its
    // take gave, while that call is still being placed; never without one.
    bool mayPlace(qint64 partnerId, qint64 callId) const;
    int getCallState() const;
    // Also returns the phase to idle when the state becomes "no call".
    void setCallState(int state);
    void setHomeDir(const QString& dir);
    // The party numbers of the ringing answer of `callId`: kept only while
    // that call is still the partner's live call (a late answer of an ended
    // or replaced call changes nothing and is logged); true when kept.
    bool setPartyNumbers(qint64 partnerId, qint64 callId, int calleeNumber, int callerNumber);
    QString getRtpAddress() const;
    QString getRtcpAddress() const;
    QString getSessionText() const;
    void setSessionFactory(SessionFactory factory);
    // The waits of a call that only the partner or the service can end are
    // bounded: an accepted incoming call whose acknowledgement does not come,
    // an announced outgoing call whose partner's device does not ring. Past
    // the bound the call ends as the user's hang-up or cancel would, and the
    // front end is told it failed. Seconds on the steady clock, which also
    // times a call's length; tests give their own clock (null: the steady
    // clock again).
    static constexpr int kAcknowledgementWaitSeconds = 30;
    static constexpr int kRingWaitSeconds = 60;
    void setStageClockForTests(std::function<double()> clock);
    // The wall clock (seconds since the epoch) that numbers the calls taken;
    // tests step their own (null: the machine's again).
    void setWallClockForTests(std::function<qint64()> secondsSinceEpoch);
    // Whether the watch looks at a bounded wait now (it sleeps with none armed).
    bool watchingStage() const;

    // For tests: the progress of the current call and the sessions created so far.
    CallPhase phase() const;
    int sessionsCreated() const;
    // Commands posted and not yet run.
    int pendingCommands() const;
    bool hasSession(qint64 partnerId) const;

    // Runs one posted command on the manager's queue.
    void run(std::unique_ptr<call_command_st> command);

    ~MivuCallManager();

private:
    MivuCallManager();
    // Hands the command to its step (one per code).
    void handle(call_command_st& command);
    struct Impl;
    std::unique_ptr<Impl> d;
};
