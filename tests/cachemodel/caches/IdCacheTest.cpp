/*
 * Checks the id, chat and status tables of the message cache through its public getters and
 * setters, then the two containers IdTable and LocalIdTable directly. The cache tests start from a
 * fresh cache, so no state passes between them. Small fixed cases pin down single rules, such as
 * which getter consumes what it returns. Larger runs apply the same random operations to the code
 * and to a std::map and compare answers as they go. Their seeds are constants, and each generator
 * carries its state from call to call, so adding or removing a draw changes the whole sequence
 * after it.
 */
#include "CacheFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "cachemodel/model/IdTable_p.h"
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/model/LocalIdTable_p.h"

#include <functional>

using namespace cachetest;

namespace {

// A table of getters and the answer each gives when nothing was stored. Ids answer -1, while
// flags, times and list sizes answer 0, so callers must not use one common test for absence.
TEST(IdCache, FreshCacheAnswersAbsentValues) {
    CachePtr c = newCache();
    // Each getter is wrapped in a function returning qint64, so that bools, ints, list sizes and
    // status codes can share one table and one comparison.
    const struct {
        const char* name;
        std::function<qint64(MivuCache&)> read;
        qint64 absent;
    } cases[] = {
        {"msgId by local id", [](MivuCache& m) { return m.getMsgIdFromLocalId(1); }, -1},
        {"local id by msgId", [](MivuCache& m) { return m.getLocalIdFromMsgId(1); }, -1},
        {"need seen", [](MivuCache& m) { return m.getMsgIdNeedSeen(1); }, -1},
        {"local id by cliMsgId", [](MivuCache& m) { return m.getLocalIdFromCliMsgId(1); }, -1},
        {"cliMsgId by local id", [](MivuCache& m) { return m.getCliMsgIdFromLocalId(1); }, -1},
        {"chat id of user", [](MivuCache& m) { return qint64(m.getChatId(1, false)); }, -1},
        {"chat id of group", [](MivuCache& m) { return qint64(m.getChatId(1, true)); }, -1},
        {"chat id by msgId", [](MivuCache& m) { return qint64(m.getChatIdFromMsgId(1)); }, -1},
        {"msgIds of chat", [](MivuCache& m) { return qint64(m.getMsgIdFromChatId(1).size()); }, 0},
        {"status", [](MivuCache& m) { return qint64(m.getStatusOfMsgId(1)); }, SendStatus::Unknown},
        {"parked status", [](MivuCache& m) { return qint64(m.getStatusOfMsgIdWithoutLocalId(1)); },
         SendStatus::Unknown},
        {"status cache", [](MivuCache& m) { return qint64(m.getStatusMessage(1)); }, SendStatus::Unknown},
        {"received", [](MivuCache& m) { return qint64(m.isMsgReceived(1)); }, 0},
        {"cancelled", [](MivuCache& m) { return qint64(m.isMessageCancel(1)); }, 0},
        {"preview", [](MivuCache& m) { return m.getLocalIdOfPreviewChatId(1); }, -1},
        {"has preview", [](MivuCache& m) { return qint64(m.isUserIdHasPreview(1)); }, 0},
        {"stranger flag", [](MivuCache& m) { return qint64(m.getUserIdStrangerHasFromMe(1)); }, 0},
        {"last chat time", [](MivuCache& m) { return m.getLastTimeChat(1); }, 0},
        {"shown online", [](MivuCache& m) { return m.getTimeShowOnline(1); }, 0},
        {"mention", [](MivuCache& m) { return m.getMsgIdMention(1); }, -1},
        {"loading more user", [](MivuCache& m) { return qint64(m.isIdCurrentLoadMore(1, false)); }, 0},
        {"loading more group", [](MivuCache& m) { return qint64(m.isIdCurrentLoadMore(1, true)); }, 0},
    };
    // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the streamed name
    // tells which getter failed.
    for (const auto& t : cases)
        EXPECT_EQ(t.read(*c), t.absent) << t.name;
}

// One set call fills both directions of a pair, but each remover clears only its own. Code that
// wants a pair gone has to call both removers, or the reverse lookup keeps answering.
TEST(IdCache, BothWayPairsAndOneWayRemovers) {
    CachePtr c = newCache();
    c->setLocalIdMsgId(5000, 7); // message id first
    EXPECT_EQ(c->getMsgIdFromLocalId(7), 5000);
    EXPECT_EQ(c->getLocalIdFromMsgId(5000), 7);
    c->delMsgIdFromLocalId(7);
    EXPECT_EQ(c->getMsgIdFromLocalId(7), -1);
    EXPECT_EQ(c->getLocalIdFromMsgId(5000), 7) << "each remover drops one direction only";
    c->delLocalIdFromMsgId(5000);
    EXPECT_EQ(c->getLocalIdFromMsgId(5000), -1);

    // The client id comes first here as well, so 900 is the client id and 8 the local id.
    c->cacheCliMsgIdWithLocalId(900, 8);
    EXPECT_EQ(c->getLocalIdFromCliMsgId(900), 8);
    EXPECT_EQ(c->getCliMsgIdFromLocalId(8), 900);
    c->setMsgIdNeedSeen(5001, 9);
    EXPECT_EQ(c->getMsgIdNeedSeen(5001), 9);

    // Links of one key are removed one at a time; the others stay.
    c->setLocalIdMsgId(5002, 10);
    // Local id 10 now has two links, to server id 5002 and to client id 902. Dropping the first
    // must leave the second readable.
    c->cacheCliMsgIdWithLocalId(902, 10);
    // The seen link is given the same value as the local id link, 10. This is the case where the
    // two could be confused: deleting the local id below must still leave 10 as the seen answer,
    // and relinking to 11 must not drag the seen link along.
    c->setMsgIdNeedSeen(5002, 10);
    c->delMsgIdFromLocalId(10);
    EXPECT_EQ(c->getMsgIdFromLocalId(10), -1);
    EXPECT_EQ(c->getCliMsgIdFromLocalId(10), 902);
    c->delLocalIdFromMsgId(5002);
    EXPECT_EQ(c->getLocalIdFromMsgId(5002), -1);
    EXPECT_EQ(c->getMsgIdNeedSeen(5002), 10);
    c->setLocalIdMsgId(5002, 11); // set again after a removal
    EXPECT_EQ(c->getLocalIdFromMsgId(5002), 11);
    EXPECT_EQ(c->getMsgIdFromLocalId(11), 5002);
    EXPECT_EQ(c->getMsgIdNeedSeen(5002), 10);
}

// What the cache keeps per server id (received flag, local id link, seen
// link) shares one slot, the seen link folded into the local id when they are
// equal: against three plain maps, through every order of sets and removals,
// a seen link that differs from the local id, and a local id relinked.
TEST(IdCache, ServerIdFactsAgreeWithSeparateTables) {
    CachePtr c = newCache();
    std::map<qint64, qint64> local, seen;
    std::map<qint64, bool> received;
    quint64 seed = 99;
    // A linear congruential generator that relies on unsigned 64-bit wraparound, which is well
    // defined. The shift drops the low 33 bits because the low bits of such a generator repeat
    // with short periods, which would show up at once in a small modulus like 4.
    auto next = [&seed](quint64 range) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % range;
    };
    for (int round = 0; round < 20000; ++round) {
        // Only 40 server ids over 20000 rounds, so each id is hit about 500 times and passes
        // through many orders of set and remove.
        const qint64 msgId = 7000 + qint64(next(40));
        const qint64 localId = 1 + qint64(next(3)); // often equal to the one already linked
        // Four equally likely operations. Only the local id link is ever removed; received flags
        // and seen links, once set, stay set in both the cache and the maps.
        switch (next(4)) {
        case 0:
            c->setReceivedMsgId(msgId);
            received[msgId] = true;
            break;
        case 1:
            c->setLocalIdMsgId(msgId, localId);
            local[msgId] = localId;
            break;
        case 2:
            c->delLocalIdFromMsgId(msgId);
            local.erase(msgId);
            break;
        default:
            c->setMsgIdNeedSeen(msgId, localId);
            seen[msgId] = localId;
        }
        // Uses find, not operator[], because operator[] would insert a zero for a missing key and
        // make the map claim a link that was not set.
        const auto of = [](const std::map<qint64, qint64>& m, qint64 k) {
            const auto it = m.find(k);
            return it == m.end() ? qint64(-1) : it->second;
        };
        // ASSERT stops at the first difference, since every later round would build on the wrong
        // state. The streamed round number is enough to find the spot again, as the sequence is
        // the same on each run.
        ASSERT_EQ(c->getLocalIdFromMsgId(msgId), of(local, msgId)) << round;
        ASSERT_EQ(c->getMsgIdNeedSeen(msgId), of(seen, msgId)) << round;
        ASSERT_EQ(c->isMsgReceived(msgId), received.count(msgId) == 1) << round;
    }
    // The loop above checks just the id it has touched. This sweep over all 40 ids catches an
    // operation that damaged the entry of another id.
    for (qint64 msgId = 7000; msgId < 7040; ++msgId) {
        EXPECT_EQ(c->getLocalIdFromMsgId(msgId), local.count(msgId) ? local[msgId] : -1) << msgId;
        EXPECT_EQ(c->getMsgIdNeedSeen(msgId), seen.count(msgId) ? seen[msgId] : -1) << msgId;
        EXPECT_EQ(c->isMsgReceived(msgId), received.count(msgId) == 1) << msgId;
    }
}

// The kind flag is part of the key for chat ids, so user 42 and group 42 can map to different
// chats and be deleted separately. Message ids are kept per chat in the order they were added and
// read from the newest end.
TEST(IdCache, ChatIdsByKindAndMessagesNewestFirst) {
    CachePtr c = newCache();
    c->setChatId(42, true, 3);
    EXPECT_EQ(c->getChatId(42, true), 3);
    EXPECT_EQ(c->getChatId(42, false), -1) << "users and groups are separate tables";
    c->setChatId(42, false, 4);
    c->delChatId(42, true);
    EXPECT_EQ(c->getChatId(42, true), -1);
    EXPECT_EQ(c->getChatId(42, false), 4);

    c->setMsgIdAndChatId(4, 101);
    c->setMsgIdAndChatId(4, 102);
    c->setMsgIdAndChatId(4, 101);
    EXPECT_EQ(c->getMsgIdFromChatId(4), (QList<qint64>{101, 102, 101})) << "newest first, repeat kept";
    // Starts at -1 so that the 3 below can only come from the call itself.
    int total = -1;
    // The skip count applies to the oldest end. Added as 101, 102, 101, skipping one drops the
    // first 101 and leaves 102 and the second 101, returned newest first. The total still counts
    // all three, including the skipped one.
    EXPECT_EQ(c->getMsgIdFromChatIdAfter(4, 1, &total), (QList<qint64>{101, 102})) << "the oldest skipped";
    EXPECT_EQ(total, 3);
    // Skipping as many ids as the chat has gives an empty list.
    EXPECT_TRUE(c->getMsgIdFromChatIdAfter(4, 3, &total).isEmpty());
    EXPECT_TRUE(c->getMsgIdFromChatIdAfter(9, 0, &total).isEmpty());
    EXPECT_EQ(total, 0) << "a chat without ids";
    EXPECT_EQ(c->getChatIdFromMsgId(102), 4);
}

// The question also records: the first call for a user and client id answers false and stores the
// pair, so the same call then answers true. Asking twice about one message would therefore make it
// look like a repeat.
TEST(IdCache, RepeatedClientMessageIdsPerUser) {
    CachePtr c = newCache();
    EXPECT_FALSE(c->isCliMsgIdDuplicate(1, 77));
    EXPECT_TRUE(c->isCliMsgIdDuplicate(1, 77));
    EXPECT_TRUE(c->isCliMsgIdDuplicate(1, 77));
    EXPECT_FALSE(c->isCliMsgIdDuplicate(2, 77)) << "another user's id space";
    // The setter marks the id as seen without asking, so the first question about 5 already
    // answers true.
    c->setCliMsgIdOfUserId(3, 5);
    c->setCliMsgIdOfUserId(3, 5); // stored twice: answers stay the same
    EXPECT_TRUE(c->isCliMsgIdDuplicate(3, 5));
    EXPECT_FALSE(c->isCliMsgIdDuplicate(3, 6));
}

// Three status stores with three different rules: the status by server id can only rise, the
// parked status is removed by reading it, and the status cache keeps whatever was written last.
TEST(IdCache, StatusRules) {
    CachePtr c = newCache();
    c->setMsgIdWithStatus(1, 2);
    c->setMsgIdWithStatus(1, 1);
    EXPECT_EQ(c->getStatusOfMsgId(1), 2) << "never lowered";
    c->setMsgIdWithStatus(1, 3);
    EXPECT_EQ(c->getStatusOfMsgId(1), 3);
    // Setting -9 on an id without a status leaves the answer at Unknown, the same as setting
    // Unknown itself.
    c->setMsgIdWithStatus(2, -9);
    c->setMsgIdWithStatus(3, SendStatus::Unknown);
    EXPECT_EQ(c->getStatusOfMsgId(2), SendStatus::Unknown);
    EXPECT_EQ(c->getStatusOfMsgId(3), SendStatus::Unknown);

    c->setMsgIdAndStatusWithoutLocalId(10, 3);
    // Reading takes the parked status away, so a caller has to keep the result; the second read
    // finds nothing.
    EXPECT_EQ(c->getStatusOfMsgIdWithoutLocalId(10), 3);
    EXPECT_EQ(c->getStatusOfMsgIdWithoutLocalId(10), SendStatus::Unknown) << "taken";
    c->setMsgIdAndStatusWithoutLocalId(11, SendStatus::Unknown);
    EXPECT_EQ(c->getStatusOfMsgIdWithoutLocalId(11), SendStatus::Unknown);
    c->setMsgIdAndStatusWithoutLocalId(11, 3);
    EXPECT_EQ(c->getStatusOfMsgIdWithoutLocalId(11), 3) << "a parked unknown status stayed and was replaced";

    c->cacheStatusMessage(20, 4);
    c->cacheStatusMessage(20, 1);
    EXPECT_EQ(c->getStatusMessage(20), 1) << "the status cache replaces";
}

TEST(IdCache, MembershipAndGates) {
    CachePtr c = newCache();
    c->setReceivedMsgId(5);
    c->setReceivedMsgId(5);
    EXPECT_TRUE(c->isMsgReceived(5));
    c->setMessageCancel(6);
    EXPECT_TRUE(c->isMessageCancel(6));
    EXPECT_FALSE(c->isMessageCancel(5));

    // Answers true when the given local id equals the chat's current preview. With no preview
    // stored the current one counts as -1, so -1 matches and 8 does not; after 8 is stored it is
    // the other way round.
    EXPECT_TRUE(c->isNeedUpdatePreviewStatus(1, -1)) << "no preview counts as -1";
    EXPECT_FALSE(c->isNeedUpdatePreviewStatus(1, 8));
    c->setLocalIdPreivewOfChatId(1, 8);
    EXPECT_TRUE(c->isNeedUpdatePreviewStatus(1, 8));
    EXPECT_FALSE(c->isNeedUpdatePreviewStatus(1, -1));

    // The first call for an id answers true and closes the gate, so this is not a plain query:
    // calling it just to look uses up the one true answer.
    EXPECT_TRUE(c->needSaveLoadMore(9, false));
    EXPECT_FALSE(c->needSaveLoadMore(9, false));
    EXPECT_TRUE(c->needSaveLoadMore(9, true)) << "groups have their own gate";
    EXPECT_FALSE(c->needSaveLoadMore(9, true));

    c->cacheIdCurrentLoadMore(9, true);
    EXPECT_TRUE(c->isIdCurrentLoadMore(9, true));
    EXPECT_FALSE(c->isIdCurrentLoadMore(9, false));
    c->removeIdCurrentLoadMore(9, true);
    EXPECT_FALSE(c->isIdCurrentLoadMore(9, true));
}

} // namespace

// The compact id table behind the per-message entries, against a map doing
// the same: any 64-bit key (0, negative, extreme), replaced values, removals
// and re-insertions, through many growths and a churn of removed slots.
TEST(IdTable, AgreesWithAMapThroughGrowthAndChurn) {
    mivu::cachemodel::IdTable<qint64> table;
    std::map<qint64, qint64> expected;
    // Keys that a hashed table might reserve as its empty or removed mark; reserving one would
    // lose a real entry. The value k ^ 7 differs from the key, for example 0 gives 7 and -1 gives
    // -8.
    const qint64 edges[] = {0, -1, 1, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    for (qint64 k : edges) {
        table.insert(k, k ^ 7);
        expected[k] = k ^ 7;
    }
    quint64 seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int round = 0; round < 50000; ++round) {
        // Keys run from -2000 to 1999, so 0, 1 and -1 are overwritten or removed along the way,
        // while the two extreme keys keep their first values to the end.
        const qint64 k = qint64(next() % 4000) - 2000; // repeats: replaces, removals, re-insertions
        // Two inserts for each removal on average, so the table stays well filled while slots keep
        // being freed and reused.
        switch (next() % 3) {
        case 0:
        case 1:
            table.insert(k, round);
            expected[k] = round;
            break;
        default:
            // The return value of remove must tell whether the key was present, and the map's
            // erase count gives the expected answer.
            EXPECT_EQ(table.remove(k), expected.erase(k) == 1) << k;
        }
    }
    for (qint64 i = 0; i < 20000; ++i) { // growth with rising ids, as local ids come
        table.insert(1000000 + i, i);
        expected[1000000 + i] = i;
    }
    ASSERT_EQ(table.size(), int(expected.size()));
    // No stored value is -99, so a missing key cannot pass as a match.
    for (const auto& e : expected)
        ASSERT_EQ(table.value(e.first, -99), e.second) << e.first;
    // Reaches 100 keys beyond the random range at both ends, so keys that were not inserted are
    // checked for false hits too.
    for (qint64 k = -2100; k < 2100; ++k) {
        EXPECT_EQ(table.contains(k), expected.count(k) == 1) << k;
    }
    EXPECT_EQ(table.value(999, -99), expected.count(999) ? expected[999] : -99);
    EXPECT_FALSE(table.contains(5000000));
}

// The local-id table keeps a rising run of keys in blocks and the rest in a
// hashed table: against a map, for the shapes local ids come in (a rising
// run with small gaps, stored messages read back with older ids first or in
// between, a far jump, removals that thin the run out, extreme keys).
TEST(LocalIdTable, AgreesWithAMapWhateverShapeTheKeysCome) {
    struct Shape {
        const char* what;
        std::function<qint64(int, quint64)> key; // the key of step i, given a random number
    };
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // In the gap shape, step 0 gives 5000 to 5002 and step 1 gives 5003 to 5005, so keys rise by 1
    // to 5. In the far-jump shape, step 699 gives 699 or 700 and step 700 jumps to 100000000 or
    // 100000001; the random extra 1 also makes neighbouring steps collide on the same key.
    const Shape shapes[] = {
        {"rising run", [](int i, quint64) { return qint64(5000 + i); }},
        {"rising with gaps", [](int i, quint64 r) { return qint64(5000 + i * 3 + qint64(r % 3)); }},
        {"older ids first, then a rising run",
         [](int i, quint64 r) { return i < 300 ? qint64(r % 100000) : qint64(1000000 + i); }},
        {"older ids in between", [](int i, quint64 r) { return i % 4 ? qint64(1000000 + i) : qint64(r % 900000); }},
        {"far jumps", [](int i, quint64 r) { return qint64(i / 700) * 100000000 + i % 700 + qint64(r % 2); }},
        {"extremes", [](int i, quint64 r) { return r % 2 ? kMax - (i % 3000) : kMin + (i % 3000); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        mivu::cachemodel::LocalIdTable<qint64> table;
        std::map<qint64, std::pair<qint64, uint8_t>> expected;
        quint64 seed = 7;
        auto next = [&seed] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return seed >> 33;
        };
        for (int i = 0; i < 12000; ++i) {
            const qint64 k = shape.key(i, next());
            if (next() % 5 == 0) { // a removal of a key seen lately
                // The max keeps the first steps from asking for a negative step. A fresh random
                // number is used, so in the random shapes the key often was not stored; the map
                // decides whether the removal should succeed.
                const qint64 gone = shape.key(std::max(0, i - int(next() % 50)), next());
                EXPECT_EQ(table.remove(gone), expected.erase(gone) == 1) << gone;
                continue;
            }
            const auto it = expected.find(k);
            // entry uses the offered value only when it creates the key, so the expectation is the
            // step number for a new key and the earlier value for a known one.
            const qint64 value = it == expected.end() ? i : it->second.first; // made once, then kept
            // The result gives pointers to the value and its tag, and the tag is written through
            // it. The tag keeps the low 8 bits of the step, so step 300 stores 44.
            const auto e = table.entry(k, i);
            ASSERT_EQ(*e.value, value) << k;
            *e.tag = uint8_t(i);
            expected[k] = {value, uint8_t(i)};
        }
        ASSERT_EQ(table.size(), int(expected.size()));
        for (const auto& [k, v] : expected) {
            // The result tests false for an absent key, so it is asserted before its pointers are
            // read.
            const auto e = table.get(k);
            ASSERT_TRUE(e) << k;
            EXPECT_EQ(*e.value, v.first) << k;
            EXPECT_EQ(*e.tag, v.second) << k;
        }
        // Probes around the edges: 4999 lies just below the first run, and the last two lie 2001
        // keys beyond the extreme runs. Some shapes may hold some of these keys, so the map
        // decides.
        for (qint64 k : {qint64(0), qint64(-1), qint64(4999), qint64(123456789), kMin + 5000, kMax - 5000})
            EXPECT_EQ(bool(table.get(k)), expected.count(k) == 1) << k;
    }
}
