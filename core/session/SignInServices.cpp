/*
 * Keeps one process-wide set of sign-in functions behind a lock; callers get a copy, so a later
 * setServices does not change a set already taken.
 */
#include "core/session/SignInServices.h"

#include <mutex>

#include "core/session/MessageIntake.h"

namespace MivuSignIn {
namespace {

std::mutex g_lock; // a standard lock, which the thread checker sees

Services& installed() {
    // Built on first use with g_lock held, so defaultServices must not call services().
    static Services s = defaultServices();
    return s;
}

} // namespace

void pushViewEvent(int command, base_event_st* payload) {
    services().show(-1, false, command, payload);
}

MessageIntake& Services::messages() const { return messageIntake ? *messageIntake : *defaultMessageIntake(); }

Services services() {
    std::lock_guard<std::mutex> hold(g_lock);
    return installed();
}

void setServices(const Services& services) {
    std::lock_guard<std::mutex> hold(g_lock);
    installed() = services;
}

} // namespace MivuSignIn
