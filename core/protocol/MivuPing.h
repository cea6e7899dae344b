#pragma once
// The network probe started with the engine: connects (TCP and TLS, no
// request) to the production API base until the service can be reached,
// emitting onNetworkFail after every failed cycle and onNetworkOk once, then
// ends. Each failed cycle diagnoses why and stores the state in the transport
// settings: -1001 no network, -1000 the public web site answers but the
// service does not, -1002 neither does. Ten failed probes without a proxy
// tell the user once (view event 1051) and the log which address could not be
// reached and why; with a proxy that fails, the proxy is dropped and counting
// starts again.
#include <QString>
#include <QThread>

#include <functional>
#include <mutex>

#include "mvutils/StopToken.h"

class MivuPing : public QThread {
    Q_OBJECT
public:
    // The two outside checks, replaceable for tests.
    struct Probes {
        // Connects to a URL (true on success); the default uses libcurl
        // with the transport's TLS verification and proxy, and gives up as
        // soon as the probe is stopped.
        std::function<bool(const QString& url)> connect;
        // The operating system's view: is any network up?
        std::function<bool()> networkUp;
    };

    static constexpr int kNoServiceState = -1000;
    static constexpr int kNoNetworkState = -1001;
    static constexpr int kNothingReachableState = -1002;
    static constexpr int kFailuresBeforeNotice = 10;
    // The text of the notice that the service cannot be reached.
    static constexpr int kUnreachableText = 869;
    static constexpr int kCycleDelayMs = 100;

    explicit MivuPing(QObject* parent = nullptr);
    MivuPing(Probes probes, QObject* parent = nullptr);
    ~MivuPing() override;

    // Ends the probe cycles (also the pause between two) and joins the thread.
    // run() ends under endLock_, which stop() takes after Qt's wait, so that
    // the thread checker sees the join too (Qt's own is unseen).
    void stop();
    int failures() const { return failures_; }

    // One probe of a URL with the proxy and resolver bookkeeping.
    bool probe(const QString& url);

signals:
    void onNetworkOk();
    // After a failed cycle, with the network state it found (kNoNetworkState ...).
    void onNetworkFail(int networkState);

protected:
    void run() override;

private:
    // One cycle; false when the probing is over.
    bool cycle();
    // `why` gets libcurl's reason for a failure.
    static bool curlConnect(const QString& url, const mivu::mt::StopToken& stop, QString* why);
    // The notice and log line of a service that cannot be reached.
    void tellUnreachable(const QString& url);

    Probes probes_;
    bool proxyWorked_ = true;
    bool dnsToggle_ = true;
    bool proxyUsed_ = false;
    int failures_ = 0;
    QString why_; // why the last probe of the service failed (set on the probe's thread)
    mivu::mt::StopToken stop_; // ends the pause between cycles at once
    std::mutex endLock_;
};
