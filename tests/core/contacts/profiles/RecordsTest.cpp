// Contact and profile records: defaults, copies, the database user type, the
// name substitutions and the metadata text written and read back.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/contacts/ProfileControl.h"
#include "mvdatabase/Records.h"

// GoogleTest finds this overload by argument lookup, so it has to stand in the global namespace,
// where QString is declared. It makes failed comparisons print readable text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Mivu::Controls::OACommonProperty;
using Mivu::Controls::OAProfileInfo;
using Mivu::Controls::ProfileControl;
using Mivu::Controls::ProfileResponseData;

TEST(ContactRecords, DefaultsAndCopy) {
    const _base_contact base;
    EXPECT_EQ(base.userId, 0);
    EXPECT_EQ(base.lastActionTime, 0);
    EXPECT_EQ(base.lastUpdateTime, 0);
    EXPECT_EQ(base.usePC, 1);
    for (int v : {base.dbUserType, base.gender, base.isFriend, base.blockType, base.isActive})
        EXPECT_EQ(v, 0);
    for (const QString& t : {base.birthday, base.userName, base.displayName, base.mivuName, base.avatar, base.cover,
                             base.feed, base.status})
        EXPECT_TRUE(t.isEmpty());
    // The two derived records differ in the friend flag they start with.
    EXPECT_EQ(_friend().isFriend, 1);
    EXPECT_EQ(_not_friend().isFriend, 0);

    // Each value differs from what the target starts with, so a field that copyFrom forgets shows
    // up. Even usePC is 0 here because its default is 1.
    _not_friend from;
    from.userId = 7;
    from.lastActionTime = 8;
    from.lastUpdateTime = 9;
    from.dbUserType = 2;
    from.gender = 1;
    from.blockType = 1;
    from.isActive = 1;
    from.usePC = 0;
    from.birthday = "b";
    from.userName = "u";
    from.displayName = "d";
    from.mivuName = "m";
    from.avatar = "a";
    from.cover = "c";
    from.feed = "f";
    from.status = "s";
    _friend to;
    static_cast<_base_contact&>(to).copyFrom(from);
    EXPECT_EQ(to.userId, 7);
    EXPECT_EQ(to.lastActionTime, 8);
    EXPECT_EQ(to.lastUpdateTime, 9);
    EXPECT_EQ(to.dbUserType, 2);
    EXPECT_EQ(to.gender, 1);
    EXPECT_EQ(to.isFriend, 0); // copied like every other field
    EXPECT_EQ(to.blockType, 1);
    EXPECT_EQ(to.isActive, 1);
    EXPECT_EQ(to.usePC, 0);
    EXPECT_EQ(QStringList({to.birthday, to.userName, to.displayName, to.mivuName, to.avatar, to.cover, to.feed,
                           to.status}),
              QStringList({"b", "u", "d", "m", "a", "c", "f", "s"}));
}

TEST(ProfileRecords, Defaults) {
    const ProfileResponseData p;
    EXPECT_EQ(p.userId(), 0);
    // Unlike the contact record, which starts at 0, a profile has -1 for an unset action time and
    // gender, so unset can be told from a real 0.
    EXPECT_EQ(p.lastActionTime(), -1);
    EXPECT_EQ(p.lastUpdateTime(), 0);
    EXPECT_EQ(p.lastRequestTime(), -1);
    EXPECT_EQ(p.usePC(), 1);
    EXPECT_EQ(p.friendType(), 0);
    EXPECT_EQ(p.userType(), 1);
    EXPECT_EQ(p.blockType(), 0);
    EXPECT_EQ(p.dbUserType(), 0);
    EXPECT_EQ(p.gender(), -1);
    EXPECT_FALSE(p.isFriend());
    EXPECT_FALSE(p.isMinimumProfile());
    EXPECT_FALSE(p.oaInfo().isVerified());
    EXPECT_FALSE(p.oaInfo().hotline().isValid());
    EXPECT_EQ(ProfileResponseData(55).userId(), 55);
}

TEST(ProfileRecords, DatabaseUserTypeOverFriendAndUserType) {
    // Rows: user type 0..3; columns: friend type 0..2.
    const int expected[4][3] = {{0, 0, 0}, {0, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    for (int userType = 0; userType < 4; ++userType)
        for (int friendType = 0; friendType < 3; ++friendType) {
            SCOPED_TRACE(testing::Message() << "user type " << userType << ", friend type " << friendType);
            // The friend type matters for user type 1 alone. User type 0 gives 0, and 2 and 3 pass
            // straight through, so a friend type of 2 gives 1 for user type 1 but 2 for user type
            // 2.
            const int want = expected[userType][friendType];
            EXPECT_EQ(ProfileResponseData::getDBUserType(friendType, userType), want);
            // Every way of setting the two types recomputes it.
            ProfileResponseData full(1, "n", "", "", "", "", "", "", "", friendType, userType, 0, 0);
            EXPECT_EQ(full.dbUserType(), want);
            ProfileResponseData set;
            // The setters run one after the other, so each has to recompute the result. For user
            // type 1 and friend type 2 it is 0 after the first call, as the friend type is still
            // 0, and 1 after the second.
            set.setUserType(userType);
            set.setFriendType(friendType);
            EXPECT_EQ(set.dbUserType(), want);
            ProfileResponseData updated;
            updated.update("n", "", "", "", "", "", "", "", friendType, userType, 0, 0);
            EXPECT_EQ(updated.dbUserType(), want);
            // Being a friend is not the same as having database type 1: a page with friend type 1
            // is stored as 2 and still counts as a friend. Only a deleted user, type 3, never
            // does.
            EXPECT_EQ(full.isFriend(), userType != 3 && friendType != 0);
        }
    ProfileResponseData close(1, "n", "", "", "", "", "", "", "", 2, 1, 0, 0);
    // Must not lower an existing 2 to 1; only a stranger is raised from 0 to 1.
    close.setToFriend();
    EXPECT_EQ(close.friendType(), 2);
    ProfileResponseData stranger;
    stranger.setToFriend();
    EXPECT_EQ(stranger.friendType(), 1);
    EXPECT_EQ(stranger.dbUserType(), 1);
    stranger.setToStranger();
    EXPECT_EQ(stranger.friendType(), 0);
    EXPECT_EQ(stranger.dbUserType(), 0);
}

TEST(ProfileRecords, UpdateKeepsNameTimesAndFlags) {
    ProfileResponseData p(3);
    // These four values have no parameter in update, so the call below must leave them as they
    // are.
    p.setMivuName("account");
    p.setLastUpdateTime(11);
    p.setMinimumProfile(true);
    p.setUsePC(0);
    // Each text is different, so two parameters in the wrong order would show in the list compared
    // below.
    p.update("d", "ap", "al", "cp", "cl", "f", "b", "u", 1, 1, 1, 2);
    EXPECT_EQ(p.originalMivuName(), "account");
    EXPECT_EQ(p.lastUpdateTime(), 11);
    EXPECT_TRUE(p.isMinimumProfile());
    EXPECT_EQ(p.usePC(), 0);
    EXPECT_EQ(QStringList({p.displayName(), p.avatarPath(), p.avatarLink(), p.coverPath(), p.coverLink(), p.feed(),
                           p.birthday(), p.userName()}),
              QStringList({"d", "ap", "al", "cp", "cl", "f", "b", "u"}));
    const ProfileResponseData copy(p);
    // clone returns a new object that belongs to the caller, hence the unique_ptr. It has to carry
    // over the minimum flag and the account name, which the long constructor does not take.
    std::unique_ptr<ProfileResponseData> clone(p.clone());
    EXPECT_TRUE(clone->isMinimumProfile());
    EXPECT_EQ(clone->originalMivuName(), "account");
    EXPECT_EQ(copy.gender(), 2);
}

TEST(ProfileRecords, NameSubstitutions) {
    // The substitute text comes from the model's language map, so both the text and the current
    // language have to be in place before the name is read.
    MivuModel::instance()->insertLanguageMap(1033, {{746, QStringLiteral("Deleted account")}});
    MivuSetting::instance()->setLanguage(1033);
    // User type 3 with an empty name is the case that gets the substitute; a name set afterwards
    // wins over it.
    ProfileResponseData deleted(1, "", "", "", "", "", "", "", "", 0, 3, 0, 0);
    EXPECT_EQ(deleted.displayName(), "Deleted account");
    deleted.setDisplayName("Kept");
    EXPECT_EQ(deleted.displayName(), "Kept");
    // User type 1 by default, so the empty name stays empty and no substitute is given.
    const ProfileResponseData unnamed(2);
    EXPECT_EQ(unnamed.displayName(), "");

    ProfileResponseData p(4, "Shown", "", "", "", "", "", "", "", 0, 1, 0, 0);
    // mivuName falls back to the display name, while originalMivuName gives what is really stored.
    // Use the latter to find out whether the user has an account name.
    EXPECT_EQ(p.mivuName(), "Shown");
    EXPECT_EQ(p.originalMivuName(), "");
    p.setMivuName("Own");
    EXPECT_EQ(p.mivuName(), "Own");
}

TEST(ProfileRecords, OfficialPropertiesAreValidWithLabelOrValue) {
    EXPECT_FALSE(OACommonProperty().isValid());
    // An icon alone has nothing to show as text, so it does not make the property valid.
    EXPECT_FALSE(OACommonProperty("", "", "icon").isValid());
    EXPECT_TRUE(OACommonProperty("label", "", "").isValid());
    EXPECT_TRUE(OACommonProperty("", "value", "").isValid());
}

// Text that is not a JSON object gives an empty object here, so a bad text shows up as missing
// keys in the checks.
QJsonObject object(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

TEST(ProfileMetadata, OrdinaryProfileHasTwoTimesInOrder) {
    ProfileResponseData p(1);
    p.setLastActionTime(5);
    p.setLastUpdateTime(7);
    // Compared as text, so the order of the keys counts too. A profile of an ordinary user gets no
    // oaInfo key at all.
    EXPECT_EQ(ProfileControl::buildProfileMetadata(&p), R"({"lastActionTime":5,"lastUpdateTime":7})");
    _base_contact c;
    // Too large for 32 bits, and it must be written in full digits, not in exponent form.
    c.lastActionTime = 1700000000123;
    c.lastUpdateTime = 9;
    EXPECT_EQ(ProfileControl::buildProfileMetadata(&c), R"({"lastActionTime":1700000000123,"lastUpdateTime":9})");
}

TEST(ProfileMetadata, OfficialAccountRoundTrip) {
    ProfileResponseData page(9, "Page", "", "", "", "", "", "", "", 0, 2, 0, 0);
    // Above 2147483647, so a time cut to a 32-bit int on the way out or back would be noticed.
    page.setLastActionTime(3000000000);
    page.setLastUpdateTime(44);
    OAProfileInfo oa;
    // The quotes have to be escaped in the text and come back unchanged.
    oa.setDesc("about \"us\"");
    oa.setAppUrl("http://app.mivu.example");
    oa.setVerified(true);
    oa.setLanguage("EN");
    oa.setHotline(OACommonProperty("Hotline", "1900", "i"));
    // Valid through its value alone, which must survive the round trip with an empty label.
    oa.setWebsite(OACommonProperty("", "w", ""));
    page.setOAInfo(oa);
    const QString text = ProfileControl::buildProfileMetadata(&page);
    const QJsonObject info = object(text).value("oaInfo").toObject();
    // Six of the nine were set above; the others are written with their unset values.
    EXPECT_EQ(info.keys().size(), 9);
    EXPECT_TRUE(info.value("category").isObject()); // invalid properties are written too
    // The order is checked in the text because QJsonObject sorts its keys and would hide it.
    EXPECT_TRUE(text.indexOf("\"description\"") < text.indexOf("\"appUrl\""));
    EXPECT_TRUE(text.indexOf("\"lang\"") < text.indexOf("\"hotline\""));

    // The parser hands over a new record that the caller owns, or null when the text is not a JSON
    // object.
    std::unique_ptr<ProfileResponseData> back(ProfileControl::parseProfileMetadata(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lastActionTime(), 3000000000);
    EXPECT_EQ(back->lastUpdateTime(), 44);
    const OAProfileInfo& r = back->oaInfo();
    EXPECT_EQ(r.desc(), "about \"us\"");
    EXPECT_EQ(r.appUrl(), "http://app.mivu.example");
    EXPECT_TRUE(r.isVerified());
    EXPECT_EQ(r.language(), "EN");
    EXPECT_EQ(r.hotline().label(), "Hotline");
    EXPECT_EQ(r.hotline().value(), "1900");
    EXPECT_EQ(r.hotline().icon(), "i");
    EXPECT_TRUE(r.website().isValid());
    // Written as an object with empty parts, so it is read back as a property that is still
    // invalid.
    EXPECT_FALSE(r.category().isValid());
}

TEST(ProfileMetadata, ReadingOddTexts) {
    struct Case {
        const char* text;
        // False expects a null result; the two times of such a row are then not looked at.
        bool parsed;
        qint64 action, update;
    } cases[] = {
        {"{}", true, -1, 0},
        {"[1,2]", false, 0, 0},
        {"not json", false, 0, 0},
        {"", false, 0, 0},
        {R"({"lastActionTime":"5","lastUpdateTime":6})", true, -1, 6},
        // Official details without their language are asked for again whole.
        {R"({"lastActionTime":1,"lastUpdateTime":99,"oaInfo":{"description":"d"}})", true, 1, 0},
        {R"({"lastActionTime":1,"lastUpdateTime":99,"oaInfo":{"lang":"VI","hotline":"x"}})", true, 1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ProfileResponseData> p(ProfileControl::parseProfileMetadata(QString::fromUtf8(c.text)));
        // Stops the test on a mismatch, because the checks below go through the pointer.
        ASSERT_EQ(bool(p), c.parsed);
        if (!p)
            continue;
        // A time of the wrong type counts as missing: the text "5" leaves -1, while the number 6
        // beside it is still read.
        EXPECT_EQ(p->lastActionTime(), c.action);
        // An update time of 0 is what a profile never updated has. The 99 is kept only where the
        // details name their language.
        EXPECT_EQ(p->lastUpdateTime(), c.update);
        // In the last case the hotline is a text instead of an object. It is read as an unset
        // property and does not spoil the rest of the details.
        EXPECT_FALSE(p->oaInfo().hotline().isValid());
    }
}

} // namespace
