// The request worker: priorities, the limit of eleven in flight, removal.
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "FrameworkFixture.h"
#include "core/protocol/ApiRequestWorker.h"
#include "support/Wait.h"

using namespace frameworktest;
using namespace MivuCore::Request;

namespace {
using Get = TestRequest<ApiRequestGET>;

} // namespace

TEST(Worker, ElevenInFlightThenByPriority) {
    ApiRequestWorker* w = ApiRequestWorker::getInstance();
    w->StopWorker(); // stopped or not, requests are dispatched
    fakeservice::Script slow;
    // The delay holds the first eleven requests in flight while the later ones are queued and
    // counted; with quick answers, slots would open and the counts of 11 and 5 below would depend
    // on timing.
    slow.delayMs = 1500;
    lenientService().script("/api/message/typing", slow);
    Recorder rec;
    for (int i = 0; i < 11; ++i) {
        auto* r = new Get(lenientBaseUrl(), 709, {}); // "/api/message/typing"
        r->setListener(&rec);
        w->AddRequest(r);
    }
    ASSERT_TRUE(mivutest::waitUntil([&] { return w->runningCount() == 11; }, 10000));

    std::mutex m;
    std::vector<int> order;
    std::vector<int> ids;
    // A smaller number starts sooner and equal numbers keep the order they were added in, so 2, 1,
    // 2, 0 must start as ids[3], ids[1], ids[0], ids[2].
    const int priorities[] = {2, 1, 2, 0};
    for (int p : priorities) {
        auto* r = new Get(lenientBaseUrl(), kSmsType, {});
        r->setPriority(p);
        r->setListener(&rec);
        r->onStart = [&](int id) {
            std::lock_guard<std::mutex> g(m);
            order.push_back(id);
        };
        ids.push_back(r->getRequestId());
        w->AddRequest(r);
    }
    auto* removed = new Get(lenientBaseUrl(), kSmsType, {});
    removed->onStart = [&](int) { ADD_FAILURE() << "a removed request was started"; };
    w->AddRequest(removed);
    w->AddRequest(nullptr);
    EXPECT_EQ(11, w->runningCount());
    // Four prioritised requests and the one about to be removed make five; the null request adds
    // nothing.
    EXPECT_EQ(5, w->pendingCount()) << "the twelfth and later wait";
    w->RemoveRequest(removed->getRequestId());
    w->RemoveRequest(999999); // neither waiting nor running
    EXPECT_EQ(4, w->pendingCount());

    // Eleven slow requests and four prioritised ones report to the recorder, 15 in all; the
    // removed one has no listener.
    ASSERT_TRUE(rec.waitFor(15, 20000));
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ((std::vector<int>{ids[3], ids[1], ids[0], ids[2]}), order);
    EXPECT_TRUE(mivutest::waitUntil([&] { return w->runningCount() == 0 && w->pendingCount() == 0; }, 10000));
    lenientService().clearScript("/api/message/typing");
    delete removed; // taken out while waiting: the worker gives it back
    settle();
}
