// The category detail (its type, group and source link; the inner envelope's
// own code), the sticker send that learns an uncached category's type from
// it, and the pictures and row of a category new to this machine.
#include "StickerFixture.h"

#include <rapidjson/document.h>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/stickers/StickerEvents.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/SendContext.h"
#include "core/stickers/StickerCategoryDetail.h"
#include "mvdatabase/DbUtils.h"
#include "support/FailureLines.h"

namespace {

using stickertest::StickerTest;

TEST_F(StickerTest, CategoryDetailAnswers) {
    constexpr int none = 0;
    struct Case {
        const char* name;
        std::string opened; // the detail's opened envelope
        int result, type, group;
        const char* sourceUrl;
        int logged; // the code of the one failure line; 0: none
    };
    const Case cases[] = {
        {"empty data: the defaults", "{\"error_code\":0,\"data\":{}}", 0, 2, 3, "", none},
        {"nested type", "{\"error_code\":0,\"data\":{\"info\":{\"type\":5,\"group\":1,\"sourceUrl\":\"png\"}}}", 0, 5, 1,
         "png", none},
        {"type -1 is read as it is", "{\"error_code\":0,\"data\":{\"type\":-1}}", 0, -1, 3, "", none},
        {"no inner error_code", "{\"data\":{\"type\":5}}", -1, 5, 3, "", -1},
        {"inner error", "{\"error_code\":9,\"error_message\":\"no\",\"data\":{}}", -1, 2, 3, "", 9},
        {"not JSON", "nonsense", -1, 2, 3, "", -1},
        // The envelope's own code decides: written as text, or not a number.
        {"code as text", "{\"error_code\":\"0\",\"data\":{\"type\":4}}", 0, 4, 3, "", none},
        {"code text not a number", "{\"error_code\":\"none\",\"data\":{\"type\":5}}", -1, 2, 3, "", -1},
        // A member of the data named like the code is data, not a refusal.
        {"error_code inside the data", "{\"error_code\":0,\"data\":{\"info\":{\"error_code\":7,\"type\":5}}}", 0, 5,
         3, "", none},
    };
    for (const Case& c : cases) {
        shelf().setDetail(11, c.opened);
        mivutest::clearFailureLines();
        StickerCategoryDetailRequest detail(11, StickerCategoryDetailRequest::kStickerDetail);
        EXPECT_EQ(detail.request(), c.result) << c.name;
        EXPECT_EQ(mivutest::failureCodes(), c.logged ? std::vector<int>{c.logged} : std::vector<int>{}) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(detail.type, c.type) << c.name;
            EXPECT_EQ(detail.group, c.group) << c.name;
            EXPECT_EQ(detail.sourceUrl, QString::fromLatin1(c.sourceUrl)) << c.name;
        }
    }
    const auto recorded = service().requests();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().method, "POST");
    EXPECT_EQ(recorded.back().params, "{\"cid\":\"11\"}");

    // An outer refusal is not opened.
    fakeservice::Script outer;
    outer.errorCode = 5;
    service().script(fakeservice::kStickerDetailPath, outer);
    StickerCategoryDetailRequest refused(11, StickerCategoryDetailRequest::kStickerDetail);
    mivutest::clearFailureLines();
    EXPECT_EQ(refused.request(), -1);
    EXPECT_EQ(refused.error, 5);
    EXPECT_EQ(mivutest::failureCodes(), std::vector<int>{5});

    // An accepted answer without opened data is refused like data without a code.
    fakeservice::Script noData;
    noData.body = fakeservice::FakeService::envelope(0, "", "\"\"");
    service().script(fakeservice::kStickerDetailPath, noData);
    StickerCategoryDetailRequest empty(11, StickerCategoryDetailRequest::kStickerDetail);
    mivutest::clearFailureLines();
    EXPECT_EQ(empty.request(), -1);
    EXPECT_EQ(mivutest::failureCodes(), std::vector<int>{-1});
    service().clearScript(fakeservice::kStickerDetailPath);
}

TEST_F(StickerTest, SendLearnsTheTypeOfAnUncachedCategory) {
    setSendContext({}); // the product's own: the category detail
    shelf().setDetail(12, stickertest::detailOfType(5));
    ASSERT_EQ(MivuCache::instance()->getTypeOfStickerCat(12), -1);
    HTTPChatSticker send(StickerRef{stickertest::categoryDir(12) + "/3.png", 12, 3}, 43);
    send.setLocalId(700);
    send.Handle();

    std::string params;
    for (const auto& r : service().requests())
        if (r.path == "/api/message/sticker")
            params = r.params;
    rapidjson::Document p;
    p.Parse(params.c_str());
    ASSERT_TRUE(p.IsObject()) << params;
    EXPECT_EQ(p["type"].GetInt(), 5);
    EXPECT_EQ(p["cateId"].GetInt(), 12);
    EXPECT_EQ(MivuCache::instance()->getTypeOfStickerCat(12), 5);
}

TEST_F(StickerTest, CategoryPictures) {
    const int id = 21;
    const QString folder = stickertest::categoryDir(id);
    service().file("/pics/21/icon.png", "icon");
    service().file("/pics/21/preview.png", "preview");
    const std::string thumb = "/pics/21/thumb.png";
    auto task = [&] {
        return HTTPGetStickerCat(id, QString::fromStdString(url("/pics/21/icon.png")),
                                 QString::fromStdString(url("/pics/21/preview.png")), QString::fromStdString(url(thumb)),
                                 "Cats", 12, "src", 1);
    };

    // The thumbnail is missing on the host (a 404, whatever the program's one
    // host served before): nothing is stored, nothing reported.
    fakeservice::Script missing;
    missing.status = 404;
    service().script(thumb, missing);
    task().Handle();
    service().clearScript(thumb);
    EXPECT_EQ(stickertest::filesIn(folder), QStringList({"icon.png", "preview.png"}));
    EXPECT_TRUE(mivu::DbUtils::instance()->GetStickerCat(id).isEmpty());
    EXPECT_FALSE(MivuModel::instance()->getStickerId(id));
    EXPECT_TRUE(codes({ViewEvent::StickerCategoryStored}).isEmpty());

    // The next pass fetches only what is missing, then stores the category.
    service().file(thumb, "thumb");
    service().clearRequests();
    task().Handle();
    EXPECT_EQ(requestsTo("/pics/21/icon.png") + requestsTo("/pics/21/preview.png"), 0);
    EXPECT_GE(requestsTo(thumb), 1);
    const QStringList row = mivu::DbUtils::instance()->GetStickerCat(id);
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.value(2), folder + "/icon.png");
    EXPECT_EQ(row.value(4), folder + "/thumb.png");
    EXPECT_EQ(row.value(5), folder);
    const StickerCatRef model = MivuModel::instance()->getStickerId(id);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->text1, folder + "/icon.png");
    EXPECT_FALSE(model->downloaded);
    mivutest::RecordedEvent e;
    ASSERT_TRUE(fe.waitFor(ViewEvent::StickerCategoryStored, 1000, &e));
    EXPECT_EQ(e.payloadAs<sticker_category_event_st>()->categoryId, id);
    EXPECT_FALSE(e.payloadAs<sticker_category_event_st>()->packageReady);
}

} // namespace
