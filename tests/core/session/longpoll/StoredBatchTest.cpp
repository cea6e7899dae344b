// A batch brought by the message long poll runs through the real
// received-message tasks into the model, user 42's encrypted database and the
// front end's view events.
#include "core/protocol/ProtocolCodes.h"
#include "LongPollFixture.h"

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/ReceiveServices.h"
#include "support/UserDatabases.h"
#include "support/Wait.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

#include <QTemporaryDir>

using namespace longpolltest;

namespace {

// Each test stores into databases of its own: the host made for it numbers
// its messages from the start again, and a message whose server id is
// already stored is a duplicate the engine rightly drops (a second pass of
// the program would see none of them announced).
class StoredBatch : public LongPoll {
protected:
    void SetUp() override {
        LongPoll::SetUp();
        ASSERT_TRUE(databases_.isValid());
        ASSERT_TRUE(testsupport::openUserDatabases(databases_.path(), kMe));
    }
    void TearDown() override {
        LongPoll::TearDown(); // the poll ends before its databases close
        // The engine's own services again, whatever the test's end (a
        // receive task still running keeps the test's until it returns).
        setReceiveServices({});
        mivu::DbUtils::instance()->Destroy();
    }

    QTemporaryDir databases_;
};

} // namespace

TEST_F(StoredBatch, ABatchIsStoredAndShown) {
    MivuMisc::instance()->setMyId(kMe);
    ReceiveServices known;
    known.isValidUser = [](qint64 id) { return id == kPartner || id == kMe; };
    known.name = [](qint64 id) { return id == kPartner ? QStringLiteral("Partner") : QString(); };
    setReceiveServices(known);
    batch_->setTaskFactory(nullptr); // the default: tasks run on their queues
    mivutest::FakeFrontEnd front;
    front.drain();
    front.clear();

    Core::instance()->setLastActionIdMsg(0);
    Core::instance()->setLastActionIdOtherMsg(0);
    Core::instance()->AddMessageServer(QString::fromStdString(chat().base) + "/lp/message");
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    // Two texts (one with quote marks) and a photo, as one batch.
    const QStringList texts{QStringLiteral("first"), QStringLiteral("second \"quoted\"")};
    QList<qint64> ids;
    for (int i = 0; i < texts.size(); ++i)
        ids << partnerSends(texts[i].toStdString(), 300 + i);
    const qint64 photoId = chat().host->world().route(
        chat().partner, kMe, false, "chat.photo",
        R"({"title":"","href":"http://127.0.0.1:9/p.jpg","thumb":"http://127.0.0.1:9/t.jpg","params":"{\"width\":4,\"height\":3}"})",
        "302");

    // Each fresh message is announced (1028), the conversation's preview
    // shown (1041) and the photo added to the open list (1266).
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            front.drain();
            return front.eventsWith(ViewEvent::UserUpdated).size() >= 3 &&
                   !front.eventsWith(ViewEvent::Preview).isEmpty() &&
                   !front.eventsWith(ViewEvent::MessageList).isEmpty();
        },
        10000))
        << [&] {
               std::string seen;
               for (const auto& e : front.events())
                   seen += std::to_string(e.event->getCommand()) + " ";
               return seen;
           }();
    for (const auto& e : front.eventsWith(ViewEvent::Preview))
        EXPECT_EQ(e.id, kPartner);
    EXPECT_EQ(front.eventsWith(ViewEvent::MessageList).first().id, kPartner);
    ids << photoId;

    // Each is stored once, with its server id and text, and known to the model.
    const int chatId = MivuMisc::instance()->getChatId(kPartner, false);
    QList<QStringList> rows;
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            rows.clear();
            mivu::DbUtils::instance()->GetChatMessage(chatId, 100, rows);
            return rows.size() >= ids.size();
        },
        5000));
    for (int i = 0; i < ids.size(); ++i) {
        int found = 0;
        for (const QStringList& r : rows)
            if (r.value(MessageColumn::MsgId).toLongLong() == ids[i]) {
                ++found;
                if (i < texts.size()) {
                    EXPECT_EQ(r.value(MessageColumn::Body), texts[i]);
                }
                EXPECT_GT(MivuCache::instance()->getLocalIdFromMsgId(ids[i]), 0);
            }
        EXPECT_EQ(found, 1) << "message " << i;
    }
}
