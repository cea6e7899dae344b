// The sticker start-up as a user meets it: signed in by QR code, the front
// end loads the friend list, the engine's start-up step starts the sticker
// thread, which loads the catalogue the service serves (rows, model, pictures
// and the stored events of the categories shown, none of a hidden one), once.
#include <gtest/gtest.h>

#include <QFile>

#include <memory>
#include <string>

#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/stickers/StickerEvents.h"
#include "core/stickers/MivuGetStickerThread.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/StickerEndpoints.h"
#include "mvdatabase/DbUtils.h"
#include "support/SanitizerBuild.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

mivutest::SignedInEngine* g_engine = nullptr;

mivutest::SignedInEngine& engine() { return *g_engine; }
mivutest::FakeFrontEnd& front() { return engine().front(); }

const int kShown[] = {601, 602};
constexpr int kHidden = 603;
const char* const kPictures[] = {"i.png", "p.png", "t.png"};

std::string picturePath(int id, const char* name) { return "/pics/c" + std::to_string(id) + "/" + name; }

// The catalogue and its pictures on the chat host, before the engine signs in.
void serveCatalogue(fakeservice::FakeService& chat) {
    auto shelf = fakeservice::addStickerEndpoints(chat);
    auto item = [&](int id, const std::string& extra) {
        const std::string base = chat.baseUrl();
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"Cat " + std::to_string(id) +
               "\",\"totalImage\":3,\"iconUrl\":\"" + base + picturePath(id, "i.png") + "\",\"iconPreview\":\"" +
               base + picturePath(id, "p.png") + "\",\"thumbImg\":\"" + base + picturePath(id, "t.png") + "\"" +
               extra + "}";
    };
    for (int id : kShown)
        for (const char* name : kPictures)
            chat.file(picturePath(id, name), "picture of " + std::to_string(id));
    shelf->setCatalogue({item(601, ",\"group\":1"), item(kHidden, ",\"is_hidden\":1"), item(602, ",\"group\":1")});
}

int requestsTo(const std::string& path, int* firstAt = nullptr) {
    int n = 0, at = 0;
    for (const auto& r : engine().chat().requests()) {
        if (r.path == path && n++ == 0 && firstAt)
            *firstAt = at;
        ++at;
    }
    return n;
}

TEST(StickerStartUp, TheCatalogueLoadsOnceTheFriendListHas) {
    QList<int> stored;
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            stored.clear();
            for (const auto& e : front().eventsWith(ViewEvent::StickerCategoryStored))
                stored << e.payloadAs<sticker_category_event_st>()->categoryId;
            return stored.size() >= 2;
        },
        30000, [] { front().drain(); }, 10));
    EXPECT_EQ(stored, QList<int>({601, 602}));

    // The friend list came first, then the catalogue, once.
    int friendsAt = -1, catalogueAt = -1;
    EXPECT_GE(requestsTo(fakeservice::kFriendListPath, &friendsAt), 1);
    EXPECT_EQ(requestsTo(fakeservice::kStickerCataloguePath, &catalogueAt), 1);
    EXPECT_LT(friendsAt, catalogueAt);

    // What the thread loaded: the rows, the model and the pictures of the
    // categories shown; nothing of the hidden one.
    const QString folder = MivuMisc::instance()->getDataDir() + QStringLiteral("/sticker/%1/%2");
    for (int id : kShown) {
        EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(id).isEmpty()) << id;
        EXPECT_TRUE(MivuModel::instance()->getStickerId(id)) << id;
        for (const char* name : kPictures) {
            QFile picture(folder.arg(id).arg(QLatin1String(name)));
            ASSERT_TRUE(picture.open(QIODevice::ReadOnly)) << id << " " << name;
            EXPECT_EQ(picture.readAll().toStdString(), "picture of " + std::to_string(id));
        }
    }
    EXPECT_TRUE(mivu::DbUtils::instance()->GetStickerCat(kHidden).isEmpty());
    EXPECT_FALSE(QFile::exists(folder.arg(kHidden).arg(QLatin1String("i.png"))));

    // Asked again, the thread does not start again.
    MivuGetStickerThread::instance()->doStart();
    MivuGetStickerThread::instance()->join();
    EXPECT_EQ(requestsTo(fakeservice::kStickerCataloguePath), 1);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine::Options options;
    options.loadFriendList = true;
    mivutest::SignedInEngine engine{options}; // before the engine reads its configuration
    g_engine = &engine;
    serveCatalogue(engine.chat());
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
