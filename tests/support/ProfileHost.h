#pragma once
// What the contact tests and the friend-list benchmark share: user 42 signed
// in with real databases in a temporary home, the harness session and request
// key, and a fake profile service whose fixed session is user 42's, with the
// social endpoints; and a wait for the work a queue already holds.
#include <chrono>
#include <future>

#include "core/state/Core.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvutils/mt.h"
#include "support/ServiceHarness.h"

namespace contactstest {

// A new profile host holding `self` (its id is made user 42's); null when the
// databases do not open. The engine's profile URL points at it.
inline fakeservice::FakeService* startProfileHost(fakeservice::Account self) {
    if (statetest::openUserDatabases() != 0)
        return nullptr;
    testsupport::services();
    Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
    Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
    MvProtocolConfig::instance()->setMaxRetries(1);
    auto* host = new fakeservice::FakeService(testsupport::sessionHostOptions(statetest::kUserId));
    self.id = statetest::kUserId;
    host->world().addAccount(self);
    fakeservice::addFriendEndpoints(*host);
    MivuCore::Request::ServiceMapManager::getInstance()->setProfileUrl(QString::fromStdString(host->baseUrl()));
    return host;
}

// Waits (up to `seconds`) until the running `queue` ran every task pushed
// before; false when it did not.
inline bool flushQueue(mivu::mt::MsgThread* queue, int seconds = 10) {
    std::promise<void> done;
    struct Marker : mivu::mt::Message {
        std::promise<void>* done = nullptr;
        void Handle() override { done->set_value(); }
    };
    auto* m = new Marker;
    m->done = &done;
    queue->PushMessage(m);
    return done.get_future().wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

} // namespace contactstest
