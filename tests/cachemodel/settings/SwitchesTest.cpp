/*
 * Checks the model's switches, counters, lists and page maps through its setters and getters, with
 * no front end or service involved. Each test takes a new model from freshModel(), and the
 * unique_ptr deletes it when the test ends, so no test sees values another one set. Most tests run
 * on one thread; the last one lets a second thread write while the test thread reads.
 */
#include "cachemodel/MivuModel.h"
#include "cachemodel/SessionRecords.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

// The new and the delete both sit here, so the tests never name the model's constructor or
// destructor themselves.
struct MivuModelTestAccess {
    static MivuModel* make() { return new MivuModel; }
    static void destroy(MivuModel* m) { delete m; }
};

namespace {

struct ModelDeleter {
    void operator()(MivuModel* m) const { MivuModelTestAccess::destroy(m); }
};
using Model = std::unique_ptr<MivuModel, ModelDeleter>;
Model freshModel() { return Model(MivuModelTestAccess::make()); }

TEST(ModelSwitches, Defaults) {
    Model m = freshModel();
    EXPECT_TRUE(m->isScreenCaptureEnabled());
    EXPECT_TRUE(m->isOnButtonListOnl());
    EXPECT_FALSE(m->getEnableGif());
    EXPECT_EQ(m->getStatusShowRightPanel(), 2);
    EXPECT_EQ(m->getStatusShowPanelSticker(), 0);
    EXPECT_EQ(m->getMaxCountSuggestSticker(), 4);
    EXPECT_EQ(m->getMaxNumCloseFriend(), 6);
    EXPECT_EQ(m->getMaxShareFileSizeMB(), 10);
    EXPECT_EQ(m->getMaxLengStatus(), 50);
    EXPECT_EQ(m->getIdPageFeedback(), 0);
    // QString tells null from empty: the default folder is an empty string, not a null one.
    EXPECT_FALSE(m->getUrlFolderDownload().isNull());
    EXPECT_TRUE(m->getUrlFolderDownload().isEmpty());
    // Both start non-empty, so the null results show that getInviteStr overwrites its two
    // arguments even when no invitation was set.
    QString text("x"), button("y");
    m->getInviteStr(text, button);
    EXPECT_TRUE(text.isNull());
    EXPECT_TRUE(button.isNull());
}

TEST(ModelSwitches, SettersAndAlwaysFalseGetters) {
    Model m = freshModel();
    using Set = void (MivuModel::*)(bool);
    using Get = bool (MivuModel::*)() const;
    struct Case {
        const char* name;
        Set set;
        Get get;
        // False marks a pair whose getter still answers false after its setter was given true.
        bool readsBack;
    };
    const Case cases[] = {
        {"gif", &MivuModel::setEnableGif, &MivuModel::getEnableGif, true},
        {"callFunc", &MivuModel::setCallFunc, &MivuModel::getCallFunc, true},
        {"mediaStore", &MivuModel::setEnableMediaStoreGlobalFlag, &MivuModel::isEnableMediaStoreGlobalFlag, true},
        {"delFriend", &MivuModel::setEnableDelFriend, &MivuModel::isEnableDelFriend, true},
        {"addCloseFriend", &MivuModel::setEnableAddCloseFriend, &MivuModel::isEnableAddCloseFriend, false},
        {"blockFriend", &MivuModel::setEnableBlockFriend, &MivuModel::isEnableBlockFriend, false},
        {"connectGoogle", &MivuModel::setEnableConnectGoogle, &MivuModel::isEnableConnectGoogle, false},
        {"reportFriend", &MivuModel::setEnableReportFriend, &MivuModel::isEnableReportFriend, false},
        {"loginPasswd", &MivuModel::setLoginPasswdOnOff, &MivuModel::getLoginPasswdOnOff, false},
    };
    for (const Case& c : cases) {
        (m.get()->*c.set)(true);
        // Every setter was just given true, so readsBack is also the value expected from the
        // getter.
        EXPECT_EQ((m.get()->*c.get)(), c.readsBack) << c.name;
    }
    // Capture is on by default, so it is switched off first; otherwise switching it on would show
    // no change.
    m->disableScreenCapture();
    EXPECT_FALSE(m->isScreenCaptureEnabled());
    m->enableScreenCapture();
    EXPECT_TRUE(m->isScreenCaptureEnabled());
}

TEST(ModelSwitches, PopupCounterAndLoginLog) {
    Model m = freshModel();
    // The count starts at 0 and is not held at zero: false takes it to -1, then two trues bring it
    // to 1.
    m->checkingPopup(false);
    EXPECT_EQ(m->showingPopupCount(), -1);
    m->checkingPopup(true);
    m->checkingPopup(true);
    EXPECT_EQ(m->showingPopupCount(), 1);

    // A repeated entry is dropped, but the comparison is case-sensitive, so "LOGIN" is kept beside
    // "login".
    m->appendLoginLogList("login");
    m->appendLoginLogList("login");
    m->appendLoginLogList("LOGIN");
    EXPECT_EQ(m->getLoginLogList(), QStringList({"login", "LOGIN"}));
    m->setLoginLogTimeStamp(QDateTime(QDate(2026, 3, 4), QTime(12, 0)).toMSecsSinceEpoch());
    EXPECT_EQ(m->getLoginLogTimeStamp(), QDate(2026, 3, 4));
    m->clearLoginLogList();
    EXPECT_TRUE(m->getLoginLogList().isEmpty());
    // Clearing the list also resets the time stamp to 0. The expected day is computed in local
    // time, because west of UTC the epoch falls on 31 December 1969.
    EXPECT_EQ(m->getLoginLogTimeStamp(), QDateTime::fromMSecsSinceEpoch(0).date());
}

TEST(ModelSwitches, FacebookFriendsAreOwnedAndOrdered) {
    Model m = freshModel();
    // A null record adds no entry: the order checked below holds just 10 and 30.
    m->addFacebookFriend(nullptr);
    auto* first = new facebook_friend_st{1, 30, 300, "C", ""};
    m->addFacebookFriend(first);
    m->addFacebookFriend(first); // the same record again must not be freed
    m->addFacebookFriend(new facebook_friend_st{1, 10, 100, "A", ""});
    // The uid (30) is the key, not the fbid, so this record takes the first one's place. The
    // pointer `first` dangles from here on.
    m->addFacebookFriend(new facebook_friend_st{0, 30, 301, "C2", ""}); // replaces (and frees) the first
    EXPECT_EQ(m->getFacebookFriend(30)->fbid, 301);
    EXPECT_EQ(m->getFacebookFriend(99), nullptr);
    QList<qint64> order;
    for (facebook_friend_st* f : m->getListFacebookFriend())
        order.append(f->uid);
    // Added as 30, 10, 30 and read back as 10, 30: ascending by uid, one record for each.
    EXPECT_EQ(order, (QList<qint64>{10, 30}));
    m->clearAllFriendFacebook();
    EXPECT_TRUE(m->getListFacebookFriend().isEmpty());
}

// The model owns the country records of its lists: a replaced list's records
// live on only while a reader still holds a copy, then they are freed.
TEST(ModelSwitches, CountryListsOwnTheirRecords) {
    Model m = freshModel();
    auto vn = std::make_shared<const country_code>(country_code{"Viet Nam", "84", "VN"});
    // Watches the record without owning it, so expired() tells when the last owner let go.
    std::weak_ptr<const country_code> watch = vn;
    m->setListCountryCode({vn});
    m->setListMostPupularCountryCode({vn});
    // Drops the test's own reference, leaving the model's two lists as the owners.
    vn.reset();
    QList<CountryCodeRef> held = m->getListCountryCode();
    // Both lists must be replaced before the check: either one would keep the record alive, and
    // `held` would prove nothing.
    m->setListCountryCode({});
    m->setListMostPupularCountryCode({std::make_shared<const country_code>(country_code{"UK", "44", "GB"})});
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held.front()->isoCode, QString("VN"));
    held.clear();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(m->getListMostPupular().front()->callingCode, QString("44"));
}

TEST(ModelSwitches, PageMapsAreSeparate) {
    Model m = freshModel();
    // Page 5 goes in through one setter and page 6 through the other; each is then looked up with
    // both getters, so a shared map would fail the test.
    m->setFollowPage(5, true);
    EXPECT_TRUE(m->isFollowPage(5));
    EXPECT_FALSE(m->pagesIsFollow(5));
    m->setMapFollowPages({{6, true}});
    EXPECT_TRUE(m->pagesIsFollow(6));
    EXPECT_FALSE(m->isFollowPage(6));
    m->setPopoutPage(7, true);
    EXPECT_TRUE(m->isPopoutPage(7));
    EXPECT_FALSE(m->isPopoutPage(5));
}

// A core thread replaces lists and texts while the front end reads them.
TEST(ModelSwitches, ListsReplacedWhileRead) {
    Model m = freshModel();
    std::thread writer([&m] {
        for (int i = 0; i < 2000; ++i) {
            m->setListStatusFromServer({QString::number(i), "b"});
            m->setUrlFolderDownload(QString("/tmp/d%1").arg(i));
            // Both texts carry the same number, so a reader that finds them different has caught a
            // half-made update.
            m->setInviteStr(QString::number(i), QString::number(i));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const QStringList list = m->getListStatusFromServer();
        // Empty is allowed because the reader may run before the first write; a list of one would
        // be a partial one.
        EXPECT_TRUE(list.isEmpty() || list.size() == 2);
        QString text, button;
        m->getInviteStr(text, button);
        EXPECT_EQ(text, button);
        // The result is dropped: the call is there to read the folder while the writer replaces
        // it.
        m->getUrlFolderDownload();
    }
    // The writer uses `m` by reference, so it must end before the model is destroyed. The loop
    // above uses EXPECT, not ASSERT, which would return past this join and destroy a running
    // thread.
    writer.join();
}

} // namespace
