/*
 * Checks how the model divides a conversation's message list into runs, each a start index and a
 * count, and how it reads pages back out of them. The first tests call the model's static run
 * operations on a small hand-built conversation and compare the resulting runs with tables of key
 * stretches or, for random pages, with plain key intervals. The later ones fill a whole model
 * through live messages and pages, then check key order, paging around an anchor, the flags for
 * further history and the jump anchor. Static assertions in between check argument types at
 * compile time.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>
#include <type_traits>

#include "ModelFixture.h"

namespace {

using mivutest::keysOf;
using mivutest::makeMessage;
using mivutest::newModel;

using Range = QPair<qint64, qint64>; // first and last key of a stretch

// A conversation's list and runs driven through the model's run operations.
struct Conversation {
    // Owned records, oldest first. The runs refer to positions in this list, so an insertion or
    // removal here must also shift the runs behind it.
    QList<DataMessage*> messages;
    // Owned as well. Laid end to end the runs cover the whole list, which stretches() checks.
    QList<fragment_messages_st*> runs;
    QMutex keyLock;
    // The keys already stored. The value 1 is the same conversation id that merge() passes as its
    // last argument.
    QMap<qint64, qint64> keys;

    Conversation() = default;
    // Starts with one run per stretch, in order.
    explicit Conversation(const QList<Range>& stretches) {
        // A run starts at the list size before its messages are appended: {1, 10} and {21, 25}
        // give start 0 with count 10, then start 10 with count 5.
        for (const Range& r : stretches) {
            runs.append(new fragment_messages_st{int(messages.size()), int(r.second - r.first + 1)});
            for (qint64 k = r.first; k <= r.second; ++k) {
                messages.append(makeMessage(k));
                keys.insert(k, 1);
            }
        }
    }
    // Frees what the merge kept; merge() has already freed the rest. The QMutex member rules out
    // copying, so two objects cannot free the same records.
    ~Conversation() {
        qDeleteAll(messages);
        qDeleteAll(runs);
    }

    // Merges the page [lo, hi]; records the merge does not keep are freed.
    bool merge(qint64 lo, qint64 hi, bool newestFirst) {
        QList<DataMessage*> page;
        for (qint64 k = lo; k <= hi; ++k)
            page.append(makeMessage(k));
        // The flag passed to the model has to describe the real order of the page, so the page
        // built in ascending order is turned round when the flag is set.
        if (newestFirst)
            std::reverse(page.begin(), page.end());
        const bool changed = MivuModel::updateFragmentMessages(&runs, &messages, page, newestFirst, &keyLock, &keys, 1);
        // Compares pointers, not keys: a page record whose key was already stored is a different
        // object from the stored one and must be freed here. The set has to be built after the
        // merge, when the list holds its final records.
        const QSet<DataMessage*> kept(messages.cbegin(), messages.cend());
        for (DataMessage* m : page)
            if (!kept.contains(m))
                delete m;
        return changed;
    }

    // The runs as key stretches; fails the test when the runs do not tile the
    // list or a run is not one unbroken stretch of keys.
    QList<Range> stretches() const {
        QList<Range> out;
        // The index at which the next run has to begin if there is neither a gap nor an overlap
        // between runs.
        int next = 0;
        for (const fragment_messages_st* r : runs) {
            // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a
            // value and so do not compile in a function that returns a list.
            EXPECT_EQ(r->start, next);
            EXPECT_GE(r->count, 1);
            // The count check above must hold for this to be meaningful: a run without messages
            // has no first key.
            const qint64 first = messages.at(r->start)->localId;
            for (int i = 0; i < r->count; ++i)
                EXPECT_EQ(messages.at(r->start + i)->localId, first + i) << "gap inside a run";
            out.append({first, messages.at(r->start + r->count - 1)->localId});
            next = r->start + r->count;
        }
        // The last run has to end exactly at the list's end. Without runs the value is still 0, so
        // an empty conversation passes.
        EXPECT_EQ(next, messages.size());
        return out;
    }
};

// Each row merges one page into a fresh conversation and compares both the reported change and the
// resulting runs.
TEST(HistoryRuns, MergeCases) {
    struct Case {
        const char* what;
        QList<Range> before;
        // First and last key of the page, both included.
        Range page;
        // Expected return value of the merge: false when the page lies inside a run and brings no
        // new key.
        bool changed;
        QList<Range> after;
    };
    // Runs join through a shared key, not through being neighbours: page 6 to 10 before run 11 to
    // 20 stays a run of its own, while page 8 to 12 shares 11 and 12 and gives 8 to 20. Page 8 to
    // 22 shares keys with both 1 to 10 and 21 to 25 and supplies 11 to 20, so one run 1 to 25
    // remains.
    const Case cases[] = {
        {"first page", {}, {1, 5}, true, {{1, 5}}},
        {"older page before the only run", {{11, 20}}, {6, 10}, true, {{6, 10}, {11, 20}}},
        {"page overlapping the only run's start", {{11, 20}}, {8, 12}, true, {{8, 20}}},
        {"newer page after the only run", {{11, 20}}, {25, 30}, true, {{11, 20}, {25, 30}}},
        {"page overlapping the only run's end", {{11, 20}}, {18, 24}, true, {{11, 24}}},
        {"page inside the only run", {{11, 20}}, {12, 15}, false, {{11, 20}}},
        {"page inside the first of two runs", {{11, 20}, {31, 35}}, {12, 15}, false, {{11, 20}, {31, 35}}},
        {"page inside the last of two runs", {{11, 20}, {31, 40}}, {32, 35}, false, {{11, 20}, {31, 40}}},
        {"page older than every run", {{11, 20}, {31, 35}}, {1, 5}, true, {{1, 5}, {11, 20}, {31, 35}}},
        {"page overlapping the first run's start", {{11, 20}, {31, 35}}, {5, 12}, true, {{5, 20}, {31, 35}}},
        {"page bridging two runs", {{1, 10}, {21, 25}}, {8, 22}, true, {{1, 25}}},
        {"page extending the first run into the gap", {{1, 10}, {21, 25}}, {9, 15}, true, {{1, 15}, {21, 25}}},
        {"page in the gap", {{1, 10}, {21, 25}}, {13, 16}, true, {{1, 10}, {13, 16}, {21, 25}}},
        {"page overlapping the second run's start", {{1, 10}, {21, 25}}, {17, 22}, true, {{1, 10}, {17, 25}}},
        {"page after the last run", {{1, 10}, {21, 25}}, {30, 31}, true, {{1, 10}, {21, 25}, {30, 31}}},
        {"page overlapping the last run's end", {{1, 10}, {21, 25}}, {24, 28}, true, {{1, 10}, {21, 28}}},
        {"page bridging the middle gap of three runs", {{1, 5}, {11, 15}, {21, 25}}, {14, 22}, true,
         {{1, 5}, {11, 25}}},
        {"page reaching past both ends of the only run", {{11, 20}}, {5, 25}, true, {{5, 25}}},
        {"page reaching past both ends of the first run", {{11, 20}, {31, 35}}, {5, 25}, true, {{5, 25}, {31, 35}}},
    };
    for (const Case& c : cases) {
        // The order in which the page is handed over must not influence the result, so both orders
        // share one expectation.
        for (bool newestFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (newestFirst ? " (newest first)" : " (oldest first)"));
            // Built anew for each order, since the merge changes the conversation.
            Conversation conv(c.before);
            EXPECT_EQ(conv.merge(c.page.first, c.page.second, newestFirst), c.changed);
            EXPECT_EQ(conv.stretches(), c.after);
        }
    }
}

// The four messages of page 13 to 16 go in at index 10, behind the first run. The run that began
// at 10 moves to 14, and the one behind it from 15 to 19.
TEST(HistoryRuns, PageInTheGapMovesTheRunsBehindIt) {
    Conversation conv({{1, 10}, {21, 25}, {31, 32}});
    conv.merge(13, 16, true);
    // Stops the test here if the count is off, because the lines below index into the list.
    ASSERT_EQ(conv.runs.size(), 4);
    EXPECT_EQ(conv.runs[2]->start, 14);
    EXPECT_EQ(conv.runs[3]->start, 19);
}

// Works on runs alone, without messages: the operations take a list index and adjust only starts
// and counts.
TEST(HistoryRuns, RemovalShrinksAndDropsRuns) {
    QList<fragment_messages_st*> runs{new fragment_messages_st{0, 3}, new fragment_messages_st{3, 1},
                                      new fragment_messages_st{4, 2}};
    // Index 1 lies in the first run, which shrinks from 3 to 2; the runs behind it each move one
    // place forward, from 3 to 2 and from 4 to 3.
    EXPECT_TRUE(MivuModel::updateFragmentDeleteMessage(&runs, 1));
    EXPECT_EQ(runs[0]->count, 2);
    EXPECT_EQ(runs[1]->start, 2);
    EXPECT_EQ(runs[2]->start, 3);
    EXPECT_TRUE(MivuModel::updateFragmentDeleteMessage(&runs, 2)); // the only message of the middle run
    ASSERT_EQ(runs.size(), 2);
    // The first run has 2 messages and the middle run is gone, so the former third run now starts
    // at 2.
    EXPECT_EQ(runs[1]->start, 2);
    // Four messages remain, so index 9 belongs to no run and the call reports false.
    EXPECT_FALSE(MivuModel::updateFragmentDeleteMessage(&runs, 9));

    // Growing without an index extends the last run, here from 2 to 3 messages.
    EXPECT_TRUE(MivuModel::updateFragmentMessagesNotIndex(&runs, 1));
    EXPECT_EQ(runs[1]->count, 3);
    qDeleteAll(runs);

    // With no run to extend, the same call has to create the first one.
    QList<fragment_messages_st*> none;
    MivuModel::updateFragmentMessagesNotIndex(&none, 1);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0]->count, 1);
    qDeleteAll(none);
}

// The run bookkeeping against a reference of key intervals: a page joins every
// run it shares a key with, else it is a run of its own. Pages are stretches of
// history that do not swallow a whole run, as the core reads them.
TEST(HistoryRuns, RandomPagesAgreeWithTheIntervalReference) {
    // A fixed seed makes each execution draw the same pages, so a failure reported by sequence and
    // step can be repeated.
    QRandomGenerator rng(20261214);
    constexpr qint64 kKeys = 150;
    for (int sequence = 0; sequence < 300; ++sequence) {
        Conversation conv;
        QList<Range> reference;
        for (int step = 0; step < 25; ++step) {
            // The upper bound of bounded() is exclusive, hence the + 1 to let key 150 be drawn.
            const qint64 lo = rng.bounded(1, int(kKeys) + 1);
            // Adds 0 to 19, so a page has at most 20 keys, and cuts it off at the highest key.
            const qint64 hi = std::min(kKeys, lo + rng.bounded(0, 20));
            // True when the page reaches past both ends of a run: 5 to 25 swallows 11 to 20, but
            // 11 to 25 does not, because it starts on the run's first key.
            bool swallows = false;
            for (const Range& r : reference)
                swallows = swallows || (lo < r.first && hi > r.second);
            if (swallows)
                continue;

            bool inside = false;
            QList<Range> next;
            Range joined{lo, hi};
            for (const Range& r : reference) {
                // The upper comparison is strict. A page ending exactly on a run's last key, such
                // as 15 to 20 in 11 to 20, is expected to report a change although the intervals
                // stay as they were.
                inside = inside || (r.first <= lo && hi < r.second);
                if (r.first <= hi && r.second >= lo)
                    joined = {std::min(joined.first, r.first), std::max(joined.second, r.second)};
                else
                    next.append(r);
            }
            // The joined interval lands at the end regardless of its keys, so sorting has to
            // restore key order before the comparison with the runs.
            next.append(joined);
            std::sort(next.begin(), next.end());

            const bool changed = conv.merge(lo, hi, rng.bounded(2) == 0);
            // ASSERT, because later steps build on this state and would only repeat the first
            // mismatch.
            ASSERT_EQ(changed, !inside) << "sequence " << sequence << " step " << step;
            if (changed)
                reference = next;
            ASSERT_EQ(conv.stretches(), reference) << "sequence " << sequence << " step " << step;
        }
    }
}

// Every way a message reaches a conversation of the model places it by its
// key (the order it happened in), whatever the model held: a live message (a
// received one, an own send), the newest page (which joins the messages held
// after it), a page next to an anchor. Keys of the list oldest first, and its
// runs as key stretches.
TEST(HistoryRuns, EveryWayInPlacesAMessageByItsKey) {
    struct Step {
        char how; // 'm': one live message, 'n': the newest page, 'p': a page next to an anchor
        // For 'm' just the first key is used; for pages the keys are written oldest first.
        QList<qint64> keys;
    };
    struct Case {
        const char* what;
        QList<Step> steps;
        QList<qint64> keys;
        // First and last key of each run. Unlike in the merge tests, keys may be missing in
        // between: 38, 39, 40, 42, 43 is the single run 38 to 43.
        QList<Range> runs;
    };
    // In the last row the page 1, 2 shares no key with 20, 21 and forms its own run. Live message
    // 10 then falls between them and is counted to the later run, giving 10 to 21.
    const Case cases[] = {
        {"live messages out of key order", {{'m', {5}}, {'m', {9}}, {'m', {7}}}, {5, 7, 9}, {{5, 9}}},
        {"greetings held, the newest page holds own sends after them",
         {{'m', {40}}, {'m', {41}}, {'n', {39, 40, 41, 42, 43}}}, {39, 40, 41, 42, 43}, {{39, 43}}},
        {"greetings and an own send held, the newest page with a stored one between",
         {{'m', {40}}, {'m', {43}}, {'n', {38, 39, 40, 42}}}, {38, 39, 40, 42, 43}, {{38, 43}}},
        {"an older page from the oldest held moves on",
         {{'m', {40}}, {'n', {30, 31, 40, 41}}, {'p', {28, 29, 30}}}, {28, 29, 30, 31, 40, 41}, {{28, 41}}},
        {"a live message below a stretch held after a jump joins the stretch after it",
         {{'n', {20, 21}}, {'p', {1, 2}}, {'m', {10}}}, {1, 2, 10, 20, 21}, {{1, 2}, {10, 21}}},
    };
    for (const Case& c : cases) {
        for (bool isGroup : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (isGroup ? " (group)" : ""));
            auto m = newModel();
            for (const Step& step : c.steps) {
                if (step.how == 'm') {
                    m->addMessage(1, isGroup, makeMessage(step.keys.first()));
                    continue;
                }
                QList<DataMessage*> page;
                for (qint64 k : step.keys)
                    page.prepend(makeMessage(k)); // newest first, as the core reads them
                // Mode -1 hands the page over as the newest one, 0 as a page beside an anchor; the
                // true before it says that the page is newest first.
                m->addListMessage(1, isGroup, page, true, step.how == 'n' ? -1 : 0, false);
            }
            // Without anchor and limit the read crosses run boundaries and returns the newest
            // message first, so the keys are reversed to match the table.
            QList<qint64> keys = keysOf(m->getMessages(1, isGroup, true, -1, -1, nullptr, nullptr, false));
            std::reverse(keys.begin(), keys.end());
            EXPECT_EQ(keys, c.keys);
            // Relies on addGroup and addUser handing back the conversation filled above. The cast
            // gives both branches a common pointer type.
            DataConversation* conv = isGroup ? static_cast<DataConversation*>(m->addGroup(1, "", -1, {}, "", 0, "", ""))
                                             : m->addUser(1);
            // Runs and list are read together under the conversation's mutex, since the indices of
            // one are valid only for the matching state of the other.
            std::lock_guard<mivu::model::Mutex> lock(conv->mutex);
            QList<Range> runs;
            for (const fragment_messages_st* r : *conv->fragments)
                runs.append({conv->messages->at(r->start)->localId, conv->messages->at(r->start + r->count - 1)->localId});
            EXPECT_EQ(runs, c.runs);
        }
    }
}

// A model conversation with the runs {1..20} and {41..48} (keys = local ids).
struct PagedModel {
    mivutest::ModelPtr model = newModel();
    explicit PagedModel(bool isGroup = false, bool hasMore = false) {
        // The live messages come first and form the newest run. The older page shares no key with
        // them, so it stays a separate run with a gap from 21 to 40.
        for (qint64 k = 41; k <= 48; ++k)
            model->addMessage(1, isGroup, makeMessage(k));
        QList<DataMessage*> older;
        for (qint64 k = 20; k >= 1; --k)
            older.append(makeMessage(k));
        // Records are appended from 20 down to 1 to agree with the newest-first flag; hasMore
        // becomes the conversation's database flag.
        model->addListMessage(1, isGroup, older, true, 0, hasMore);
    }
};

// One model serves all rows, as reading pages leaves its runs unchanged.
TEST(HistoryPaging, ReadsRelativeToAnAnchor) {
    PagedModel p;
    struct Case {
        const char* what;
        bool older;
        // -1 means no anchor: the read starts at the newest message.
        qint64 anchor;
        // -1 means no limit, while 0 asks for nothing and yields an empty page.
        int count;
        bool includeAnchor;
        QList<qint64> keys;
        bool moreOlder, moreNewer;
    };
    // A page with an anchor stays inside the anchor's run: newer after 17 with room for 10 stops
    // at 20 and does not continue at 41. Older pages come newest first and newer ones oldest
    // first, except that without an anchor the newer direction also returns the latest page newest
    // first. Rows with an empty page expect both flags false.
    const Case cases[] = {
        {"older from the newest", true, -1, 5, false, {48, 47, 46, 45, 44}, true, false},
        {"older, whole last run", true, -1, 50, false, {48, 47, 46, 45, 44, 43, 42, 41}, true, false},
        {"older before an anchor", true, 15, 3, false, {14, 13, 12}, true, true},
        {"older reaching the list start", true, 3, 10, false, {2, 1}, false, true},
        {"older from a run's first message", true, 41, 5, false, {}, false, false},
        {"older from the list's first message", true, 1, 5, false, {}, false, false},
        {"older from an unknown anchor", true, 30, 5, false, {}, false, false},
        {"newer after an anchor", false, 17, 10, false, {18, 19, 20}, true, true},
        {"newer from an anchor included", false, 1, 2, true, {1, 2}, false, true},
        {"newer at a run's end", false, 20, 5, false, {}, false, false},
        {"newer, latest page", false, -1, 3, false, {48, 47, 46}, true, false},
        {"no limit", true, 20, -1, false, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, false, true},
        // The core's "every message of the conversation": both runs, not only the newest.
        {"no anchor, no limit", false, -1, -1, false,
         {48, 47, 46, 45, 44, 43, 42, 41, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         false, false},
        {"older, no anchor, no limit", true, -1, -1, false,
         {48, 47, 46, 45, 44, 43, 42, 41, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         false, false},
        {"count 0", true, -1, 0, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags start with the opposite of the expected value, so a call that leaves one
        // unwritten fails.
        bool moreOlder = !c.moreOlder, moreNewer = !c.moreNewer;
        const auto page = p.model->getMessages(1, false, c.older, c.anchor, c.count, &moreOlder, &moreNewer,
                                               c.includeAnchor);
        EXPECT_EQ(keysOf(page), c.keys);
        EXPECT_EQ(moreOlder, c.moreOlder);
        EXPECT_EQ(moreNewer, c.moreNewer);
    }
    // An unknown conversation gives an empty page, and null may be passed for flags that are not
    // wanted.
    EXPECT_TRUE(p.model->getMessages(2, false, true, -1, 5, nullptr, nullptr, false).isEmpty());
}

TEST(HistoryPaging, DatabaseFlagDecidesWhetherOlderHistoryRemains) {
    auto m = newModel();
    for (qint64 k = 1; k <= 8; ++k)
        m->addMessage(1, false, makeMessage(k));
    bool moreOlder = true, moreNewer = true;
    // The limit of 20 exceeds the 8 messages held, so the read reaches the start of the list and
    // the database flag alone decides what is reported as older.
    EXPECT_EQ(m->getMessages(1, false, true, -1, 20, &moreOlder, &moreNewer, false).size(), 8);
    EXPECT_FALSE(moreOlder);
    m->setHasMoreDB(1, ConversationIsGroup(false), MoreInDatabase(true));
    EXPECT_TRUE(m->getHasMoreDB(1, false));
    // The same read as before; just the database flag differs, and now older history is reported.
    m->getMessages(1, false, true, -1, 20, &moreOlder, &moreNewer, false);
    EXPECT_TRUE(moreOlder);
    // An anchor outside every run: the database flag alone tells.
    m->getMessages(1, false, false, 99, 5, &moreOlder, nullptr, false);
    EXPECT_TRUE(moreOlder);
    m->getMessages(1, false, false, -1, -1, &moreOlder, &moreNewer, false);
    EXPECT_TRUE(moreOlder);
    EXPECT_FALSE(moreNewer);

    m->setHasMoreDB(2, ConversationIsGroup(false), MoreInDatabase(true)); // no messages: not stored
    // The conversation is created after the flag was set, so the false below shows that the
    // earlier call left nothing behind.
    m->addUser(2);
    EXPECT_FALSE(m->getHasMoreDB(2, false));
}

// Arguments of one type side by side cannot change places unnoticed: a swapped
// call, or one with plain values, does not compile.
using SetHasMore = decltype(&MivuModel::setHasMoreDB);
static_assert(std::is_invocable_v<SetHasMore, MivuModel*, qint64, ConversationIsGroup, MoreInDatabase>);
static_assert(!std::is_invocable_v<SetHasMore, MivuModel*, qint64, MoreInDatabase, ConversationIsGroup>);
// Plain bools are refused because the wrapper types do not convert from bool implicitly; callers
// have to name them.
static_assert(!std::is_invocable_v<SetHasMore, MivuModel*, qint64, bool, bool>);
using UpdateShareFile = decltype(&MivuModel::updateShareFileData);
static_assert(std::is_invocable_v<UpdateShareFile, MivuModel*, qint64, bool, qint64, FileChecksum, FileLink, qint64>);
static_assert(!std::is_invocable_v<UpdateShareFile, MivuModel*, qint64, bool, qint64, FileLink, FileChecksum, qint64>);
// The same for the two text arguments: a QString has to be wrapped explicitly as checksum or link.
static_assert(!std::is_invocable_v<UpdateShareFile, MivuModel*, qint64, bool, qint64, QString, QString, qint64>);

// With 40 messages in one run, key 5 is too near the start and gives the run's first key, 1. Key
// 30 steps back 12 messages in a group, to 18, and 13 in a user conversation, to 17. A key or
// conversation not held gives -1.
TEST(HistoryPaging, JumpAnchorStepsBackInsideTheRun) {
    for (bool isGroup : {true, false}) {
        SCOPED_TRACE(isGroup ? "group" : "user");
        auto m = newModel();
        for (qint64 k = 1; k <= 40; ++k)
            m->addMessage(1, isGroup, makeMessage(k));
        EXPECT_EQ(m->getMessageIdJumpMem(1, isGroup, 5), 1);
        EXPECT_EQ(m->getMessageIdJumpMem(1, isGroup, 30), isGroup ? 18 : 17);
        EXPECT_EQ(m->getMessageIdJumpMem(1, isGroup, 99), -1);
        EXPECT_EQ(m->getMessageIdJumpMem(2, isGroup, 5), -1);
    }
    // Only four messages, 41 to 44, precede 45 in its run, fewer than the usual step back, so the
    // run's first key is the answer.
    PagedModel p;
    EXPECT_EQ(p.model->getMessageIdJumpMem(1, false, 45), 41); // not back across the gap
}

} // namespace
