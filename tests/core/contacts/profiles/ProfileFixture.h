#pragma once
// The shared directory against user 42's real databases in a temporary home,
// the fake front end for its view events and the responder for its fetches.
// The directory is one per process: every test takes user ids of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <future>
#include <ostream>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuModel.h"
#include "core/contacts/ProfileControl.h"
#include "support/StateTestHome.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/FakeFrontEnd.h"
#include "support/ProfileResponder.h"
#include "support/Wait.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace profiletest {

using Mivu::Controls::ProfileControl;
using Mivu::Controls::ProfileResponseData;
using Mivu::Controls::ProfileResponseResult;

// Ids no test shares: each call gives a fresh block of 10,000.
inline qint64 freshIds() {
    static qint64 next = 100000;
    return next += 10000;
}

// Records what a listener is told; deletes every result.
struct RecordingListener : Mivu::Controls::IProfileRequestListener {
    struct Answer {
        bool ok;
        qint64 userId;
        int requestId;
        int type;
        QString message;
        QString name;
    };
    QList<Answer> answers;
    void onProfileCompleted(ProfileResponseResult* r) override {
        answers.append({true, r->getUserId(), r->getRequestId(), r->getResultType(), r->getFailedMessage(),
                        r->getProfile() ? r->getProfile()->displayName() : QString()});
        delete r;
    }
    void onProfileFailed(ProfileResponseResult* r) override {
        answers.append({false, r->getUserId(), r->getRequestId(), r->getResultType(), r->getFailedMessage(),
                        QString()});
        delete r;
    }
};

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        directory = ProfileControl::instance();
        base = freshIds();
        fe.drain();
        fe.clear();
    }
    void TearDown() override {
        fe.drain();
        fe.clear();
    }

    // The codes of the drained events about `userId`, oldest first.
    QList<int> codes(qint64 userId) {
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.events())
            if (e.id == userId && e.command != ViewEvent::FetchProfiles)
                out << e.command;
        return out;
    }
    // The fetch events drained so far.
    QList<profile_fetch_event_st*> fetches() {
        fe.drain();
        QList<profile_fetch_event_st*> out;
        for (const auto& e : fe.eventsWith(ViewEvent::FetchProfiles))
            out << e.payloadAs<profile_fetch_event_st>();
        return out;
    }
    // A profile the service would send.
    static ProfileResponseData* served(qint64 id, const QString& name, int friendType = 0, int userType = 1) {
        return mivutest::ProfileResponder::makeProfile(id, name, friendType, userType).clone();
    }
    // Waits (bounded) for every database write queued so far.
    static void drainDatabaseThread() {
        MivuDatabaseThread* t = MivuDatabaseThread::instance();
        t->doStart();
        struct Marker : mivu::mt::Message {
            std::promise<void> done;
            void Handle() override { done.set_value(); }
        };
        auto* m = new Marker;
        std::future<void> done = m->done.get_future();
        t->PushMessage(m);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }

    ProfileControl* directory = nullptr;
    qint64 base = 0;
    mivutest::FakeFrontEnd fe;
};

} // namespace profiletest
