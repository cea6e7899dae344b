#include "core/receive/ReceiveServices.h"

#include "core/state/TaskFactory.h"

namespace {

ReceiveServices& current() {
    static ReceiveServices services = withEngineDefaults({});
    return services;
}

} // namespace

ReceiveServices& receiveServices() {
    return current();
}

void setReceiveServices(const ReceiveServices& services) {
    current() = withEngineDefaults(services);
}

TaskFactory& receiveTasks() { return current().taskFactory(); }
