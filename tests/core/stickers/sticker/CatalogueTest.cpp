// The catalogue: each kind of category in one answer (new, downloaded again,
// hidden, hidden but never downloaded, an unknown hidden value, the "png"
// group rule, an item that follows a hidden one), the answer's order, the
// pauses, removals reported; the failures that show a notice and those that
// stay silent; the missing-file mode.
#include "StickerFixture.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/MvProtocol.h"
#include "cachemodel/MivuModel.h"
#include "core/stickers/StickerEvents.h"
#include "core/stickers/StickerCatalogue.h"
#include "core/stickers/StickerContext.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/RecordingTaskFactory.h"
#include "support/RecordingViewQueue.h"

namespace {

using stickertest::StickerTest;

class CatalogueTest : public StickerTest {
protected:
    std::string item(int id, const std::string& extra) {
        const std::string pics = service().baseUrl() + "/pics/c" + std::to_string(id);
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"Cat " + std::to_string(id) +
               "\",\"totalImage\":3,\"iconUrl\":\"" + pics + "/i.png\",\"iconPreview\":\"" + pics +
               "/p.png\",\"thumbImg\":\"" + pics + "/t.png\"" + extra + "}";
    }
    void pictures(int id) {
        for (const char* name : {"/i.png", "/p.png", "/t.png"})
            service().file("/pics/c" + std::to_string(id) + name, "picture");
    }
    // A category this machine holds (model, database, downloaded lists).
    void downloaded(int id, int secondGroup) {
        MivuModel::instance()->addNewStickerCat(id, 1, true, QString(), QString(), QString(), QString(), QString(), {});
        mivu::DbUtils::instance()->NewStickerCat(id, 1, QString(), QString(), QString(), QString(), "c", 0, QString(), 0);
        MivuMisc::instance()->CachedStickerCatId(id);
        MivuCache::instance()->setStickerCateDownloaded(id);
        MivuCache::instance()->setGroupVal(id, secondGroup, true);
    }
    QList<int> removed() {
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.eventsWith(ViewEvent::StickerCategoryRemoved))
            out << e.payloadAs<sticker_removed_event_st>()->categoryId;
        return out;
    }
};

TEST_F(CatalogueTest, KeepsTheCatalogueInStep) {
    pictures(501);
    downloaded(502, 0);                       // downloaded again: its second group value is 0
    shelf().setDetail(502, stickertest::detailOfType(2));
    shelf().setPackage(502, testsupport::zipOf({{"1.png", "a"}}).toStdString());
    downloaded(503, 1);                       // hidden
    downloaded(506, 1);                       // follows a hidden one without "is_hidden": stays
    downloaded(509, 1);                       // no longer in the answer
    MivuMisc::instance()->CachedStickerCatId(-1); // never reported
    MivuModel::instance()->addNewStickerCat(504, 1, false, QString(), QString(), QString(), QString(), QString(), {});
    shelf().setCatalogue({
        item(501, ",\"group\":1"),
        item(503, ",\"is_hidden\":1,\"group\":1"),
        item(504, ",\"is_hidden\":1"), // hidden but never downloaded
        item(506, ",\"group\":1"),
        item(505, ",\"is_hidden\":3"), // ignored
        item(502, ",\"group\":0"),
        item(507, ",\"is_hidden\":3,\"sourceUrl\":\"png\",\"group\":1"),
        item(508, ",\"is_hidden\":3,\"sourceUrl\":\"PNG\",\"group\":1"),
    });
    QList<int> pauses;
    HTTPGetListSticker catalogue;
    catalogue.setSleeper([&](int ms) { pauses << ms; });
    catalogue.Handle();

    EXPECT_EQ(catalogue.error(), 0);
    EXPECT_EQ(catalogue.ids(), QList<int>({501, 503, 504, 506, 505, 502, 507, 508}));
    // One pause before each request of the pass: the new category, the package again.
    EXPECT_EQ(pauses, QList<int>({334, 334}));
    EXPECT_EQ(removed(), QList<int>({503, 504, 509}));
    EXPECT_TRUE(fe.eventsWith(ViewEvent::Notice).isEmpty());

    // New: pictures, row, model, and the stored event.
    EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(501).isEmpty());
    ASSERT_TRUE(MivuModel::instance()->getStickerId(501));
    // Downloaded again.
    EXPECT_EQ(mivu::DbUtils::instance()->GetStickerCat(502).value(10), "1.png");
    QList<int> stored;
    for (const auto& e : fe.eventsWith(ViewEvent::StickerCategoryStored))
        stored << e.payloadAs<sticker_category_event_st>()->categoryId;
    EXPECT_EQ(stored, QList<int>({501, 502}));
    // Hidden: gone from the database, no longer downloaded in the model.
    for (int id : {503, 504}) {
        EXPECT_TRUE(mivu::DbUtils::instance()->GetStickerCat(id).isEmpty()) << id;
        EXPECT_FALSE(MivuModel::instance()->getStickerId(id)->downloaded) << id;
    }
    // Every item starts from the defaults: 506 keeps its row and its state.
    EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(506).isEmpty());
    EXPECT_TRUE(MivuModel::instance()->getStickerId(506)->downloaded);
    // A category no longer offered is reported, not deleted.
    EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(509).isEmpty());
    // The group values.
    EXPECT_EQ(MivuCache::instance()->getGroupVal(507, false), 3);
    EXPECT_EQ(MivuCache::instance()->getGroupVal(508, false), 1);
    EXPECT_EQ(MivuCache::instance()->getGroupVal(505, false), 0);
    const auto& cats = catalogue.categories();
    EXPECT_EQ(cats.at(4)->isHidden, 3);
    EXPECT_EQ(cats.at(3)->isHidden, 0);
    EXPECT_EQ(cats.at(0)->name, "Cat 501");
}

// The sticker area's context carries what the catalogue queues and shows:
// with a recording task factory and a private view queue, a hidden
// category's removal is shown there and the deletion of its settings row is
// recorded for the database thread instead of queued. The front end's queue
// gets none of it.
TEST_F(CatalogueTest, TasksAndEventsGoThroughTheStickerContext) {
    // Known to the model only, so no downloaded list keeps it for later tests.
    MivuModel::instance()->addNewStickerCat(511, 1, false, QString(), QString(), QString(), QString(), QString(), {});
    shelf().setCatalogue({item(511, ",\"is_hidden\":1,\"group\":1")});
    testsupport::RecordingTaskFactory tasks;
    testsupport::RecordingViewQueue view;
    StickerContext context;
    context.tasks = &tasks;
    context.view = &view;
    setStickerContext(context);
    HTTPGetListSticker catalogue;
    catalogue.setSleeper([](int) {});
    catalogue.Handle();
    setStickerContext({});

    // Removals only (a category another test left downloaded is reported too).
    const QList<int> shown = view.takeCodes();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.count(ViewEvent::StickerCategoryRemoved), shown.size());
    fe.drain();
    EXPECT_TRUE(fe.events().isEmpty());
    const auto forgets = tasks.pushedOf<MivuDeleteQuery>();
    ASSERT_EQ(forgets.size(), 1u);
    EXPECT_EQ(forgets.front().first, MivuDatabaseThread::instance());
}

TEST_F(CatalogueTest, Failures) {
    shelf().setCatalogue({item(520, "")});
    struct Case {
        const char* name;
        fakeservice::Script script;
        bool notice; // 1051 with text 814
        bool exiting = false;
    };
    fakeservice::Script status;
    status.status = 500;
    fakeservice::Script outer;
    outer.errorCode = 7;
    fakeservice::Script inner;
    inner.errorCode = 7;
    inner.innerError = true;
    fakeservice::Script garbage;
    garbage.garbage = fakeservice::Garbage::NotJson;
    const Case cases[] = {
        {"no HTTP 200", status, true},
        {"outer error", outer, true},
        {"unreadable body", garbage, true},
        {"inner error", inner, false},
        // The engine's exit cuts the request short: no failure to show.
        {"no HTTP 200 during the exit", status, false, true},
    };
    for (const Case& c : cases) {
        fe.clear();
        service().script(fakeservice::kStickerCataloguePath, c.script);
        QList<int> pauses;
        HTTPGetListSticker catalogue;
        catalogue.setSleeper([&](int ms) { pauses << ms; });
        MvProtocolConfig::instance()->setExiting(c.exiting);
        catalogue.Handle();
        MvProtocolConfig::instance()->setExiting(false);
        service().clearScript(fakeservice::kStickerCataloguePath);
        EXPECT_EQ(codes({ViewEvent::Notice, ViewEvent::StickerCategoryStored, ViewEvent::StickerCategoryRemoved}), c.notice ? QList<int>{ViewEvent::Notice} : QList<int>{}) << c.name;
        EXPECT_TRUE(pauses.isEmpty()) << c.name;
        if (!c.exiting) {
            EXPECT_NE(catalogue.error(), 0) << c.name;
        }
    }
    // An opened answer without its own "error_code" is refused silently.
    shelf().setPayload(fakeservice::kStickerCataloguePath, "{\"data\":[]}");
    fe.clear();
    HTTPGetListSticker silent;
    silent.Handle();
    shelf().setPayload(fakeservice::kStickerCataloguePath, std::string());
    EXPECT_TRUE(codes({ViewEvent::Notice, ViewEvent::StickerCategoryRemoved}).isEmpty());
    EXPECT_EQ(silent.error(), -1);
}

// An opened answer nested far deeper than any answer may is refused like an
// answer without its own code (silently, nothing changed), and the next
// answer is applied.
TEST_F(CatalogueTest, AnAnswerNestedTooDeepIsRefusedAndTheNextApplied) {
    pictures(540);
    shelf().setCatalogue({item(540, "")});
    constexpr size_t kDepth = 100000;
    fakeservice::Script deep;
    deep.openedData = "{\"error_code\":0,\"data\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    deep.times = 1;
    service().script(fakeservice::kStickerCataloguePath, deep);
    HTTPGetListSticker refused;
    refused.setSleeper([](int) {});
    refused.Handle();
    service().clearScript(fakeservice::kStickerCataloguePath);
    EXPECT_EQ(refused.error(), -1);
    EXPECT_TRUE(refused.ids().isEmpty());
    EXPECT_TRUE(codes({ViewEvent::Notice, ViewEvent::StickerCategoryStored}).isEmpty());
    EXPECT_TRUE(mivu::DbUtils::instance()->GetStickerCat(540).isEmpty());

    HTTPGetListSticker next;
    next.setSleeper([](int) {});
    next.Handle();
    EXPECT_EQ(next.error(), 0);
    EXPECT_EQ(next.ids(), QList<int>({540}));
    EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(540).isEmpty());
}

TEST_F(CatalogueTest, MissingFileMode) {
    shelf().setCatalogue({item(530, ",\"is_hidden\":1")});
    service().file("/pics/set/icon.png", "icon");
    const QString target = stickertest::categoryDir(530) + "/icon.png";
    QDir().mkpath(stickertest::categoryDir(530)); // as the message's content processor leaves it
    auto job = [&] {
        auto* j = new HTTPGetListSticker;
        j->missingCategoryId = 530;
        j->localId = 5300;
        j->chatId = 43;
        j->setMissingFile(target, QString::fromStdString(url("/pics/set/icon.png")));
        MivuGetMissingStickerThread runner;
        runner.setAutoDelete(false);
        runner.setJob(j);
        runner.run();
    };
    // A failed catalogue request: the notice, no file.
    fakeservice::Script status;
    status.status = 503;
    service().script(fakeservice::kStickerCataloguePath, status);
    job();
    service().clearScript(fakeservice::kStickerCataloguePath);
    EXPECT_EQ(codes({ViewEvent::LocalFile, ViewEvent::Notice}), QList<int>{ViewEvent::Notice});
    EXPECT_FALSE(QFile::exists(target));

    // A good one: the file, and the categories are left alone.
    fe.clear();
    job();
    mivutest::RecordedEvent e;
    ASSERT_TRUE(fe.waitFor(ViewEvent::LocalFile, 1000, &e));
    EXPECT_EQ(e.id, 43);
    EXPECT_EQ(e.payloadAs<local_file_event_st>()->kind, 0);
    EXPECT_EQ(e.payloadAs<local_file_event_st>()->localId, 5300);
    EXPECT_EQ(e.payloadAs<local_file_event_st>()->path, target);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(fe.eventsWith(ViewEvent::StickerCategoryRemoved).isEmpty());
}

} // namespace
