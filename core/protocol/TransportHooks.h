#pragma once
// What Core tells the transport: the session key, whether per-request quality
// records are kept, and that the program is exiting. The transport installs
// the receivers when it is set up; until then the calls go nowhere.
#include <QString>
#include <functional>

namespace MivuRun {
struct TransportHooks {
    std::function<void(const QString& sessionKey)> setSessionKey;
    std::function<void(bool on)> setQosEnabled;
    std::function<void(bool exiting)> setExiting;
};

void setTransportHooks(TransportHooks hooks);
// A copy of the installed receivers (empty functions when none).
TransportHooks transportHooks();

// What the transport asks of the engine: the request key, the session, and
// the sign-out of a session the service rejected. The engine's state installs
// them when the library loads; without them the key and the session are empty
// and nothing is signed out.
struct EngineHooks {
    std::function<QString()> requestKey;
    std::function<QString()> session;
    std::function<void()> kickOut;
};

void setEngineHooks(EngineHooks hooks);
QString engineRequestKey();
QString engineSession();
void engineKickOut();

// What the transport tells the front end and the engine (defined with the
// engine's wiring, core/engine/TransportWiring.cpp; the transport never pushes
// onto the view or control queue itself): a notice to show, its code and
// text; and that the service closed the shared connection, which a forced
// keep-alive follows.
void showNotice(int code, const QString& text = QString());
void connectionClosed();

// Hands a written quality-log file on for upload: the engine queues the
// upload command (1080) with the file's path on the control queue (defined
// with the engine's wiring, core/engine/QualityLogWiring.cpp).
void handOverQualityLog(const QString& path);
} // namespace MivuRun
