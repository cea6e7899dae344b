// Profile requests: the decision by request type, merged requests, one fetch
// per user in flight, the official account in another language, the update
// interval with the clock moved and dropped listeners.
#include <QDateTime>

#include <new>
#include <type_traits>

#include "ProfileFixture.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/Core.h"
#include "mvdatabase/Records.h"

namespace profiletest {
namespace {

using namespace Mivu::Controls;

// Moves the corrected clock `seconds` ahead of the machine's.
void moveClock(qint64 seconds) {
    // The offset is passed as a second timestamp in milliseconds beside the machine's own time, so
    // moveClock(301) gives a corrected clock 301,000 ms ahead. Both values derive from one reading
    // of the clock; two readings could differ and blur the offset.
    const qint64 local = QDateTime::currentMSecsSinceEpoch();
    MvTimeUtilities::update(local, local + seconds * 1000);
}

// Each test works on ids counted up from base, so a case can start with a user the directory does
// not know yet.
class Requests : public ProfileTest {
protected:
    void TearDown() override {
        // The offset is process-wide, so it goes back to zero before the base class cleans up.
        // Otherwise a later test would see cached profiles as older than they are.
        moveClock(0);
        ProfileTest::TearDown();
    }
    // A cached user, confirmed by the service or not.
    void cache(qint64 id, bool confirmed) {
        // Both branches leave 33 as the stored update time. A fetch for a cached user must
        // therefore carry 33, which tells it apart from the 0 sent for an unknown one.
        if (confirmed) {
            _friend f;
            f.userId = id;
            f.displayName = "Cached";
            f.mivuName = "m"; // the stored times are read only with an account name
            f.lastUpdateTime = 33;
            directory->addValidFriend(&f);
        } else {
            directory->addTempStranger(id, "u", "Cached", "m", "a", "c", "f", "b", 1, 0,
                                       R"({"lastActionTime":1,"lastUpdateTime":33})");
        }
    }
};

// Each row gives the state of the user and the request type, then the answer expected before
// getProfile returns and the fetch expected on the event queue. The two are independent:
// ForceOnline on a confirmed user gives both.
TEST_F(Requests, DecisionByTypeAndConfirmation) {
    // None means that nothing is delivered until the fetch ends. MemoryFailure is an immediate
    // failure, still marked MemCache because the service was not asked.
    enum Answer { None, Memory, MemoryFailure };
    struct Case {
        ProfileRequestType type;
        bool cached, confirmed;
        Answer answer;
        bool fetch;
        // The second value of the pair in the fetch event. It has no effect in rows without a
        // fetch.
        qint64 stamp;
    } cases[] = {
        {Normal, true, true, Memory, false, 0},
        {Normal, true, false, None, true, 33},
        {ForceNotOnline, true, true, Memory, false, 0},
        {ForceNotOnline, true, false, MemoryFailure, false, 0},
        {ForceOnline, true, true, Memory, true, 33},
        {ForceOnline, true, false, None, true, 33},
        {ForceOnlineWithDeltaTime, true, true, Memory, false, 0}, // confirmed just now
        {ForceOnlineWithDeltaTime, true, false, None, true, 33},
        {Normal, false, false, None, true, 0},
        {ForceOnline, false, false, None, true, 0},
        {ForceOnlineWithDeltaTime, false, false, None, true, 0},
        {ForceNotOnline, false, false, MemoryFailure, false, 0},
    };
    qint64 id = base;
    for (const Case& c : cases) {
        // A new id for each row, base + 1 up to base + 12, keeps what one row cached from changing
        // the next.
        ++id;
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.cached ? " cached" : " unknown")
                                        << (c.confirmed ? " confirmed" : ""));
        if (c.cached)
            cache(id, c.confirmed);
        // Events queued while the user was cached are pulled and forgotten here, so that fetches()
        // below counts only what getProfile causes.
        fe.drain();
        fe.clear();
        RecordingListener l;
        const int requestId = directory->getProfile(id, &l, c.type);
        EXPECT_GE(requestId, 0);
        if (c.answer == None) {
            EXPECT_TRUE(l.answers.isEmpty());
        } else {
            // An assertion rather than an expectation, because the lines below index the first
            // answer.
            ASSERT_EQ(l.answers.size(), 1);
            EXPECT_EQ(l.answers[0].ok, c.answer == Memory);
            EXPECT_EQ(l.answers[0].type, MemCache);
            EXPECT_EQ(l.answers[0].requestId, requestId);
            EXPECT_EQ(l.answers[0].message, "");
            if (c.answer == Memory) {
                EXPECT_EQ(l.answers[0].name, "Cached");
            }
        }
        const QList<profile_fetch_event_st*> sent = fetches();
        ASSERT_EQ(sent.size(), c.fetch ? 1 : 0);
        // The pending record follows the fetch: an answer from memory alone leaves nothing
        // waiting, while a fetch keeps the listener registered even if memory has already answered
        // it.
        EXPECT_EQ(directory->pendingRequests(id).size(), c.fetch ? 1 : 0);
        if (c.fetch) {
            EXPECT_EQ(sent[0]->requests, (QList<QPair<qint64, qint64>>{{id, c.stamp}}));
            EXPECT_FALSE(sent[0]->isFriendBatch);
            // The fetch's failure answers the waiting listener once more, from the service.
            directory->onRequestProfileFailed(id, "gone");
            // For a confirmed user under ForceOnline the memory answer is followed by this
            // failure, which makes two. For an unconfirmed user under Normal the failure is the
            // first and only answer.
            ASSERT_EQ(l.answers.size(), c.answer == None ? 1 : 2);
            EXPECT_FALSE(l.answers.last().ok);
            EXPECT_EQ(l.answers.last().type, Server);
            EXPECT_EQ(l.answers.last().message, "gone");
        }
        // Holds for every row: a failure clears both the waiting listeners and the in-flight mark,
        // and a row without a fetch never set them.
        EXPECT_TRUE(directory->pendingRequests(id).isEmpty());
        EXPECT_FALSE(directory->isFetching(id));
    }
}

// A refused request still calls its listener, before getProfile returns and with the same -1 that
// is returned. A caller waiting only for the callback is therefore not left hanging, and a null
// listener is accepted.
TEST_F(Requests, NegativeIdIsRefused) {
    RecordingListener l;
    EXPECT_EQ(directory->getProfile(-5, &l, Normal), -1);
    ASSERT_EQ(l.answers.size(), 1);
    EXPECT_FALSE(l.answers[0].ok);
    EXPECT_EQ(l.answers[0].requestId, -1);
    EXPECT_EQ(l.answers[0].type, MemCache);
    EXPECT_EQ(directory->getProfile(-5, nullptr, Normal), -1);
    directory->getProfileSilent(-5);
    EXPECT_TRUE(fetches().isEmpty());
}

// Four calls for one user leave three records and one fetch. The second call of listener a gets a
// request id of its own but adds no record, so a is answered once, under the id of its first call.
TEST_F(Requests, MergedPerUserAndListenerAnsweredOnceWithTheFirstId) {
    const qint64 id = base + 1;
    RecordingListener a, b;
    const int first = directory->getProfile(id, &a, Normal);
    // Even ForceOnline sends nothing more here, because the fetch already in flight will answer
    // it.
    const int second = directory->getProfile(id, &a, ForceOnline);
    const int other = directory->getProfile(id, &b, Normal);
    directory->getProfileSilent(id);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(other, first + 2);
    EXPECT_EQ(directory->pendingRequests(id).size(), 3); // a, b and the silent one
    EXPECT_EQ(fetches().size(), 1);                       // one fetch while in flight

    directory->onRequestProfileCompleted(id, served(id, "Served"), false, 0);
    ASSERT_EQ(a.answers.size(), 1);
    EXPECT_TRUE(a.answers[0].ok);
    EXPECT_EQ(a.answers[0].requestId, first);
    EXPECT_EQ(a.answers[0].type, Server);
    EXPECT_EQ(a.answers[0].name, "Served");
    ASSERT_EQ(b.answers.size(), 1);
    EXPECT_EQ(b.answers[0].requestId, other);
    EXPECT_TRUE(directory->pendingRequests(id).isEmpty());
    // Answered and confirmed: the next Normal request is served from memory.
    directory->getProfile(id, &a, Normal);
    EXPECT_EQ(a.answers.size(), 2);
    EXPECT_EQ(a.answers[1].type, MemCache);
    // The events were not cleared since the start of the test, so a count still at 1 shows that
    // the last request caused no second fetch.
    EXPECT_EQ(fetches().size(), 1);
}

// Requests without a listener merge into one record with a null listener. The flag forceFriend can
// be raised on a waiting record by a later call but is not lowered, so the order of the calls does
// not matter; the second half checks the reverse order.
TEST_F(Requests, SilentRequestsShareOneRecordAndRaiseForceFriend) {
    const qint64 id = base + 1;
    directory->getProfileSilent(id);
    directory->getProfileSilent(id, Normal);
    directory->getFriendProfileSilent(id);
    const QList<ProfileRequest> pending = directory->pendingRequests(id);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(pending[0].forceFriend);
    EXPECT_EQ(pending[0].listener, nullptr);
    EXPECT_EQ(fetches().size(), 1);
    // The answer makes the stranger a friend.
    directory->onRequestProfileCompleted(id, served(id, "New friend"), false, 0);
    EXPECT_TRUE(directory->isFriend(id));
    // A later plain silent request does not lower it.
    directory->getFriendProfileSilent(id + 1);
    directory->getProfileSilent(id + 1);
    EXPECT_TRUE(directory->pendingRequests(id + 1).value(0).forceFriend);
    // Ends the request for the second id, so that it does not stay pending after the test.
    directory->onRequestProfileFailed(id + 1, QString());
}

TEST_F(Requests, UpdateIntervalWithTheClockMoved) {
    // The 299 and 301 below lie one second either side of this interval and would prove nothing if
    // it changed.
    ASSERT_EQ(Core::instance()->getIntervalUpdateProfile(), 300);
    for (qint64 seconds : {299, 301}) {
        SCOPED_TRACE(seconds);
        const qint64 id = base + seconds;
        // The user must be confirmed with the offset at zero, since the second round starts with
        // the clock still 299 seconds ahead. Moving the clock afterwards is what ages the profile
        // by the wanted number of seconds.
        moveClock(0);
        cache(id, true);
        moveClock(seconds);
        fe.drain();
        fe.clear();
        RecordingListener l;
        directory->getProfile(id, &l, ForceOnlineWithDeltaTime);
        // Memory answers in both rounds. An outdated profile is still delivered at once, and the
        // fetch comes in addition to it.
        ASSERT_EQ(l.answers.size(), 1);
        EXPECT_EQ(l.answers[0].type, MemCache);
        EXPECT_EQ(fetches().size(), seconds > 300 ? 1 : 0);
        EXPECT_EQ(directory->isNeedGetProfileOnline(id), seconds > 300);
        directory->onRequestProfileFailed(id, QString());
    }
}

TEST_F(Requests, OfficialAccountInAnotherLanguage) {
    const qint64 id = base + 1;
    MivuSetting::instance()->setLanguage(1033);
    const QString current = MivuSetting::instance()->getLanguageString();
    directory->getProfileSilent(id);
    directory->onRequestProfileCompleted(id, served(id, "Page", 0, 2), false, 0);
    EXPECT_EQ(directory->getOAInfo(id).language(), current); // the details count as written now

    MivuSetting::instance()->setLanguage(1066);
    // If both settings gave the same language string, the stored details would still match and the
    // checks below would test nothing.
    ASSERT_NE(MivuSetting::instance()->getLanguageString(), current);
    fe.drain();
    fe.clear();
    RecordingListener l;
    // With memory refused for the language and the service ruled out by the type, a failure is all
    // that is left.
    directory->getProfile(id, &l, ForceNotOnline);
    ASSERT_EQ(l.answers.size(), 1);
    EXPECT_FALSE(l.answers[0].ok);
    EXPECT_TRUE(fetches().isEmpty());
    for (ProfileRequestType type : {Normal, ForceOnline}) {
        SCOPED_TRACE(type);
        l.answers.clear();
        fe.clear();
        directory->getProfile(id, &l, type);
        EXPECT_TRUE(l.answers.isEmpty()); // never from memory
        ASSERT_EQ(fetches().size(), 1);
        EXPECT_EQ(fetches().at(0)->requests.value(0).second, 0); // the whole profile again
        // Ends this round's fetch. While it was in flight the next type would be merged into it,
        // and fetches(), just cleared, would stay empty.
        directory->onRequestProfileFailed(id, QString());
    }
    // The language belongs to a shared instance, so it is set back for the tests that follow.
    MivuSetting::instance()->setLanguage(1033);
}

TEST_F(Requests, DropListenerKeepsTheSilentRequest) {
    const qint64 id = base + 1;
    RecordingListener gone, stays;
    directory->getProfile(id, &gone, Normal);
    directory->getProfileSilent(id);
    directory->getProfile(id + 1, &gone, Normal);
    directory->getProfile(id + 1, &stays, Normal);
    directory->dropListener(&gone);
    // Silent requests are stored with a null listener, so a plain comparison of pointers would
    // remove them here. The record for id must survive this call.
    directory->dropListener(nullptr);
    ASSERT_EQ(directory->pendingRequests(id).size(), 1);
    EXPECT_EQ(directory->pendingRequests(id).value(0).listener, nullptr);
    ASSERT_EQ(directory->pendingRequests(id + 1).size(), 1);

    directory->onRequestProfileCompleted(id, served(id, "Silent"), false, 0);
    directory->onRequestProfileCompleted(id + 1, served(id + 1, "Other"), false, 0);
    EXPECT_TRUE(gone.answers.isEmpty());
    EXPECT_EQ(stays.answers.size(), 1);
    // The answer is stored even though no listener is left to hear of it.
    EXPECT_EQ(directory->getName(id), "Silent");
}

// A listener destroyed without dropping itself is dropped as it goes: neither
// the answer of its fetch nor a failure reaches what is later made in its place.
TEST_F(Requests, ListenerThatWentAwayIsNeverCalled) {
    const qint64 id = base + 1;
    // Raw storage lets the second listener be built at the very address of the first. A pointer
    // kept by the directory would then reach a live object, and the stray call would show up in
    // its answers.
    std::aligned_storage_t<sizeof(RecordingListener), alignof(RecordingListener)> place;
    auto* gone = new (&place) RecordingListener;
    directory->getProfile(id, gone, Normal);
    directory->getProfile(id + 1, gone, Normal);
    // An object made by placement new is not destroyed with its scope, so the destructor is called
    // by hand. It alone must remove the listener from the requests of both ids.
    gone->~RecordingListener();
    auto* later = new (&place) RecordingListener;
    EXPECT_TRUE(directory->pendingRequests(id).isEmpty());
    EXPECT_TRUE(directory->pendingRequests(id + 1).isEmpty());
    directory->onRequestProfileCompleted(id, served(id, "Late"), false, 0);
    directory->onRequestProfileFailed(id + 1, QString());
    EXPECT_TRUE(later->answers.isEmpty());
    later->~RecordingListener();
}

// A listener that drops itself and asks again from inside its callback.
struct ReentrantListener : RecordingListener {
    ProfileControl* directory = nullptr;
    // Stops the recursion: the new request is answered from memory inside getProfile, which enters
    // this callback a second time.
    bool askedAgain = false;
    void onProfileCompleted(ProfileResponseResult* r) override {
        // The id is read before the result is handed to the base class, and the result is not
        // touched after that.
        const qint64 id = r->getUserId();
        RecordingListener::onProfileCompleted(r);
        if (askedAgain)
            return;
        // Must be set before getProfile, because the nested callback runs before that call
        // returns.
        askedAgain = true;
        directory->dropListener(this);
        directory->getProfile(id, this, Normal);
    }
};

// The first listener changes the list of waiting requests while the answer is being handed out.
// The other listener must still get its answer exactly once.
TEST_F(Requests, ListenerMayCallBackIntoTheDirectory) {
    const qint64 id = base + 1;
    ReentrantListener l;
    l.directory = directory;
    RecordingListener other;
    directory->getProfile(id, &l, Normal);
    directory->getProfile(id, &other, Normal);
    directory->onRequestProfileCompleted(id, served(id, "Again"), false, 0);
    ASSERT_EQ(l.answers.size(), 2); // the Server answer, then the memory answer of its new request
    EXPECT_EQ(l.answers[1].type, MemCache);
    EXPECT_EQ(other.answers.size(), 1);
}

} // namespace
} // namespace profiletest
