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
} // namespace MivuRun
