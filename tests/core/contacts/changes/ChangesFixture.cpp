#include "ChangesFixture.h"

#include <chrono>
#include <future>

namespace changestest {

bool flush(mivu::mt::MsgThread* queue) {
    std::promise<void> done;
    struct Marker : mivu::mt::Message {
        std::promise<void>* done = nullptr;
        void Handle() override { done->set_value(); }
    };
    auto* m = new Marker;
    m->done = &done;
    queue->PushMessage(m);
    return done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

} // namespace changestest
