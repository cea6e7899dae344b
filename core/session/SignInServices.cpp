#include "core/session/SignInServices.h"

#include <QMutex>
#include <QMutexLocker>

#include "core/session/MessageIntake.h"

namespace MivuSignIn {
namespace {

QMutex g_lock;

Services& installed() {
    static Services s = defaultServices();
    return s;
}

} // namespace

void pushViewEvent(int command, base_event_st* payload) {
    services().show(-1, false, command, payload);
}

MessageIntake& Services::messages() const { return messageIntake ? *messageIntake : *defaultMessageIntake(); }

Services services() {
    QMutexLocker hold(&g_lock);
    return installed();
}

void setServices(const Services& services) {
    QMutexLocker hold(&g_lock);
    installed() = services;
}

} // namespace MivuSignIn
