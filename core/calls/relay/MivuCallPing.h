#pragma once
// Keeps a call's relay binding open between the registration and the start of
// the media: once a second, while switched on, one relay Ping goes from the
// call's RTP socket to the RTP relay address and from its RTCP socket to the
// RTCP relay address. Replies are not read.
//
// Socket ownership: when the registration created the sockets, the ping owns
// them and closes them when it is switched off (setRelease(true), then
// setEnabled(false)), which frees the two ports for the RTP transmitter. When
// the registration used the transmitter's sockets (the called side), they stay
// open. Sockets are only used and closed under the ping's lock and are marked
// -1 before they are closed, so a send never reaches a number that was reused.
//
// The thread runs a Qt event loop with a one-second timer; shutdown() (Core's
// stop, or the singleton's destruction at exit) ends and joins it and closes
// the sockets the ping still owns.
#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

#include "mvutils/mt.h"

class MivuCallPing : public QThread {
public:
    static MivuCallPing* instance();
    ~MivuCallPing() override;

    void setFirstSocket(int socket);
    // Switching it off while both release flags are set closes both sockets.
    void setEnabled(bool on);
    void setFirstTarget(const QByteArray& sessionText, const QString& host, const QString& port,
                        int calleeNumber, int callerNumber, int callId);
    void setSecondTargetAddress(const QString& host, const QString& port);
    // An empty host keeps the earlier host and port.
    void setSecondTarget(const QString& host, const QString& port, int socket, bool release);
    void setRelease(bool first);
    // The session whose registration set the sockets now held (null: none
    // said), so that a session lets go only of what it gave.
    void setOwner(const void* owner);
    const void* owner() const;
    // Hands the two sockets `owner`'s registration gave (and the ping owns)
    // to the caller, still open, and switches the ping off; false, changing
    // nothing, when the ping holds no such pair.
    bool takeOwned(const void* owner, int& first, int& second);
    // Starts the thread (again a no-op while it runs; after a shutdown it
    // starts anew).
    void startPing();
    // Ends the loop, joins it, switches the ping off and closes the sockets it owns.
    void shutdown();

    // For the call manager's view and tests.
    bool isEnabled() const;
    int firstSocket() const;
    int secondSocket() const;
    int sentCount() const { return sent_; }

    static constexpr int kIntervalMs = 1000;
    // The bound of startPing's wait for the new thread.
    static constexpr int kStartWaitMs = 5000;

protected:
    void run() override;

private:
    MivuCallPing();
    void tick();
    void closeOwnedLocked();

    mutable std::mutex lock_;
    int first_ = -1, second_ = -1;
    bool enabled_ = false;
    bool releaseFirst_ = false, releaseSecond_ = false;
    const void* owner_ = nullptr;
    int callerNumber_ = 0, calleeNumber_ = 0, callId_ = 0;
    QByteArray sessionText_;
    QString firstHost_, firstPort_, secondHost_, secondPort_;
    std::atomic<int> sent_{0};
    mivu::mt::Semaphore started_; // released by run() as it begins
};
