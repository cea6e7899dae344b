// Avatar and cover downloads from the fake service's file host into user 42's
// folders: where each picture lands, what is recorded, stored and reported,
// the fallbacks, and names from hostile links staying inside their folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPAvatarHandle.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/contacts/ProfileControl.h"
#include "core/state/WorkerQueues.h"
#include "core/session/SignInServices.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/ProfileHost.h"

namespace {

using Mivu::Controls::ProfileControl;

// The first eight bytes are the PNG signature and the rest is plain text, so only the head looks
// like a picture. The same bytes are served under each registered name, whatever its extension, so
// the tests tell pictures apart by path, not by content.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";

// The file host is shared by the whole suite, while each test gets its own fe. The profile
// directory, the settings and the picture folders also outlive a test, which is why the tests use
// separate user ids and reset what they depend on.
class AvatarTest : public ::testing::Test {
protected:
    // Leaves out /pics/missing.jpg and /pics/cat2.png, which the tests use as failing downloads.
    // Registering either name here would break those cases.
    static void SetUpTestSuite() {
        host = contactstest::startProfileHost(fakeservice::Account());
        ASSERT_NE(host, nullptr);
        // Hostile names are served too, so their downloads may succeed.
        for (const char* path :
             {"/pics/a.jpg", "/pics/g.jpg", "/pics/me.jpg", "/pics/c.jpg", "/pics/cat1.png", "/pics/%2Fx.jpg",
              "/pics//x.jpg", "/pics/..", "/pics/", "/pics/..%2F..%2Fevil.jpg", "/pics/../../evil.jpg", "/"})
            host->file(path, kPicture);
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    void SetUp() override {
        // The host is shared, so requests counted in an earlier test have to go. Draining before
        // clearing also drops events that were pushed but not yet collected.
        host->clearRequests();
        fe.drain();
        fe.clear();
    }
    static QString url(const char* path) {
        // The path is appended as written, so "%2F" and ".." reach the download task unchanged.
        return QString::fromStdString(host->baseUrl()) + QLatin1String(path);
    }
    static QString data(const char* sub) {
        return MivuMisc::instance()->getDataDir() + QLatin1Char('/') + QLatin1String(sub);
    }
    // "<command> <id> <g|u> [<code> <text>]" of every event pushed.
    QStringList events() {
        // Collects new events but clears nothing: the result covers everything since the last
        // fe.clear(), and a second call repeats the earlier lines.
        fe.drain();
        QStringList out;
        for (const auto& e : fe.events()) {
            QString line = QStringLiteral("%1 %2 %3").arg(e.command).arg(e.id).arg(e.isGroup ? "g" : "u");
            // Only a text payload adds the last two fields. A plain avatar report stays "1026
            // 485001 u", while a sign-in picture gives "1229 -1 u 2 " and its path.
            if (auto* t = e.payloadAs<text_event_st>())
                line += QStringLiteral(" %1 %2").arg(t->code).arg(t->text);
            out << line;
        }
        return out;
    }
    // A setting that cannot be read comes back as an empty string, so comparing it with an
    // expected path fails. The stored type is ignored.
    static QString setting(const char* name) {
        int type = 0;
        QString value;
        return mivu::DbUtils::instance()->GetSetting(QString::fromLatin1(name), type, value) ? value
                                                                                             : QString();
    }

    static fakeservice::FakeService* host;
    mivutest::FakeFrontEnd fe;
};
fakeservice::FakeService* AvatarTest::host = nullptr;

// Each row sets up a fresh task and calls Handle() directly on the test's thread, so its results
// can be checked as soon as it returns, with no queue to wait for.
TEST_F(AvatarTest, PicturesLandRecordAndReport) {
    ProfileControl* dir = ProfileControl::instance();
    const qint64 user = 485001, group = 485002, me = statetest::kUserId;
    dir->addTempFriend(user, "u", "User", "", "", "", "", "", 0, 0, 0, QString());
    dir->addTempFriend(me, "me", "Me", "", "", "", "", "", 0, 0, 0, QString());
    const QString defaultAvatar = QString::fromLatin1(HTTPAvatarHandle::kDefaultAvatar);
    // Joined without a slash, unlike in data(), so the home directory is expected to end with one.
    const QString signInFolder = MivuMisc::instance()->getHomeDir() + QStringLiteral("temp/");

    enum Kind { UserAvatar, GroupAvatar, OwnAvatar, OwnCover, Cover, FaceFriend, SignIn };
    struct Case {
        const char* name;
        Kind kind;
        const char* link; // a path on the host, or a whole link when it has a scheme
        bool apply;
        // Compared with getFullPath() in every row. For a failed download or the "default" link
        // this is the fallback picture, not a file in the data folder.
        QString path; // where the picture is settled
        int requests; // -1: at least one (a failure may be retried)
        QStringList events;
    } cases[] = {
        {"user avatar", UserAvatar, "/pics/a.jpg", true, data("avatar/a.jpg"), 1, {"1026 485001 u"}},
        {"group avatar", GroupAvatar, "/pics/g.jpg", true, data("avatar/g.jpg"), 1, {"1021 485002 g"}},
        {"own avatar", OwnAvatar, "/pics/me.jpg", true, data("avatar/me.jpg"), 1, {"1026 42 u"}},
        {"own cover", OwnCover, "/pics/c.jpg", true, data("cover/c.jpg"), 1, {"1248 42 u"}},
        {"another user's cover", Cover, "/pics/c.jpg", true, data("cover/c.jpg"), 1, {"1248 485001 u"}},
        {"linked-account friend", FaceFriend, "/pics/a.jpg", true, data("avatar/a.jpg"), 1, {}},
        {"apply off", UserAvatar, "/pics/a.jpg", false, data("avatar/a.jpg"), 1, {}},
        {"sign-in, QR route",
         SignIn,
         "/pics/me.jpg",
         true,
         signInFolder + "me.jpg",
         1,
         {"1229 -1 u 2 " + signInFolder + "me.jpg"}},
        {"\"default\"", UserAvatar, "/pics/default", true, defaultAvatar, 0, {"1026 485001 u"}},
        {"download fails", UserAvatar, "/pics/missing.jpg", true, defaultAvatar, -1, {"1026 485001 u"}},
        {"cover fails", Cover, "/pics/missing.jpg", true, Utils::getCoverDefault(), -1, {"1248 485001 u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->clearRequests();
        fe.drain();
        fe.clear();
        // Several rows share a file name, such as a.jpg. Without emptying the folders, a file left
        // by an earlier row would pass the existence check and could spare the task its request.
        QDir(data("avatar")).removeRecursively();
        QDir(data("cover")).removeRecursively();
        QDir(signInFolder).removeRecursively();
        // The first row records avatar/a.jpg for this user. Left in place, that path would fail
        // the "apply off" row, which expects the directory not to hold it.
        dir->setAvatarLink(user, QString());
        dir->setAvatarPath(user, QString());
        const QString link = url(c.link);
        HTTPAvatarHandle task;
        task.setLink(link);
        task.setNeedProcess(c.apply);
        switch (c.kind) {
        case UserAvatar:
            task.setUserId(user, false);
            break;
        case GroupAvatar:
            task.setUserId(group, true);
            break;
        case OwnAvatar:
            task.setIsMe(true);
            task.setUserId(me, false);
            break;
        case OwnCover:
            task.setIsMe(true);
            task.setIsAvatar(false);
            task.setUserId(me, false);
            break;
        case Cover:
            task.setIsAvatar(false);
            task.setUserId(user, false);
            break;
        case FaceFriend:
            task.setIsFaceFriend();
            task.setUserId(user, false);
            break;
        // No user id is set here, and the expected event accordingly carries id -1.
        case SignIn:
            task.setIsMe(true);
            task.setLogin(true, HTTPAvatarHandle::kRouteQr);
            break;
        }
        task.Handle();

        EXPECT_EQ(task.getFullPath(), c.path);
        if (c.requests < 0) {
            EXPECT_FALSE(host->requests().empty());
        } else {
            EXPECT_EQ(int(host->requests().size()), c.requests);
        }
        // The whole list is compared, in order, so a row with an empty list proves that nothing
        // was reported, and an extra event fails the others.
        EXPECT_EQ(events(), c.events);
        // A request count of -1 also counts as true, so for failed downloads it is the missing
        // leading slash that keeps the fallback path out of this block. The "default" row is kept
        // out by its count of 0.
        if (c.path.startsWith(QLatin1Char('/')) && c.requests) {
            // Downloaded, inside the folder its kind names.
            EXPECT_TRUE(QFile::exists(c.path));
            const QString folder = QFileInfo(c.path).absolutePath();
            // The "x" is only a placeholder file name that absolutePath() drops. Both sides go
            // through the same call, so they are compared in the same form.
            EXPECT_TRUE(folder == QFileInfo(data("avatar/x")).absolutePath() ||
                        folder == QFileInfo(data("cover/x")).absolutePath() ||
                        folder == QFileInfo(signInFolder + "x").absolutePath())
                << folder.toStdString();
        }
        // Covers the fallback rows too: after a failed download the directory holds the default
        // avatar's path, not an empty one.
        if (c.kind == UserAvatar && c.apply) {
            EXPECT_EQ(dir->getAvatarPath(user), c.path);
        }
        if (c.kind == UserAvatar && !c.apply) {
            EXPECT_NE(dir->getAvatarPath(user), c.path);
        }
        if (c.kind == OwnAvatar) {
            EXPECT_EQ(setting("avatar"), c.path);
        }
        if (c.kind == OwnCover) {
            EXPECT_EQ(setting("cover"), c.path);
            EXPECT_EQ(dir->getCoverPath(me), c.path);
        }
        if (c.kind == SignIn) {
            // The own avatar row has already stored avatar/me.jpg by now. The sign-in picture has
            // the same file name but lies in temp/, so the whole path must be compared.
            EXPECT_NE(setting("avatar"), c.path); // a sign-in picture is not stored
        }
    }
}

// The sign-in's picture downloads as the engine installs them: queued on the
// avatar queue, reported with 1229 {route, path} only.
TEST_F(AvatarTest, SignInPicturesThroughTheSignInServices) {
    const MivuSignIn::Services signIn = MivuSignIn::defaultServices();
    // Started once per process, as the sign-in starts it (a stopped queue
    // never starts again).
    AvatarThreadHandle::instance()->doStart();
    signIn.fetchSignInPicture(url("/pics/me.jpg"), HTTPAvatarHandle::kRouteQr);
    signIn.fetchLoginPicture(url("/pics/a.jpg"));
    const QString folder = MivuMisc::instance()->getHomeDir() + QStringLiteral("temp/");
    // Listed in the order the two downloads were queued, since each wait takes the next 1229
    // event. fetchLoginPicture is given no route and is expected to report kRouteOther.
    for (const auto& [route, name] : {std::pair<int, const char*>{HTTPAvatarHandle::kRouteQr, "me.jpg"},
                                      {HTTPAvatarHandle::kRouteOther, "a.jpg"}}) {
        mivutest::RecordedEvent e;
        ASSERT_TRUE(fe.waitFor(ViewEvent::SignInPicture, 10000, &e));
        ASSERT_NE(e.payloadAs<text_event_st>(), nullptr);
        EXPECT_EQ(e.payloadAs<text_event_st>()->code, route);
        EXPECT_EQ(e.payloadAs<text_event_st>()->text, folder + QLatin1String(name));
        EXPECT_TRUE(QFile::exists(folder + QLatin1String(name)));
    }
    EXPECT_TRUE(contactstest::flushQueue(AvatarThreadHandle::instance()));
}

// Names from hostile links: the picture lands inside the avatar folder, or
// the fallback is used; nothing is written beside the folder.
TEST_F(AvatarTest, HostileNamesStayInsideTheFolder) {
    const QString folder = QFileInfo(data("avatar/x")).absolutePath();
    int landed = 0;
    // These links end in a parent step, an encoded slash or no name at all. Decoded,
    // "..%2F..%2Fevil.jpg" is "../../evil.jpg", which would lead two levels above the avatar
    // folder.
    for (const char* link :
         {"/pics/..", "/pics/%2Fx.jpg", "/pics/", "/pics/..%2F..%2Fevil.jpg", "/pics/a.jpg/.."}) {
        SCOPED_TRACE(link);
        HTTPAvatarHandle task;
        task.setLink(url(link));
        task.setUserId(485201, false);
        task.Handle();
        const QString path = task.getFullPath();
        // Falling back to the default picture is accepted for any single link, so the folder
        // checks apply only to pictures that landed, and these are counted.
        if (path != QLatin1String(HTTPAvatarHandle::kDefaultAvatar)) {
            ++landed;
            EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << path.toStdString();
            EXPECT_NE(QFileInfo(path).fileName(), QStringLiteral(".."));
        }
    }
    EXPECT_GT(landed, 0); // some were downloaded: the names were really used
    EXPECT_FALSE(QFile::exists(data("x.jpg")));
    EXPECT_FALSE(QFile::exists(data("evil.jpg")));
    EXPECT_FALSE(QFile::exists(MivuMisc::instance()->getHomeDir() + QStringLiteral("evil.jpg")));
}

// The link the directory holds, with its file on disk: no second download.
TEST_F(AvatarTest, KnownLinkWithItsFileIsNotFetchedAgain) {
    ProfileControl* dir = ProfileControl::instance();
    const qint64 user = 485101;
    dir->addTempFriend(user, "k", "Known", "", "", "", "", "", 0, 0, 0, QString());
    const QString link = url("/pics/a.jpg");
    dir->setAvatarLink(user, link);
    // Drops whatever the set-up calls above pushed, so that the count at the end covers the three
    // runs alone.
    fe.drain();
    fe.clear();
    for (int run = 0; run < 2; ++run) {
        HTTPAvatarHandle task;
        task.setLink(link);
        task.setUserId(user, false);
        task.Handle();
        EXPECT_EQ(task.getFullPath(), data("avatar/a.jpg"));
    }
    // At most one, not exactly one: the folder is not emptied first, so a file already there can
    // spare even the first run its request.
    EXPECT_LE(host->requests().size(), 1u);
    host->clearRequests();
    HTTPAvatarHandle again;
    again.setLink(link);
    again.setUserId(user, false);
    again.Handle();
    EXPECT_TRUE(host->requests().empty());
    // Every run reports the picture, with or without a download: two runs in the loop and one
    // after it.
    EXPECT_EQ(events().count(QStringLiteral("1026 485101 u")), 3);
}

// Default group pictures: the catalogue asks for its missing pictures (1234),
// each lands in "avatar/" and its path goes back to the catalogue; a failure
// records nothing.
TEST_F(AvatarTest, GroupCatalogueDownloads) {
    MvAvatarGroupDefault* catalogue = MvAvatarGroupDefault::instance();
    // The catalogue is a single shared instance, so it is reset before and after the test to keep
    // categories from passing between tests.
    catalogue->resetForTests();
    auto* category = new _category_avatar_default_;
    category->titleEn = "Cats";
    category->urls = QStringList{url("/pics/cat1.png"), url("/pics/cat2.png")};
    catalogue->setListGetFromServer(QList<_category_avatar_default_*>{category});
    catalogue->requestDownload();
    QList<MivuEvent*> commands;
    // The download requests are taken straight from the control queue, not through fe. The test
    // then owns these events and deletes each one after copying its links.
    MivuControlEvent::instance()->GetAllEvent(&commands);
    QStringList asked;
    for (MivuEvent* e : commands) {
        if (auto* p = dynamic_cast<avatar_download_event_st*>(e->getEvent()))
            asked << p->urls;
        delete e;
    }
    EXPECT_EQ(asked, category->urls);
    for (const QString& link : asked) {
        HTTPAvatarGroupHandle task;
        task.setLink(link);
        task.Handle();
    }
    const QList<_category_avatar_default_*> list = catalogue->getListAvatarDefault();
    ASSERT_EQ(list.size(), 1);
    // Paths stand at the same index as their links. value() gives an empty string for an index
    // beyond the end, so the failed second picture passes whether its entry is empty or absent.
    EXPECT_EQ(list[0]->localPaths.value(0), data("avatar/cat1.png"));
    EXPECT_EQ(list[0]->localPaths.value(1), QString());
    EXPECT_TRUE(QFile::exists(data("avatar/cat1.png")));
    EXPECT_FALSE(QFile::exists(data("avatar/cat2.png")));
    catalogue->resetForTests();
}

} // namespace
