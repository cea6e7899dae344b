#pragma once
// Upkeep of the shared connection (entry 0 of the request pool, used by the
// text queue):
// - MivuKeepAlive: a one-shot task on the text queue that sends "/keepalive"
//   over the shared object when it is due (never within 20 s of the last
//   successful one; unforced only when the connection is gone or the
//   keep-alive duration has passed, and not while messages wait to be sent).
// - MivuKeepConnectionThread: watches the shared object's socket and, when the
//   service closes that connection, pushes control command 1227 with id -1000
//   (a forced keep-alive, which opens a new connection).
#include <QString>
#include <QThread>

#include <mutex>

#include "mvutils/StopToken.h"
#include "mvutils/mt.h"

class MivuKeepAlive : public mivu::mt::Message {
public:
    // `chatTextUrl`: the chat text service URL; "/keepalive" and the common
    // query are appended. The shared request object is borrowed only while
    // the task runs: a queued task holds none, so the pool may rebuild or
    // free it meanwhile.
    MivuKeepAlive(bool groupFlag, const QString& chatTextUrl);
    void setForce() { force_ = true; }
    bool forced() const { return force_; }
    void Handle() override;

    QString url() const { return url_; }

    // A keep-alive is never sent more often than this.
    static constexpr qint64 kMinIntervalMs = 20000;
    // The control command of a keep-alive and the id of a forced one.
    static constexpr qint64 kForcedId = -1000;

private:
    bool groupFlag_;
    bool force_ = false;
    QString url_;
};

class MivuKeepConnectionThread : public QThread {
    Q_OBJECT
public:
    // Created on first use (not started); installs the shared object's socket
    // observer of the transport.
    static MivuKeepConnectionThread* instance();

    // A new socket of the shared object; the same socket again does nothing.
    void setSocket(int socket);
    void clearSocket();
    // Ends the loop promptly (also while it waits on a socket).
    void stop();
    // stop() and join: for the end of the process or of a test.
    void shutdown();
    int currentSocket();

protected:
    void run() override;

private:
    MivuKeepConnectionThread();
    ~MivuKeepConnectionThread() override;
    // Waits until `fd` is readable, a stop is requested or `timeoutMs` passes:
    // 1 readable, 0 time-out, -1 failure, 2 woken.
    int waitReadable(int fd, int timeoutMs);

    std::mutex lock_; // socket_
    int socket_ = -1;
    // Ends every wait of the loop at once, also a wait on the socket (its
    // poll descriptor beside the socket's).
    mivu::mt::StopToken stop_;
};
