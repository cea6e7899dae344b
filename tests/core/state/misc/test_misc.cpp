// MivuMisc: creation from many threads, folders, chat numbers (with a real
// database, and without one), the content-type tables, the seen cache's
// bounds, group throttling, previews and local paths of received files.
#include <gtest/gtest.h>

#include <QSet>

#include <QCryptographicHash>
#include <QDir>
#include <future>
#include <thread>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/PreviewRecords.h"
#include "core/state/RunIdentity.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"

namespace {
// Fetches the object anew at each call, because several tests call Destroy() and a pointer kept
// from before might not be the current object. The tests share this one object and the
// process-wide cache, so what one test leaves behind, such as the current user, can reach the
// next.
MivuMisc* misc() { return MivuMisc::instance(); }
} // namespace

TEST(MiscLifecycle, FirstUseFromManyThreadsMakesOneObject) {
    statetest::home();
    // Drops the existing object first; otherwise the threads would merely find it and no creation
    // would be raced.
    MivuMisc::instance()->Destroy();
    constexpr int kThreads = 8;
    std::promise<void> go;
    // A plain future can be waited on by one consumer only; the shared one lets all eight threads
    // block on the same signal.
    std::shared_future<void> start = go.get_future().share();
    // Sized before the threads start, so each writes its own slot without a lock and the vector
    // never reallocates under them.
    std::vector<MivuMisc*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.wait();
            seen[i] = MivuMisc::instance();
        });
    // Releases the waiting threads together to make their first calls overlap. A thread that
    // reaches wait() later passes straight through.
    go.set_value();
    for (auto& t : threads)
        t.join();
    for (MivuMisc* p : seen)
        EXPECT_EQ(p, MivuMisc::instance());
    EXPECT_EQ(misc()->getLocalEncryptKey(), MivuRun::localEncryptKey()); // one key for the run
    EXPECT_EQ(misc()->getLocalEncryptKey().size(), 24);
    EXPECT_TRUE(misc()->getUserAgent().startsWith("User-Agent: "));
}

TEST(MiscFolders, BeforeSignInNothingIsRootedAtSlash) {
    statetest::home();
    misc()->Destroy();
    EXPECT_EQ(misc()->getDataDir(), "");
    EXPECT_EQ(misc()->GetLocalPathFromUrl("http://h/a.jpg", 32), "");
    EXPECT_EQ(MivuMisc::GetLocalPathForCacheFile("http://h/a.jpg"), "");
}

TEST(MiscFolders, HomeDataAndSignedInUsers) {
    // The engine reads its home folder from the environment at every call:
    // the temporary home is set before it is asked (as in the test above,
    // from a fresh object).
    const QString expected = statetest::home().mivuHome();
    misc()->Destroy();
    const QString home = misc()->getHomeDir();
    EXPECT_EQ(home, expected);
    EXPECT_TRUE(home.endsWith('/'));

    // Passing an id also selects the user: the call without an argument below then returns this
    // same folder, and the download folder is built on it.
    const QString data = misc()->getDataDir(123456789012345678LL);
    EXPECT_EQ(data, home + "123456789012345678");
    EXPECT_EQ(misc()->getDataDir(), data);
    EXPECT_EQ(misc()->getTmpDownload(), data + "/MivuDownloads/tmp/");
    // The test does not make this folder itself; asking for the paths has to create it.
    EXPECT_TRUE(QDir(misc()->getTmpDownload()).exists());

    // Near misses for a user folder, which here is an 18-digit number: 17 digits, a letter among
    // the digits, all zeros, and a leading plus that a plain number conversion would accept. None
    // may appear in the list below.
    for (const char* name : {"12345678901234567", "1234567890123456a7", "000000000000000000", "+23456789012345678"})
        QDir(home).mkdir(name);
    EXPECT_EQ(misc()->getListUserIdLogined(), QList<qint64>{123456789012345678LL});

    misc()->setPemFile("/opt/mivu/bin/Mivu");
    EXPECT_EQ(misc()->getPemFile(), "/opt/mivu/bin//cacert.pem");
}

TEST(MiscChats, NumberIsCreatedOnceThenCachedAndFailureIsReported) {
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    mivutest::FakeFrontEnd front;
    // Empties what was queued or recorded earlier, so the notice awaited below can only come from
    // this test.
    front.drain();
    front.clear();

    // The same id is asked for as a user and as a group. The flag is part of the key, so 9001 gets
    // two different chat numbers.
    const int user = misc()->getChatId(9001, false);
    const int group = misc()->getChatId(9001, true);
    ASSERT_GE(user, 0);
    ASSERT_GE(group, 0);
    EXPECT_NE(user, group);
    EXPECT_EQ(MivuCache::instance()->getChatId(9001, false), user);
    EXPECT_EQ(misc()->getTargetId(user), 9001);
    // A number that was never given out yields -1, not 0, since 0 passes as a valid chat number in
    // the checks above.
    EXPECT_EQ(misc()->getTargetId(987654), -1);

    // A number the database already holds is found there when the cache forgot it.
    MivuCache::instance()->delChatId(9001, false);
    EXPECT_EQ(misc()->getChatId(9001, false), user);

    // Without the database: known numbers come from the cache, new ones fail.
    mivu::DbUtils::instance()->Destroy();
    EXPECT_EQ(misc()->getChatId(9001, true), group);
    EXPECT_EQ(misc()->getTargetId(user), 9001);
    // Failure shows in two ways: a negative return value, and a notice to the front end carrying
    // the id asked for, the group flag and code -1.
    EXPECT_LT(misc()->getChatId(9002, true), 0);
    mivutest::RecordedEvent ev;
    ASSERT_TRUE(front.waitFor(ViewEvent::Notice, 2000, &ev));
    EXPECT_EQ(ev.id, 9002);
    EXPECT_TRUE(ev.isGroup);
    auto* text = ev.payloadAs<text_event_st>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->code, -1);
    // Opens the databases again, since the Destroy() above would otherwise leave later tests in
    // this process without them.
    ASSERT_EQ(statetest::openUserDatabases(), 0);
}

TEST(MiscChats, ConcurrentFirstUsesCreateOneNumber) {
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    mivutest::FakeFrontEnd front;
    front.drain();
    front.clear();
    constexpr int kThreads = 8;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    // Starts at -100, a value no successful call returns, so a slot that was never written fails
    // the checks below.
    std::vector<int> numbers(kThreads, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.wait();
            numbers[i] = misc()->getChatId(424242, true);
        });
    go.set_value();
    for (auto& t : threads)
        t.join();
    EXPECT_GE(numbers[0], 0);
    for (int n : numbers)
        EXPECT_EQ(n, numbers[0]);
    // Takes in pending events before looking. A thread that loses the race to create the number
    // must get the winner's number, not report a failure.
    front.drain();
    EXPECT_TRUE(front.eventsWith(ViewEvent::Notice).isEmpty());
}

TEST(MiscTables, ContentTypesAndRecommendations) {
    // Names are matched with case: "chat.voice" is 31, but "Chat.Voice" falls through to 100, the
    // value for a name not in the table. Two names may share a type, as both location names do
    // with 43.
    struct Row {
        const char* name;
        int type;
    } rows[] = {{"webchat", 1},       {"webchat.draw", 5},      {"chat.voice", 31},     {"chat.photo", 32},
                {"chat.video.msg", 34}, {"chat.sticker", 36},   {"chat.doodle", 37},    {"chat.recommended", 38},
                {"chat.location", 43}, {"chat.location.new", 43}, {"chat.undo", 44},     {"chat.delete", 45},
                {"chat.list.action", 50}, {"share.file", 201},  {"Chat.Voice", 100},    {"", 100}};
    for (const Row& r : rows)
        EXPECT_EQ(misc()->getContentType(QString::fromLatin1(r.name)), r.type) << r.name;

    // With the switch off, the gif names behave like unknown ones: 100 for the content type, 0 for
    // the action, and no name for action 8. The loop ends on false, so the switch stays off
    // afterwards.
    for (bool gif : {true, false}) {
        Core::instance()->setEnableGif(gif);
        EXPECT_EQ(misc()->getContentType("chat.gif"), gif ? 47 : 100);
        EXPECT_EQ(misc()->getRecommendActionType("recommend.gif"), gif ? 8 : 0);
        EXPECT_EQ(misc()->getStringRecommendActionType(8), gif ? "recommend.gif" : "");
    }
    // The lookup needs this exact spelling, "recommened"; the usual spelling on the next line is
    // unknown to it and gives 0. Changing the string in the table would break the match.
    EXPECT_EQ(misc()->getRecommendActionType("recommened.group"), 7);
    EXPECT_EQ(misc()->getRecommendActionType("recommended.group"), 0);
    EXPECT_EQ(misc()->getStringRecommendActionType(1), "recommened.vip");
    EXPECT_EQ(misc()->getStringRecommendActionType(9), "");

    const int service[][2] = {{44, 34}, {46, 201}, {49, 47}, {2521, 44}, {32, 32}};
    for (const auto& p : service)
        EXPECT_EQ(misc()->getContentType(p[0]), p[1]);
    // Not a strict inverse of the table above: 47 and 48 both go out as 49, while 49 comes back as
    // 47, so 48 does not survive a round trip.
    const int toService[][2] = {{47, 49}, {48, 49}, {201, 46}, {34, 44}, {1, 1}};
    for (const auto& p : toService)
        EXPECT_EQ(misc()->getContentTypeServerFromTypePC(p[0]), p[1]);
    EXPECT_EQ(misc()->getChatStatus(2), -2);
    EXPECT_EQ(misc()->getChatStatus(3), -1);
    EXPECT_EQ(misc()->getChatStatus(0), -3);
}

TEST(MiscCaches, SeenCacheIsBoundedAndHandsIdsOutOnce) {
    EXPECT_TRUE(misc()->getListMsgIdToSeen(1).isEmpty());
    EXPECT_TRUE(misc()->cachedMsgIdForSeen(1, 10));
    EXPECT_TRUE(misc()->cachedMsgIdForSeen(1, 11));
    EXPECT_FALSE(misc()->cachedMsgIdForSeen(1, 11)); // a message counts once
    // This call only reads: 11 is still there to be removed on the next line. getListMsgIdToSeen()
    // below hands the ids over and empties the chat's list, so a second call gets nothing.
    EXPECT_EQ(misc()->msgIdsToSeen(1), (QList<qint64>{11, 10}));
    EXPECT_EQ(misc()->removeSeenMsgId(1, 11), 1);
    misc()->cachedMsgIdForSeen(1, 12);
    EXPECT_EQ(misc()->getListMsgIdToSeen(1), (QList<qint64>{12, 10})); // most recent first
    EXPECT_TRUE(misc()->getListMsgIdToSeen(1).isEmpty());

    // Fills the cache to 1800 + 201 = 2001 entries over two chats. The ids overlap (0 to 200 occur
    // in both) and still count separately, as entries are kept per chat. The exact total relies on
    // chat 1 having been emptied above.
    for (int i = 0; i < 1800; ++i)
        misc()->cachedMsgIdForSeen(2, i);
    for (int i = 0; i < 201; ++i)
        misc()->cachedMsgIdForSeen(3, i);
    ASSERT_EQ(misc()->getMapSeenStatus().size(), 2001);
    // At 2001 entries the next addition drops the older ids of the chat being added to: chat 3
    // loses its 201 and keeps just 5000, while chat 2 keeps all 1800.
    misc()->cachedMsgIdForSeen(3, 5000);
    EXPECT_EQ(misc()->getListMsgIdToSeen(3), QList<qint64>{5000});
    EXPECT_EQ(misc()->getListMsgIdToSeen(2).size(), 1800);
}

TEST(MiscCaches, GroupsStickersAndFlags) {
    // A long interval makes the second request below fall inside it. Asking is not a pure query:
    // the first call returns true and starts the wait, and the reset ends it early.
    Core::instance()->setIntervalUpdateProfile(300);
    EXPECT_TRUE(misc()->needGetStatusGroup(77));
    EXPECT_FALSE(misc()->needGetStatusGroup(77));
    misc()->resetGetStatusGroup(77);
    EXPECT_TRUE(misc()->needGetStatusGroup(77));

    EXPECT_EQ(misc()->getGroupState(77), 0);
    misc()->cacheGroupState(77, 3);
    EXPECT_EQ(misc()->getGroupState(77), 3);
    misc()->setListUserGroupChange(77, {1, 2});
    // Replaces the stored list instead of appending, so 1 and 2 are gone.
    misc()->setListUserGroupChange(77, {3});
    EXPECT_EQ(misc()->getListUserGroupChange(77), QList<qint64>{3});
    misc()->remListUserGroupChange(77);
    EXPECT_TRUE(misc()->getListUserGroupChange(77).isEmpty());
    misc()->setMsgIdOfGroup(5);
    EXPECT_TRUE(misc()->isMsgIdOfGroup(5));
    EXPECT_FALSE(misc()->isMsgIdOfGroup(6));

    misc()->CachedStickerCatId(9);
    misc()->CachedStickerCatId(2);
    misc()->CachedStickerCatId(-1); // stored as -1: not marked
    // Added as 9 then 2 but returned in ascending order.
    EXPECT_EQ(misc()->getListStickerDownloaded(), (QList<int>{2, 9}));
    EXPECT_FALSE(misc()->isDownloadedStickerCat(-1));
    // Holds only while nothing has cleared the flag on this object before; the test itself leaves
    // it false.
    EXPECT_TRUE(misc()->isFirstRequestPolling());
    misc()->setFirstRequestPolling(false);
    EXPECT_FALSE(misc()->isFirstRequestPolling());
}

TEST(MiscCaches, PreviewsAreTakenOnce) {
    // Builds a preview on the heap. setPreview() takes ownership, so the test must not delete it
    // unless it gets it back.
    auto preview = [](qint64 localId, const char* text) {
        auto* p = new _preview_event;
        p->localId = localId;
        p->text = QString::fromLatin1(text);
        return p;
    };
    misc()->setPreview(1, true, preview(10, "old"));
    misc()->setPreview(1, true, preview(11, "new")); // frees "old"
    misc()->setPreview(2, false, preview(12, "user"));
    // Hands the stored previews over and empties the map. The caller now owns them, hence
    // qDeleteAll(), and clearPreview() below cannot reach them a second time.
    QMap<qint64, _preview_event*> groups = misc()->getMapGroupPreview();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.value(1)->text, "new");
    qDeleteAll(groups);
    EXPECT_TRUE(misc()->getMapGroupPreview().isEmpty());
    // The user preview was never taken out, so freeing it falls to this call.
    misc()->clearPreview();
    EXPECT_TRUE(misc()->getMapUserPreview().isEmpty());
}

TEST(MiscPaths, LocalPathsOfReceivedFiles) {
    // Selects the user for the whole test; the path calls below, including the static one, build
    // on this folder.
    const QString data = misc()->getDataDir(statetest::kUserId);
    const QString base = data + "/MivuDownloads";
    struct Row {
        const char* url;
        int type;
        const char* path; // below base
    } rows[] = {
        {"http://h/a/p.jpg", 32, "/picture/p.jpg"},  {"http://h/a/d.png", 37, "/picture/d.png"},
        {"http://h/x/other.bin", 1, "/thumb/other.bin"}, {"http://h/x/..", 32, "/picture/_"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(misc()->GetLocalPathFromUrl(QLatin1String(r.url), r.type), base + QLatin1String(r.path)) << r.url;

    // A voice clip, a video and its thumbnail are named after their whole
    // link: links of one file name on two hosts, or with two queries, never
    // share a file.
    const struct {
        int type;
        const char* folder;
        const char* name; // in the file name
        QStringList links;
    } byLink[] = {
        {31, "/voice/", "_clip.aac", {"http://h/v/clip.aac", "http://other/v/clip.aac", "http://h/v/clip.aac?c=2"}},
        {34, "/video/", "_movie.mp4", {"http://h/v/movie", "http://other/v/movie"}},
        {34, "/video/", "_m.mp4", {"http://h/v/m.mp4", "http://other/v/m.mp4"}},
        {34, "/thumb/", "_t.jpg", {"http://h/v/t.jpg", "http://other/v/t.jpg"}},
    };
    for (const auto& kind : byLink) {
        QSet<QString> paths;
        for (const QString& link : kind.links) {
            const QString path = misc()->GetLocalPathFromUrl(link, kind.type);
            EXPECT_TRUE(path.startsWith(base + kind.folder)) << path.toStdString();
            EXPECT_TRUE(path.contains(kind.name)) << path.toStdString();
            // Asking again must give the same path, or a file already received could not be found
            // later.
            EXPECT_EQ(misc()->GetLocalPathFromUrl(link, kind.type), path);
            paths.insert(path);
        }
        // The set drops duplicates, so its size matches the number of links only if every link got
        // its own path.
        EXPECT_EQ(paths.size(), kind.links.size()) << kind.name;
    }
    EXPECT_TRUE(QDir(base + "/video").exists());

    const QString url = "http://h/file.pdf";
    // The name is the MD5 of the whole link in hex, 32 characters, so neither "file" nor ".pdf"
    // shows in it.
    EXPECT_EQ(MivuMisc::GetLocalPathForCacheFile(url),
              base + "/tmpFile/" + QCryptographicHash::hash(url.toLatin1(), QCryptographicHash::Md5).toHex());
    EXPECT_TRUE(QDir(base + "/tmpFile").exists());
}
