/*
 * Tests the catalogue of default group avatars, a singleton that merges images saved locally with
 * the categories sent by the server. Rows saved earlier go in first, the server list replaces
 * them, and requestDownload then queues the images that have no file. As downloads are recorded,
 * the pending list shrinks, and when it is empty the whole table goes out as a store event. The
 * events travel through the shared control queue, so the tests drain it to see what was pushed.
 * The last test covers the catalogue's own file.
 */
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "PeripheryHome.h"
#include "cachemodel/UtilDir.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

// Reaches the catalogue's internal lists. stored() returns a reference, so a test can fill or
// clear it, while pending() and known() return copies for reading only.
struct AvatarCatalogueAccess {
    static QList<QPair<QString, QString>>& stored(MvAvatarGroupDefault& c) { return c.stored_; }
    static QStringList pending(MvAvatarGroupDefault& c) { return c.pending_; }
    static QStringList known(MvAvatarGroupDefault& c) { return c.knownUrls_; }
};

namespace {

using Access = AvatarCatalogueAccess;

class AvatarCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        periphery::home();
        // The user id has to be set before the directory is asked for, as the path belongs to that
        // user. The folder is then emptied so that files from an earlier run cannot count as saved
        // images.
        UtilDir::setMyUserId(201);
        dir_ = UtilDir::getUserDir();
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        // The catalogue and the event queue outlive a single test. Resetting first and draining
        // afterwards leaves no events from before for the test to count.
        c().resetForTests();
        drain();
    }
    void TearDown() override {
        c().resetForTests();
        drain();
        UtilDir::setMyUserId(-1);
    }
    static MvAvatarGroupDefault& c() { return *MvAvatarGroupDefault::instance(); }

    // The control events pushed since the last drain, owned by the caller.
    static std::vector<std::unique_ptr<MivuEvent>> drain() {
        QList<MivuEvent*> list;
        MivuControlEvent::instance()->GetAllEvent(&list);
        std::vector<std::unique_ptr<MivuEvent>> out;
        for (MivuEvent* e : list)
            out.emplace_back(e);
        return out;
    }
    static _category_avatar_default_* category(const QString& en, const QStringList& urls) {
        auto* r = new _category_avatar_default_;
        r->titleEn = en;
        r->titleVn = en + "-vn";
        r->urls = urls;
        return r;
    }
    // Creates an empty file; the catalogue tests need it only to exist. It is closed when f goes
    // out of scope.
    QString saved(const QString& name) {
        const QString path = dir_ + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

    QString dir_;
};

TEST_F(AvatarCatalogueTest, LocalRowsSplitIntoRunsAndUnequalListsChangeNothing) {
    // Three urls, paths and Vietnamese titles but only two English titles: the whole call is
    // refused, and not even the known urls are filled.
    c().setListFromLocal({"u1", "u2", "u3"}, {"p1", "p2", "p3"}, {"a", "a", "b"}, {"A", "a"});
    EXPECT_TRUE(c().getListAvatarDefault().isEmpty());
    EXPECT_TRUE(Access::known(c()).isEmpty());

    // Only neighbouring rows are joined, and case is ignored: "A" and "a" form one run that keeps
    // the titles of its first row. The last "A" comes after "B" and so starts a third category.
    c().setListFromLocal({"u1", "u2", "u3", "u4"}, {"p1", "p2", "p3", "p4"}, {"va", "va2", "vb", "va3"},
                         {"A", "a", "B", "A"});
    const auto list = c().getListAvatarDefault();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]->titleEn, "A");
    EXPECT_EQ(list[0]->titleVn, "va");
    EXPECT_EQ(list[0]->urls, (QStringList{"u1", "u2"}));
    EXPECT_EQ(list[0]->localPaths, (QStringList{"p1", "p2"}));
    EXPECT_EQ(list[1]->urls, QStringList{"u3"});
    EXPECT_EQ(list[2]->urls, QStringList{"u4"});
}

TEST_F(AvatarCatalogueTest, FirstSignInQueuesEveryServerImage) {
    c().setListGetFromServer(QList<_category_avatar_default_*>{category("A", {"a1", "a2", "a3"}),
                                                               category("B", {"b1", "a1"})});
    c().requestDownload();
    auto events = drain();
    // All five images travel in a single event, not one event each.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getCommand(), Command::DownloadGroupAvatars);
    EXPECT_EQ(events[0]->getId(), -1);
    EXPECT_FALSE(events[0]->isGroup());
    auto* payload = dynamic_cast<avatar_download_event_st*>(events[0]->getEvent());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->urls, (QStringList{"a1", "a2", "a3", "b1", "a1"})); // a repeat is queued twice
    const auto list = c().getListAvatarDefault();
    ASSERT_EQ(list.size(), 2);
    // The paths stay the same length as the urls, with an empty text for each image not yet saved,
    // so one index serves both lists.
    EXPECT_EQ(list[0]->localPaths, (QStringList{"", "", ""}));
    EXPECT_EQ(list[1]->localPaths, (QStringList{"", ""}));

    // The last recorded download hands the whole table back, once.
    for (const QString& url : QStringList{"a1", "a2", "a3", "b1"}) {
        // Each call takes one entry off the pending list. After these four, one of the five is
        // left, the second "a1", so no event is due yet.
        c().updateAvatarLocal(url, "/p/" + url);
        EXPECT_TRUE(drain().empty());
    }
    c().updateAvatarLocal("not-held", "/p/x"); // held nowhere; the second a1 is still pending
    EXPECT_TRUE(drain().empty());
    // This clears the last pending entry. The path goes to the first "a1" again, replacing
    // "/p/a1", so the "a1" under B stays empty in the table below.
    c().updateAvatarLocal("a1", "/p/a1-again");
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getCommand(), Command::StoreDefaultGroupAvatars);
    auto* table = dynamic_cast<avatar_catalogue_event_st*>(events[0]->getEvent());
    ASSERT_TRUE(table);
    // The categories are flattened to one row per image, with the titles repeated, so the four
    // lists run in parallel.
    EXPECT_EQ(table->urls, (QStringList{"a1", "a2", "a3", "b1", "a1"}));
    EXPECT_EQ(table->localPaths, (QStringList{"/p/a1-again", "/p/a2", "/p/a3", "/p/b1", ""}));
    EXPECT_EQ(table->titlesEn, (QStringList{"A", "A", "A", "B", "B"}));
    EXPECT_EQ(table->titlesVn, (QStringList{"A-vn", "A-vn", "A-vn", "B-vn", "B-vn"}));
}

TEST_F(AvatarCatalogueTest, SavedImagesAreKeptUnlessTheirFileIsGone) {
    const QString kept = saved("kept.png");
    // Both images have a saved path, but only kept.png was created on disk. A path alone is
    // therefore not enough: "gone" is queued again beside "new", and its old path is blanked.
    c().setListFromLocal({"k", "gone"}, {kept, dir_ + "/gone.png"}, {"v", "v"}, {"A", "A"});
    c().setListGetFromServer(QList<_category_avatar_default_*>{category("A", {"k", "gone", "new"})});
    c().requestDownload();
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<avatar_download_event_st*>(events[0]->getEvent())->urls, (QStringList{"gone", "new"}));
    const auto list = c().getListAvatarDefault();
    ASSERT_EQ(list.size(), 1); // the saved runs are replaced by the server's categories
    EXPECT_EQ(list[0]->localPaths, (QStringList{kept, "", ""}));

    // Nothing missing: no event.
    c().resetForTests();
    c().setListFromLocal({"k"}, {kept}, {"v"}, {"A"});
    c().setListGetFromServer(QList<_category_avatar_default_*>{category("A", {"k"})});
    c().requestDownload();
    EXPECT_TRUE(drain().empty());
}

TEST_F(AvatarCatalogueTest, UnheldUrlStillLeavesThePendingList) {
    c().setListGetFromServer(QList<_category_avatar_default_*>{category("A", {"a1"})});
    c().requestDownload();
    drain();
    // "a1" is now in no category but still pending. Its download must still be ticked off,
    // otherwise the pending list would not empty and the store event below would not come.
    c().setListGetFromServer(QList<_category_avatar_default_*>{category("B", {"b1"})}); // old record freed
    c().updateAvatarLocal("a1", "/p/a1");
    EXPECT_TRUE(Access::pending(c()).isEmpty());
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(AvatarCatalogueTest, FileRoundTripAndTagCase) {
    Access::stored(c()) = {{"u1", "p1"}, {"u2", ""}};
    c().writeFile();
    const QString path = dir_ + "/avatar_group_default.dat";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDataStream in(&f);
    // The reader must use the same stream version as the writer, because the byte layout of the
    // values can depend on it.
    in.setVersion(13);
    QString tag;
    qint8 version = 0;
    qint64 at = 0;
    in >> tag >> version >> at;
    EXPECT_EQ(tag, "20160703@10h24");
    EXPECT_EQ(version, 1);
    // The time differs from run to run, so only its sign is checked.
    EXPECT_GT(at, 0);
    f.close();

    // Emptied first, so that the pairs compared below can only have come from the file.
    Access::stored(c()).clear();
    c().readFile();
    EXPECT_EQ(Access::stored(c()), (QList<QPair<QString, QString>>{{"u1", "p1"}, {"u2", ""}}));

    struct Case { const char* tag; int pairs; };
    // The tag is compared without regard to case, so "H" in place of "h" still loads the one full
    // pair. A different tag loads nothing.
    for (const Case k : {Case{"20160703@10H24", 1}, Case{"other", 0}}) {
        SCOPED_TRACE(k.tag);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(13);
            out << QString(k.tag) << qint8(1) << qint64(5) << QString("a") << QString("b")
                << QString("odd"); // a pair cut short at the end is dropped
        }
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly));
        w.write(bytes);
        w.close();
        Access::stored(c()).clear();
        c().readFile();
        EXPECT_EQ(Access::stored(c()).size(), k.pairs);
    }
}

} // namespace
