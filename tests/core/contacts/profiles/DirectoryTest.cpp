// The directory itself: every add operation, getters and setters with their
// events and signals, negative ids and phone numbers.
#include <functional>

#include "ProfileFixture.h"
#include "cachemodel/Utils.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"

namespace profiletest {
namespace {

// The adds are given avatar links but no local file, so getAvatarPath has to answer with this
// bundled picture after each of them.
const QString kAvatar = QStringLiteral(":/image/res/avatar_user_default.svg");
// The two times differ from each other and from the -1 and 0 of a record without metadata, so a
// swapped or unread time shows up.
const QString kMeta = QStringLiteral(R"({"lastActionTime":5,"lastUpdateTime":6})");

struct AddCase {
    const char* name;
    // Takes the id as a parameter because the loop hands each case a user of its own; the other
    // arguments are fixed inside the lambda.
    std::function<void(ProfileControl*, qint64)> add;
    int friendType, userType, blockType;
    // Empty where the add takes no account name. getMivuName then falls back to the display name,
    // and the loop expects "N".
    QString mivuName;
    qint64 action, update; // times after the add
    // True when the add itself counts as an answer of the service, so that a Normal request
    // afterwards starts no fetch.
    bool confirmed;
};

TEST_F(ProfileTest, EveryAddOperation) {
    // The valid friend is the one case that passes a whole record. The lambda captures it by
    // reference and writes the id into it just before the call, and its times come from the fields
    // instead of a metadata text.
    _friend contact;
    contact.userName = "cu";
    contact.displayName = "Contact";
    contact.mivuName = "cm";
    contact.avatar = "http://a";
    contact.cover = "http://c";
    contact.blockType = 1;
    contact.gender = 1;
    contact.lastActionTime = 5;
    contact.lastUpdateTime = 6;
    const AddCase cases[] = {
        {"temp friend", [](ProfileControl* d, qint64 id) { d->addTempFriend(id, "u", "N", "m", "al", "cl", "f", "b", 1, 1, 0, kMeta); },
         1, 1, 1, "m", 5, 6, false},
        // A page's metadata is ignored: it has no account name.
        {"temp page", [](ProfileControl* d, qint64 id) { d->addTempPage(id, "u", "N", "al", "cl", "f", "b", 1, 0, kMeta); },
         0, 2, 0, "", -1, 0, false},
        {"temp stranger", [](ProfileControl* d, qint64 id) { d->addTempStranger(id, "u", "N", "m", "al", "cl", "f", "b", 1, 0, kMeta); },
         0, 1, 0, "m", 5, 6, false},
        {"temp user", [](ProfileControl* d, qint64 id) { d->addTempUser(id, "u", "N", "m", "al", "cl", "f", "b", 1, 2, 1, 1); },
         2, 1, 1, "m", -1, 0, false},
        {"valid user", [](ProfileControl* d, qint64 id) { d->addValidUser(id, "u", "N", "m", "al", "cl", "f", "b", 1, 0, 3, 0); },
         0, 3, 0, "m", -1, 0, false},
        {"valid stranger", [](ProfileControl* d, qint64 id) { d->addValidStranger(id, "u", "N", "m", "al", "cl", "f", "b", 1, 1); },
         0, 1, 1, "m", -1, 0, false},
        {"valid friend", [&contact](ProfileControl* d, qint64 id) { contact.userId = id; d->addValidFriend(&contact); },
         1, 1, 1, "cm", 5, 6, true},
    };
    // Raised before each use, so the seven cases take base + 1 to base + 7 and id + 1 is still an
    // unknown user for the fetch check at the end.
    qint64 id = base;
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        // Added fresh, then added again over a changed profile: the same result.
        for (int round = 0; round < 2; ++round) {
            c.add(directory, id);
            EXPECT_EQ(directory->getFriendType(id), c.friendType);
            EXPECT_EQ(directory->getUserType(id), c.userType);
            EXPECT_EQ(directory->getBlockType(id), c.blockType);
            EXPECT_EQ(directory->getAvatarPath(id), kAvatar);
            EXPECT_EQ(directory->getCoverPath(id), Utils::getCoverDefault());
            QString name;
            qint64 action = 0;
            // Null out-parameters are skipped, so one call can ask for just the values it wants.
            // The -1 or 5 compared next is the action time.
            ASSERT_TRUE(directory->getData(id, &name, nullptr, &action, nullptr, nullptr, nullptr));
            EXPECT_EQ(action, c.action);
            // An add must leave no request behind. A pending one would make isFetching true below
            // for a reason other than the request made there.
            const QList<Mivu::Controls::ProfileRequest> none = directory->pendingRequests(id);
            EXPECT_TRUE(none.isEmpty());
            // Confirmed profiles answer Normal requests from memory without a fetch.
            RecordingListener l;
            directory->getProfile(id, &l, Mivu::Controls::Normal);
            EXPECT_EQ(directory->isFetching(id), !c.confirmed);
            // Ends the fetch that an unconfirmed profile has just started, so the second round
            // begins with nothing pending. The listener is local to this round, so its request has
            // to be over before the round ends.
            directory->onRequestProfileFailed(id, QString());
            EXPECT_EQ(directory->getMivuName(id), c.mivuName.isEmpty() ? QString("N") : c.mivuName);
            // Change it; the next add resets paths, times and confirmation.
            directory->setAvatarPath(id, "/tmp/x.png");
            directory->setLastActionTime(id, 77);
            // For the temp user 2 is also the expected value, so in that case the reset shows
            // through the avatar path and the action time instead.
            directory->setFriendType(id, 2);
        }
    }
    // The update stamp goes out with the next fetch.
    fe.drain();
    // Drops the fetches the loop caused, so the one below is the only one and can be read at index
    // 0.
    fe.clear();
    directory->addTempStranger(id + 1, "u", "N", "m", "al", "cl", "f", "b", 1, 0, kMeta);
    directory->getProfileSilent(id + 1, Mivu::Controls::Normal);
    ASSERT_EQ(fetches().size(), 1);
    // Each request is a pair of user id and stored update time. The 6 comes from kMeta, which
    // shows that the add read lastUpdateTime too.
    EXPECT_EQ(fetches().at(0)->requests.value(0), qMakePair(id + 1, qint64(6)));
    // The directory outlives the test, so the fetch is closed here and does not stay pending for
    // the tests that follow.
    directory->onRequestProfileFailed(id + 1, QString());
}

TEST_F(ProfileTest, OwnProfileIsNeverOverwritten) {
    const qint64 me = statetest::kUserId;
    directory->addMyProfile(me, "me", "Me", "http://a/me", "http://c/me", "feed", "b", "0900", 1);
    EXPECT_EQ(MivuModel::instance()->myUserId(), me);
    EXPECT_EQ(directory->getUserType(me), 0);
    EXPECT_EQ(directory->getFriendType(me), 0);
    // Name, friend type, user type and block type all differ from the stored profile (the three
    // types are 1 against 0), so overwriting one of them would show in the checks below.
    directory->addTempUser(me, "x", "Other", "m", "al", "cl", "f", "b", 0, 1, 1, 1);
    directory->addTempFriend(me, "x", "Other", "m", "al", "cl", "f", "b", 0, 1, 0, kMeta);
    EXPECT_EQ(directory->getName(me), "Me");
    EXPECT_EQ(directory->getUserType(me), 0);
    EXPECT_EQ(directory->getFriendType(me), 0);
    EXPECT_EQ(directory->getBlockType(me), 0);
}

TEST_F(ProfileTest, SettersPushEventsAndSignalsOncePerChange) {
    const qint64 id = base + 1;
    directory->addTempStranger(id, "u", "Name", "m", "http://a/1", "http://c/1", "f", "b", 1, 0, QString());
    QStringList signals_;
    // The lambdas hold references to locals while the directory lives on, which is why both
    // connections are cut before the test ends.
    auto c1 = QObject::connect(directory, &ProfileControl::nameChanged, [&](qint64 u, QString n) {
        signals_ << QStringLiteral("name %1 %2").arg(u).arg(n);
    });
    auto c2 = QObject::connect(directory, &ProfileControl::avatarChanged, [&](qint64 u, QString a) {
        signals_ << QStringLiteral("avatar %1 %2").arg(u).arg(a);
    });
    // Setting the value that is already stored returns false, and then neither an event nor a
    // signal may go out.
    EXPECT_FALSE(directory->setName(id, "Name"));
    EXPECT_FALSE(directory->setAvatarLink(id, "http://a/1"));
    EXPECT_FALSE(directory->setCoverLink(id, "http://c/1"));
    EXPECT_FALSE(directory->setMivuName(id, "m"));
    EXPECT_TRUE(codes(id).isEmpty());
    EXPECT_TRUE(signals_.isEmpty());

    EXPECT_TRUE(directory->setName(id, "New"));
    EXPECT_TRUE(directory->setAvatarLink(id, "http://a/2"));
    EXPECT_TRUE(directory->setCoverLink(id, "http://c/2"));
    EXPECT_TRUE(directory->setMivuName(id, "m2"));
    // Four setters reported a change, yet only name and avatar reach the view. The cover link and
    // the account name change without an event.
    EXPECT_EQ(codes(id), QList<int>({ViewEvent::NameChanged, ViewEvent::AvatarChanged}));
    EXPECT_EQ(signals_, QStringList({QStringLiteral("name %1 New").arg(id), QStringLiteral("avatar %1 http://a/2").arg(id)}));
    EXPECT_EQ(directory->getCoverLink(id), "http://c/2");
    EXPECT_EQ(directory->getMivuName(id), "m2");

    // The fake front end keeps the events it drained, so without this the two from the setters
    // would be counted again below.
    fe.clear();
    // By now these are exactly the stored values: the three texts from the setters, and feed,
    // birthday and gender from the first add.
    EXPECT_FALSE(directory->updateProfile(id, "New", "http://a/2", "http://c/2", "f", "b", 1));
    EXPECT_TRUE(directory->updateProfile(id, "Third", "http://a/3", "http://c/2", "f2", "b", 0));
    // updateProfile reports the avatar before the name, the reverse of the setter calls above. The
    // changed feed and gender send no event of their own.
    EXPECT_EQ(codes(id), QList<int>({ViewEvent::AvatarChanged, ViewEvent::NameChanged}));
    EXPECT_EQ(directory->getFeed(id), "f2");
    EXPECT_EQ(directory->getGender(id), 0);
    EXPECT_EQ(signals_.size(), 2); // updateProfile emits nothing
    QObject::disconnect(c1);
    QObject::disconnect(c2);

    directory->setUserType(id, 2);
    EXPECT_TRUE(directory->isPage(id));
    // User type 2 alone makes a page; being verified does not follow from the type.
    EXPECT_FALSE(directory->isVerifiedPage(id));
    directory->setUserType(id, 1);
    directory->setFriendType(id, 1);
    EXPECT_TRUE(directory->isFriend(id));
    EXPECT_TRUE(directory->getFriendIds().contains(id));
    directory->setBlockType(id, 1);
    directory->setGender(id, 1);
    directory->setBirthday(id, "02/02/2000");
    directory->setCoverPath(id, "/c.png");
    // Started at 0 so that the three ones expected below must have been written by getData.
    int ft = 0, ut = 0, bt = 0;
    ASSERT_TRUE(directory->getData(id, nullptr, nullptr, nullptr, &ft, &ut, &bt));
    EXPECT_EQ(QList<int>({ft, ut, bt}), QList<int>({1, 1, 1}));
    EXPECT_EQ(directory->getBirthday(id), "02/02/2000");
    EXPECT_EQ(directory->getCoverPath(id), "/c.png");
}

TEST_F(ProfileTest, UnknownAndNegativeIds) {
    for (qint64 id : {qint64(-5), base + 9}) {
        SCOPED_TRACE(id);
        // Called in both rounds with the negative id. The add has to be dropped, which leaves -5
        // as unknown as base + 9, an id that is never added.
        directory->addTempStranger(-5, "u", "N", "m", "a", "c", "f", "b", 1, 0, QString());
        EXPECT_FALSE(directory->isValidUser(id));
        EXPECT_EQ(directory->getName(id, "dflt"), "dflt");
        EXPECT_EQ(directory->getAvatarLink(id, "d"), "d");
        // Without a record the getters answer with the values a fresh profile starts with: gender
        // -1, friend type 0, user type 1, block type 0 and usePC 1.
        EXPECT_EQ(directory->getGender(id), -1);
        EXPECT_EQ(directory->getFriendType(id), 0);
        EXPECT_EQ(directory->getUserType(id), 1);
        EXPECT_EQ(directory->getBlockType(id), 0);
        EXPECT_EQ(directory->getUsePC(id), 1);
        EXPECT_FALSE(directory->getData(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // False means here that there is no record to change; for a known user it means that the
        // value was equal already.
        EXPECT_FALSE(directory->setName(id, "x"));
        EXPECT_FALSE(directory->updateProfile(id, "x", "a", "c", "f", "b", 1));
        EXPECT_TRUE(directory->isNeedGetProfileOnline(id));
    }
    // An empty stored text gives the caller's default as well.
    directory->addTempStranger(base + 1, "u", "N", "m", "", "c", "", "b", 1, 0, QString());
    EXPECT_EQ(directory->getAvatarLink(base + 1, "d"), "d");
    EXPECT_EQ(directory->getFeed(base + 1, "none"), "none");
}

TEST_F(ProfileTest, StrangerOverFriendAndSearchResults) {
    const qint64 id = base + 1;
    _friend f;
    f.userId = id;
    f.displayName = "Friend";
    directory->addValidFriend(&f);
    // Gives the friend a local file, so that the stranger add has a path to reset.
    directory->setAvatarPath(id, "/avatar.png");
    directory->addTempStranger(id, "u", "Friend", "m", "a", "c", "f", "b", 1, 0, QString());
    EXPECT_EQ(directory->getFriendType(id), 0);
    EXPECT_EQ(directory->getAvatarPath(id), kAvatar);
    // The add also takes away the confirmation that addValidFriend gave, so the profile has to be
    // fetched again.
    EXPECT_TRUE(directory->isNeedGetProfileOnline(id));

    const qint64 found = base + 2;
    directory->addOrUpdateProfileFromSearch(found, "Searched", "http://a", "http://c", "f", "b", 1);
    // The search call has no parameter for an account name, so getMivuName gives the display name
    // until one is set.
    EXPECT_EQ(directory->getMivuName(found), "Searched");
    EXPECT_EQ(directory->getFriendType(found), 0);
    directory->setMivuName(found, "Own");
    // A later result for the same user replaces name and avatar link but must leave "Own", which
    // it knows nothing about.
    directory->addOrUpdateProfileFromSearch(found, "Renamed", "http://a2", "http://c", "f", "b", 1);
    EXPECT_EQ(directory->getName(found), "Renamed");
    EXPECT_EQ(directory->getMivuName(found), "Own");
    EXPECT_EQ(directory->getAvatarLink(found), "http://a2");
}

TEST_F(ProfileTest, PhoneNumbers) {
    // Built from the fresh base (110000 gives +84110000), so no earlier test has mapped this
    // number in the shared directory.
    const QString phone = QStringLiteral("+84%1").arg(base);
    EXPECT_EQ(directory->getUserIdForPhone(phone), -1);
    EXPECT_TRUE(directory->isNeedRequestProfileByPhone(phone));
    // No profile was added for base + 1: the mapping from number to id works without one.
    directory->updateProfileByPhone(phone, base + 1);
    EXPECT_EQ(directory->getUserIdForPhone(phone), base + 1);
    EXPECT_FALSE(directory->isNeedRequestProfileByPhone(phone));
}

} // namespace
} // namespace profiletest
