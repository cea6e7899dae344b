// Lists a sender writes into one received message or control action, through
// the engine as it ships (support/SignedInEngine.h) against the fake
// service: each list at 10^5 entries and at about the most an answer can
// carry. The hostile message comes in one answer with a text of another
// conversation; each is applied, the list cut at its bound, and what the
// engine keeps of it (the stored row's metadata, the model's record, the
// events) is bounded by that cut, not by what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/contacts/GroupEvents.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/ControlEvents.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/Scenario.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"
#include "support/HeapCount.h"
#include "core/state/Core.h"
#include "Logger/Logger.h"

namespace {

using fakeservice::Scenario;
using fakeservice::Session;
using fakeservice::jsonText;
using fakeservice::World;
using Mivu::Utility::JsonUtils;

constexpr long long kOtherContact = 1003; // a friend of the user, and the group's third member
// The message long poll's thread, by the name the system knows it by.
constexpr const char* kMessagePollThread = "HTTPLongPollThr";

// The bounds the engine keeps to, as docs/decisions.md states them.
constexpr int kMentions = 1000;
constexpr int kActions = 50;
constexpr int kDeletions = 1000;
constexpr int kReceipts = 1000;
constexpr int kIds = 1000;
constexpr int kMembers = 1000;
// The most opened bytes one entry of a message-poll answer may have.
constexpr long long kEntryBytes = 16 * 1024 * 1024;

// Entries of each list: 10^5, and as many as fill about two thirds of the
// answer cap (the answer is sealed: a third more on the way).
constexpr int kHundredThousand = 100000;
constexpr size_t kNearCapBytes = size_t(MvProtocol::kMaxAnswerBytes) / 3 * 2;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::SignedInEngine& engine() { return *g_engine; }
mivutest::FakeFrontEnd& front() { return engine().front(); }
World& world() { return engine().api().world(); }

// What the waits watch move: the events the front end drained and the page
// bytes the service sent. A wait gives up once nothing has moved for a
// minute, and after ten minutes in all however it moves.
std::atomic<long long> g_eventsDrained{0};
void drainFront() { g_eventsDrained += front().drain(); }
long long progress() { return g_eventsDrained + world().pageBytesSent(); }
constexpr int kQuietMs = 60000;
constexpr int kCeilingMs = 600000;

// What the last wait saw when it gave up (empty when it was done).
std::string g_lastSeen;
std::string seen() { return g_lastSeen; }

template <class Done>
bool whileMoving(Done&& done) {
    const mivutest::Waited w =
        mivutest::waitWhileMoving(std::forward<Done>(done), progress, kQuietMs, kCeilingMs, drainFront, 10);
    if (w) {
        g_lastSeen.clear();
        return true;
    }
    int polls = 0;
    for (const auto& r : engine().chat().requests())
        polls += r.path == fakeservice::kMessagePollPath;
    g_lastSeen = w.seen() + "; " + std::to_string(world().pageBytesSent()) + " page bytes sent, " +
                 std::to_string(polls) + " message polls asked";
    return false;
}

long long g_clientId = 770000000;
std::string nextClientId() { return std::to_string(++g_clientId); }

// The local id of the received message `msgId` once it is stored; -1 when it
// never was (seen() says what the wait saw).
qint64 shown(long long msgId) {
    const auto stored = [&] {
        const qint64 localId = MivuCache::instance()->getLocalIdFromMsgId(msgId);
        return localId > 0 && !mivu::DbUtils::instance()->GetContentToDelete(localId).isEmpty() ? localId : -1;
    };
    whileMoving([&] { return stored() > 0; });
    return stored();
}

// The stored row of a message; empty when none.
QStringList rowOf(qint64 localId) {
    const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(localId);
    QList<QStringList> rows;
    if (row.isEmpty() || !mivu::DbUtils::instance()->GetChatMessage(row.value(3).toInt(), 1, localId, true, rows, true))
        return QStringList();
    return rows.value(0);
}

// The entries of a list: `count` of them, or as many as fit `bytes` of text.
std::string listOf(int count, size_t bytes, const std::function<std::string(int)>& entry) {
    std::string out = "[";
    for (int i = 0; count > 0 ? i < count : out.size() < bytes; ++i)
        out += (i ? "," : "") + entry(i);
    return out + "]";
}

int sizeOf(const rapidjson::Value& array) { return array.IsArray() ? int(array.Size()) : -1; }

// One hostile list, sent in one answer with a text of the contact's to the
// user: what it is, and what the engine must keep of it.
struct Hostile {
    std::string name;
    // Routes the hostile message (or publishes the control action) together
    // with the next text; returns the hostile message's server id (0 for a
    // control action).
    std::function<long long(int count, size_t bytes, const World::Routed& next)> send;
    // Checks what was kept of it; `localId` is the stored message's.
    std::function<void(qint64 localId)> kept;
};

TEST(SenderLists, EachListIsCutAtItsBoundAndHoldsNoLaterMessage) {
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    const Session ownPhone = world().login(Scenario::kUser, "phone"); // the user's other device

    // The next text's server id, routed in the same answer as the hostile list.
    long long nextId = 0;
    const auto together = [&nextId](const World::Routed& hostile, const World::Routed& next) {
        const std::vector<long long> ids = world().routeTogether({hostile, next});
        nextId = ids.at(1);
        return ids.at(0);
    };
    qint64 deletionTargets[3] = {-1, -1, -1};
    long long receiptBase = 800000000000LL;
    const auto mentionOf = [](int i) {
        return "{\"uid\":" + std::to_string(i % 2 ? Scenario::kContact : Scenario::kUser) +
               ",\"pos\":" + std::to_string(i) + ",\"len\":1}";
    };
    const auto actOf = [](int i) {
        return "{\"type\":\"open\",\"title\":\"item " + std::to_string(i) +
               "\",\"description\":\"\",\"href\":\"https://mivu.example/" + std::to_string(i) + "\",\"thumb\":\"\"}";
    };
    const auto readMetadata = [](qint64 localId, rapidjson::Document& doc) -> const rapidjson::Value& {
        return JsonUtils::tryParseJson(doc, rowOf(localId).value(MessageColumn::Metadata));
    };
    const auto metadataBytes = [](qint64 localId) { return rowOf(localId).value(MessageColumn::Metadata).size(); };

    const Hostile lists[] = {
        {"mentions, one a character",
         [&](int count, size_t bytes, const World::Routed& next) {
             const std::string mentions = listOf(count, bytes, mentionOf);
             const int n = count > 0 ? count : int(mentions.size() / 30);
             return together({other, Scenario::kGroup, true, "webchat", jsonText(std::string(size_t(n), 'x')),
                              nextClientId(), ",\"mentions\":" + mentions},
                             next);
         },
         [&](qint64 localId) {
             rapidjson::Document doc;
             const rapidjson::Value& mentions = JsonUtils::tryGetJsonArray(readMetadata(localId, doc), "mentions");
             ASSERT_EQ(sizeOf(mentions), kMentions);
             EXPECT_EQ(JsonUtils::tryGetInt(mentions[kMentions - 1], "pos", -1), kMentions - 1);
             EXPECT_LT(metadataBytes(localId), kMentions * 48);
             DataMessage* record = MivuModel::instance()->getMessage(Scenario::kGroup, true, localId);
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record->mentions.size(), kMentions);
             delete record;
         }},
        {"list-action items",
         [&](int count, size_t bytes, const World::Routed& next) {
             return together({other, Scenario::kUser, false, "chat.list.action", listOf(count, bytes, actOf),
                              nextClientId()},
                             next);
         },
         [&](qint64 localId) {
             rapidjson::Document doc;
             const rapidjson::Value& acts = JsonUtils::tryGetJsonArray(readMetadata(localId, doc), "acts");
             ASSERT_EQ(sizeOf(acts), kActions);
             EXPECT_EQ(JsonUtils::tryGetString(acts[kActions - 1], "title").toStdString(),
                       "item " + std::to_string(kActions - 1));
             EXPECT_LT(metadataBytes(localId), kActions * 160);
             EXPECT_EQ(rowOf(localId).value(MessageColumn::Body), QStringLiteral("item 0")); // what it shows
         }},
        {"a quote's nested list",
         [&](int count, size_t bytes, const World::Routed& next) {
             const std::string quote = ",\"quote\":{\"ownerId\":" + std::to_string(Scenario::kContact) +
                                       ",\"cliMsgId\":1,\"globalMsgId\":1" +
                                       ",\"cliMsgType\":1,\"msg\":\"the quoted words\",\"fromD\":\"\",\"junk\":" +
                                       listOf(count, bytes, [](int i) { return std::to_string(i); }) + "}";
             return together({other, Scenario::kGroup, true, "webchat", jsonText("quoting"), nextClientId(), quote},
                             next);
         },
         [&](qint64 localId) {
             rapidjson::Document doc;
             const rapidjson::Value& quote = JsonUtils::tryGetJsonObject(readMetadata(localId, doc), "quote");
             ASSERT_TRUE(quote.IsObject()) << rowOf(localId).join(QLatin1Char('|')).left(400).toStdString();
             EXPECT_EQ(JsonUtils::tryGetString(quote, "msg"), QStringLiteral("the quoted words"));
             EXPECT_EQ(JsonUtils::findMember(quote, "junk"), nullptr);
             EXPECT_LT(metadataBytes(localId), 400);
         }},
        {"deletion items from the user's other device",
         [&](int count, size_t bytes, const World::Routed& next) {
             // Three texts of the contact's: the first item deletes one, the
             // item just past the bound another, and a deletion after this
             // one the third (deletions are applied in order).
             long long ids[3] = {};
             for (int i = 0; i < 3; ++i) {
                 ids[i] = world().route(contact, Scenario::kUser, false, "webchat", jsonText("deleted or not"),
                                        nextClientId());
                 deletionTargets[i] = shown(ids[i]);
             }
             const auto item = [](long long msgId) {
                 return "{\"type\":1,\"uidFrom\":\"" + std::to_string(Scenario::kContact) + "\",\"uidTo\":\"" +
                        std::to_string(Scenario::kContact) + "\",\"clientDelMsgId\":\"" + std::to_string(msgId) +
                        "\",\"globalDelMsgId\":\"" + std::to_string(msgId) + "\"}";
             };
             const std::string items = listOf(count, bytes, [&](int i) {
                 return item(i == 0 ? ids[0] : i == kDeletions ? ids[1] : 900000000000LL + i);
             });
             // A deletion is applied, never stored as a row of its own.
             together({ownPhone, Scenario::kContact, false, "chat.delete", items, nextClientId()}, next);
             world().route(ownPhone, Scenario::kContact, false, "chat.delete", "[" + item(ids[2]) + "]", nextClientId());
             return 0LL;
         },
         [&](qint64) {
             for (qint64 target : deletionTargets)
                 ASSERT_GT(target, 0);
             const auto gone = [](qint64 localId) {
                 return mivu::DbUtils::instance()->GetContentToDelete(localId).isEmpty();
             };
             EXPECT_TRUE(whileMoving([&] { return gone(deletionTargets[2]); }))
                 << "the deletion after it was not applied: " << seen();
             EXPECT_TRUE(gone(deletionTargets[0])) << "the deletion within the bound was not applied";
             EXPECT_FALSE(gone(deletionTargets[1])) << "an item past the bound was read";
         }},
        {"delivered receipts of one answer",
         [&](int count, size_t bytes, const World::Routed& next) {
             // Receipts of messages this run never held: the engine keeps
             // the status each one it reads names. A receipt in a later
             // answer comes after them (receipts are applied in order).
             const auto receipt = [](long long msgId) {
                 return "{\"msgId\":\"" + std::to_string(msgId) + "\",\"seen\":0}";
             };
             receiptBase += 10000000;
             std::vector<std::string> receipts;
             size_t written = 0;
             for (int i = 0; count > 0 ? i < count : written < bytes; ++i) {
                 receipts.push_back(receipt(receiptBase + i));
                 written += receipts.back().size() + 24; // with its action id
             }
             // One answer holds them all, and the next text.
             world().setPageSize(int(receipts.size()) + 8);
             world().publishAll(Scenario::kUser, "delivereds", receipts);
             together({other, Scenario::kUser, false, "webchat", jsonText("a text between"), nextClientId()}, next);
             // The later answer: once the next text was read, nothing of
             // this one is left to serve.
             EXPECT_GT(shown(nextId), 0) << seen();
             world().setPageSize(20);
             world().publish(Scenario::kUser, "delivereds", receipt(receiptBase - 1));
             return 0LL;
         },
         [&](qint64) {
             const auto read = [](long long msgId) {
                 return MivuCache::instance()->getStatusMessage(msgId) == SendStatus::Delivered;
             };
             EXPECT_TRUE(whileMoving([&] { return read(receiptBase - 1); }))
                 << "the receipt after them was not applied: " << seen();
             EXPECT_TRUE(read(receiptBase)) << "the first receipt was not applied";
             EXPECT_TRUE(read(receiptBase + kReceipts - 1)) << "the last receipt within the bound was not applied";
             EXPECT_FALSE(read(receiptBase + kReceipts)) << "a receipt past the bound was read";
         }},
        {"close-friend ids of a control action",
         [&](int count, size_t bytes, const World::Routed& next) {
             world().publishControl(Scenario::kUser, "fr", "add_closefr",
                                    listOf(count, bytes, [](int i) { return std::to_string(2000000 + i); }));
             // The next control action, after it.
             world().publishControl(Scenario::kUser, "fr", "add_closefr", "[1999999]");
             together({other, Scenario::kUser, false, "webchat", jsonText("a text between"), nextClientId()}, next);
             return 0LL;
         },
         [&](qint64) {
             // Close friends added with ids in [from, to).
             const auto added = [](qint64 from, qint64 to) {
                 int n = 0;
                 for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::ContactActionDone))
                     if (auto* a = e.payloadAs<contact_action_st>(); a && a->action == 3 && e.id >= from && e.id < to)
                         ++n;
                 return n;
             };
             ASSERT_TRUE(whileMoving([&] { return added(1999999, 2000000) > 0; }))
                 << "the next control action was not applied: " << seen();
             EXPECT_EQ(added(2000000, 3000000), kIds);
         }},
        {"members of a group change",
         [&](int count, size_t bytes, const World::Routed& next) {
             const auto member = [](int i) {
                 return "{\"id\":\"" + std::to_string(3000000 + i) + "\",\"dName\":\"member " + std::to_string(i) +
                        "\",\"avatar\":\"\"}";
             };
             world().publishControl(Scenario::kUser, "group", "join",
                                    "{\"groupId\":\"" + std::to_string(Scenario::kGroup) + "\",\"sourceId\":\"" +
                                        std::to_string(kOtherContact) +
                                        "\",\"updateMembers\":" + listOf(count, bytes / 4 * 3, member) + "}");
             world().publishControl(Scenario::kUser, "group", "leave",
                                    "{\"groupId\":\"" + std::to_string(Scenario::kGroup) + "\",\"sourceId\":\"" +
                                        std::to_string(kOtherContact) + "\",\"updateMembers\":[{\"id\":\"2999999\"}]}");
             together({other, Scenario::kUser, false, "webchat", jsonText("a text between"), nextClientId()}, next);
             return 0LL;
         },
         [&](qint64) {
             const auto changes = [](int type) {
                 std::vector<int> sizes;
                 for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::GroupChange))
                     if (auto* g = e.payloadAs<group_member_event_st>(); g && g->type == type)
                         sizes.push_back(g->members.size());
                 return sizes;
             };
             ASSERT_TRUE(whileMoving([&] { return !changes(GroupType::kMemberLeft).empty(); }))
                 << "the next group change was not applied: " << seen();
             EXPECT_EQ(changes(GroupType::kMembersJoined), std::vector<int>{kMembers});
         }},
    };
    struct Size {
        const char* name;
        int count;
        size_t bytes;
    } const sizes[] = {{"10^5 entries", kHundredThousand, 0}, {"near the answer cap", 0, kNearCapBytes}};

    for (const Hostile& list : lists) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(list.name + ", " + size.name);
            drainFront();
            front().clear();
            const World::Routed next{contact, Scenario::kUser, false, "webchat",
                                     jsonText(list.name + ", " + size.name + ": the next text"), nextClientId()};
            nextId = 0;
            const long long hostileId = list.send(size.count, size.bytes, next);
            ASSERT_GT(nextId, 0);
            // The hostile message is applied, and so is the text after it.
            qint64 localId = -1;
            if (hostileId > 0) {
                localId = shown(hostileId);
                ASSERT_GT(localId, 0) << "the hostile message was not applied: " << seen();
            }
            EXPECT_GT(shown(nextId), 0) << "the next text was not applied: " << seen();
            list.kept(localId);
        }
    }
}

// A page of the message stream larger than the transport holds
// (MvProtocol::kMaxAnswerBytes): group texts whose mentions make them large,
// sent together with a text of another conversation, all in one answer.
// Every entry is applied (one past the per-entry bound is skipped alone), the
// text after them is shown, the cursors end past them, and the message
// poll's thread holds no more than a bound of its own whatever the page's
// size. An answer whose tag does not verify applies nothing.
TEST(LongPages, EveryEntryIsAppliedWithinABoundedHold) {
    const Session contact = world().login(Scenario::kContact, "phone");
    const Session other = world().login(kOtherContact, "phone");
    constexpr size_t kMiB = 1024 * 1024;
    // What the message poll's thread may hold at its peak: a few entries at
    // their bound, not a page.
    constexpr long long kHoldBound = 6 * kEntryBytes;
    const auto mentionOf = [](int i) {
        return "{\"uid\":" + std::to_string(i % 2 ? Scenario::kContact : Scenario::kUser) +
               ",\"pos\":" + std::to_string(i) + ",\"len\":1}";
    };
    // The engine's log line that shows the row took its path.
    const auto logged = [](const std::string& text) {
        for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    struct Row {
        const char* name;
        std::vector<size_t> entries; // each group text's mentions, in bytes
        std::vector<bool> applied;   // whether each is applied
        bool badTag;
        std::string line;            // logged on the way
    } const rows[] = {
        {"several texts pass the cap together (read in parts)", {10 * kMiB, 10 * kMiB, 10 * kMiB, 10 * kMiB, 10 * kMiB},
         {true, true, true, true, true}, false, "a long answer read in part"},
        {"a page just over the cap", {6 * kMiB + kMiB / 4, 6 * kMiB + kMiB / 4}, {true, true}, false, ""},
        {"one entry over the per-entry bound among normal ones", {kMiB, 17 * kMiB, kMiB}, {true, false, true}, false,
         "entry 1 of groupMsgs passes " + std::to_string(kEntryBytes) + " bytes: skipped"},
        {"a tag that does not verify", {6 * kMiB, 6 * kMiB, 6 * kMiB}, {true, true, true}, true,
         "[Error-Chat] Error -603"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drainFront();
        front().clear();
        std::vector<World::Routed> page;
        for (size_t bytes : row.entries) {
            const std::string mentions = listOf(0, bytes, mentionOf);
            page.push_back({other, Scenario::kGroup, true, "webchat",
                            jsonText(std::string(mentions.size() / 30, 'x')), nextClientId(),
                            ",\"mentions\":" + mentions});
        }
        page.push_back({contact, Scenario::kUser, false, "webchat", jsonText(std::string(row.name) + ": the next text"),
                        nextClientId()});
        world().setBadTagPolls(row.badTag);
        heapcount::resetThreadPeaks();
        const std::vector<long long> ids = world().routeTogether(page);
        const long long textId = ids.back();
        if (row.badTag) {
            // Two answers served: the first was read whole (the poll asks
            // again only once it is done with it), and nothing of it applied.
            ASSERT_TRUE(whileMoving([] { return world().badTagPollsServed() >= 2; }))
                << "the answer was not asked for again: " << seen();
            for (long long id : ids)
                EXPECT_LE(MivuCache::instance()->getLocalIdFromMsgId(id), 0) << "applied from an answer not verified";
            world().setBadTagPolls(false);
        }
        ASSERT_GT(shown(textId), 0) << "the text after the long page was not shown: " << seen();
        for (size_t i = 0; i < row.entries.size(); ++i) {
            if (row.applied[i]) {
                EXPECT_GT(shown(ids[i]), 0) << "entry " << i << " was not applied: " << seen();
            } else {
                EXPECT_LE(MivuCache::instance()->getLocalIdFromMsgId(ids[i]), 0) << "entry " << i << " was applied";
            }
        }
        // Each lane's cursor passed its last entry (action ids follow the
        // message's id), and no further than what the service handed out.
        const long long ceiling = world().nextId();
        long long lastGroup = 0;
        for (size_t i = 0; i < row.entries.size(); ++i)
            lastGroup = std::max(lastGroup, ids[i]);
        EXPECT_GT(Core::instance()->getLastActionIdOther(), lastGroup);
        EXPECT_LT(Core::instance()->getLastActionIdOther(), ceiling);
        EXPECT_GT(Core::instance()->getLastActionId(), textId);
        EXPECT_LT(Core::instance()->getLastActionId(), ceiling);
        if (!row.line.empty()) {
            EXPECT_TRUE(logged(row.line)) << row.line;
        }
        if (heapcount::counting()) {
            const long long peak = heapcount::threadPeak(kMessagePollThread);
            ASSERT_GE(peak, 0) << "no thread named " << kMessagePollThread;
            EXPECT_LT(peak, kHoldBound) << "the message poll held " << peak / kMiB << " MiB";
            std::printf("%s: the message poll held at most %lld MiB\n", row.name, peak / (long long)kMiB);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
