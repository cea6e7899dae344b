#pragma once
// A chat host of the fake service with a world of two accounts (42 = the
// signed-in user on the harness session, 7 = a partner) and one group (77),
// the engine pointed at it, and a long-poll thread whose receive batch records
// the tasks it builds instead of running them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>
#include <functional>
#include <memory>

#include "MivuUtils/AESUtils.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/engine/BatchIntake.h"
#include "core/receive/ReceiveBatch.h"
#include "core/session/HTTPLongPollThread.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/SyncEndpoints.h"
#include "fakeservice/World.h"
#include "support/EngineState.h"
#include "support/FakeFrontEnd.h"
#include "support/RecordingTaskFactory.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace longpolltest {

constexpr long long kMe = 42;
constexpr long long kPartner = 7;
constexpr long long kGroup = 77;
constexpr char kSyncToken[] = "tok&en=1";

struct Chat {
    std::unique_ptr<fakeservice::FakeService> host;
    fakeservice::Session partner;
    std::string base;
};

// The host is made again at the first use after each save of the engine
// state (so for each test): its message stream, cursors and sessions start
// empty, whatever ran before. Core's keys and poll time-out are applied again
// then too, since the guard puts them back once the test or the suite ended.
inline Chat& chat() {
    static Chat* c = new Chat; // kept until exit
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        testsupport::services(); // trust, configuration and the transport's session
        c->host.reset(); // a host of an earlier test ends first
        const fakeservice::FakeService::Options o = testsupport::sessionHostOptions(kMe);
        c->host.reset(new fakeservice::FakeService(o));
        fakeservice::World& w = c->host->world();
        w.addAccount({kMe, "Me", "8490000001", "", {kPartner}, {kGroup}});
        w.addAccount({kPartner, "Partner", "8490000007", "", {kMe}, {kGroup}});
        w.addGroup({kGroup, "Team", {kMe, kPartner}});
        w.setPollHoldMs(300);
        fakeservice::addPollEndpoints(*c->host);
        fakeservice::addChatEndpoints(*c->host);
        fakeservice::addSyncEndpoints(*c->host, kSyncToken);
        c->partner = w.login(kPartner);
        c->base = c->host->baseUrl();
        MivuMisc::instance()->setMyId(kMe);
        Core* core = Core::instance();
        core->setSession(QString::fromLatin1(testsupport::kSession));
        core->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        core->setTimeoutLpMsg(2);
    }
    return *c;
}

// A one-to-one text from the partner to the signed-in user; its server id.
inline long long partnerSends(const std::string& text, int n) {
    return chat().host->world().route(chat().partner, kMe, false, "webchat", fakeservice::jsonText(text),
                                      std::to_string(n));
}

inline int pollRequests(const char* path = fakeservice::kMessagePollPath) {
    int n = 0;
    for (const auto& r : chat().host->requests())
        if (r.path == path)
            ++n;
    return n;
}

class LongPoll : public ::testing::Test {
protected:
    void SetUp() override {
        chat();
        batch_.reset(new ReceiveBatch);
        batch_->setTaskFactory(&tasks_);
        intake_.reset(new BatchIntake(batch_.get()));
        chat().host->clearRequests();
        chat().host->clearScript(fakeservice::kMessagePollPath);
        MivuMisc::instance()->setFirstRequestPolling(false);
    }
    void TearDown() override {
        stopPoll();
        chat().host->clearScript(fakeservice::kMessagePollPath);
    }

    HTTPLongPollThread& startPoll() {
        poll_.reset(new HTTPLongPollThread);
        poll_->setIntake(intake_.get());
        poll_->setBackoff(100, 400);
        poll_->start();
        return *poll_;
    }
    void stopPoll() {
        if (!poll_)
            return;
        poll_->stop();
        EXPECT_TRUE(poll_->wait(10000));
        poll_.reset();
        // The stop ended the held poll at once; the fake service does not
        // notice the closed connection and holds the request to its end,
        // where it could take what a later test publishes for the session.
        QThread::msleep(chat().host->world().pollHoldMs() + 100);
    }
    template <class T>
    std::vector<T*> recorded() const {
        return tasks_.tasksOf<T>();
    }

    testsupport::RecordingTaskFactory tasks_;
    std::unique_ptr<ReceiveBatch> batch_;
    std::unique_ptr<BatchIntake> intake_;
    std::unique_ptr<HTTPLongPollThread> poll_;
};

} // namespace longpolltest
