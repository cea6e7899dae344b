// Sixteen reader threads read names, state and friend lists, ask for profiles
// with listeners (answered from memory or by the fetch) and drop their
// listeners, while a writer runs friend synchronisations of 2,000 ids answered
// in batches of 400 and answers the readers' single fetches. It must end
// (no deadlock) with every listener's requests answered or dropped.
#include <gtest/gtest.h>

#include <QHash>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "cachemodel/MivuEvent.h"
#include "core/contacts/ProfileControl.h"
#include "support/ProfileResponder.h"

namespace {

using namespace Mivu::Controls;

constexpr qint64 kFirst = 5000000;
constexpr int kFriends = 2000;
constexpr int kReaders = 16;
constexpr int kRounds = 4; // synchronisations the writer runs

struct CountingListener : IProfileRequestListener {
    std::atomic<int> answers{0};
    void onProfileCompleted(ProfileResponseResult* r) override {
        if (r->getProfile())
            (void)r->getProfile()->displayName();
        ++answers;
        delete r;
    }
    void onProfileFailed(ProfileResponseResult* r) override {
        ++answers;
        delete r;
    }
};

// Answers every 1271 pulled off the view queue; the other events are dropped.
int answerQueued(mivutest::ProfileResponder& responder) {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    int batches = 0;
    for (MivuEvent* e : events) {
        if (auto* f = dynamic_cast<profile_fetch_event_st*>(e->getEvent())) {
            responder.answer(*f);
            batches += f->isFriendBatch ? 1 : 0;
        }
        delete e;
    }
    return batches;
}

TEST(ProfileStress, ReadersAndBatchWriterNeitherRaceNorDeadlock) {
    ProfileControl* directory = ProfileControl::instance();
    mivutest::ProfileResponder responder;
    QSet<qint64> ids;
    for (int i = 0; i < kFriends; ++i) {
        ids.insert(kFirst + i);
        responder.setProfile(mivutest::ProfileResponder::makeProfile(kFirst + i, QStringLiteral("F%1").arg(i), 1));
    }
    // Users the readers fetch one at a time; a few never exist on the service.
    for (int i = 0; i < 64; ++i)
        if (i % 8 != 0)
            responder.setProfile(mivutest::ProfileResponder::makeProfile(kFirst + kFriends + i, "Single"));

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    auto reader = [&](int n) {
        CountingListener listener;
        for (int round = 0; round < 200000 && !done.load(); ++round) {
            const qint64 id = kFirst + (round * 31 + n * 17) % (kFriends + 64);
            QString name, path;
            qint64 action = 0;
            int ft = 0, ut = 0, bt = 0;
            directory->getData(id, &name, &path, &action, &ft, &ut, &bt);
            (void)directory->getName(id);
            (void)directory->isFriend(id);
            if (round % 64 == 0)
                (void)directory->getFriendIds().size();
            if (round % 16 == 0)
                directory->getProfile(id, &listener, round % 32 == 0 ? ForceOnline : Normal);
            if (round % 128 == 0)
                directory->setName(id, QStringLiteral("Renamed %1").arg(n));
            ++reads;
        }
        directory->dropListener(&listener);
    };

    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> readers;
        for (int n = 0; n < kReaders; ++n)
            readers.emplace_back(reader, n);
        int synchronisations = 0;
        for (int step = 0; step < 100000 && synchronisations < kRounds; ++step) {
            if (!directory->isFriendSyncRunning()) {
                directory->setFriends(ids);
                ++synchronisations;
            }
            answerQueued(responder);
            std::this_thread::yield();
        }
        // The last synchronisation's batches, then the readers stop.
        for (int step = 0; step < 100000 && directory->isFriendSyncRunning(); ++step)
            answerQueued(responder);
        done.store(true);
        for (std::thread& t : readers)
            t.join();
        answerQueued(responder);
        return synchronisations;
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
    EXPECT_EQ(run.get(), kRounds);
    EXPECT_FALSE(directory->isFriendSyncRunning());
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(responder.batchesSeen(), kRounds * 5);
    for (int i = 0; i < kFriends; i += 97)
        EXPECT_TRUE(directory->isFriend(kFirst + i)) << i;
    // Nothing stays pending: every fetch was answered.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(directory->pendingRequests(kFirst + kFriends + i).isEmpty()) << i;
}

} // namespace
