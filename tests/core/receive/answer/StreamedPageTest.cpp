// What one long answer applies, entry by entry (StreamedPage): each lane's
// budget bounds every entry of it, those without an action id included. The
// entries are small; the sizes the reader would report for them are given.
#include "core/receive/StreamedPage.h"

#include "support/ReceiveTestEnv.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct Item {
    qint64 msgId;
    qint64 actionId; // 0: none
    qint64 bytes;    // the size the reader reports
};

TEST(StreamedPageBudget, EntriesWithoutAnActionIdCountAgainstTheirLane) {
    struct Row {
        const char* name;
        std::vector<Item> items;
        std::vector<qint64> read; // msgIds read, in order
        qint64 cursor;            // the message lane's cursor after it (-1: left as the answer set it)
    } const rows[] = {
        {"within the budget, every entry is read", {{1, 0, 10 * kMiB}, {2, 0, 10 * kMiB}, {3, 30, kMiB}}, {1, 2, 3}, -1},
        {"past the budget, entries without an id are skipped",
         {{1, 0, 15 * kMiB}, {2, 0, 15 * kMiB}, {3, 0, 15 * kMiB}}, {1, 2}, -1},
        {"their cost leaves less to entries with an id: the rest is asked for again",
         {{1, 0, 30 * kMiB}, {2, 10, kMiB}, {3, 11, kMiB}, {4, 12, kMiB}}, {1, 2}, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveTestEnv env;
        StreamedPage page(env);
        std::vector<rapidjson::Document> docs(row.items.size());
        std::vector<AnswerEntries::Entry> entries;
        for (size_t i = 0; i < row.items.size(); ++i) {
            const Item& item = row.items[i];
            const std::string id = std::to_string(item.msgId);
            const std::string json =
                "{" + (item.actionId > 0 ? "\"actionId\":\"" + std::to_string(item.actionId) + "\"," : std::string()) +
                "\"msgId\":\"" + id + "\",\"cliMsgId\":\"" + id +
                "\",\"msgType\":\"webchat\",\"uidFrom\":\"7\",\"idTo\":\"1000\",\"content\":\"x\"}";
            docs[i].Parse(json.c_str());
            AnswerEntries::Entry e;
            e.array = QLatin1String("msgs");
            e.index = int(i);
            e.value = &docs[i];
            e.bytes = item.bytes;
            entries.push_back(e);
        }
        for (const auto& e : entries)
            page.survey(e);
        ServiceResult result;
        result.errorCode = 0;
        result.innerCode = 0;
        ASSERT_TRUE(page.verified(result));
        page.reader().resultCode = 0;
        page.reader().lastActionId = 99;
        for (const auto& e : entries)
            page.take(e);
        page.finish();
        std::vector<qint64> read;
        for (const received_msg_st* r : page.reader().userMessages)
            read.push_back(r->msgId);
        EXPECT_EQ(read, row.read);
        EXPECT_EQ(page.reader().lastActionId, row.cursor < 0 ? 99 : row.cursor);
    }
}

} // namespace
