// The sticker commands on a private table: which task each builds, with what,
// on which queue or on the pool; commands without what they need build none.
#include <gtest/gtest.h>

#include "cachemodel/MivuCache.h"
#include "core/commands/CommandPayloads.h"
#include "core/stickers/StickerEvents.h"
#include "core/state/WorkerQueues.h"
#include "support/CommandBench.h"
#include "core/stickers/StickerPackage.h"
#include "core/stickers/StickerSingle.h"
#include "core/stickers/StickerSuggestions.h"

namespace {

TEST(StickerCommands, BuildTheirTasks) {
    commandstest::FamilyBench bench{&installStickerCommands};
    auto& tasks = bench.tasks;
    // Both cache entries must be in place before the commands run, because the payloads below
    // carry ids only: the package type 3 of category 12 and the type 5 of category 31 asserted
    // later come from here.
    MivuCache::instance()->setGroupVal(12, 3, false);
    MivuCache::instance()->setStickerCatAndType(31, 5);

    ASSERT_TRUE(bench.run(Command::DownloadStickerCategory, new int_cmd_st(12)));
    const auto packages = tasks.pushedOf<HTTPDownloadStickerCat>();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].first, MivuMainQueue::instance());
    EXPECT_EQ(packages[0].second->categoryId(), 12);
    EXPECT_EQ(packages[0].second->packageType(), 3);

    // The ids are read out of the path: "sticker/31/4.png" gives category 31 and sticker 4. A path
    // without them still makes the run return true, so that result alone does not show that a task
    // was built.
    ASSERT_TRUE(bench.run(Command::DownloadStickerByPath, new text_cmd_st("/home/u/42/sticker/31/4.png")));
    ASSERT_TRUE(bench.run(Command::DownloadStickerByPath, new text_cmd_st("/home/u/42/pictures/4.png"))); // no ids: nothing
    // The sticker id comes first in this payload, then the category: sticker 6 of category 31.
    ASSERT_TRUE(bench.run(Command::DownloadSticker, new sticker_ids_cmd_st(6, 31)));
    const auto singles = tasks.pushedOf<MivuStickerHandle>();
    ASSERT_EQ(singles.size(), 2u);
    for (const auto& s : singles) {
        EXPECT_EQ(s.first, HTTPQueueSend::instance());
        EXPECT_EQ(s.second->categoryId(), 31);
        EXPECT_EQ(s.second->type(), 5);
    }
    // Tasks are recorded in command order, so the first came from the path and the second from the
    // ids. The two flags are what tells these routes apart.
    EXPECT_EQ(singles[0].second->stickerId(), 4);
    EXPECT_TRUE(singles[0].second->notifyDone());
    EXPECT_FALSE(singles[0].second->reportIds());
    EXPECT_EQ(singles[1].second->stickerId(), 6);
    EXPECT_TRUE(singles[1].second->reportIds());
    EXPECT_FALSE(singles[1].second->notifyDone());

    ASSERT_TRUE(bench.run(Command::GetStickerSuggestKeywords, nullptr));
    ASSERT_TRUE(bench.run(Command::SuggestStickers, new text_cmd_st("hi")));
    ASSERT_TRUE(bench.run(Command::SuggestStickers, new text_cmd_st(""))); // an empty keyword: nothing
    EXPECT_EQ(tasks.pooledOf<MivuGetStickerSuggestKeywords>().size(), 1u);
    const auto jobs = tasks.pooledOf<MivuGetSuggestStickerByKeywords>();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->keyword, "hi");
    // One package and two single stickers make three; the suggestion tasks went to the pool and
    // are not counted here.
    EXPECT_EQ(tasks.pushedCount(), 3u);
}

} // namespace
