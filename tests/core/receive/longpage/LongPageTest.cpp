// A long page of the message stream (larger than the transport holds, so it
// is read an entry at a time from its file) through the engine as it ships
// (support/SignedInEngine.h) against the fake service. The poll reading it
// is cut at each moment of each pass by the watchdog replacing it: the same
// page comes again and every message of it is stored, the cursor past it.
// On a link too slow to bring it within the poll's time it comes once; a
// temporary folder that cannot keep it is named.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/HTTPLongPollThread.h"
#include "core/session/MessageIntake.h"
#include "core/session/SignInServices.h"
#include "core/state/Core.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/Scenario.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;
using fakeservice::Session;
using fakeservice::World;
using fakeservice::jsonText;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::SignedInEngine& engine() { return *g_engine; }
World& world() { return engine().api().world(); }

// What the waits watch move: events the front end drained, entries the
// message poll read, and the page bytes the service sent.
std::atomic<long long> g_eventsDrained{0};
std::atomic<long long> g_entriesRead{0};
void drainFront() { g_eventsDrained += engine().front().drain(); }
long long progress() { return g_eventsDrained + g_entriesRead + world().pageBytesSent(); }

// The bounds of a wait on a long page: it gives up once nothing has moved
// for a minute (a poll's hold and a page's first byte take seconds), and
// after ten minutes in all however it moves.
constexpr int kQuietMs = 60000;
constexpr int kCeilingMs = 600000;

// Waits on `done` while the page moves (see progress()).
template <class Done>
mivutest::Waited whileMoving(Done&& done) {
    return mivutest::waitWhileMoving(std::forward<Done>(done), progress, kQuietMs, kCeilingMs, drainFront, 10);
}

// What a wait saw when it gave up, with the service's side of it.
std::string seen(const mivutest::Waited& w) {
    int polls = 0;
    for (const auto& r : engine().chat().requests())
        polls += r.path == fakeservice::kMessagePollPath;
    return w.seen() + "; " + std::to_string(world().pageBytesSent()) + " page bytes sent, " +
           std::to_string(polls) + " message polls asked, " + std::to_string(g_entriesRead.load()) +
           " entries read";
}

// How long the service holds a quiet message poll (its "lp_msg_timeout").
constexpr int kHoldSeconds = 6;

long long g_clientId = 880000000;
std::string nextClientId() { return std::to_string(++g_clientId); }

bool stored(long long msgId) {
    const qint64 localId = MivuCache::instance()->getLocalIdFromMsgId(msgId);
    return localId > 0 && !mivu::DbUtils::instance()->GetContentToDelete(localId).isEmpty();
}

// Where a read is cut: the first reading of the answer's file (survey), the
// moment between the readings (verified), the second reading (take), or the
// answer read and handed over (merged).
enum class Moment { Survey, Verified, Take, Merged };

// Cuts the message poll at one moment of one answer: the watchdog, on its
// own thread, finds the poll stale and replaces it while the poll's thread
// waits at that moment until it sees its stop. Armed for one cut at a time.
//
// Slowed instead (`slowMs`): each entry of that moment before the armed one
// waits that long, and at the armed one the watchdog checks at the real time;
// replaced() tells whether the reading's poll was replaced on the way (the
// watchdog's own timer may come first) or by that check.
class Cutter {
public:
    void arm(Moment moment, int entry, int slowMs = 0) {
        std::lock_guard<std::mutex> g(lock_);
        moment_ = moment;
        entry_ = entry;
        slowMs_ = slowMs;
        seen_ = 0;
        armed_ = true;
        fired_ = false;
        replaced_ = false;
        reader_ = nullptr;
    }
    bool fired() const { return fired_.load(); }
    bool replaced() const { return replaced_.load(); }
    void disarm() {
        {
            std::lock_guard<std::mutex> g(lock_);
            armed_ = false;
        }
        if (watchdog_.joinable())
            watchdog_.join();
    }

    // Called by the poll's thread at each moment; cuts when it is the armed one.
    void at(Moment moment) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!armed_ || moment != moment_)
                return;
            if (slowMs_ > 0) {
                QThread* current = QThread::currentThread();
                if (reader_ && reader_ != current)
                    replaced_ = true; // read again by another poll
                reader_ = current;
            }
            if (seen_++ != entry_) {
                if (slowMs_ > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
                return;
            }
            armed_ = false;
            if (watchdog_.joinable())
                watchdog_.join();
            // The watchdog's check: an hour on (every poll is stale), or now
            // for a slowed reading.
            const qint64 at = QDateTime::currentSecsSinceEpoch() + (slowMs_ > 0 ? 0 : 3600);
            watchdog_ = std::thread([at] { MivuMain::instance()->checkLongPolls(at); });
        }
        auto* poll = qobject_cast<HTTPLongPollThread*>(QThread::currentThread());
        ASSERT_NE(poll, nullptr) << "not the message poll's thread";
        const bool stopped = mivutest::waitUntil([poll] { return poll->stopRequested(); }, slowMs_ > 0 ? 3000 : 30000,
                                                 [] {}, 10);
        EXPECT_TRUE(stopped || slowMs_ > 0);
        if (stopped)
            replaced_ = true;
        fired_ = true;
    }

private:
    std::mutex lock_;
    bool armed_ = false;
    Moment moment_ = Moment::Survey;
    int entry_ = 0;
    int seen_ = 0;
    int slowMs_ = 0;
    QThread* reader_ = nullptr; // the poll reading a slowed page
    std::atomic<bool> fired_{false};
    std::atomic<bool> replaced_{false};
    std::thread watchdog_;
};

Cutter g_cutter;

// The engine's own reader of entries, watched.
class WatchedPage : public AnswerEntries {
public:
    explicit WatchedPage(std::unique_ptr<AnswerEntries> page) : page_(std::move(page)) {}
    AnswerEntries& page() { return *page_; }
    void survey(const Entry& entry) override {
        ++g_entriesRead;
        g_cutter.at(Moment::Survey);
        page_->survey(entry);
    }
    bool verified(const ServiceResult& result) override {
        g_cutter.at(Moment::Verified);
        return page_->verified(result);
    }
    void take(const Entry& entry) override {
        ++g_entriesRead;
        g_cutter.at(Moment::Take);
        page_->take(entry);
    }

private:
    std::unique_ptr<AnswerEntries> page_;
};

// The engine's own intake, its pages watched.
class WatchedIntake : public MessageIntake {
public:
    explicit WatchedIntake(MessageIntake& intake) : intake_(intake) {}
    void flushSynced() override { intake_.flushSynced(); }
    std::unique_ptr<AnswerEntries> newPage() override { return std::make_unique<WatchedPage>(intake_.newPage()); }
    Answer takeAnswer(const ServiceResult& answer, AnswerEntries& page) override {
        if (answer.streamed)
            g_cutter.at(Moment::Merged);
        return intake_.takeAnswer(answer, static_cast<WatchedPage&>(page).page());
    }
    Answer takeSyncPage(const ServiceResult& answer, AnswerEntries& page) override {
        return intake_.takeSyncPage(answer, static_cast<WatchedPage&>(page).page());
    }
    bool holdsMessages() const override { return intake_.holdsMessages(); }
    void queueCursor(qint64 a, qint64 b, bool reset) override { intake_.queueCursor(a, b, reset); }
    void queueShowFrontEnd() override { intake_.queueShowFrontEnd(); }
    void storeCursor(qint64 a, qint64 b, bool reset) override { intake_.storeCursor(a, b, reset); }

private:
    MessageIntake& intake_;
};

// Watches the message poll's pages from the next poll thread on; the
// engine's own intake is back at the end.
class LongPageCut : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MivuSignIn::services();
        watched_ = std::make_unique<WatchedIntake>(saved_.messages());
        MivuSignIn::Services s = saved_;
        s.messageIntake = watched_.get();
        MivuSignIn::setServices(s);
        replacePoll();
    }
    void TearDown() override {
        g_cutter.disarm();
        MivuSignIn::setServices(saved_);
        replacePoll();
        watched_.reset();
    }
    static void replacePoll() { MivuMain::instance()->checkLongPolls(QDateTime::currentSecsSinceEpoch() + 3600); }

    MivuSignIn::Services saved_;
    std::unique_ptr<WatchedIntake> watched_;
};

TEST_F(LongPageCut, ACutAtAnyMomentOfTheReadLosesNothing) {
    const Session contact = world().login(Scenario::kContact, "phone");
    // Texts that together pass what the transport holds in memory.
    constexpr int kTexts = 6;
    constexpr size_t kTextBytes = 3 * 1024 * 1024;
    struct Row {
        const char* name;
        Moment moment;
        int entry; // the entry of the pass (0-based) at which it is cut
    } const rows[] = {
        {"first reading, its first entry", Moment::Survey, 0},
        {"first reading, midway", Moment::Survey, 3},
        {"between the readings", Moment::Verified, 0},
        {"second reading, its first entry", Moment::Take, 0},
        {"second reading, midway", Moment::Take, 3},
        {"second reading, its last entry", Moment::Take, kTexts},
        {"once read, as it is handed over", Moment::Merged, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drainFront();
        g_cutter.arm(row.moment, row.entry);
        std::vector<World::Routed> page;
        for (int i = 0; i < kTexts; ++i)
            page.push_back({contact, Scenario::kUser, false, "webchat",
                            jsonText(std::string(row.name) + std::string(kTextBytes, 'a' + i)), nextClientId()});
        page.push_back({contact, Scenario::kUser, false, "webchat", jsonText(std::string(row.name) + ": the last"),
                        nextClientId()});
        const std::vector<long long> ids = world().routeTogether(page);
        const mivutest::Waited cut = whileMoving([] { return g_cutter.fired(); });
        ASSERT_TRUE(cut) << "never cut: " << seen(cut);
        g_cutter.disarm();
        // A text after the page: once it is stored, so is everything before it.
        const long long after = world().route(contact, Scenario::kUser, false, "webchat",
                                              jsonText(std::string(row.name) + ": after"), nextClientId());
        const mivutest::Waited afterStored = whileMoving([&] { return stored(after); });
        ASSERT_TRUE(afterStored) << "the text after the page was not stored: " << seen(afterStored);
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_TRUE(stored(ids[i])) << "message " << i << " of the page was lost";
        EXPECT_GT(Core::instance()->getLastActionId(), after);
    }
}

// A reading that moves on, however long it takes (here a second and a half
// an entry, longer in all than the poll's time), is not taken for a stalled
// poll: the watchdog checking at its end leaves it, and the page is stored
// from that one reading.
TEST_F(LongPageCut, TheWatchdogLeavesAReadingThatMovesOn) {
    const Session contact = world().login(Scenario::kContact, "phone");
    constexpr int kTexts = 6;
    drainFront();
    g_cutter.arm(Moment::Take, kTexts, 1500);
    std::vector<World::Routed> page;
    for (int i = 0; i < kTexts; ++i)
        page.push_back({contact, Scenario::kUser, false, "webchat", jsonText(std::string(3 * 1024 * 1024, 'k' + i)),
                        nextClientId()});
    page.push_back({contact, Scenario::kUser, false, "webchat", jsonText("slow reading: the last"), nextClientId()});
    const std::vector<long long> ids = world().routeTogether(page);
    const mivutest::Waited read = whileMoving([] { return g_cutter.fired(); });
    ASSERT_TRUE(read) << "never read: " << seen(read);
    EXPECT_FALSE(g_cutter.replaced()) << "the watchdog replaced a poll whose answer was being read";
    g_cutter.disarm();
    for (size_t i = 0; i < ids.size(); ++i) {
        const mivutest::Waited w = whileMoving([&] { return stored(ids[i]); });
        EXPECT_TRUE(w) << "message " << i << " of the page was not stored: " << seen(w);
    }
}

// Texts of the contact to the user, `bytes` each, routed in one answer.
std::vector<long long> routePage(const Session& from, const std::string& name, int texts, size_t bytes) {
    std::vector<World::Routed> page;
    for (int i = 0; i < texts; ++i)
        page.push_back({from, Scenario::kUser, false, "webchat", jsonText(name + std::string(bytes, 'a' + i)),
                        nextClientId()});
    return world().routeTogether(page);
}

// A page on a link that cannot bring it within the poll's time (the hold
// plus a second, kHoldSeconds + 1 here) comes all the same: once it is
// coming, only its progress bounds it, and the watchdog sees it moving. It
// is fetched once, whatever the link does afterwards.
TEST(SlowLink, APageSlowerThanThePollsTimeComesOnce) {
    const Session contact = world().login(Scenario::kContact, "phone");
    constexpr size_t kMiB = 1024 * 1024;
    struct Row {
        const char* name;
        int texts;
        size_t bytes;        // each text's
        long long rate;      // bytes a second
        int slowAnswers;     // -1: every one
    } const rows[] = {
        // About 24 MB sealed (kept in a file) over 2 MB/s: some 12 s.
        {"a long page, slow once", 6, 3 * kMiB, 2000 * 1000, 1},
        {"a long page, slow always", 6, 3 * kMiB, 2000 * 1000, -1},
        // About 4 MB sealed (held in memory) over 300 KB/s: some 13 s.
        {"a page held in memory, slow always", 3, kMiB, 300 * 1000, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drainFront();
        world().setSlowPolls(row.rate, row.slowAnswers);
        const std::vector<long long> ids = routePage(contact, row.name, row.texts, row.bytes);
        const mivutest::Waited all = whileMoving([&] {
            for (long long id : ids)
                if (!stored(id))
                    return false;
            return true;
        });
        const int fetched = world().slowPollsServed();
        world().setSlowPolls(0, 0);
        EXPECT_TRUE(all) << "the page never came (" << fetched << " slow answers served): " << seen(all);
        EXPECT_EQ(fetched, 1) << "the page was fetched again";
    }
}

// A long page that cannot be kept in the temporary folder is named in a
// notice (the folder and why), and comes once the folder can keep it.
TEST(SlowLink, ATemporaryFolderThatCannotKeepAPageIsNamed) {
    const Session contact = world().login(Scenario::kContact, "phone");
    const QByteArray saved = qgetenv("TMPDIR");
    const QString aFile = engine().folder() + QStringLiteral("/a-file");
    QFile(aFile).open(QIODevice::WriteOnly);
    struct Row {
        const char* name;
        QString folder;
    } const rows[] = {
        {"a folder that is not there", engine().folder() + QStringLiteral("/no-such-folder")},
        {"a file where the folder should be", aFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qputenv("TMPDIR", row.folder.toLocal8Bit());
        drainFront();
        engine().front().clear();
        const std::vector<long long> ids = routePage(contact, row.name, 6, 3 * 1024 * 1024);
        const auto named = [&] {
            for (const mivutest::RecordedEvent& e : engine().front().eventsWith(ViewEvent::Notice))
                if (auto* t = e.payloadAs<text_event_st>())
                    if (t->text.contains(row.folder))
                        return true;
            return false;
        };
        const mivutest::Waited wasNamed = whileMoving(named);
        const bool heldBack = !stored(ids.front());
        qputenv("TMPDIR", saved);
        EXPECT_TRUE(wasNamed) << "no notice names " << row.folder.toStdString() << ": " << seen(wasNamed);
        EXPECT_TRUE(heldBack) << "the page was kept elsewhere";
        for (size_t i = 0; i < ids.size(); ++i) {
            const mivutest::Waited w = whileMoving([&] { return stored(ids[i]); });
            EXPECT_TRUE(w) << "message " << i << " of the page was not stored: " << seen(w);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The temporary folder's test changes TMPDIR while the engine's threads
    // read the environment: set now, before any thread runs, so that a change
    // replaces its value in place rather than growing the environment.
    if (qEnvironmentVariableIsEmpty("TMPDIR"))
        qputenv("TMPDIR", QDir::tempPath().toLocal8Bit());
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    // The service holds a quiet message poll kHoldSeconds (and answers it
    // a second before): a long page takes longer than that to come.
    engine.api().world().setPollTimeouts(kHoldSeconds, 30);
    engine.api().world().setPollHoldMs((kHoldSeconds - 1) * 1000);
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
