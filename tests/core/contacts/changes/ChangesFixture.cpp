/*
 * Queue helpers behind the fixture: a bounded drain, and a blocking message steered by two
 * promises.
 */
#include "ChangesFixture.h"

#include "support/ProfileHost.h"

#include <chrono>
#include <future>

namespace changestest {

bool flush(mivu::mt::MsgThread* queue) { return contactstest::flushQueue(queue); }

Hold* Hold::on(mivu::mt::MsgThread* queue) {
    auto* hold = new Hold;
    std::future<void> started = hold->started.get_future();
    queue->PushMessage(hold);
    return started.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? hold : nullptr;
}

void Hold::Handle() {
    started.set_value();
    // The bound lets the queue go on even if a test returns without calling release().
    released.get_future().wait_for(std::chrono::seconds(30));
}

} // namespace changestest
