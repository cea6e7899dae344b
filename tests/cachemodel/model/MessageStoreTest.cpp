/*
 * Checks how the model stores, finds, copies and removes messages, together with the per-message
 * state kept beside them: send and download status, recall marks, delivery targets, group mentions
 * and previews. Tests fill a fresh model through addMessage or addListMessage and read it back by
 * key, by count or as a page. Single-message getters return copies that the caller frees, hence
 * the unique_ptr wrappers, while pages from getMessages are released by the model. Some tests run
 * two or more threads against one model to check id allocation, conversation creation and page
 * lifetime.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <thread>

#include "cachemodel/MivuCache.h"
#include "core/protocol/ProtocolCodes.h"
#include "ModelFixture.h"

namespace {

using mivutest::keysOf;
using mivutest::makeMessage;
using mivutest::newModel;

// The keys of a user conversation's list, in list order.
QList<qint64> storedKeys(MivuModel* m, qint64 userId, bool) {
    // Doubles as the lookup: for a known id addUser hands back the stored conversation.
    DataUser* user = m->addUser(userId);
    std::lock_guard<mivu::model::Mutex> lock(user->mutex);
    // The list pointer can be null, which counts as empty. The keys are collected while the lock
    // is still held.
    return user->messages ? keysOf(*user->messages) : QList<qint64>{};
}

// A key stays registered after its message is removed, so a message once removed cannot return
// through a later add or page.
TEST(MessageStore, DuplicateKeysAreDroppedEvenAfterRemoval) {
    auto m = newModel();
    m->addMessage(1, false, makeMessage(10));
    m->addMessage(1, false, makeMessage(11));
    m->addMessage(1, false, makeMessage(10)); // duplicate: destroyed, nothing changes
    EXPECT_EQ(m->getCountMessage(1, false), 2);

    m->remMessage(1, false, 10);
    EXPECT_EQ(m->getCountMessage(1, false), 1);
    m->addMessage(1, false, makeMessage(10)); // removed once, never stored again
    // Key 10 is refused and 5 is new, so 11 and 5 make the count of 2, with 5 placed first
    // although it arrived last.
    m->addListMessage(1, false, {makeMessage(10), makeMessage(5)}, true, -1, false);
    EXPECT_EQ(m->getCountMessage(1, false), 2);
    std::unique_ptr<DataMessage> first(m->getFirstMessage(1, false));
    EXPECT_EQ(first->localId, 5);
}

TEST(MessageStore, CountsAndCopies) {
    auto m = newModel();
    // -1 stands for a conversation the model does not know, 0 for a known one without messages.
    EXPECT_EQ(m->getCountMessage(4, false), -1);
    m->addUser(4);
    EXPECT_EQ(m->getCountMessage(4, false), 0);
    EXPECT_EQ(m->getMessage(4, false, 1), nullptr);
    EXPECT_EQ(m->getFirstMessage(4, false), nullptr);
    EXPECT_EQ(m->getNewestMessage(4, false), nullptr);

    for (qint64 k : {1, 2, 3})
        m->addMessage(4, false, makeMessage(k));
    std::unique_ptr<DataMessage> copy(m->getMessage(4, false, 2));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, "text 2");
    copy->text = "changed"; // a copy is the caller's alone
    // Fetched anew to show that the stored record did not take over the change made to the first
    // copy.
    std::unique_ptr<DataMessage> again(m->getMessage(4, false, 2));
    EXPECT_EQ(again->text, "text 2");
    EXPECT_EQ(std::unique_ptr<DataMessage>(m->getNewestMessage(4, false))->localId, 3);
    EXPECT_EQ(std::unique_ptr<DataMessage>(m->getFirstMessage(4, false))->localId, 1);

    m->clearMessages(4, false);
    // Clearing keeps the conversation itself: the count is 0, not -1, and new messages are
    // accepted afterwards.
    EXPECT_EQ(m->getCountMessage(4, false), 0);
    m->addMessage(4, false, makeMessage(9));
    EXPECT_EQ(m->getCountMessage(4, false), 1);
}

TEST(MessageStore, MessagesOfUnsortedArrivalAreStillFound) {
    auto m = newModel();
    for (qint64 k : {5, 9, 7, 8, 2})
        m->addMessage(1, false, makeMessage(k));
    for (qint64 k : {5, 9, 7, 8, 2})
        EXPECT_NE(std::unique_ptr<DataMessage>(m->getMessage(1, false, k)), nullptr) << k;
    // 6 lies between the held keys 5 and 7, so a search that settled for the nearest key would
    // fail here.
    EXPECT_EQ(m->getMessage(1, false, 6), nullptr);
    m->remMessage(1, false, 7);
    EXPECT_EQ(m->getMessage(1, false, 7), nullptr);
    EXPECT_EQ(m->getCountMessage(1, false), 4);
}

// A sorted list is searched by bisection with no index kept; messages that
// arrive out of key order (a lower key added after a higher one, a batch of
// newer keys added as a page) are placed by key, and every key is found and
// no absent one, also after removals and after the list is cleared.
TEST(MessageStore, KeysAreFoundWhicheverOrderTheyArrived) {
    struct Case {
        const char* what;
        QList<qint64> appended;
        QList<qint64> frontBatch; // added as an older batch (mode -1), oldest first
        // Keys below, between and above the held ones, so that a search ending at either edge or
        // in a gap is covered.
        QList<qint64> absent;
    };
    // In the last row 8 and 9 arrive as an older batch although they are newer than 5 and 6; they
    // must still end up where their keys belong.
    const Case cases[] = {
        {"sorted", {2, 5, 9}, {}, {1, 3, 10}},
        {"lower key appended", {5, 9, 7, 8}, {}, {6, 10}},
        {"newer batch in front", {5, 6}, {8, 9}, {7, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = newModel();
        for (qint64 k : c.appended)
            m->addMessage(1, false, makeMessage(k));
        if (!c.frontBatch.isEmpty()) {
            QList<DataMessage*> batch;
            for (qint64 k : c.frontBatch)
                batch.append(makeMessage(k));
            // The false after the batch says that it is oldest first, the order in which the table
            // lists it.
            m->addListMessage(1, false, batch, false, -1, false);
        }
        const QList<qint64> all = c.appended + c.frontBatch;
        for (qint64 k : all)
            EXPECT_EQ(std::unique_ptr<DataMessage>(m->getMessage(1, false, k))->localId, k);
        for (qint64 k : c.absent)
            EXPECT_EQ(m->getMessage(1, false, k), nullptr) << k;
        // Removes the key that arrived last and checks that the one that arrived first can still
        // be found, so the search works on the shortened list.
        m->remMessage(1, false, all.last());
        EXPECT_EQ(m->getMessage(1, false, all.last()), nullptr);
        EXPECT_EQ(std::unique_ptr<DataMessage>(m->getMessage(1, false, all.first()))->localId, all.first());

        // After clearing, new keys must be found and old ones must not, which would fail if search
        // state from the former list were still in use.
        m->clearMessages(1, false);
        for (qint64 k : {20, 21})
            m->addMessage(1, false, makeMessage(k));
        EXPECT_EQ(std::unique_ptr<DataMessage>(m->getMessage(1, false, 21))->localId, 21);
        EXPECT_EQ(m->getMessage(1, false, all.first()), nullptr);
    }
}

TEST(MessageStore, AckStatusOnlyRisesDownloadStatusIsStoredAsGiven) {
    auto m = newModel();
    EXPECT_EQ(m->getMessageAckStatus(1), SendStatus::Unknown);
    // A value below the current status is ignored, so the message stays at Unknown.
    m->setMessageAckStatus(1, -9);
    EXPECT_EQ(m->getMessageAckStatus(1), SendStatus::Unknown);
    m->setMessageAckStatus(1, 5);
    // 3 is lower than the stored 5 and is dropped; a late, lower acknowledgement cannot set a
    // message back.
    m->setMessageAckStatus(1, 3);
    EXPECT_EQ(m->getMessageAckStatus(1), 5);

    // A message without a stored download status reports 4.
    EXPECT_EQ(m->getMessageDownloadStatus(1), 4);
    m->setMessageDownloadStatus(1, 9);
    // Unlike the send status this one may fall: 1 replaces 9.
    m->setMessageDownloadStatus(1, 1);
    EXPECT_EQ(m->getMessageDownloadStatus(1), 1);

    EXPECT_FALSE(m->isMessageUndone(1));
    m->setMessageUndo(1);
    EXPECT_TRUE(m->isMessageUndone(1));
    EXPECT_EQ(m->getTimeUndoMessage(), 60000);
}

TEST(MessageStore, LocalIdCounter) {
    auto m = newModel();
    m->setLocalId(41);
    // The counter is raised before it is returned, so the first id after setting 41 is 42.
    EXPECT_EQ(m->getLocalId(), 42);
    EXPECT_EQ(m->getLocalId(), 43);
    // Set again lower (a store that holds less), the ids still rise.
    m->setLocalId(7);
    EXPECT_EQ(m->getLocalId(), 44);

    // Handed out once each, whatever the threads.
    QSet<qint64> seen;
    // Protects just the set. The ids are drawn before it is taken, so the threads really compete
    // inside getLocalId.
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const qint64 id = m->getLocalId();
                std::lock_guard<std::mutex> l(lock);
                seen.insert(id);
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads draw 500 ids each. The set drops repeats, so any id handed out twice would
    // leave fewer than 2000.
    EXPECT_EQ(seen.size(), 2000);
}

TEST(MessageStore, KeysAndDeliveryTargets) {
    auto m = newModel();
    // Starts as true, so the check after the failed lookup shows that a miss does not turn it to
    // false.
    bool isGroup = true;
    EXPECT_EQ(m->getTargetIdIsGroupFromMsgId(1, isGroup), -1);
    EXPECT_TRUE(isGroup);

    m->addMessage(20, true, makeMessage(1));
    // Adding the message was enough to record its conversation as the target of key 1.
    EXPECT_EQ(m->getTargetIdIsGroupFromMsgId(1, isGroup), 20);
    EXPECT_TRUE(isGroup);
    m->cacheMsgIdToTargetIdIsGroup(2, -1, false);
    m->cacheMsgIdToTargetIdIsGroup(2, 30, false); // -1 may be replaced
    m->cacheMsgIdToTargetIdIsGroup(2, 31, false); // a real target is kept
    EXPECT_EQ(m->getTargetIdIsGroupFromMsgId(2, isGroup), 30);
    EXPECT_FALSE(isGroup);

    // Starts at 0 so that the -1 expected below must have been written by the call.
    qint64 target = 0;
    // Returns true even for a key that was never set; callers have to recognise that case by the
    // target -1.
    EXPECT_TRUE(m->getTargetFromLocalIdAck(5, target, isGroup));
    EXPECT_EQ(target, -1);
    EXPECT_FALSE(isGroup);
    m->setTargetByLocalIdAck(5, 8, true);
    m->getTargetFromLocalIdAck(5, target, isGroup);
    EXPECT_EQ(target, 8);
    EXPECT_TRUE(isGroup);
    m->setTargetByLocalIdAck(5, 9, false); // moves the key to the other kind
    m->getTargetFromLocalIdAck(5, target, isGroup);
    EXPECT_EQ(target, 9);
    EXPECT_FALSE(isGroup);
}

TEST(MessageStore, MentionsOfTheSignedInUserMarkTheGroup) {
    auto m = newModel();
    // 500 becomes the signed-in user's id, against which the mentions below are compared.
    m->setMyInfo(500, "", "");
    m->addGroup(3, "g", 1, {1}, "", 0, "", "");
    qint64 first = 0, last = 0;
    m->getIdMentionGroup(3, first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);

    auto mention = [](qint64 uid) { return new _mention_info_{0, 3, uid, "x"}; };
    // Two mentions in one message count as one mark: first and last both refer to the message key.
    m->addMessage(3, true, makeMessage(10, 1, 1, {mention(500), mention(500)}));
    // Mentions another user, so key 11 must not become the last mark.
    m->addMessage(3, true, makeMessage(11, 1, 1, {mention(600)}));
    m->addMessage(3, true, makeMessage(12, 1, 1, {mention(500)}));
    // Key 10 is already stored. Were its mention still evaluated, the last mark would fall from 12
    // to 10.
    m->addMessage(3, true, makeMessage(10, 1, 1, {mention(500)})); // duplicate changes nothing
    m->getIdMentionGroup(3, first, last);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 12);

    // The two switches select the first and the last mark separately; here the first is cleared
    // and 12 remains as the last.
    m->clearIdMentionGroup(3, true, false);
    m->getIdMentionGroup(3, first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, 12);
    // Sets the first mark directly, without a message being added.
    m->setIdMentionGroup(3, 11);
    m->getIdMentionGroup(3, first, last);
    EXPECT_EQ(first, 11);

    // Mentions in a user conversation mark nothing.
    m->addMessage(4, false, makeMessage(13, 1, 1, {mention(500)}));
    m->getIdMentionGroup(4, first, last);
    EXPECT_EQ(first, -1);
}

TEST(MessageStore, SubTypeMarksTheMessage) {
    auto m = newModel();
    DataMessage* photo = makeMessage(1, 32);
    // This text has to reappear as the preview text once the message is marked as a photo.
    photo->text = "caption text";
    m->addMessage(2, false, photo);
    m->addMessage(2, false, makeMessage(2, 47));

    // Key 99 is not held, yet the call returns 2: the return value follows from the subtype, 2 for
    // a photo and 4 for a GIF, and does not tell whether a message was changed.
    EXPECT_EQ(m->addSubTypeToMessage(2, false, 99, MessageSubTypePhoto, "u", "c", QSize(1, 2)), 2);
    EXPECT_EQ(m->addSubTypeToMessage(2, false, 1, MessageSubTypePhoto, "url", "thumb", QSize(30, 40)), 2);
    std::unique_ptr<DataMessage> p(m->getMessage(2, false, 1));
    EXPECT_EQ(p->flags, 2);
    EXPECT_EQ(p->text4, "thumb");
    EXPECT_EQ(p->previewText, "caption text");
    EXPECT_EQ(p->width, 30);
    EXPECT_EQ(p->height, 40);

    // MivuCache is one instance for the whole process. The old path is planted so that the checks
    // below can show that marking the GIF clears it and stores the URL.
    MivuCache::instance()->setLocalPathImageWithLocalId(2, "/old/path.gif");
    EXPECT_EQ(m->addSubTypeToMessage(2, false, 2, MessageSubTypeGif, "gifurl", "gifthumb", QSize(5, 6)), 4);
    EXPECT_EQ(MivuCache::instance()->getUrlFromLocalId(2), "gifurl");
    EXPECT_TRUE(MivuCache::instance()->getLocalPathImageFromLocalId(2).isEmpty());
    std::unique_ptr<DataMessage> g(m->getMessage(2, false, 2));
    // For a GIF the thumbnail goes into two fields and the URL into text5, whereas the photo above
    // was checked for text4 and its preview text.
    EXPECT_EQ(g->text4, "gifthumb");
    EXPECT_EQ(g->thumbPath, "gifthumb");
    EXPECT_EQ(g->text5, "gifurl");
    EXPECT_EQ(g->width, 5);
}

// The answer depends on who sent the messages: one from 8, the other side, is not a reply, and one
// carrying the own id 500 is.
TEST(MessageStore, HasRepliedMessage) {
    auto m = newModel();
    m->setMyInfo(500, "", "");
    EXPECT_FALSE(m->hasRepliedMessage(8));
    m->addMessage(8, false, makeMessage(1, 1, 8));
    EXPECT_FALSE(m->hasRepliedMessage(8));
    m->addMessage(8, false, makeMessage(2, 1, 500));
    EXPECT_TRUE(m->hasRepliedMessage(8));
}

TEST(MessageStore, OlderBatchGoesToTheFrontOldestFirst) {
    auto m = newModel();
    m->addMessage(1, false, makeMessage(20));
    // The batch is flagged newest first but is not strictly sorted, and 20 is already held. The
    // result is still 18, 19, 20.
    m->addListMessage(1, false, {makeMessage(19), makeMessage(20), makeMessage(18)}, true, -1, true);
    EXPECT_EQ(storedKeys(m.get(), 1, false), (QList<qint64>{18, 19, 20}));
    EXPECT_TRUE(m->getHasMoreDB(1, false));
    m->addListMessage(1, false, {makeMessage(15), makeMessage(16)}, false, -1, false);
    EXPECT_EQ(storedKeys(m.get(), 1, false), (QList<qint64>{15, 16, 18, 19, 20}));
    // Each batch overwrites the database flag with its last argument: true after the first, false
    // after this one.
    EXPECT_FALSE(m->getHasMoreDB(1, false));

    // A page through the merge: known records are freed, new ones kept.
    m->addListMessage(1, false, {makeMessage(22), makeMessage(21), makeMessage(20)}, true, 0, false);
    EXPECT_EQ(storedKeys(m.get(), 1, false), (QList<qint64>{15, 16, 18, 19, 20, 21, 22}));
}

// Pages merged through addListMessage that would store one key twice: a key
// repeated inside the page, or known keys of a conversation whose id is 0 or
// less (its keys are registered with that id). Each key is stored once, every
// stored record stays readable, and the records not kept are freed (leak and
// use-after-free checks under AddressSanitizer).
TEST(MessageStore, MergedPagesStoreEachKeyOnce) {
    struct Case {
        const char* what;
        // Also 0 and negative ids, since these have to be handled like ordinary conversations when
        // keys are checked.
        qint64 conversation;
        QList<qint64> before;  // stored one by one first
        QList<qint64> page;    // merged, newest first
        QList<qint64> expected;
    };
    // In the second row the page 5, 3, 3, 2 meets 4, 5, 6: 5 is known, 3 is taken once and 2 is
    // new, which leaves 2 to 6. In the third, 8 comes twice around 7 and is stored once behind 5.
    const Case cases[] = {
        {"repeated key into an empty conversation", 5, {}, {3, 3, 2}, {2, 3}},
        {"repeated key overlapping the run", 5, {4, 5, 6}, {5, 3, 3, 2}, {2, 3, 4, 5, 6}},
        {"repeated key past the run", 5, {4, 5}, {8, 7, 8}, {4, 5, 7, 8}},
        {"conversation 0, overlapping page", 0, {4, 5, 6}, {7, 6, 5}, {4, 5, 6, 7}},
        {"conversation -3, page over the start", -3, {4, 5, 6}, {5, 4, 3, 2}, {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool isGroup : {false, true}) {
            auto m = newModel();
            for (qint64 k : c.before)
                m->addMessage(c.conversation, isGroup, makeMessage(k));
            QList<DataMessage*> page;
            for (qint64 k : c.page)
                page.append(makeMessage(k));
            m->addListMessage(c.conversation, isGroup, page, true, 0, false);
            EXPECT_EQ(m->getCountMessage(c.conversation, isGroup), c.expected.size());
            // Reads the whole conversation newest first, hence the reversal before comparing with
            // the ascending table.
            const QList<DataMessage*> all = m->getMessages(c.conversation, isGroup, false, -1, -1, nullptr, nullptr,
                                                           false);
            QList<qint64> keys = keysOf(all);
            std::reverse(keys.begin(), keys.end());
            EXPECT_EQ(keys, c.expected);
            // The text was made from the key, so comparing them touches each stored record and
            // also reveals one paired with the wrong content.
            for (const DataMessage* msg : all)
                EXPECT_EQ(msg->text, QString("text %1").arg(msg->localId));
            for (qint64 k : c.expected)
                EXPECT_NE(std::unique_ptr<DataMessage>(m->getMessage(c.conversation, isGroup, k)), nullptr) << k;
            // If a key were stored twice, removing it once would leave the second record to be
            // found here.
            m->remMessage(c.conversation, isGroup, c.expected.first());
            EXPECT_EQ(m->getMessage(c.conversation, isGroup, c.expected.first()), nullptr);
            EXPECT_EQ(m->getCountMessage(c.conversation, isGroup), c.expected.size() - 1);
        }
    }
    // One record handed twice is kept once and never freed while kept.
    for (int mode : {0, -1}) {
        auto m = newModel();
        DataMessage* twice = makeMessage(9);
        m->addListMessage(1, false, {twice, twice}, true, mode, false);
        EXPECT_EQ(m->getCountMessage(1, false), 1) << mode;
        EXPECT_EQ(std::unique_ptr<DataMessage>(m->getMessage(1, false, 9))->text, "text 9") << mode;
    }
}

// A group made by another thread while a message creates its conversation
// keeps its values: creation happens only when the group is absent.
TEST(MessageStore, CreatingAConversationKeepsAGroupMadeMeanwhile) {
    auto m = newModel();
    constexpr int kRounds = 3000;
    // Total arrivals over all rounds; it is never reset.
    std::atomic<int> arrived{0};
    // Both threads start each round together (bounded by the round count and a deadline).
    auto meet = [&](int round) {
        // Each thread adds one arrival per round, so round 0 goes on at 2 arrivals and round 1 at
        // 4. Spinning rather than sleeping keeps the two starts close together.
        ++arrived;
        // Gives up after 2000 milliseconds, so one thread falling behind cannot block the other
        // for good.
        QDeadlineTimer deadline(2000);
        while (arrived.load() < 2 * (round + 1) && !deadline.hasExpired()) {
        }
    };
    std::thread store([&] {
        for (int i = 0; i < kRounds; ++i) {
            meet(i);
            // A new conversation id and a new key in each round, so no message is dropped as a
            // duplicate and each round creates its conversation afresh.
            m->addMessage(1000 + i, true, makeMessage(i + 1));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        meet(i);
        m->addGroup(1000 + i, "named", 7, {7, 8}, "about", 2, "", "");
    }
    store.join();
    // Counts the losses over all rounds and checks once at the end, which gives one figure instead
    // of up to 3000 failures.
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        QString name;
        int type = 0;
        QList<qint64> members;
        // Null is passed for the values this test does not compare.
        ASSERT_TRUE(m->getGroupData(1000 + i, &name, nullptr, nullptr, &members, nullptr, &type, nullptr, nullptr));
        if (name != "named" || type != 2 || members != QList<qint64>{7, 8})
            ++lost;
        // Whichever thread created the group, the message must be in it exactly once.
        EXPECT_EQ(m->getCountMessage(1000 + i, true), 1);
    }
    EXPECT_EQ(lost, 0);
}

// A page read by one thread stays readable while another removes its messages.
TEST(MessageStore, PagesOutliveConcurrentRemoval) {
    auto m = newModel();
    for (qint64 k = 1; k <= 200; ++k)
        m->addMessage(1, false, makeMessage(k));
    QList<DataMessage*> page = m->getMessages(1, false, true, -1, 50, nullptr, nullptr, false);
    ASSERT_EQ(page.size(), 50);
    std::thread remover([&] {
        for (qint64 k = 1; k <= 200; ++k)
            m->remMessage(1, false, k);
    });
    // Joined before the page is read, so the 50 records below are read when the model no longer
    // lists any of them.
    remover.join();
    EXPECT_EQ(m->getCountMessage(1, false), 0);
    qint64 sum = 0;
    // Touches both the key and the text of each record, so that a memory checker would report one
    // already freed.
    for (DataMessage* msg : page)
        sum += msg->localId + msg->text.size();
    EXPECT_GT(sum, 0);
    // The next page of this thread releases the previous one.
    m->getMessages(1, false, true, -1, 5, nullptr, nullptr, false);
}

} // namespace

#include "cachemodel/Utils.h"

namespace {

TEST(MessagePreview, PicksTheTextByTypeAndMarksRecalledMessages) {
    auto m = mivutest::newModel();
    // Neither message is added to the model, so the test owns them and the preview works from the
    // pointer alone.
    std::unique_ptr<DataMessage> text(makeMessage(1, 1));
    std::unique_ptr<DataMessage> photo(makeMessage(2, 32));
    EXPECT_EQ(m->getMessagePreview(text.get()), Utils::formatPreview(1, "text 1"));
    // Type 32 takes its preview text and not its message text, which type 1 uses.
    EXPECT_EQ(m->getMessagePreview(photo.get()), Utils::formatPreview(32, "preview"));
    // A null message is accepted and formatted as type -2 with empty text.
    EXPECT_EQ(m->getMessagePreview(nullptr), Utils::formatPreview(-2, ""));
    // The recall mark is stored by key, so it takes effect although message 2 was never added. The
    // type then changes from 32 to 44 while the text stays the same.
    m->setMessageUndo(2);
    EXPECT_EQ(m->getMessagePreview(photo.get()), Utils::formatPreview(44, "preview"));
}

} // namespace
