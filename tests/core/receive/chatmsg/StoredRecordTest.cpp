// Rebuilding stored messages into model records with their cache side effects.
#include "ReceiveFixture.h"

#include "core/receive/MessageMetadata.h"
#include "core/receive/StoredMessageRows.h"
#include "core/state/ChatMessage.h"

namespace receivetest {
namespace {

using StoredRecordTest = ReceiveTest;

// Builds a row with every column present, since the assignments below index into the list and need
// it at full width. Columns not set here stay empty, and tests fill in what they need.
QStringList storedRow(int type, qint64 localId, qint64 msgId) {
    QStringList row;
    for (int i = 0; i < MessageColumn::Count; ++i)
        row << QString();
    row[MessageColumn::ContentType] = QString::number(type);
    row[MessageColumn::LocalId] = QString::number(localId);
    row[MessageColumn::MsgId] = QString::number(msgId);
    row[MessageColumn::CliMsgId] = QString::number(msgId + 1);
    row[MessageColumn::SenderId] = QString::number(kMe);
    row[MessageColumn::Status] = QStringLiteral("-3");
    return row;
}

// Rebuilds one row into a list (the caller frees the record).
std::unique_ptr<DataMessage> rebuild(const QStringList& row, qint64 conversation) {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. If
    // nothing was appended, value(0) gives a null pointer, so a failed rebuild returns null.
    QList<DataMessage*> list;
    EXPECT_TRUE(MivuCreateContent::CreateAndAppendContent(row, 3, conversation, false, true, &list));
    EXPECT_EQ(list.size(), 1);
    return std::unique_ptr<DataMessage>(list.value(0));
}

// Marking a message as received is a side effect of rebuilding it, recorded under its server id.
// Each case uses its own id, so one case's mark cannot answer for another, and the returned record
// is simply freed.
TEST_F(StoredRecordTest, RecallsAndType200AreNotMarkedReceived) {
    struct Case {
        int type;
        bool marked;
    } cases[] = {{1, true}, {44, false}, {200, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const qint64 msgId = msgIdOf(++n);
        rebuild(storedRow(c.type, MivuModel::instance()->getLocalId(), msgId), partner_);
        EXPECT_EQ(MivuCache::instance()->isMsgReceived(msgId), c.marked);
    }
}

// For voice rows ExtraNumber is the duration. With 0 the rebuilt record leaves text4 empty
// although the row has a path; with 3 the same path comes through.
TEST_F(StoredRecordTest, VoiceWithoutDurationHasNoLocalPath) {
    QStringList row = storedRow(31, MivuModel::instance()->getLocalId(), msgIdOf(1));
    row[MessageColumn::FilePath] = QStringLiteral("/data/voice/a.aac");
    row[MessageColumn::ExtraNumber] = QStringLiteral("0");
    EXPECT_TRUE(rebuild(row, partner_)->text4.isEmpty());
    // A fresh local id keeps the second rebuild apart from anything the first one left behind
    // under the old id.
    row[MessageColumn::LocalId] = QString::number(MivuModel::instance()->getLocalId());
    row[MessageColumn::ExtraNumber] = QStringLiteral("3");
    EXPECT_EQ(rebuild(row, partner_)->text4, "/data/voice/a.aac");
}

// A receipt that overtook its send's answer, taken by the history page that
// first finds the row with its server id (the answer stored it; its own take
// then finds nothing): the row, the model and the front end all get it.
TEST_F(StoredRecordTest, StatusThatArrivedWithoutALocalIdIsAppliedAndShown) {
    const int chatId = MivuMisc::instance()->getChatId(partner_, false);
    MessageRow stored;
    stored.contentType = 1;
    stored.chatId = chatId;
    stored.status = SendStatus::Sent;
    stored.localId = MivuModel::instance()->getLocalId();
    stored.msgId = msgIdOf(1);
    ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(stored));
    // The status is parked under the server id alone. The row was inserted as Sent just before, so
    // the rebuild below is what has to bring the two together.
    MivuCache::instance()->setMsgIdAndStatusWithoutLocalId(stored.msgId, SendStatus::Seen);

    QList<QStringList> rows;
    mivu::DbUtils::instance()->GetChatMessage(chatId, 1, rows);
    ASSERT_EQ(rows.size(), 1);
    // No list is passed here, and the flag that rebuild() sets to true is false. The message is
    // then expected in the model, as checked below.
    ASSERT_TRUE(MivuCreateContent::CreateAndAppendContent(rows.first(), chatId, partner_, false, false, nullptr));
    EXPECT_EQ(MivuModel::instance()->getMessageAckStatus(stored.localId), SendStatus::Seen);
    // The rows read earlier are copies that still say Sent, so the database is read again to see
    // the new status.
    rows.clear();
    mivu::DbUtils::instance()->GetChatMessage(chatId, 1, rows);
    EXPECT_EQ(rows.first().value(MessageColumn::Status), QString::number(SendStatus::Seen));
    EXPECT_EQ(MivuCache::instance()->getLocalIdFromMsgId(stored.msgId), stored.localId);
    // The record returned belongs to the caller, hence the delete. Deleting null is harmless, so
    // EXPECT is enough here.
    DataMessage* inModel = MivuModel::instance()->getMessage(partner_, false, stored.localId);
    EXPECT_NE(inModel, nullptr);
    delete inModel;
    EXPECT_EQ(front_.statuses(stored.localId), QList<int>{SendStatus::Seen});
    const QList<mivutest::RecordedEvent> shown = front_.eventsWith(ViewEvent::MessageStatus);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().id, partner_);
    // Taking a parked status removes it. The rebuild has already taken this one, so a second take
    // must return Unknown, otherwise the same receipt would be applied twice.
    EXPECT_EQ(MivuCache::instance()->takeParkedStatusOfSend(stored.msgId, partner_, false), int(SendStatus::Unknown))
        << "the answer's own take finds nothing left";
}

TEST_F(StoredRecordTest, MetadataGivesSizeAndMentions) {
    QStringList row = storedRow(32, MivuModel::instance()->getLocalId(), msgIdOf(1));
    row[MessageColumn::Metadata] = MessageContentProcessor::metadataText({}, nullptr, 320, 200, {});
    auto sized = rebuild(row, partner_);
    EXPECT_EQ(sized->width, 320);
    EXPECT_EQ(sized->height, 200);

    QStringList plain = storedRow(1, MivuModel::instance()->getLocalId(), msgIdOf(2));
    auto* mention = new _mention_info_{0, 2, 5, QString()};
    // The mention is written out as text here, so it can be deleted straight away. The rebuilt
    // record gets its own mention from that text.
    plain[MessageColumn::Metadata] = MessageContentProcessor::metadataText({mention}, nullptr, 0, 0, {});
    delete mention;
    auto unsized = rebuild(plain, partner_);
    // A size of 0 by 0 comes back as -1 by -1, so a view can tell a missing size from a real one.
    EXPECT_EQ(unsized->width, -1);
    EXPECT_EQ(unsized->height, -1);
    ASSERT_EQ(unsized->mentions.size(), 1);
    EXPECT_EQ(unsized->mentions.first()->uid, 5);
}

// The 25 stored values of a row.
QStringList values(const MessageRow& r) {
    QStringList v;
    // Everything is widened to qint64 so that the list has a single type and no long id is cut.
    // These are 16 numbers, and the 9 texts below make up the 25.
    for (qint64 n :
         {qint64(r.contentType), qint64(r.status), qint64(r.itemStatus), qint64(r.isMine), qint64(r.chatId),
          r.senderId, qint64(r.stickerId), r.time, qint64(r.stickerCategory), r.msgId, r.localId,
          r.extraNumber, r.actionId, r.cliMsgId, r.quoteCliMsgId, qint64(r.flags)})
        v << QString::number(n);
    return v << r.senderName << r.body << r.filePath << r.thumbnailPath << r.link << r.mediaTitle
             << r.description << r.metadata << r.contentUrl;
}

// A message written through its row and read back from the database is the
// same message: every stored value in its own column (a file's checksum in
// the sender-name column, a size above 32 bits kept whole), and the model
// record rebuilt from it carries the checksum and the size from the metadata.
TEST_F(StoredRecordTest, MessageComesBackFromItsStoredRow) {
    const int chatId = MivuMisc::instance()->getChatId(partner_, false);
    // The texts all differ from one another, and so do the long ids and times, so two columns
    // swapped on the way in or out would show up in the comparison.
    ChatMessage m;
    m.status = SendStatus::Sent;
    m.itemStatus = SendStatus::Forwarded;
    m.isMine = true;
    m.chatId = chatId;
    m.senderId = kMe;
    m.senderName = QStringLiteral("An");
    m.time = 1700000000123;
    m.cliMsgId = 1700000000124;
    m.actionId = 77;
    m.body = QStringLiteral("report.pdf");
    m.filePath = QStringLiteral("/data/f/report.pdf");
    m.thumbnailPath = QStringLiteral("/data/t/report.png");
    m.link = QStringLiteral("https://files.example/l");
    m.mediaTitle = QStringLiteral("media title");
    m.description = QStringLiteral("description");
    m.contentUrl = QStringLiteral("https://files.example/c");
    m.checksum = QStringLiteral("0123abcd");
    m.metadata = MessageContentProcessor::metadataText({}, nullptr, 640, 480, {});
    // Cut to 32 bits this would come back as 705032704 (5000000000 - 4294967296).
    m.extraNumber = 5000000000; // above 32 bits
    m.stickerId = 12;
    m.stickerCategory = 3;
    m.quoteCliMsgId = 1700000000001;
    m.flags = 1;
    // Type 201 stores the checksum in the sender-name column, while type 32 keeps the name there.
    // Running the same message through both shows that the type alone makes the choice.
    for (int type : {201, 32}) {
        SCOPED_TRACE(type);
        m.contentType = type;
        m.localId = MivuModel::instance()->getLocalId();
        m.msgId = msgIdOf(type);
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(m.row()));
        QList<QStringList> rows;
        // Only one row is asked for and it must be the one just inserted. In the second pass the
        // conversation also holds the first pass's row, with the same time and a higher message
        // id.
        ASSERT_TRUE(mivu::DbUtils::instance()->GetChatMessage(chatId, 1, rows));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().value(MessageColumn::SenderName), type == 201 ? m.checksum : m.senderName);
        const ChatMessage back = ChatMessage::fromStoredRow(rows.first());
        // Both sides go through row(), so the comparison covers exactly the values that are
        // written, including the checksum in place of the name.
        EXPECT_EQ(values(back.row()), values(m.row()));
        std::unique_ptr<DataMessage> record(mivu::receive::messageFromStoredRow(rows.first()));
        ASSERT_NE(record, nullptr);
        // For type 32 the checksum was never written, so the record must have none even though `m`
        // still holds one.
        EXPECT_EQ(record->checksum, type == 201 ? m.checksum : QString());
        EXPECT_EQ(record->width, 640);
        EXPECT_EQ(record->height, 480);
        EXPECT_TRUE(record->isLocal);
    }
}

// The sticker is the first argument and the category the second, the reverse of their order in the
// path: (7, 12) gives sticker/12/7. Category 0 is built in, and -1 for both gives no path.
TEST_F(StoredRecordTest, StickerPaths) {
    const QString data = MivuMisc::instance()->getDataDir();
    EXPECT_EQ(MivuCreateContent::getStickerPath(-1, -1), QString());
    EXPECT_EQ(MivuCreateContent::getStickerPath(7, 0), ":/Stickers/Sticker/7.gif");
    EXPECT_EQ(MivuCreateContent::getStickerPath(7, 12), data + "/sticker/12/7");
}

// The first call finds no group in the model and asks for a refresh. Once addGroup has put it
// there, the second call must not ask again, so exactly one request is recorded.
TEST_F(StoredRecordTest, MissingGroupIsAskedForOnce) {
    MivuCreateContent::CheckAndGetGroup(group_);
    MivuModel::instance()->addGroup(group_, QStringLiteral("G"), kMe, {kMe}, QString(), 0, QString(), QString());
    MivuCreateContent::CheckAndGetGroup(group_);
    EXPECT_EQ(fakes_.groupRefreshes, QList<qint64>{group_});
}

} // namespace
} // namespace receivetest
