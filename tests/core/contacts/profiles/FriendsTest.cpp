// The friend list: setFriends with ids (batches of 400 answered through the
// responder, failures, time-outs, missing friends), setFriends with profiles,
// the phone-book version, contact rows and what reaches the contact database.
#include "ProfileFixture.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/Wait.h"
#include "core/protocol/ProtocolCodes.h"

namespace profiletest {
namespace {

using Mode = mivutest::ProfileResponder::Mode;
using Mivu::Controls::Normal;

// Adds the responder that answers fetch events, and a teardown that puts the shared directory
// back, since its time-out and its running synchronisation would otherwise carry over into the
// next test.
class Friends : public ProfileTest {
protected:
    void TearDown() override {
        // One test lowers the time-out to 200 ms, and that short limit would stay in force for the
        // tests after it.
        directory->setFetchTimeoutMs(ProfileControl::kDefaultFetchTimeoutMs);
        directory->endSession(); // no synchronisation outlives its test
        // Runs last so that events sent while the session ends are drained and cleared too.
        ProfileTest::TearDown();
    }
    // Puts a confirmed friend into memory and queues its row. The write happens on the database
    // thread, so storedType sees it for certain only after drainDatabaseThread.
    void cachedFriend(qint64 id) {
        _friend f;
        f.userId = id;
        f.displayName = QStringLiteral("Friend %1").arg(id);
        directory->addValidFriend(&f);
        directory->saveProfileAsync(id);
    }
    // Reads the contact row itself, not the directory's memory. A missing row gives -1, which
    // cannot be mistaken for a stored type, as those run from 0 to 3.
    int storedType(qint64 id) {
        _base_contact row;
        return mivu::DbUtils::instance()->GetContact(id, row) ? row.dbUserType : -1;
    }
    // Consecutive ids: range(base, 3) holds base, base + 1 and base + 2.
    QSet<qint64> range(qint64 first, int count) {
        QSet<qint64> ids;
        for (int i = 0; i < count; ++i)
            ids.insert(first + i);
        return ids;
    }
    mivutest::ProfileResponder responder;
};

TEST_F(Friends, FriendsOutsideTheSetBecomeStrangers) {
    const qint64 a = base + 1, b = base + 2, c = base + 3;
    for (qint64 id : {a, b, c})
        cachedFriend(id);
    fe.clear();
    // Works in two steps. Friends outside the set become strangers at once, before any answer, and
    // the ids in the set then go out as a fetch; c therefore has its event although nothing has
    // been answered yet.
    directory->setFriends(QSet<qint64>{a, b});
    EXPECT_EQ(codes(c), QList<int>({ViewEvent::NoLongerFriend}));
    EXPECT_FALSE(directory->isFriend(c));
    EXPECT_TRUE(codes(a).isEmpty());
    const QList<profile_fetch_event_st*> sent = fetches();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0]->isFriendBatch);
    // A QSet has no fixed order, so the ids of the batch are compared as a set and not by
    // position.
    QSet<qint64> asked;
    for (const auto& r : sent[0]->requests)
        asked.insert(r.first);
    EXPECT_EQ(asked, (QSet<qint64>{a, b}));
    for (qint64 id : {a, b})
        responder.setProfile(mivutest::ProfileResponder::makeProfile(id, "Answered", 1));
    EXPECT_EQ(responder.answer(fe), 1);
    EXPECT_FALSE(directory->isFriendSyncRunning());
    EXPECT_EQ(directory->getName(a), "Answered");
    // The rows are written in the background; reading them before the queue is empty could still
    // show c as a friend.
    drainDatabaseThread();
    EXPECT_EQ(storedType(c), 0);
    EXPECT_EQ(storedType(a), 1);
}

TEST_F(Friends, ThousandIdsInBatchesOneAtATimeAFailedOneSkipped) {
    const QSet<qint64> ids = range(base, 1000);
    for (qint64 id : ids)
        responder.setProfile(mivutest::ProfileResponder::makeProfile(id, "F", 1));
    // Batches count from 0, so this makes the second one fail.
    responder.setBatchMode(1, Mode::Fail);
    directory->setFriends(ids);
    EXPECT_TRUE(directory->isFriendSyncRunning());
    directory->setFriends(range(base + 5000, 3)); // ignored while one runs
    EXPECT_EQ(fetches().size(), 1);

    QList<int> sizes;
    QSet<qint64> asked;
    // Three rounds are enough. The bound of five keeps the test from looping forever should the
    // synchronisation never end.
    for (int round = 0; round < 5 && directory->isFriendSyncRunning(); ++round) {
        EXPECT_EQ(fetches().size(), round + 1); // the next batch only after an answer
        const profile_fetch_event_st* batch = fetches().last();
        sizes << batch->requests.size();
        for (const auto& r : batch->requests)
            asked.insert(r.first);
        // Answering is what moves the synchronisation on, and a failed answer does so as well: the
        // third batch follows the failed second one.
        responder.answer(fe);
    }
    EXPECT_EQ(sizes, QList<int>({400, 400, 200}));
    // The failed ids were asked for too, and none was asked twice: 400, 400 and 200 add up to the
    // 1000 different ids.
    EXPECT_EQ(asked, ids);
    EXPECT_FALSE(directory->isFriendSyncRunning());
    // The failed batch's users were not added; the others are friends.
    int friends = 0;
    for (qint64 id : ids)
        friends += directory->isFriend(id) ? 1 : 0;
    // 1000 ids less the 400 of the failed batch.
    EXPECT_EQ(friends, 600);
    // The set passed while the first one was running was dropped, not kept for later.
    EXPECT_FALSE(directory->isValidUser(base + 5000));
    // A new synchronisation may start now.
    directory->setFriends(range(base + 5000, 3));
    // Three batches from the first run and one with the three new ids.
    EXPECT_EQ(fetches().size(), 4);
    responder.answer(fe);
    EXPECT_FALSE(directory->isFriendSyncRunning());
}

TEST_F(Friends, FriendMissingFromTheAnswerIsADeletedStranger) {
    const qint64 kept = base + 1, gone = base + 2, minimal = base + 3;
    for (qint64 id : {kept, gone, minimal})
        cachedFriend(id);
    // The responder gets no profile for gone, so the batch is answered without it. That absence is
    // what marks a friend as deleted.
    responder.setProfile(mivutest::ProfileResponder::makeProfile(kept, "Kept", 1));
    responder.setProfile(mivutest::ProfileResponder::makeProfile(minimal, "Minimal", 1));
    responder.setMode(minimal, Mode::Minimum);
    fe.clear();
    directory->setFriends(QSet<qint64>{kept, gone, minimal});
    responder.answer(fe);
    // The friendship ends first and the deleted state follows. Both come from a single answer, and
    // the order is part of the check.
    EXPECT_EQ(codes(gone), QList<int>({ViewEvent::NoLongerFriend, ViewEvent::UserDeletedStateChanged}));
    EXPECT_EQ(directory->getUserType(gone), 3);
    // The responder holds the name "Minimal", but a minimum answer carries no details to take
    // over: there is one UserUpdated and no name event.
    EXPECT_EQ(codes(minimal), QList<int>({ViewEvent::UserUpdated}));
    EXPECT_EQ(directory->getName(minimal), QStringLiteral("Friend %1").arg(minimal)); // state only
    drainDatabaseThread();
    // Deleted wins over friend in the row: user type 3 is stored as 3 whatever the friend type is.
    EXPECT_EQ(storedType(gone), 3);
    EXPECT_EQ(storedType(kept), 1);
}

TEST_F(Friends, MinimumAnswerForAnUnknownUserChangesNothing) {
    const qint64 id = base + 1;
    responder.setProfile(mivutest::ProfileResponder::makeProfile(id, "x", 1));
    responder.setMode(id, Mode::Minimum);
    directory->setFriends(QSet<qint64>{id});
    // There is no cached profile for this answer to update, and it must not create one without
    // details.
    responder.answer(fe);
    EXPECT_FALSE(directory->isValidUser(id));
    EXPECT_TRUE(codes(id).isEmpty());
}

TEST_F(Friends, UnansweredBatchTimesOutAndTheNextGoesOut) {
    // Far below the 5 seconds allowed to the wait below, so a slow machine still sees the second
    // batch go out.
    directory->setFetchTimeoutMs(200);
    const QSet<qint64> ids = range(base, 500);
    responder.setBatchMode(0, Mode::NoAnswer);
    directory->setFriends(ids);
    responder.answer(fe); // batch 0: never answered
    ASSERT_TRUE(mivutest::waitUntil([&] { return fetches().size() == 2; }, 5000, mivutest::RunQtEvents{}));
    // 500 ids make one batch of 400 and one of 100.
    EXPECT_EQ(fetches().at(1)->requests.size(), 100);
    // A late answer to the timed-out batch does not move the synchronisation.
    QList<qint64> first;
    for (const auto& r : fetches().at(0)->requests)
        first << r.first;
    // Both kinds of late answer are tried while batch 1 is under way. The completed one has an
    // empty profile list, so if it were accepted, all 400 users would count as missing from the
    // answer.
    directory->onRequestFriendsFailed(first, "late");
    directory->onRequestFriendsCompleted(first, {}, 0);
    EXPECT_TRUE(directory->isFriendSyncRunning());
    EXPECT_FALSE(directory->isValidUser(first.value(0)));
    responder.answer(fe);
    EXPECT_FALSE(directory->isFriendSyncRunning());
}

TEST_F(Friends, SignOutDropsARunningSynchronisationAndFetches) {
    directory->setFriends(range(base, 10));
    RecordingListener l;
    // base + 50 lies outside the ten ids of the batch, so it needs a fetch of its own.
    directory->getProfile(base + 50, &l, Normal);
    EXPECT_TRUE(directory->isFriendSyncRunning());
    directory->endSession();
    EXPECT_FALSE(directory->isFriendSyncRunning());
    // Ending the session answers a waiting listener with a failure instead of dropping it
    // silently.
    ASSERT_EQ(l.answers.size(), 1);
    EXPECT_FALSE(l.answers[0].ok);
    EXPECT_FALSE(directory->isFetching(base + 50));
    // Were the old synchronisation still counted as running, this call would be ignored and the
    // third fetch event would be missing.
    directory->setFriends(range(base + 100, 10));
    EXPECT_EQ(fetches().size(), 3); // the batch, the single fetch, the new batch
}

TEST_F(Friends, FullFriendListReplacesProfiles) {
    const qint64 a = base + 1, b = base + 2, old = base + 3;
    cachedFriend(old);
    directory->addTempStranger(b, "u", "B before", "B before", "a", "c", "f", "b", 1, 0, QString());
    fe.clear();
    // The null entry must be passed over without ending the work: b comes after it and is still
    // updated.
    directory->setFriends(QList<ProfileResponseData*>{served(a, "A", 1), nullptr, served(b, "B", 2)});
    EXPECT_EQ(codes(a), QList<int>({ViewEvent::NameChanged, ViewEvent::AvatarChanged, ViewEvent::CoverChanged,
                                    ViewEvent::UserUpdated, ViewEvent::BecameFriend,
                                    ViewEvent::UserDeletedStateChanged}));
    // b was a cached stranger and a was unknown, yet both get the same full row of events, because
    // the list replaces a profile as a whole.
    EXPECT_EQ(codes(b), QList<int>({ViewEvent::NameChanged, ViewEvent::AvatarChanged, ViewEvent::CoverChanged,
                                    ViewEvent::UserUpdated, ViewEvent::BecameFriend,
                                    ViewEvent::UserDeletedStateChanged}));
    EXPECT_EQ(codes(old), QList<int>({ViewEvent::NoLongerFriend}));
    EXPECT_EQ(directory->getFriendType(b), 2);
    drainDatabaseThread();
    EXPECT_EQ(storedType(a), 1);
    // Friend types 1 and 2 are both stored as 1 for an ordinary user, so the row does not keep the
    // 2 that the directory has for b.
    EXPECT_EQ(storedType(b), 1);
    EXPECT_EQ(storedType(old), 0);
}

TEST_F(Friends, PhonebookVersionTravelsWithFetchesAndIsStored) {
    const qint64 id = base + 1;
    responder.setProfile(mivutest::ProfileResponder::makeProfile(id, "P"));
    responder.setPhonebookVersion(base); // differs from whatever an earlier test left
    // The version comes in with the answer to this fetch, and the directory keeps it for the
    // fetches that follow.
    directory->getProfileSilent(id);
    responder.answer(fe);
    directory->getProfileSilent(id + 1);
    ASSERT_EQ(fetches().size(), 2);
    EXPECT_EQ(fetches().at(1)->phonebookVersion, base);
    directory->onRequestProfileFailed(id + 1, QString());
    drainDatabaseThread();
    int type = -1;
    QString value;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetSetting(QStringLiteral("phonebook_ver"), type, value));
    EXPECT_EQ(value, QString::number(base));
    // Loaded already: the stored text is not read again.
    directory->loadSetting();
    directory->getProfileSilent(id + 2);
    EXPECT_EQ(fetches().at(2)->phonebookVersion, base);
    directory->onRequestProfileFailed(id + 2, QString());
}

TEST_F(Friends, ContactRows) {
    // Builds a complete row of 14 columns. Counted from 0, column 2 is the id, 4 the database
    // type, 6 the avatar link, 12 the metadata and 13 the account name. The link has backslashes
    // on purpose: reading must turn them into slashes.
    auto row = [](qint64 id, const QString& dbType) {
        return QStringList{"user", "Name", QString::number(id), "-", dbType, "1", "http:\\\\photo\\a.jpg", "http://c",
                           "feed", "1", "01/01/2000", "1", R"({"lastActionTime":8,"lastUpdateTime":9})", "Account"};
    };
    // One database type is split into two values: 1 becomes friend type 1 with user type 1, while
    // 2 and 3 become the user type with friend type 0. This undoes getDBUserType, except that
    // friend type 2 comes back as 1.
    struct Case {
        int dbType, friendType, userType;
    } types[] = {{0, 0, 1}, {1, 1, 1}, {2, 0, 2}, {3, 0, 3}};
    qint64 id = base;
    for (const Case& c : types) {
        ++id;
        SCOPED_TRACE(c.dbType);
        ASSERT_TRUE(directory->addProfileFromDB(row(id, QString::number(c.dbType))));
        EXPECT_EQ(directory->getFriendType(id), c.friendType);
        EXPECT_EQ(directory->getUserType(id), c.userType);
        EXPECT_EQ(directory->getAvatarLink(id), "http://photo/a.jpg");
        EXPECT_EQ(directory->getBlockType(id), 1);
        EXPECT_EQ(directory->getMivuName(id), "Account");
        qint64 action = 0;
        directory->getData(id, nullptr, nullptr, &action, nullptr, nullptr, nullptr);
        EXPECT_EQ(action, 8);
        EXPECT_TRUE(directory->isNeedGetProfileOnline(id)); // unconfirmed until the service answers
    }
    // An id that no accepted row used, so isValidUser(id) can be true below only if a refused row
    // was stored.
    ++id;
    QStringList shortRow = row(id, "1");
    shortRow.removeLast();
    QStringList notNumber = row(id, "1");
    // Has to be refused as a whole, not read as 12.
    notNumber[2] = "12abc";
    QStringList emptyId = row(id, "1");
    emptyId[2] = "";
    // Besides the broken ids there are a negative id, a type above the range 0 to 3, a type that
    // is no number, and a row without columns.
    const QList<QStringList> refused = {shortRow, notNumber, emptyId, row(-id, "1"), row(id, "4"), row(id, "x"), {}};
    for (const QStringList& r : refused) {
        SCOPED_TRACE(r.join('|').toStdString());
        EXPECT_FALSE(directory->addProfileFromDB(r));
        EXPECT_FALSE(directory->isValidUser(id));
        // A failed number conversion in Qt gives 0, so a row stored in spite of a bad id would
        // turn up under user 0.
        EXPECT_FALSE(directory->isValidUser(0));
    }
}

TEST_F(Friends, SingleColumnWritesReachTheDatabase) {
    const qint64 id = base + 1;
    // Queues the whole row first; the single-column writes below need a row to change.
    cachedFriend(id);
    directory->saveAvatarLinkAsync(id, "http://a/new");
    directory->saveAvatarPathAsync(id, "/avatar/new.png");
    directory->saveNameAsync(id, "Renamed");
    directory->saveProfilePropertyAsync(id, QStringLiteral("Feed text"), QStringLiteral("Feed"));
    directory->saveProfilePropertyAsync(id, 1, QStringLiteral("Gender"));
    // Goes into the database user type as given, so the row holds 2 here and not the 1 that a
    // converted friend type would give.
    directory->saveIsFriendAsync(id, 2);
    // The last value is a block type out of range; it has to arrive in the row as 0.
    directory->saveProfileAsync(id + 1, "u", "Other", "m", "a", "c", "f", "b", 1, 1, -4);
    drainDatabaseThread();
    _base_contact r;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(id, r));
    EXPECT_EQ(r.avatar, "http://a/new");
    EXPECT_EQ(r.displayName, "Renamed");
    EXPECT_EQ(r.feed, "Feed text");
    EXPECT_EQ(r.gender, 1);
    EXPECT_EQ(r.dbUserType, 2);
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(id + 1, r));
    EXPECT_EQ(r.blockType, 0);
    EXPECT_EQ(r.displayName, "Other");
}

} // namespace
} // namespace profiletest
