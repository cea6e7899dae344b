/*
 * Holds one mutex-guarded set of services, built from the defaults on first access; readers get a
 * copy, so services run unlocked.
 */
#include "core/receive/ControlServices.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_lock;

ControlServices& installed() {
    static ControlServices s = defaultControlServices();
    return s;
}

} // namespace

void setControlServices(const ControlServices& services) {
    QMutexLocker hold(&g_lock);
    installed() = services;
}

ControlServices controlServices() {
    QMutexLocker hold(&g_lock);
    return installed();
}
