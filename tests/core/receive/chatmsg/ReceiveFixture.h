#pragma once
// Received messages applied against user 42's real encrypted databases, with
// fakes standing in for the profile directory, group fetches, stickers,
// downloads and link probing, a recording task factory for what is queued, and
// the fake front end for the view events.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QStringList>

#include "core/receive/ReceiveCursor.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/PreviewEvent.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/receive/ReceiveServices.h"
#include "core/send/MivuDeleteTasks.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"
#include "support/RecordingTaskFactory.h"

namespace receivetest {

// What the fakes were asked, and what they answer.
struct Fakes {
    QSet<qint64> known;                     // profiles the directory holds
    QHash<qint64, QString> names;
    QHash<qint64, CachedProfile> cached;
    QHash<qint64, FetchedProfile> fetchable; // profile fetches that succeed
    FetchedGroup group;                     // answer of every group fetch

    QList<qint64> profileFetches, silentFetches, groupFetches, groupRefreshes;
    QList<QPair<qint64, int>> userTypes, friendFlags;
    QList<QStringList> notFriendFetches;
    QList<TempProfile> temps;
    QList<download_item_st> downloads;
    QList<silent_download_job_st> silent;
    QList<QPair<int, int>> stickerDownloads; // (category, sticker)
    QList<int> iconFetches;
    QStringList gifs, probes;
    QList<QList<qint64>> delivered;

    ReceiveServices services(TaskFactory* tasks) {
        ReceiveServices s;
        s.profile = [this](qint64 id, CachedProfile* out) {
            if (!cached.contains(id))
                return false;
            *out = cached.value(id);
            return true;
        };
        s.isValidUser = [this](qint64 id) { return known.contains(id); };
        s.name = [this](qint64 id) { return names.value(id); };
        s.fetchProfileSilent = [this](qint64 id) { silentFetches << id; };
        s.setUserType = [this](qint64 id, int t) { userTypes << qMakePair(id, t); };
        s.saveIsFriend = [this](qint64 id, int f) { friendFlags << qMakePair(id, f); };
        s.fetchProfile = [this](qint64 id, FetchedProfile* out) {
            profileFetches << id;
            if (!fetchable.contains(id))
                return false;
            *out = fetchable.value(id);
            return true;
        };
        s.addTempProfile = [this](const TempProfile& t) {
            temps << t;
            known.insert(t.userId);
        };
        s.fetchNotFriends = [this](const QStringList& ids) { notFriendFetches << ids; };
        s.fetchGroup = [this](qint64 id) {
            groupFetches << id;
            return group;
        };
        s.refreshGroup = [this](qint64 id) { groupRefreshes << id; };
        s.downloadSticker = [this](int cat, int id, int, qint64, qint64, bool) { stickerDownloads << qMakePair(cat, id); };
        s.fetchStickerSetIcon = [this](int cat, qint64, bool, qint64, const QString&, const QString&) {
            iconFetches << cat;
        };
        s.downloadGif = [this](const QString& link, const QString&, const QString&, qint64, bool, qint64) {
            gifs << link;
        };
        s.addDownload = [this](download_item_st* item) {
            downloads << *item;
            delete item;
        };
        s.addSilentDownload = [this](silent_download_job_st* job) {
            silent << *job;
            delete job;
        };
        s.probeLink = [this](const QString& link, qint64, bool, qint64, qint64, qint64) { probes << link; };
        s.sendDelivered = [this](const QList<qint64>& ids, bool, qint64) { delivered << ids; };
        s.tasks = tasks;
        return s;
    }
};

constexpr qint64 kMe = statetest::kUserId;

class ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->setMyName(QStringLiteral("Me"));
        setReceiveServices(fakes_.services(&tasks_));
        // A fresh partner and group per test: the model, the caches and the
        // user's database are process-wide. Tests also write as users a few
        // numbers above their partner (partner_ + 1, + 800003, ...): each
        // test's numbers lie ten apart, so no two tests share a conversation.
        static qint64 next = 7000;
        next += 10;
        partner_ = next;
        group_ = next + (qint64(1) << 40);
        fakes_.known.insert(partner_);
        fakes_.known.insert(kMe);
        cursor_ = Core::instance()->getLastActionInsert();
        // The cursor's bookkeeping is process-wide too: each test starts
        // from what is saved, with nothing allowed past it by another test.
        ReceiveCursor::instance().reset(cursor_, Core::instance()->getLastActionOtherInsert());
        tasks_.clear();
        front_.drain();
        front_.clear();
    }
    void TearDown() override {
        MivuMisc::instance()->clearPreview();
        setReceiveServices({});
        front_.drain();
        front_.clear();
    }

    // A message task; ids derive from `n` so each test keeps its own.
    MivuChatMsg* message(int type, qint64 n, qint64 from, qint64 to, const QString& content = QString(),
                         const QString& link = QString(), const QString& thumb = QString()) {
        const qint64 msgId = partner_ * 1000 + n;
        return new MivuChatMsg(type, from, to, msgId, msgId + 7, MvTimeUtilities::currentMSecsSinceEpoch(),
                               QStringLiteral("Sender"), content, link, thumb, -1, -1, 0, ++cursor_, 1, {}, {});
    }
    qint64 msgIdOf(qint64 n) const { return partner_ * 1000 + n; }
    void run(mivu::mt::Message* task) {
        std::unique_ptr<mivu::mt::Message> t(task);
        t->Handle();
        front_.drain();
    }
    // The stored rows of a conversation, newest first.
    QList<QStringList> rows(qint64 conversation, bool isGroup) {
        QList<QStringList> out;
        mivu::DbUtils::instance()->GetChatMessage(MivuMisc::instance()->getChatId(conversation, isGroup), 100, out);
        return out;
    }
    QStringList onlyRow(qint64 conversation, bool isGroup) {
        const QList<QStringList> r = rows(conversation, isGroup);
        EXPECT_EQ(r.size(), 1);
        return r.value(0);
    }
    int count(int code) { return front_.eventsWith(code).size(); }

    Fakes fakes_;
    testsupport::RecordingTaskFactory tasks_;
    mivutest::FakeFrontEnd front_;
    qint64 partner_ = 0;
    qint64 group_ = 0;
    qint64 cursor_ = 0;
};

} // namespace receivetest
