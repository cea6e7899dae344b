// Sticker suggestions: the unset keyword answered at once, the stickers of a
// keyword (items start from the defaults, an unreadable "expired_time" is 0),
// keyword jobs at once filling one list without repeats, and failures that
// push nothing.
#include "StickerFixture.h"

#include <QThreadPool>

#include "core/stickers/StickerEvents.h"
#include "core/stickers/StickerSuggestions.h"

namespace {

using stickertest::StickerTest;

// The event record is filled anew by each wait. The first part covers the keyword that needs no
// service, the table below it the answers that come from the shelf.
TEST_F(StickerTest, SuggestedStickers) {
    // The keyword of a job never given one, in any letter case: no request.
    MivuGetSuggestStickerByKeywords unset;
    unset.keyword = QStringLiteral("UNKONWN");
    unset.run();
    EXPECT_EQ(requestsTo(fakeservice::kStickerSuggestPath), 0);
    mivutest::RecordedEvent e;
    ASSERT_TRUE(fe.waitFor(ViewEvent::StickerSuggestions, 1000, &e));
    // -1 belongs to the answer made without a request; an answer from the service whose time is
    // missing or unreadable gives 0, so the two stay distinct.
    EXPECT_EQ(e.payloadAs<sticker_suggestion_event_st>()->expiredTime, -1);
    EXPECT_EQ(e.payloadAs<sticker_suggestion_event_st>()->keyword, "UNKONWN");
    EXPECT_TRUE(e.payloadAs<sticker_suggestion_event_st>()->stickers.isEmpty());

    struct Case {
        const char* name;
        std::string data;
        int expired;
        // Expected (sticker id, category id) pairs, in the order of the answer.
        QList<QPair<int, int>> stickers;
    };
    // In the first case the second item has no "cate_id" and must come out as (3, 0). Were one
    // item reused while reading, the 2 of the item before would leak into it and give (3, 2).
    const Case cases[] = {
        {"in order, each from the defaults",
         "{\"expired_time\":\"1700\",\"sugg_sticker\":[{\"sticker_id\":1,\"cate_id\":2},{\"sticker_id\":3}]}", 1700,
         {{1, 2}, {3, 0}}},
        {"expired_time not a number", "{\"expired_time\":\"abc\",\"sugg_sticker\":[{\"sticker_id\":4,\"cate_id\":5}]}", 0,
         {{4, 5}}},
        {"none", "{\"sugg_sticker\":[]}", 0, {}},
    };
    for (const Case& c : cases) {
        // Drops the event of the case before, which could otherwise satisfy the wait below.
        fe.clear();
        // The quotes and accented letters must survive the trip in the request, since the shelf
        // files the answer under this exact text.
        shelf().setSuggestions("xin chào \"bạn\"", c.data);
        MivuGetSuggestStickerByKeywords job;
        job.keyword = QString::fromUtf8("xin chào \"bạn\"");
        job.run();
        ASSERT_TRUE(fe.waitFor(ViewEvent::StickerSuggestions, 1000, &e)) << c.name;
        auto* p = e.payloadAs<sticker_suggestion_event_st>();
        EXPECT_EQ(p->expiredTime, c.expired) << c.name;
        EXPECT_EQ(p->keyword, job.keyword) << c.name;
        QList<QPair<int, int>> got;
        for (const suggested_sticker_st* s : p->stickers)
            got << qMakePair(s->stickerId, s->cateId);
        EXPECT_EQ(got, c.stickers) << c.name;
    }
}

// The expected lists are exact, so the shared list must be empty when this test starts.
TEST_F(StickerTest, KeywordJobsShareOneListWithoutRepeats) {
    shelf().setKeywords("{\"keywords\":[\"hi\",\"cat\",\"hi\"],\"expired_time\":\"90\",\"word_search\":2}");
    auto* pool = QThreadPool::globalInstance();
    for (int i = 0; i < 2; ++i)
        pool->start(new MivuGetStickerSuggestKeywords, 0);
    // Both jobs must end before the shelf changes, or one of them could read the second answer.
    pool->waitForDone(10000);
    // "cat" is known already and "dog" is appended, giving hi, cat, dog; the unreadable time
    // replaces 90 with 0.
    shelf().setKeywords("{\"keywords\":[\"dog\",\"cat\"],\"expired_time\":\"abc\",\"word_search\":1}");
    MivuGetStickerSuggestKeywords().run();

    fe.drain();
    const auto events = fe.eventsWith(ViewEvent::StickerKeywords);
    // One event per run, even for the pooled job that finds no new keyword.
    ASSERT_EQ(events.size(), 3);
    auto* last = events.last().payloadAs<sticker_keywords_event_st>();
    EXPECT_EQ(last->keywords, QStringList({"hi", "cat", "dog"}));
    EXPECT_EQ(last->expiredTime, 0);
    EXPECT_EQ(last->wordSearch, 1);
    // The first event still holds two words after "dog" was added: a payload keeps the list as it
    // stood when pushed.
    EXPECT_EQ(events.first().payloadAs<sticker_keywords_event_st>()->keywords, QStringList({"hi", "cat"}));
    EXPECT_EQ(events.first().payloadAs<sticker_keywords_event_st>()->expiredTime, 90);
    EXPECT_EQ(MivuGetStickerSuggestKeywords::knownKeywords().keywords, QStringList({"hi", "cat", "dog"}));
}

// An opened answer nested far deeper than any answer may (deep enough to
// overflow a recursive reader's stack) is refused (nothing pushed, the engine
// goes on) and the next answer is applied, for both kinds.
TEST_F(StickerTest, SuggestionAnswersNestedTooDeepAreRefused) {
    shelf().setKeywords("{\"keywords\":[\"deep\"],\"expired_time\":\"5\",\"word_search\":1}");
    shelf().setSuggestions("deep", "{\"sugg_sticker\":[{\"sticker_id\":6,\"cate_id\":7}]}");
    constexpr size_t kDepth = 2000000; // within the body limit once sealed
    fakeservice::Script deep;
    // The brackets balance, so the JSON is well formed and only its depth can get it refused.
    deep.openedData = "{\"expired_time\":\"1\",\"data\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    deep.times = 1;
    for (const char* path : {fakeservice::kStickerKeywordsPath, fakeservice::kStickerSuggestPath}) {
        SCOPED_TRACE(path);
        fe.clear();
        service().script(path, deep);
        const auto run = [path] {
            // Compared as text, because comparing the two pointers would not compare the paths.
            if (std::string(path) == fakeservice::kStickerKeywordsPath) {
                MivuGetStickerSuggestKeywords().run();
            } else {
                MivuGetSuggestStickerByKeywords job;
                job.keyword = QStringLiteral("deep");
                job.run();
            }
        };
        run();
        service().clearScript(path);
        fe.drain();
        EXPECT_TRUE(fe.eventsWith(ViewEvent::StickerKeywords).isEmpty());
        EXPECT_TRUE(fe.eventsWith(ViewEvent::StickerSuggestions).isEmpty());
        // With the script cleared, the same job now gets the shallow answer set on the shelf
        // above.
        run();
        fe.drain();
        EXPECT_EQ(fe.eventsWith(ViewEvent::StickerKeywords).size() + fe.eventsWith(ViewEvent::StickerSuggestions).size(), 1);
    }
}

TEST_F(StickerTest, SuggestionFailuresPushNothing) {
    fakeservice::Script status;
    status.status = 500;
    fakeservice::Script inner;
    inner.errorCode = 3;
    inner.innerError = true;
    // Events are not cleared between the rounds, so the single check after the loop covers both
    // kinds of failure.
    for (const fakeservice::Script& s : {status, inner}) {
        service().script(fakeservice::kStickerSuggestPath, s);
        service().script(fakeservice::kStickerKeywordsPath, s);
        MivuGetSuggestStickerByKeywords stickers;
        // An ordinary keyword: the unset one would push an event without asking the service.
        stickers.keyword = QStringLiteral("hi");
        stickers.run();
        MivuGetStickerSuggestKeywords().run();
        service().clearScript(fakeservice::kStickerSuggestPath);
        service().clearScript(fakeservice::kStickerKeywordsPath);
    }
    EXPECT_TRUE(codes({ViewEvent::StickerKeywords, ViewEvent::StickerSuggestions, ViewEvent::Notice}).isEmpty());
    // One request per round: the jobs did ask, and a failure is not tried again.
    EXPECT_EQ(requestsTo(fakeservice::kStickerSuggestPath), 2);
}

} // namespace
