// Local deletions against user 42's real databases and data folder: which
// files may go, one message with its preview, a conversation with its files
// and folder, sticker categories, and deletions synced from another device.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/Utils.h"
#include "core/receive/HistoryEvents.h"
#include "core/state/ChatMessage.h"
#include "core/state/CoreEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/send/MivuDeleteFile.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/send/SendContext.h"
#include "core/state/WorkerQueues.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/RecordingTaskFactory.h"
#include "support/RecordingViewQueue.h"

namespace {

QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
}

class Deletions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        data_ = MivuMisc::instance()->getDataDir();
        downloads_ = data_ + QStringLiteral("/MivuDownloads");
        front_.drain();
        front_.clear();
    }
    qint64 store(int chatId, qint64 localId, int type, const QString& file = {}, const QString& thumb = {},
                 qint64 cliMsgId = 0) {
        MessageRow r;
        r.contentType = type;
        r.chatId = chatId;
        r.localId = localId;
        r.msgId = localId + 100000;
        r.cliMsgId = cliMsgId;
        r.senderId = 7;
        r.time = localId;
        r.body = QStringLiteral("text %1").arg(localId);
        r.filePath = file;
        r.thumbnailPath = thumb;
        EXPECT_TRUE(mivu::DbUtils::instance()->InsertMessage(r));
        return localId;
    }
    static DataMessage* message(qint64 localId, int type, const QString& text) {
        return new DataMessage(localId, 7, localId, type, text, QString(), QString(), QString(), 0, false, QString(),
                               QString(), QString(), QString(), QString(), QString(), 0, 0, {}, 0, -1, -1,
                               QString(), {});
    }
    QString data_, downloads_;
    mivutest::FakeFrontEnd front_;
};

TEST_F(Deletions, OnlyFilesInsideTheDownloadsFolderGo) {
    QDir().mkpath(downloads_);
    QTemporaryDir outside;
    const QString outsideFile = touch(outside.path() + QStringLiteral("/42/MivuDownloads/a.jpg"));
    const QString link = downloads_ + QStringLiteral("/link");
    QFile::remove(link); // an earlier run's link to its own folder, gone by now
    ASSERT_TRUE(QFile::link(outside.path(), link));
    struct Row {
        const char* name;
        QString path;
        bool removed;
    };
    const Row rows[] = {
        {"inside downloads", touch(downloads_ + QStringLiteral("/voice/a.amr")), true},
        {"sticker folder", touch(data_ + QStringLiteral("/sticker/3/s.png")), false},
        {"names both, lies elsewhere", outsideFile, false},
        {"climbs out with ..", touch(data_ + QStringLiteral("/keep.txt")).replace(
                                   data_, downloads_ + QStringLiteral("/voice/../..")),
         false},
        {"link out of downloads", downloads_ + QStringLiteral("/link/42/MivuDownloads/a.jpg"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString real = QFileInfo(r.path).canonicalFilePath();
        MivuDeleteFile::DeleteLocalFile(r.path, true);
        EXPECT_EQ(!QFile::exists(real.isEmpty() ? r.path : real), r.removed);
    }
    EXPECT_TRUE(QFile::exists(data_ + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFile::exists(outsideFile));
    QFile::remove(link);
}

TEST_F(Deletions, NewestMessageGivesThePreviewToTheNextOne) {
    struct Row {
        const char* name;
        int nextType;
        bool recalled;
        int previewType;
        QString previewText;
    };
    const Row rows[] = {
        {"recalled", 1, true, 44, Utils::formatPreview(44, QString())},
        {"voice clip", 31, false, 31, Utils::formatPreview(31, QString())},
        {"text", 1, false, 1, QString()},
    };
    qint64 group = 880000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ++group;
        const int chatId = MivuMisc::instance()->getChatId(group, true);
        const qint64 base = group * 10;
        MivuModel* model = MivuModel::instance();
        model->addMessage(group, true, message(base + 1, r.nextType, QStringLiteral("hello")));
        model->addMessage(group, true, message(base + 2, 1, QStringLiteral("newest")));
        if (r.recalled)
            model->setMessageUndo(base + 1);
        store(chatId, base + 1, r.nextType);
        store(chatId, base + 2, 1);
        delete MivuUtil::CreatePreview(group, 7, base + 2, base + 2, 1, true, 0, QStringLiteral("newest"), chatId, 1,
                                       true);
        model->remMessage(group, true, base + 2); // as the front end does before deleting
        MivuDeleteMsg task(base + 2, group, true);
        task.setUpdatePreview(true);
        task.Handle();
        front_.drain();
        const auto previews = front_.eventsWith(ViewEvent::Preview);
        ASSERT_EQ(previews.size(), 1);
        const auto* p = previews.first().payloadAs<_preview_event>();
        EXPECT_EQ(p->localId, base + 1);
        EXPECT_EQ(p->contentType, r.previewType);
        // The words come from the stored row, not from the model.
        EXPECT_EQ(p->text, r.previewType == 1 ? Utils::formatPreview(1, QStringLiteral("text %1").arg(base + 1)) : r.previewText);
        EXPECT_TRUE(p->ownMessage);
        const QStringList stored = mivu::DbUtils::instance()->GetPreview(chatId);
        EXPECT_EQ(stored.value(4).toLongLong(), base + 1);
        EXPECT_TRUE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(base + 2).isEmpty());
        front_.clear();
    }
}

// Deleting a message moves the preview to the newest message the stores
// still hold, of any kind, whatever the model holds: in the run that stored
// it (the model holds everything), after a restart (the model holds nothing,
// only the stored preview names the message), with only older messages in
// the model, in a group, onto a file whose upload failed, and for the only
// message (no preview left). The move is stored and, asked for, shown (1041).
TEST_F(Deletions, DeletionMovesThePreviewToTheNewestStoredMessage) {
    enum Kind { Received, OwnText, OwnFailedFile };
    struct Case {
        const char* name;
        bool isGroup;
        QList<Kind> rows;    // oldest first; the last one is the stored preview
        QList<int> inMemory; // indexes of `rows` the model holds
        bool restarted;      // the run that made the preview has ended
        int deleted;         // index of `rows`
        int preview;         // index of `rows` the preview names after; -1: none
        int previewStatus;
    };
    const Case cases[] = {
        {"same run", false, {Received, OwnText, OwnText}, {0, 1, 2}, false, 2, 1, SendStatus::Sent},
        {"after a restart", false, {Received, OwnText, OwnText}, {}, true, 2, 1, SendStatus::Sent},
        {"only older messages in memory", false, {Received, OwnText, OwnText}, {0}, true, 2, 1, SendStatus::Sent},
        {"group", true, {Received, OwnText, OwnText}, {0, 1, 2}, false, 2, 1, SendStatus::Sent},
        {"group after a restart", true, {Received, OwnText, OwnText}, {}, true, 2, 1, SendStatus::Sent},
        {"onto a file never sent", false, {Received, OwnFailedFile, OwnText}, {0}, true, 2, 1, SendStatus::Failed},
        {"the only message", false, {OwnText}, {0}, false, 0, -1, 0},
        {"an older message", false, {Received, OwnText, OwnText}, {0, 1, 2}, false, 1, 2, SendStatus::Sent},
    };
    MivuModel* model = MivuModel::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    qint64 target = 853000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++target;
        const int chatId = MivuMisc::instance()->getChatId(target, c.isGroup);
        const qint64 base = target * 10;
        QList<qint64> ids;
        for (int i = 0; i < c.rows.size(); ++i) {
            const qint64 localId = base + i;
            ids << localId;
            const Kind kind = c.rows[i];
            if (kind == Received) {
                store(chatId, localId, ContentType::Text);
            } else {
                // As a send stores its row: a file whose upload failed is not
                // sent in its row and its transfer state, with no server id.
                ChatMessage m = ChatMessage::own(kind == OwnText ? ContentType::Text : ContentType::File,
                                                 kind == OwnText ? SendStatus::Sent : SendStatus::Failed, chatId, localId,
                                                 localId);
                m.msgId = kind == OwnText ? localId + 100000 : 0;
                m.body = QStringLiteral("own %1").arg(i);
                m.itemStatus = kind == OwnFailedFile ? int(FileStatus::UploadFailed) : 0;
                ASSERT_TRUE(db->InsertMessage(m.row()));
            }
            if (c.inMemory.contains(i))
                model->addMessage(target, c.isGroup, message(localId, ContentType::Text, QStringLiteral("m %1").arg(i)));
        }
        delete MivuUtil::CreatePreview(target, 7, ids.last(), ids.last(), ContentType::Text, c.isGroup, SendStatus::Sent,
                                       QStringLiteral("own %1").arg(ids.size() - 1), chatId, 1, true);
        if (c.restarted)
            MivuCache::instance()->setLocalIdPreivewOfChatId(chatId, -1);
        model->remMessage(target, c.isGroup, ids[c.deleted]); // as the front end does before deleting
        front_.clear();
        MivuDeleteMsg task(ids[c.deleted], target, c.isGroup);
        task.setUpdatePreview(true);
        task.Handle();
        front_.drain();
        const QStringList stored = db->GetPreview(chatId);
        const auto previews = front_.eventsWith(ViewEvent::Preview);
        EXPECT_TRUE(db->GetChatMessageWithLocalId(ids[c.deleted]).isEmpty());
        if (c.preview < 0) {
            // No message left: the preview is empty, and the front end is told.
            EXPECT_TRUE(stored.isEmpty()) << stored.join(QLatin1Char(' ')).toStdString();
            ASSERT_EQ(previews.size(), 1);
            EXPECT_EQ(previews.first().payloadAs<_preview_event>()->localId, -1);
            EXPECT_TRUE(previews.first().payloadAs<_preview_event>()->text.isEmpty());
        } else if (c.preview != c.deleted && c.preview == c.rows.size() - 1) {
            EXPECT_EQ(stored.value(4).toLongLong(), ids[c.preview]); // not the preview: it stays
            EXPECT_TRUE(previews.isEmpty());
        } else {
            EXPECT_EQ(stored.value(4).toLongLong(), ids[c.preview]);
            EXPECT_EQ(stored.value(7).toInt(), c.previewStatus);
            ASSERT_EQ(previews.size(), 1);
            const auto* p = previews.first().payloadAs<_preview_event>();
            EXPECT_EQ(p->localId, ids[c.preview]);
            EXPECT_EQ(p->status, c.previewStatus);
            const int type = c.rows[c.preview] == OwnFailedFile ? ContentType::File : ContentType::Text;
            EXPECT_EQ(p->contentType, type);
            EXPECT_EQ(p->text, Utils::formatPreview(type, QStringLiteral("own %1").arg(c.preview)));
        }
        model->clearMessages(target, c.isGroup);
    }
}

TEST_F(Deletions, ConversationGoesWithItsFilesRowsAndFolder) {
    const qint64 user = 870001;
    const int chatId = MivuMisc::instance()->getChatId(user, false);
    const QString voice = touch(downloads_ + QStringLiteral("/voice/c.amr"));
    const QString video = touch(downloads_ + QStringLiteral("/video/c.mp4"));
    const QString picture = touch(downloads_ + QStringLiteral("/picture/870001/p.jpg"));
    // A picture of the conversation that another conversation's message
    // shows from where it lies (sent there again) stays.
    const QString sentAgain = touch(downloads_ + QStringLiteral("/picture/870001/s.gif"));
    store(chatId, 8700011, 31, voice);
    store(chatId, 8700012, 34, video);
    store(chatId, 8700013, 1);
    store(MivuMisc::instance()->getChatId(870002, false), 8700021, 37, sentAgain);
    MivuDeleteConversation(user, false).Handle();
    EXPECT_FALSE(QFile::exists(voice));
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_FALSE(QFile::exists(picture));
    EXPECT_TRUE(QFile::exists(sentAgain));
    QList<QStringList> rows;
    mivu::DbUtils::instance()->GetChatMessage(chatId, 10, rows);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(mivu::DbUtils::instance()->GetChatId(user, false), -1);
}

TEST_F(Deletions, StickerCategory) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuDeleteSticker(4711).Handle(); // never stored
    ASSERT_TRUE(db->NewStickerCat(4712, 3, "i", "p", "t", "f", "n", 1, "s", 0));
    MivuDeleteSticker(4712).Handle();
    front_.drain();
    const auto missing = front_.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.first().payloadAs<text_event_st>()->code, -1);
    EXPECT_EQ(front_.eventsWith(ViewEvent::MostUsedStickers).size(),
              1); // most-used list reloaded for the stored one
}

// The send area's context carries what its tasks queue and show: with a
// recording task factory and a private view queue, the deletion of a sticker
// category that is not stored shows its notice there, and a file that cannot
// go now (here a folder with something in it) is handed to the retry queue
// there. The front end's queue gets none of it.
TEST_F(Deletions, TasksAndEventsGoThroughTheSendContext) {
    testsupport::RecordingTaskFactory tasks;
    testsupport::RecordingViewQueue view;
    SendContext context;
    context.tasks = &tasks;
    context.view = &view;
    setSendContext(context);
    MivuDeleteSticker(4799).Handle(); // never stored
    const QString busy = downloads_ + QStringLiteral("/busy");
    touch(busy + QStringLiteral("/inside.jpg"));
    MivuDeleteFile::DeleteLocalFile(busy, true);
    setSendContext({});

    EXPECT_EQ(view.takeCodes(), QList<int>{ViewEvent::Notice});
    front_.drain();
    EXPECT_TRUE(front_.events().isEmpty());
    const auto retried = tasks.pushedOf<mivu::mt::Message>();
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried.front().first, MivuRetry::instance());
    EXPECT_TRUE(QFileInfo::exists(busy));
}

TEST_F(Deletions, SyncedFromAnotherDevice) {
    const qint64 group = 860001;
    const int chatId = MivuMisc::instance()->getChatId(group, true);
    store(chatId, 8600011, 1, {}, {}, 555001);
    store(chatId, 8600012, 1);
    MivuCache::instance()->cacheCliMsgIdWithLocalId(555001, 8600011);
    // The message deleted is the conversation's preview.
    delete MivuUtil::CreatePreview(group, 7, 8600011, 8600011, ContentType::Text, true, 0, QStringLiteral("text 8600011"),
                                   chatId, 1, true);
    const QString picture = touch(downloads_ + QStringLiteral("/picture/860002_group/p.jpg"));
    MivuSyncDelete({1, 1, 1, 1}, {group, 860002, 0, group}, {0, 0, 8600012 + 100000, 999}, {555001, 0, 0, 998},
                   {MivuSyncDelete::GroupMessage, MivuSyncDelete::GroupConversation, MivuSyncDelete::GroupMessage,
                    MivuSyncDelete::GroupMessage})
        .Handle();
    front_.drain();
    const auto deleted = front_.eventsWith(ViewEvent::MessageDeleted);
    ASSERT_EQ(deleted.size(), 1); // conversation 0 and the unknown message are skipped
    EXPECT_EQ(deleted.first().payloadAs<delete_msg_event_st>()->localId, 8600011);
    EXPECT_TRUE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(8600011).isEmpty());
    EXPECT_FALSE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(8600012).isEmpty());
    EXPECT_EQ(front_.eventsWith(ViewEvent::ConversationDeleted).size(), 1);
    EXPECT_FALSE(QFile::exists(picture));
    // The preview moved as the user's own deletion moves it, and is told.
    const auto previews = front_.eventsWith(ViewEvent::Preview);
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews.first().id, group);
    EXPECT_EQ(previews.first().payloadAs<_preview_event>()->localId, 8600012);
    EXPECT_EQ(mivu::DbUtils::instance()->GetPreview(chatId).value(4).toLongLong(), 8600012);
}

// A deletion acts only on a message of the conversation it names: one naming
// a message stored in another conversation (the user's own command, or one
// made on another device) changes nothing there, and makes no conversation.
TEST_F(Deletions, ADeletionNamingAnotherConversationsMessageChangesNothing) {
    const qint64 owner = 861001, named = 861002, unknown = 861003;
    const int chatId = MivuMisc::instance()->getChatId(owner, false);
    MivuMisc::instance()->getChatId(named, false);
    store(chatId, 8610011, ContentType::Text);
    store(chatId, 8610012, ContentType::Text);
    delete MivuUtil::CreatePreview(owner, 7, 8610012, 8610012, ContentType::Text, false, 0, QStringLiteral("text"),
                                   chatId, 1, true);
    MivuModel::instance()->addMessage(owner, false, message(8610012, ContentType::Text, QStringLiteral("newest")));
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"command, another conversation", [&] {
             MivuDeleteMsg task(8610012, named, false);
             task.setUpdatePreview(true);
             task.Handle();
             EXPECT_TRUE(task.refused());
         }},
        {"command, a conversation never stored", [&] {
             MivuDeleteMsg task(8610012, unknown, false);
             task.Handle();
             EXPECT_TRUE(task.refused());
         }},
        {"another device", [&] {
             MivuSyncDelete({1}, {named}, {8610012 + 100000}, {0}, {MivuSyncDelete::UserMessage}).Handle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front_.clear();
        c.run();
        front_.drain();
        EXPECT_FALSE(mivu::DbUtils::instance()->GetChatMessageWithLocalId(8610012).isEmpty());
        EXPECT_EQ(mivu::DbUtils::instance()->GetPreview(chatId).value(4).toLongLong(), 8610012);
        EXPECT_EQ(MivuModel::instance()->getMessages(owner, false, false, -1, -1, nullptr, nullptr, false).size(), 1);
        EXPECT_TRUE(front_.eventsWith(ViewEvent::Preview).isEmpty());
        EXPECT_TRUE(front_.eventsWith(ViewEvent::MessageDeleted).isEmpty());
        EXPECT_EQ(mivu::DbUtils::instance()->GetChatId(unknown, false), -1);
    }
    MivuModel::instance()->clearMessages(owner, false);
}

// The unread count follows what is stored: a received message deleted unread
// (by the user, on another device, with its conversation) no longer counts,
// in the stored row the next start restores and in 1061.
TEST_F(Deletions, AnUnreadMessageDeletedNoLongerCounts) {
    enum How { Command, OtherDevice, Conversation };
    struct Case {
        const char* name;
        How how;
        int left; // the count after
    };
    const Case cases[] = {
        {"the user's deletion", Command, 1},
        {"another device's", OtherDevice, 1},
        {"the conversation's", Conversation, 0},
    };
    qint64 user = 862000;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuMisc* misc = MivuMisc::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++user;
        const int chatId = misc->getChatId(user, false);
        const qint64 first = user * 10 + 1, second = user * 10 + 2;
        store(chatId, first, ContentType::Text);
        store(chatId, second, ContentType::Text);
        for (qint64 localId : {first, second})
            misc->cachedMsgIdForSeen(chatId, localId + 100000); // as a batch counts them
        ASSERT_TRUE(db->SaveUnread(user, 2, QStringLiteral("%1,%2").arg(second + 100000).arg(first + 100000), false));
        front_.clear();
        if (c.how == Command)
            MivuDeleteMsg(second, user, false).Handle();
        else if (c.how == OtherDevice)
            MivuSyncDelete({1}, {user}, {second + 100000}, {0}, {MivuSyncDelete::UserMessage}).Handle();
        else
            MivuDeleteConversation(user, false).Handle();
        front_.drain();
        const auto counts = front_.eventsWith(ViewEvent::UnreadCount);
        ASSERT_EQ(counts.size(), 1);
        EXPECT_EQ(counts.first().payloadAs<unread_count_st>()->count, c.left);
        EXPECT_EQ(misc->msgIdsToSeen(chatId).size(), c.left);
        int stored = -1;
        db->GetUnread(user, stored, false);
        EXPECT_EQ(stored, c.left);
    }
}

// A local id names one message for ever: the highest one a deletion took is
// remembered, so the ids the user's set-up continues from stay above it.
TEST_F(Deletions, ADeletedIdIsNeverHandedOutAgain) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const qint64 user = 863001;
    const int chatId = MivuMisc::instance()->getChatId(user, false);
    const qint64 top = std::max<qint64>(db->highestLocalIdUsed(), 990000000) + 10;
    store(chatId, top + 1, ContentType::Text);
    store(chatId, top + 2, ContentType::Text);
    MivuDeleteMsg(top + 2, user, false).Handle();
    EXPECT_EQ(db->getLastLocalIdFromMessage(), top + 1);
    EXPECT_EQ(db->highestLocalIdUsed(), top + 2);
    store(chatId, top + 3, ContentType::Text);
    MivuDeleteConversation(user, false).Handle();
    EXPECT_EQ(db->highestLocalIdUsed(), top + 3);
}

} // namespace
