#pragma once
// The signed-in user 1001 calling: real databases in a temporary home, the
// request key, a plain-HTTP fake host with the voice-call service, the call
// manager running with sessions the test scripts, and the control events the
// manager and the requests raise, drained as the dispatcher would take them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/calls/CallCommand.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/calls/MivuCallManager.h"
#include "fakeservice/VoiceCallEndpoints.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"
#include "support/Wait.h"

namespace calltest {

constexpr qint64 kMe = 1001;
constexpr qint64 kFriend = 1002;

// A call session whose answers the test sets; it records what it was asked.
struct ScriptedSession : CallSession {
    struct Shared {
        std::atomic<int> prepareResult{0}, registerResult{0}, startResult{0};
        std::atomic<int> prepared{0}, registered{0}, started{0}, stopped{0}, finished{0};
        std::atomic<int> lastKind{0}, lastPort{0}, lastCallee{0}, lastCaller{0};
        std::atomic<bool> held{false}, muted{false}, statistics{false};
        // Stops with statistics: each is the call's end-of-call log, as the real session sends it.
        std::atomic<int> summaries{0};
    };
    explicit ScriptedSession(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    int prepare(const call_command_st&) override {
        ++s_->prepared;
        return s_->prepareResult;
    }
    int registerWithRelay(const QString&, int port, const QString&, int callee, int caller, qint64, int kind,
                          qint64) override {
        ++s_->registered;
        s_->lastCallee = callee;
        s_->lastCaller = caller;
        s_->lastKind = kind;
        s_->lastPort = port;
        return s_->registerResult;
    }
    CallCodecInfo codecInfo() const override { return {2, 16000, 1, 112, 40}; }
    int startMedia() override {
        ++s_->started;
        runs_ = s_->startResult >= 0;
        return s_->startResult;
    }
    bool mediaRuns() const override { return runs_; }
    void stopMedia(bool withStatistics) override {
        ++s_->stopped;
        s_->statistics = withStatistics;
        if (withStatistics)
            ++s_->summaries;
        runs_ = false;
    }
    void setHeld(bool held) override { s_->held = held; }
    void setCaptureMuted(bool muted) override { s_->muted = muted; }
    void finish() override { ++s_->finished; }

    std::shared_ptr<Shared> s_;
    bool runs_ = false;
};

inline fakeservice::FakeService& callHost() {
    static fakeservice::FakeService* host = [] {
        auto* h = new fakeservice::FakeService(testsupport::sessionHostOptions(kMe)); // kept until exit
        for (long long id : {kMe, kFriend}) {
            fakeservice::Account a;
            a.id = id;
            a.name = "User " + std::to_string(id);
            h->world().addAccount(a);
        }
        return h;
    }();
    return *host;
}

inline std::shared_ptr<fakeservice::VoiceCallDesk>& desk() {
    static auto* d = new std::shared_ptr<fakeservice::VoiceCallDesk>(
        std::make_shared<fakeservice::VoiceCallDesk>(callHost().world()));
    return *d;
}

class CallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testsupport::signInTestUser(kMe));
        MvProtocolConfig::instance()->setMaxRetries(0);
        fakeservice::addVoiceCallEndpoints(callHost(), desk());
        MivuCore::Request::ServiceMapManager::getInstance()->setVoipCallUrl(
            QString::fromStdString(callHost().baseUrl()));
        // Started once for the program (a stopped queue never starts again).
        MivuCallManager::instance()->start();
    }
    void SetUp() override {
        session = std::make_shared<ScriptedSession::Shared>();
        auto shared = session;
        MivuCallManager::instance()->setSessionFactory([shared](const QString&, int port) {
            shared->lastPort = port;
            return std::unique_ptr<CallSession>(new ScriptedSession(shared));
        });
        fakeservice::VoiceCallDesk::Settings settings;
        settings.checkPkgSent = 0; // no echo probes: the first server is chosen
        desk()->setSettings(settings);
        desk()->setRequestCallStatus(0);
        desk()->setRelay("127.0.0.1:7078", "127.0.0.1:7079");
        desk()->setServers({});
        takeControl();
        front.drain();
        front.clear();
    }
    void TearDown() override {
        // Leave no call behind for the next test: the removal names the
        // current call, as the dispatcher's does.
        post(CallStep::RemoveSession, kFriend, MivuCache::instance()->getCallId());
        mivutest::waitUntil(
            [] { return MivuCallManager::instance()->getCallState() == MivuCallManager::kNoCall; });
        settle();
        for (const auto& r : callHost().requests())
            callHost().clearScript(r.path);
        takeControl();
    }

    static void post(int code, qint64 partner, qint64 callId, int status = 0) {
        auto* c = new call_command_st;
        c->code = code;
        c->partnerId = partner;
        c->callId = callId;
        c->status = status;
        MivuCallManager::instance()->postCommand(c);
    }
    // Waits until the manager has run every command posted so far.
    static void settle() {
        mivutest::waitUntil([] { return MivuCallManager::instance()->pendingCommands() == 0; });
    }
    // The control events raised so far (the caller owns none: copies of codes and payloads).
    struct Control {
        int code;
        qint64 id;
        std::shared_ptr<MivuEvent> event;
        template <class T>
        const T* as() const { return dynamic_cast<const T*>(event->getEvent()); }
    };
    QList<Control> takeControl() {
        QList<MivuEvent*> events;
        MivuControlEvent::instance()->GetAllEvent(&events);
        QList<Control> out;
        for (MivuEvent* e : events)
            out << Control{e->getCommand(), e->getId(), std::shared_ptr<MivuEvent>(e)};
        return out;
    }
    static QList<int> codesOf(const QList<Control>& events) {
        QList<int> out;
        for (const auto& e : events)
            out << e.code;
        return out;
    }
    QList<int> viewCodes() {
        front.drain();
        QList<int> out;
        for (const auto& e : front.events())
            out << e.command;
        return out;
    }

    std::shared_ptr<ScriptedSession::Shared> session;
    mivutest::FakeFrontEnd front;
};

} // namespace calltest
