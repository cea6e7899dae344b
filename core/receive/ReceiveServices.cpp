#include "core/receive/ReceiveServices.h"

#include "core/state/SharedSnapshot.h"
#include "core/state/TaskFactory.h"

namespace {

SharedSnapshot<ReceiveServices>& current() {
    static SharedSnapshot<ReceiveServices> services(withEngineDefaults({}));
    return services;
}

} // namespace

std::shared_ptr<const ReceiveServices> receiveServices() { return current().get(); }

void setReceiveServices(const ReceiveServices& services) { current().set(withEngineDefaults(services)); }

TaskFactory& receiveTasks() { return current().get()->taskFactory(); }
