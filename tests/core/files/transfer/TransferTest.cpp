// File uploads and downloads through a fake service whose session belongs to
// account 42 (contact 6): chunk posts, statuses, events and rows of uploads;
// ranges, checksums, faults and the kept target of downloads; the silent queue.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <csignal>

#include "Logger/Logger.h"
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/contacts/ProfileControl.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/send/SendRecords.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/SanitizerBuild.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"
#include "support/Wait.h"

using namespace testsupport;

namespace {

constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
// The partner of the upload test that reads the conversation's preview and the
// partner's message stream: no other test sends to it.
constexpr qint64 kOwnPartner = 7;
constexpr qint64 kChunk = 524288;

QByteArray pattern(qint64 n, int seed = 1) {
    QByteArray b(int(n), Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[int(i)] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return b;
}
QString md5(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex(); }

// A file to download.
download_file_request_st* fileRequest(qint64 id, const QString& url, const QString& to, qint64 size,
                                      const QString& sum) {
    auto* j = new download_file_request_st;
    j->localId = id;
    j->link = url;
    j->localPath = to;
    j->size = size;
    j->checksum = sum;
    return j;
}

class Transfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        host_ = httpsSessionHost(kMe).release();
        fakeservice::World& w = host_->world();
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend, kOwnPartner}, {}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {}});
        w.addAccount({kOwnPartner, "Partner", "84900000007", "", {kMe}, {}});
        fakeservice::addFileEndpoints(*host_);
        MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(host_->baseUrl()));
        Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
        Core::instance()->setMaxSizeShareFile(2);
        MivuModel::instance()->insertLanguageMap(MivuSetting::instance()->getLanguage(),
                                                 {{811, "Forbidden"}, {872, "Cannot open %1"}});
        MivuBlackList::instance()->setBlackList(QStringLiteral(".exe,,.bat"));
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->getDataDir(kMe);
        ASSERT_TRUE(testsupport::openUserDatabases(home_->path(), kMe));
        // As Core starts them.
        ASSERT_TRUE(MivuSendFileManager::instance()->start());
        ASSERT_TRUE(MivuDownloadFileManager::instance()->start());
        SilentDownloadQueue::instance()->start();
        // The folder the downloads go to: the front end names a target in a
        // folder that exists (a target whose folder is missing is refused, -3).
        ASSERT_TRUE(QDir().mkpath(downloadFolder()));
    }
    static QString downloadFolder() { return home_->path() + "/down"; }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        testsupport::closeUserDatabases(home_);
    }
    void SetUp() override {
        host_->clearRequests();
        front_.drain();
        front_.clear();
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = home_->path() + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Waits (bounded) for a status below 0 other than those in `passing`.
    int outcome(qint64 localId, int timeoutMs = 30000) {
        int final = 1;
        mivutest::waitUntil(
            [&] {
                for (int s : front_.statuses(localId, ViewEvent::FileProgress))
                    if (s < 0) {
                        final = s;
                        return true;
                    }
                return false;
            },
            mivutest::ExactMs{timeoutMs}, mivutest::JustPause{}, 10);
        return final;
    }
    // The list item of `localId`; the upload shows it just after its final
    // status, so it is waited for (bounded); null when it never came.
    message_item_st* listItem(qint64 localId) {
        message_item_st* found = nullptr;
        mivutest::waitUntil([&] {
            front_.drain();
            for (const auto& e : front_.eventsWith(ViewEvent::MessageList))
                if (auto* p = e.payloadAs<message_list_event_st>())
                    for (message_item_st* i : p->items)
                        if (i->localId == localId) {
                            found = i;
                            return true;
                        }
            return false;
        });
        return found;
    }
    int chunkPosts() const {
        int n = 0;
        for (const auto& r : host_->requests())
            n += r.path == "/api/message/sharefile";
        return n;
    }
    void upload(qint64 localId, const QString& path, bool resend = false, qint64 target = kFriend) {
        auto* job = new send_file_request_st;
        job->path = path;
        job->targetId = target;
        job->localId = localId;
        job->resumed = resend;
        MivuSendFileManager::instance()->addSendFile(job);
    }
    void download(qint64 localId, const QString& url, const QString& to, qint64 size, const QString& sum,
                  int kind = 0) {
        auto* job = fileRequest(localId, url, to, size, sum);
        job->targetId = kFriend;
        job->kind = kind;
        MivuDownloadFileManager::instance()->clearCancelFlag(localId);
        MivuDownloadFileManager::instance()->addDownload(job);
    }
    QString serve(const std::string& path, const QByteArray& bytes) {
        host_->file(path, bytes.toStdString());
        return QString::fromStdString(host_->baseUrl() + path);
    }

    static mivutest::TempHome* home_;
    static fakeservice::FakeService* host_;
    mivutest::FakeFrontEnd front_;
};
mivutest::TempHome* Transfer::home_ = nullptr;
fakeservice::FakeService* Transfer::host_ = nullptr;

TEST(TransferRules, IconsClientIdsAndRanges) {
    struct Icon {
        const char* name;
        const char* icon;
    };
    for (const Icon& c : {Icon{"a.PDF", ":/image/res/icon_pdf.png"}, Icon{".mpeg", ":/image/res/icon_default.png"},
                          Icon{"x.mpeg", ":/image/res/icon_video.png"}, Icon{"x.MP4", ":/image/res/icon_video.png"},
                          Icon{"a.pd", ":/image/res/icon_default.png"}, Icon{"notes", ":/image/res/icon_default.png"}})
        EXPECT_EQ(MivuSendFileManager::fileTypeIcon(c.name), QString(c.icon)) << c.name;

    // Ids one interval apart, and a later batch lifted above the last one issued.
    qint64 last = 0;
    EXPECT_EQ(MivuSendFileManager::clientIds(5000, 1000, 2, last), (QList<qint64>{5000, 6000}));
    EXPECT_EQ(MivuSendFileManager::clientIds(5500, 1000, 1, last), (QList<qint64>{7000}));

    // Never more ranges than bytes; the last range takes the remainder.
    struct Plan {
        qint64 size;
        int wanted, parts;
        qint64 lastFirst, lastEnd;
    };
    // A file whose equal ranges would pass 1 MiB is cut into 1 MiB ranges.
    constexpr qint64 kMiB = RangePlan::kMaxRangeBytes;
    for (const Plan& p : {Plan{10, 4, 4, 6, 9}, Plan{3, 4, 3, 2, 2}, Plan{1, 4, 1, 0, 0}, Plan{0, 4, 0, 0, 0},
                          Plan{4 * kMiB, 4, 4, 3 * kMiB, 4 * kMiB - 1},
                          Plan{3 * kMiB + 5, 2, 4, 3 * kMiB, 3 * kMiB + 4}}) {
        const RangePlan r = RangePlan::of(p.size, p.wanted);
        EXPECT_EQ(r.parts, p.parts) << p.size;
        if (r.parts > 0) {
            EXPECT_EQ(r.first(r.parts - 1), p.lastFirst) << p.size;
            EXPECT_EQ(r.last(r.parts - 1, p.size), p.lastEnd) << p.size;
            for (int i = 0; i + 1 < r.parts; ++i)
                EXPECT_LE(r.first(i), r.last(i, p.size)) << p.size;
        }
    }
}

TEST_F(Transfer, UploadSendsChunksAndReportsTheMessage) {
    struct Case {
        qint64 localId;
        qint64 size;
        int chunks;
    };
    const fakeservice::Session recipient = host_->world().login(kOwnPartner);
    long long cursor = 0;
    {
        // What an earlier run of this test in the process sent is not looked at.
        fakeservice::MessagePage page;
        std::atomic<bool> cancel{false};
        for (int i = 0; i < 100 && host_->world().pollMessages(recipient.key, cursor, 0, 0, cancel, &page) &&
                        !page.arrays["msgs"].empty();
             ++i)
            cursor = page.lastActionId;
    }
    // Nine chunks: one more than the upload keeps from its first read, so the
    // last is read again when a lane takes it.
    Core::instance()->setMaxSizeShareFile(5);
    for (const Case& c : {Case{9001, kChunk, 1}, Case{9002, kChunk + 1, 2}, Case{9003, 2 * kChunk + 1, 3},
                          Case{9004, 8 * kChunk + 1, 9}}) {
        host_->clearRequests();
        const QByteArray bytes = pattern(c.size, int(c.localId));
        const QString path = write(QStringLiteral("up/%1.bin").arg(c.localId), bytes);
        upload(c.localId, path, false, kOwnPartner);
        ASSERT_EQ(outcome(c.localId), FileStatus::Sent) << c.size;
        EXPECT_EQ(chunkPosts(), c.chunks) << c.size;
        const QList<int> seen = front_.statuses(c.localId, ViewEvent::FileProgress);
        for (int s : seen)
            EXPECT_LE(s, 100) << c.size;
        EXPECT_TRUE(seen.contains(100)) << c.size;
        message_item_st* item = listItem(c.localId);
        ASSERT_NE(item, nullptr);
        EXPECT_GT(item->serverId, 0);
        EXPECT_EQ(item->status, FileStatus::Sent);
        EXPECT_EQ(item->checksum, md5(bytes));
        EXPECT_TRUE(item->link.startsWith(QString::fromStdString(host_->baseUrl()) + "/files/")) << item->link.toStdString();
        // The rest of the item: the user as sender, the client id as time, the
        // local file, its name and size, no picture.
        EXPECT_EQ(QList<qint64>({item->senderId, item->time, item->fileSize, item->width, item->height}),
                  QList<qint64>({kMe, item->clientId, c.size, 0, 0}));
        EXPECT_GT(item->clientId, 0);
        EXPECT_EQ(QStringList({item->localPath, item->title, item->thumbnail, item->mediaTitle, item->extraText}),
                  QStringList({path, QStringLiteral("%1.bin").arg(c.localId), "", "", ""}));
        // The link serves the file the service put together.
        EXPECT_EQ(MivuCache::instance()->getUrlShareFileFromLocalId(c.localId), item->link);
        EXPECT_EQ(MivuModel::instance()->getShareFileProgress(c.localId), FileStatus::Sent);
        const QStringList row = storedRow(c.localId, kOwnPartner, false);
        ASSERT_FALSE(row.isEmpty());
        // The conversation's preview shows the file as sent (in the message statuses, not
        // the -5 it showed while the upload ran).
        const QStringList preview =
            mivu::DbUtils::instance()->GetPreview(MivuMisc::instance()->getChatId(kOwnPartner, false));
        ASSERT_GE(preview.size(), 9) << c.size;
        EXPECT_EQ(preview.at(4).toLongLong(), c.localId);
        EXPECT_EQ(preview.at(5), "201");
        EXPECT_EQ(preview.at(7).toInt(), Utils::getMessageStatusFromShareFileProgress(FileStatus::Sent));
        EXPECT_EQ(preview.at(8), QStringLiteral("[Tập tin] %1.bin").arg(c.localId));
        // The recipient's long poll brings the file message with its link.
        fakeservice::MessagePage page;
        std::atomic<bool> cancel{false};
        ASSERT_TRUE(host_->world().pollMessages(recipient.key, cursor, 0, 0, cancel, &page));
        cursor = page.lastActionId;
        ASSERT_EQ(page.arrays["msgs"].size(), 1u) << c.size;
        const std::string& message = page.arrays["msgs"][0];
        EXPECT_NE(message.find("\"share.file\""), std::string::npos) << message;
        EXPECT_NE(message.find(item->link.toStdString()), std::string::npos) << message;
        EXPECT_NE(message.find(md5(bytes).toStdString()), std::string::npos) << message;
    }
    Core::instance()->setMaxSizeShareFile(2);
}

TEST_F(Transfer, UploadRefusals) {
    struct Case {
        const char* name;
        qint64 localId;
        QString path;
        int status;
    };
    const qint64 limit = 2 * 1048576;
    QDir().mkpath(home_->path() + "/up/folder.txt");
    const Case cases[] = {
        {"black-listed, other case", 9101, write("up/run.EXE", "MZ"), FileStatus::Refused},
        {"black-listed", 9102, write("up/run.bat", "echo"), FileStatus::Refused},
        {"folder", 9103, home_->path() + "/up/folder.txt", FileStatus::Refused},
        {"one byte over the limit", 9104, write("up/big.bin", pattern(limit + 1)), FileStatus::TooLarge},
        {"empty", 9105, write("up/empty.bin", QByteArray()), FileStatus::Empty},
        {"missing", 9106, home_->path() + "/up/none.bin", FileStatus::UploadFailed},
    };
    for (const Case& c : cases)
        upload(c.localId, c.path);
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.localId), c.status) << c.name;
        // The list of files being sent loses it (right after the event).
        QElapsedTimer t;
        t.start();
        while (MivuCache::instance()->getListFileSending().contains(c.localId) && t.elapsed() < 5000)
            QThread::msleep(5);
        EXPECT_FALSE(MivuCache::instance()->getListFileSending().contains(c.localId)) << c.name;
    }
    EXPECT_EQ(chunkPosts(), 0);
    // Exactly at the limit is sent.
    upload(9107, write("up/limit.bin", pattern(limit)));
    EXPECT_EQ(outcome(9107), FileStatus::Sent);
}

TEST_F(Transfer, UploadFailuresOfTheService) {
    // What each failed chunk shows: 403 the forbidden text, 600 the sign-out,
    // a service notice a message in the conversation under the target's name.
    enum Shown { Nothing, ForbiddenText, KickOut, Notice };
    struct Case {
        const char* name;
        fakeservice::Script script;
        Shown shown;
    };
    auto service = [](int code, const char* message) {
        fakeservice::Script s;
        s.errorCode = code;
        s.errorMessage = message;
        return s;
    };
    fakeservice::Script empty;
    empty.status = 200; // an empty body is not an accepted chunk
    fakeservice::Script noIds; // accepted, but neither a message nor a file id
    noIds.body = R"({"error_code":0,"error_message":""})";
    fakeservice::Script down;
    down.status = 503;
    // The conversation notices the uploads show: the name and text of each.
    QList<QPair<QString, QString>> notices;
    QMutex noticeLock;
    MivuUtil::setServerErrorTaskMaker([&](const server_error_message_st& e) -> mivu::mt::Message* {
        QMutexLocker g(&noticeLock);
        notices.append({e.name, e.text});
        return nullptr;
    });
    Mivu::Controls::ProfileControl::instance()->addTempFriend(kFriend, "friend", "Friend Name", "", "", "", "", "", 0,
                                                               0, 0, "");
    // One attempt per chunk: the failures are the point here, not the retries.
    MvProtocolConfig::instance()->setMaxRetries(0);
    for (const Case& c : {Case{"403", service(403, "no"), ForbiddenText}, Case{"600", service(600, "gone"), KickOut},
                          Case{"server notice", service(125, "Slow down"), Notice},
                          Case{"206 notice", service(206, "Blocked"), Notice}, Case{"empty 200", empty, Nothing},
                          Case{"no ids", noIds, Nothing}, Case{"503", down, Nothing}}) {
        // An id from the engine's own source: one no earlier upload used.
        const qint64 id = MivuModel::instance()->getLocalId();
        front_.clear();
        {
            QMutexLocker g(&noticeLock);
            notices.clear();
        }
        host_->script("/api/message/sharefile", c.script);
        upload(id, write(QStringLiteral("up/f%1.txt").arg(id), pattern(1000)));
        EXPECT_EQ(outcome(id), FileStatus::UploadFailed) << c.name;
        host_->clearScript("/api/message/sharefile");
        message_item_st* item = listItem(id);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->status, FileStatus::UploadFailed) << c.name;
        EXPECT_TRUE(item->checksum.isEmpty()) << c.name; // only a sent file names its checksum
        bool forbidden = false;
        for (const auto& e : front_.eventsWith(ViewEvent::Notice))
            if (auto* t = e.payloadAs<text_event_st>())
                forbidden = forbidden || t->text == "Forbidden";
        EXPECT_EQ(forbidden, c.shown == ForbiddenText) << c.name;
        EXPECT_EQ(!front_.eventsWith(ViewEvent::KickedOut).empty(), c.shown == KickOut) << c.name;
        QMutexLocker g(&noticeLock);
        if (c.shown == Notice) {
            ASSERT_EQ(notices.size(), 1) << c.name;
            EXPECT_EQ(notices[0].first, "Friend Name") << c.name;
            EXPECT_EQ(notices[0].second, QString::fromLatin1(c.script.errorMessage.c_str())) << c.name;
        } else {
            EXPECT_TRUE(notices.isEmpty()) << c.name;
        }
    }
    MvProtocolConfig::instance()->setMaxRetries(10);
    MivuUtil::setServerErrorTaskMaker(nullptr);
}

TEST_F(Transfer, NoThirdUploadWhileTwoRun) {
    fakeservice::Script slow;
    slow.bodyBytesPerSecond = 256 * 1024; // about two seconds a chunk
    host_->script("/api/message/sharefile", slow);
    for (qint64 id = 9251; id <= 9253; ++id)
        upload(id, write(QStringLiteral("up/two%1.bin").arg(id), pattern(kChunk, int(id))));
    QElapsedTimer t;
    t.start();
    while (chunkPosts() < 2 && t.elapsed() < 10000)
        QThread::msleep(5);
    QThread::msleep(500);
    EXPECT_EQ(chunkPosts(), 2) << "the third upload waits for one of the two";
    for (qint64 id = 9251; id <= 9253; ++id)
        EXPECT_EQ(outcome(id), FileStatus::Sent) << id;
    EXPECT_EQ(chunkPosts(), 3);
    host_->clearScript("/api/message/sharefile");
}

// A chunk goes out over a connection an earlier chunk opened: later uploads
// to the same host open none of their own (no connection set-up or TLS
// handshake before their chunk). One chunk each, so one lane sends it.
TEST_F(Transfer, LaterUploadsReuseTheChunkConnections) {
    auto chunkClients = [] {
        std::set<std::string> clients;
        for (const auto& r : host_->requests())
            if (r.path == "/api/message/sharefile")
                clients.insert(r.client);
        return clients;
    };
    std::set<std::string> seen;
    for (qint64 id = 9271; id <= 9273; ++id) {
        SCOPED_TRACE(id);
        host_->clearRequests();
        upload(id, write(QStringLiteral("up/kept%1.bin").arg(id), pattern(kChunk, int(id))));
        ASSERT_EQ(outcome(id), FileStatus::Sent);
        const std::set<std::string> clients = chunkClients();
        ASSERT_EQ(clients.size(), 1u);
        if (id > 9271) {
            for (const std::string& c : clients)
                EXPECT_EQ(seen.count(c), 1u) << "a new connection " << c;
        }
        seen.insert(clients.begin(), clients.end());
    }
}

TEST_F(Transfer, QualityRecordOfAnUpload) {
    Core::instance()->setQOSInterval(60);
    qDeleteAll(MivuQoSThread::instance()->takePending());
    fakeservice::Script down;
    down.status = 503;
    MvProtocolConfig::instance()->setMaxRetries(0);
    struct Case {
        const char* name;
        qint64 localId;
        bool fails;
        int code, qosStatus;
    };
    for (const Case& c : {Case{"sent", 9261, false, FileStatus::Sent, 200},
                          Case{"failed", 9262, true, FileStatus::UploadFailed, -5}}) {
        if (c.fails)
            host_->script("/api/message/sharefile", down);
        upload(c.localId, write(QStringLiteral("up/qos%1.bin").arg(c.localId), pattern(2000, int(c.localId))));
        EXPECT_EQ(outcome(c.localId), c.code) << c.name;
        host_->clearScript("/api/message/sharefile");
        // The outcome is shown before the upload's own record is written: the
        // upload has ended once it is no longer listed as sending.
        QElapsedTimer ended;
        ended.start();
        while (MivuCache::instance()->isFileSendingWithLocalId(c.localId) && ended.elapsed() < mivutest::waitBound(10000))
            QThread::msleep(5);
        QList<QosRecord*> records = MivuQoSThread::instance()->takePending();
        QList<int> statuses;
        for (QosRecord* r : records)
            if (r->path == "/api/message/sharefile")
                statuses << r->status;
        qDeleteAll(records);
        // The upload's own record comes last, after those of its requests.
        ASSERT_FALSE(statuses.isEmpty()) << c.name;
        EXPECT_EQ(statuses.last(), c.qosStatus) << c.name;
    }
    MvProtocolConfig::instance()->setMaxRetries(10);
    Core::instance()->setQOSInterval(0);
}

// A cancel while the first chunks wait for their answers ends the upload as
// cancelled: the chunk no lane has taken yet is never sent (a chunk whose
// bytes have all left is not aborted, so the file must have more chunks than
// lanes). The resend (1093) of the same message is not aborted by the marks of
// the cancelled attempt, and its row keeps what the answer named, as a first
// send's does.
TEST_F(Transfer, CancelThenResend) {
    Core::instance()->setMaxSizeShareFile(5);
    fakeservice::Script held; // the answers of the chunks the lanes took first come after the cancel
    held.delayMs = 5000;
    held.times = MivuSendFileManager::kLanes;
    host_->script("/api/message/sharefile", held);
    const QByteArray bytes = pattern(kChunk * MivuSendFileManager::kLanes + 1);
    const QString path = write("up/cancel.bin", bytes);
    upload(9301, path);
    QElapsedTimer t;
    t.start();
    while (chunkPosts() == 0 && t.elapsed() < 10000)
        QThread::msleep(5);
    MivuSendFileManager::instance()->cancelSendFile(9301);
    EXPECT_EQ(outcome(9301), FileStatus::UploadCancelled);
    EXPECT_LE(chunkPosts(), MivuSendFileManager::kLanes) << "the last chunk was never sent";
    EXPECT_EQ(storedRow(9301, kFriend, false).value(MessageColumn::ItemStatus).toInt(), FileStatus::UploadCancelled);
    host_->clearScript("/api/message/sharefile");

    front_.clear();
    MivuSendFileManager::instance()->clearCancelFlag(9301);
    upload(9301, path, true);
    EXPECT_EQ(outcome(9301), FileStatus::Sent);
    Core::instance()->setMaxSizeShareFile(2);
    message_item_st* item = listItem(9301);
    ASSERT_NE(item, nullptr);
    const QStringList row = storedRow(9301, kFriend, false);
    EXPECT_EQ(row.value(MessageColumn::ItemStatus).toInt(), FileStatus::Sent);
    EXPECT_EQ(row.value(MessageColumn::MsgId).toLongLong(), item->serverId);
    EXPECT_GT(item->serverId, 0);
    EXPECT_EQ(row.value(MessageColumn::ExtraNumber).toLongLong(), bytes.size());
    EXPECT_EQ(row.value(MessageColumn::ContentUrl), item->link);
    EXPECT_FALSE(item->link.isEmpty());
    EXPECT_EQ(MivuCache::instance()->getUrlShareFileFromLocalId(9301), item->link);
}

TEST_F(Transfer, DownloadRangesAndOutcomes) {
    MivuDownloadFileManager* m = MivuDownloadFileManager::instance();
    m->setRangeCount(4);
    struct Case {
        const char* name;
        qint64 size;
        bool wrongSum;
        bool wrongBytes;
        int status;
    };
    qint64 id = 9400;
    for (const Case& c : {Case{"empty", 0, false, false, FileStatus::Downloaded},
                          Case{"one byte", 1, false, false, FileStatus::Downloaded},
                          Case{"three bytes", 3, false, false, FileStatus::Downloaded},
                          Case{"ten bytes in 4 ranges", 10, false, false, FileStatus::Downloaded},
                          Case{"2 MB", 2 * 1048576 + 7, false, false, FileStatus::Downloaded},
                          Case{"more 1 MiB ranges than range threads", 5 * 1048576 + 3, false, false,
                               FileStatus::Downloaded},
                          Case{"wrong checksum", 1000, true, false, FileStatus::DownloadFailed},
                          Case{"wrong bytes", 1000, false, true, FileStatus::DownloadFailed}}) {
        ++id;
        const QByteArray bytes = pattern(c.size, int(id));
        const std::string path = "/d/" + std::to_string(id);
        const QString url = serve(path, bytes);
        if (c.wrongBytes) {
            fakeservice::Script s;
            s.wrongBytes = true;
            host_->script(path, s);
        }
        // A file already at the target stays unless the download is right.
        const QString to = write(QStringLiteral("down/%1.bin").arg(id), "before");
        download(id, url, to, c.size, c.wrongSum ? md5("other") : md5(bytes));
        EXPECT_EQ(outcome(id), c.status) << c.name;
        EXPECT_EQ(read(to), c.status == FileStatus::Downloaded ? bytes : QByteArray("before")) << c.name;
        EXPECT_FALSE(QFile::exists(to + ".part")) << c.name;
        for (int s : front_.statuses(id, ViewEvent::FileProgress))
            EXPECT_LE(s, 100) << c.name;
        EXPECT_EQ(MivuModel::instance()->getShareFileProgress(id), c.status) << c.name;
    }

    // Range failures, a target that cannot be created, a cancel before the start.
    ++id;
    const std::string path = "/d/broken";
    const QString url = serve(path, pattern(100));
    fakeservice::Script broken;
    broken.status = 500;
    host_->script(path, broken);
    MvProtocolConfig::instance()->setMaxRetries(2);
    download(id, url, home_->path() + "/down/broken.bin", 100, md5(pattern(100)));
    EXPECT_EQ(outcome(id), FileStatus::DownloadFailed);
    MvProtocolConfig::instance()->setMaxRetries(10);
    host_->clearScript(path);

    ++id;
    download(id, url, home_->path() + "/no/such/folder/x.bin", 100, md5(pattern(100)));
    EXPECT_EQ(outcome(id), FileStatus::TargetUnusable);

    ++id;
    fakeservice::Script slow;
    slow.delayMs = 3000;
    host_->script(path, slow);
    download(id, url, home_->path() + "/down/cancel.bin", 100, md5(pattern(100)));
    QThread::msleep(200);
    m->cancelDownload(id);
    EXPECT_EQ(outcome(id), FileStatus::DownloadCancelled);
    host_->clearScript(path);
    m->setRangeCount(0);
}

TEST_F(Transfer, DownloadFaultsOfTheFileHost) {
    // A range is taken only as a 206 with exactly its bytes; a short or
    // stalled answer is a failed attempt, retried, and the target keeps its
    // file until one fits.
    MivuDownloadFileManager::instance()->setRangeCount(4);
    MvProtocolConfig::instance()->setMaxRetries(3);
    Mivu::Config::setOverride("download/stall_seconds", 1);
    struct Case {
        const char* name;
        fakeservice::Script script;
        int status;
        int size = 40000;
        int maxRequests = 100;
    };
    auto script = [](int times, bool ignore, bool cut, long long stallAfter) {
        fakeservice::Script s;
        s.times = times;
        s.ignoreRange = ignore;
        s.shortRange = cut;
        s.stallAfterBytes = stallAfter;
        return s;
    };
    const Case cases[] = {
        // A whole body for a range is not asked for again: at most one
        // request per range lane already out when the first answer came.
        {"Range always ignored", script(-1, true, false, -1), FileStatus::DownloadFailed, 40000, 4},
        {"Range ignored once", script(1, true, false, -1), FileStatus::DownloadFailed, 40000, 4},
        {"short 206 always", script(-1, false, true, -1), FileStatus::DownloadFailed},
        {"short 206 once", script(1, false, true, -1), FileStatus::Downloaded},
        {"short 206 always, in a large file", script(-1, false, true, -1), FileStatus::DownloadFailed, 8 << 20},
        {"stall mid-body once", script(1, false, false, 1000), FileStatus::Downloaded},
        // Ranges of 1 MiB: the first range asked for lands 512 KiB of wrong
        // bytes, then stalls; its retry brings the right bytes before the
        // range is hashed.
        {"wrong bytes then a stall once, in a large file",
         [&] {
             fakeservice::Script s = script(1, false, false, 1 << 19);
             s.wrongBytes = true;
             return s;
         }(),
         FileStatus::Downloaded, 8 << 20},
    };
    qint64 id = 9550;
    for (const Case& c : cases) {
        ++id;
        const QByteArray bytes = pattern(c.size, int(id));
        const std::string path = "/d/fault" + std::to_string(id);
        const QString url = serve(path, bytes);
        host_->script(path, c.script);
        const QString to = write(QStringLiteral("down/fault%1.bin").arg(id), "before");
        download(id, url, to, bytes.size(), md5(bytes));
        EXPECT_EQ(outcome(id), c.status) << c.name;
        EXPECT_EQ(read(to), c.status == FileStatus::Downloaded ? bytes : QByteArray("before")) << c.name;
        EXPECT_FALSE(QFile::exists(to + ".part")) << c.name;
        int requests = 0;
        for (const fakeservice::RecordedRequest& r : host_->requests())
            requests += r.path == path;
        EXPECT_LE(requests, c.maxRequests) << c.name;
        host_->clearScript(path);
    }

    // A cancel ends a stalled range at once, not after its attempts.
    ++id;
    const QByteArray bytes = pattern(40000, 77);
    const QString url = serve("/d/stalled", bytes);
    host_->script("/d/stalled", script(-1, false, false, 1000));
    Mivu::Config::setOverride("download/stall_seconds", 60);
    download(id, url, home_->path() + "/down/stalled.bin", bytes.size(), md5(bytes));
    QElapsedTimer t;
    t.start();
    while (host_->requests().empty() && t.elapsed() < 5000)
        QThread::msleep(5);
    QThread::msleep(200);
    t.restart();
    MivuDownloadFileManager::instance()->cancelDownload(id);
    EXPECT_EQ(outcome(id), FileStatus::DownloadCancelled);
    EXPECT_LT(t.elapsed(), 10000);
    host_->clearScript("/d/stalled");
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
    MvProtocolConfig::instance()->setMaxRetries(10);
    MivuDownloadFileManager::instance()->setRangeCount(0);
}

TEST_F(Transfer, DownloadForTheMediaCacheKeepsAnExistingCopy) {
    const QByteArray bytes = pattern(5000, 3);
    const QString url = serve("/d/cached", bytes);
    const QString cachePath = MivuMisc::GetLocalPathForCacheFile(url);
    QDir().mkpath(QFileInfo(cachePath).absolutePath());
    {
        QFile f(cachePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    const QString to = home_->path() + "/down/mode3.bin";
    download(9501, url, to, bytes.size(), md5(bytes), -3);
    EXPECT_EQ(outcome(9501), FileStatus::Downloaded);
    EXPECT_EQ(read(to), bytes);
    EXPECT_EQ(read(cachePath), QByteArray("kept"));
}

TEST_F(Transfer, ManyDownloadsAndUploadsAtOnce) {
    MivuDownloadFileManager::instance()->setRangeCount(4);
    const QByteArray bytes = pattern(300000, 5);
    const QString url = serve("/d/many", bytes);
    for (qint64 id = 9601; id <= 9620; ++id)
        download(id, url, home_->path() + QStringLiteral("/down/many%1.bin").arg(id), bytes.size(), md5(bytes));
    upload(9631, write("up/many1.bin", pattern(kChunk + 10, 1)));
    upload(9632, write("up/many2.bin", pattern(kChunk + 20, 2)));
    upload(9633, write("up/many3.bin", pattern(kChunk + 30, 3)));
    for (qint64 id = 9601; id <= 9620; ++id)
        EXPECT_EQ(outcome(id, 60000), FileStatus::Downloaded) << id;
    for (qint64 id = 9631; id <= 9633; ++id)
        EXPECT_EQ(outcome(id, 60000), FileStatus::Sent) << id;
    MivuDownloadFileManager::instance()->setRangeCount(0);
}

// The child of KilledDownloadLeavesNoPartAfterTheNextStart: an engine start
// of the download queue in the parent's home and, when a link is named, one
// download of it that the parent kills while its ranges stall.
TEST(TransferChild, DISABLED_StartAndDownload) {
    const QString url = qEnvironmentVariable("MIVU_KILLED_DOWNLOAD_URL");
    const QString to = qEnvironmentVariable("MIVU_KILLED_DOWNLOAD_TO");
    if (to.isEmpty())
        GTEST_SKIP() << "runs only as the killed download's child";
    Mivu::Config::setOverride("tls/ca_file", qEnvironmentVariable("MIVU_KILLED_DOWNLOAD_CA"));
    MvProtocolConfig::instance()->setCustomDns(false);
    MivuDownloadFileManager* m = MivuDownloadFileManager::instance();
    ASSERT_TRUE(m->start());
    if (url.isEmpty())
        return;
    const qint64 size = qEnvironmentVariable("MIVU_KILLED_DOWNLOAD_SIZE").toLongLong();
    m->addDownload(fileRequest(9801, url, to, size, md5(pattern(size, 98))));
    // The side file is made empty and then sized to the whole file: the kill
    // comes once it has its size.
    QElapsedTimer t;
    t.start();
    while (QFileInfo(to + ".part").size() != size && t.elapsed() < 20000)
        QThread::msleep(5);
    std::printf("PART\n");
    std::fflush(stdout);
    // Bounded: the parent kills it long before.
    QThread::msleep(20000);
}

// A run killed mid-download leaves its side file (sized to the whole file);
// the next start of the engine removes it, and the target keeps its file
// until the download, asked again, succeeds.
TEST_F(Transfer, KilledDownloadLeavesNoPartAfterTheNextStart) {
    const qint64 size = 8 << 20;
    const QString url = serve("/d/killed", pattern(size, 98));
    fakeservice::Script stall;
    stall.stallAfterBytes = 1000;
    host_->script("/d/killed", stall);
    const QString to = write("down/killed.bin", "before");
    auto runChild = [&](const QString& link, bool kill) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MIVU_KILLED_DOWNLOAD_URL", link);
        env.insert("MIVU_KILLED_DOWNLOAD_TO", to);
        env.insert("MIVU_KILLED_DOWNLOAD_SIZE", QString::number(size));
        env.insert("MIVU_KILLED_DOWNLOAD_CA", testsupport::services().caFile);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TransferChild.DISABLED_StartAndDownload", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(5000));
        if (kill) {
            QElapsedTimer t;
            t.start();
            QByteArray out;
            while (!out.contains("PART") && t.elapsed() < mivutest::waitBound(30000) &&
                   child.state() == QProcess::Running) {
                child.waitForReadyRead(100);
                out += child.readAllStandardOutput();
            }
            EXPECT_TRUE(out.contains("PART")) << child.readAllStandardError().toStdString();
            ::kill(pid_t(child.processId()), SIGKILL);
        }
        ASSERT_TRUE(child.waitForFinished(mivutest::waitBound(30000)));
        const QByteArray errors = child.readAllStandardError();
        EXPECT_EQ(mivutest::sanitizerReport(errors.constData()), nullptr) << errors.constData();
        if (!kill) {
            EXPECT_EQ(child.exitCode(), 0) << errors.constData();
        }
    };
    runChild(url, true);
    EXPECT_EQ(QFileInfo(to + ".part").size(), size) << "the killed run left its side file";
    runChild(QString(), false);
    EXPECT_FALSE(QFile::exists(to + ".part"));
    EXPECT_EQ(read(to), QByteArray("before"));
    host_->clearScript("/d/killed");
    // Asked again after the kill, the download succeeds.
    download(9801, url, to, size, md5(pattern(size, 98)));
    EXPECT_EQ(outcome(9801, 60000), FileStatus::Downloaded);
    EXPECT_EQ(read(to), pattern(size, 98));
}

TEST_F(Transfer, SilentQueue) {
    SilentDownloadQueue* q = SilentDownloadQueue::instance();
    const QByteArray a = pattern(40000, 8), b = pattern(30000, 9);
    fakeservice::Script slow;
    slow.delayMs = 300;
    host_->script("/s/a", slow);
    const QString urlA = serve("/s/a", a), urlB = serve("/s/b", b);
    const QString toA = home_->path() + "/silent/a.bin", toB = home_->path() + "/silent/b.bin",
                  toC = write("silent/c.bin", "previous");
    QDir().mkpath(home_->path() + "/silent");
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    q->add(fileRequest(9701, urlA, toA, a.size(), md5(a)));
    q->add(fileRequest(9702, urlB, toB, b.size(), md5(b)));
    q->add(fileRequest(9703, urlB, toC, b.size(), md5("wrong")));
    q->add(fileRequest(9704, urlB, home_->path() + "/silent/d.bin", b.size(), md5(b)));
    q->remove(9701); // running: cancelled
    q->remove(9704); // queued: dropped
    EXPECT_EQ(q->queued(), (std::vector<qint64>{9702, 9703}));
    QElapsedTimer t;
    t.start();
    while ((!q->queued().empty() || !QFile::exists(toB)) && t.elapsed() < 20000)
        QThread::msleep(10);
    q->wait();
    EXPECT_FALSE(QFile::exists(toA));
    EXPECT_FALSE(QFile::exists(toA + ".bak"));
    EXPECT_EQ(read(toB), b);
    EXPECT_EQ(read(toC), QByteArray("previous"));
    EXPECT_FALSE(QFile::exists(toC + ".bak"));
    // The failed one leaves one line in the log, the others (the cancelled one too) none.
    std::vector<std::string> silentLines;
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find("[Error-Silent]") != std::string::npos)
            silentLines.push_back(line);
    EXPECT_EQ(silentLines, (std::vector<std::string>{"[Error-Silent] [9703] Error -4"}));
    EXPECT_FALSE(QFile::exists(home_->path() + "/silent/d.bin"));
    // One at a time: the second file was asked for only after the first arrived.
    long long lastA = 0, firstB = 0;
    for (const auto& r : host_->requests()) {
        if (r.path == "/s/a")
            lastA = std::max(lastA, r.seq);
        if (r.path == "/s/b" && firstB == 0)
            firstB = r.seq;
    }
    EXPECT_LT(lastA, firstB);
    host_->clearScript("/s/a");
}

// A host that sends just above the rate rule's minimum (2 KiB/s against
// 1 KiB/s, about 100 s for this file in one range) holds the silent queue no
// longer than a file's total time (lowered to 2 s here): the download is
// given up and the file behind it is fetched.
TEST_F(Transfer, ASlowHostHoldsTheSilentQueueNoLongerThanAFilesTotalTime) {
    MivuDownloadFileManager::instance()->setRangeCount(1);
    Mivu::Config::setOverride("download/time_file_seconds", 2);
    QDir().mkpath(home_->path() + "/silent");
    const QByteArray slowBytes = pattern(200000, 41), nextBytes = pattern(30000, 42);
    fakeservice::Script justAbove;
    justAbove.bytesPerSecond = 2048;
    host_->script("/s/slow", justAbove);
    const QString slowUrl = serve("/s/slow", slowBytes), nextUrl = serve("/s/next", nextBytes);
    SilentDownloadQueue* q = SilentDownloadQueue::instance();
    const QString slowTo = home_->path() + "/silent/slow.bin", nextTo = home_->path() + "/silent/next.bin";
    q->add(fileRequest(9921, slowUrl, slowTo, slowBytes.size(), md5(slowBytes)));
    q->add(fileRequest(9922, nextUrl, nextTo, nextBytes.size(), md5(nextBytes)));
    EXPECT_TRUE(mivutest::waitUntil([&] { return QFile::exists(nextTo); }, mivutest::ExactMs{30000},
                                    mivutest::JustPause{}, 10))
        << "the file behind the slow host was not fetched";
    q->wait();
    EXPECT_EQ(read(nextTo), nextBytes);
    EXPECT_FALSE(QFile::exists(slowTo));
    EXPECT_FALSE(QFile::exists(slowTo + ".bak"));
    host_->clearScript("/s/slow");
    Mivu::Config::setOverride("download/time_file_seconds", QVariant());
    MivuDownloadFileManager::instance()->setRangeCount(0);
}

// One file, one download: the user downloads a received file while its
// silent download is held by the service. The silent one gives way at once
// (cancelled, nothing of it left), the user's download gets the file, and
// asked again after a failure it succeeds: no mark of one reaches the other.
TEST_F(Transfer, TheUsersDownloadOfAFileTakesOverItsSilentDownload) {
    MivuDownloadFileManager::instance()->setRangeCount(1);
    SilentDownloadQueue* q = SilentDownloadQueue::instance();
    const QByteArray bytes = pattern(200000, 31);
    const QString url = serve("/s/taken", bytes);
    fakeservice::Script stall;
    stall.stallAfterBytes = 1000;
    stall.times = 1; // the silent download's request only
    host_->script("/s/taken", stall);
    const QString to = downloadFolder() + "/taken.bin";
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    q->add(fileRequest(9901, url, to, bytes.size(), md5(bytes)));
    ASSERT_TRUE(mivutest::waitUntil([&] { return QFileInfo(to + ".bak").size() == bytes.size(); }));
    // As command 1093 does: the download, then the silent job removed.
    download(9901, url, to, bytes.size(), md5(bytes));
    q->remove(9901);
    EXPECT_TRUE(mivutest::waitUntil([&] { return !QFile::exists(to + ".bak"); }))
        << "the silent download went on beside the user's";
    EXPECT_EQ(outcome(9901), FileStatus::Downloaded);
    EXPECT_EQ(read(to), bytes);
    q->wait();
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        EXPECT_EQ(line.find("[Error-Silent]"), std::string::npos) << line;

    // Asked again after a failed download, the download succeeds.
    QFile::remove(to);
    fakeservice::Script broken;
    broken.status = 500;
    broken.times = 2 * (MvProtocolConfig::instance()->maxRetries() + 1);
    host_->script("/s/taken", broken);
    front_.clear();
    download(9901, url, to, bytes.size(), md5(bytes));
    EXPECT_EQ(outcome(9901), FileStatus::DownloadFailed);
    host_->clearScript("/s/taken");
    front_.clear();
    download(9901, url, to, bytes.size(), md5(bytes));
    EXPECT_EQ(outcome(9901), FileStatus::Downloaded);
    EXPECT_EQ(read(to), bytes);
    MivuDownloadFileManager::instance()->setRangeCount(0);
}

// Four downloads run at once; a fifth waits until one has ended.
TEST_F(Transfer, NoFifthDownloadWhileFourRun) {
    MivuDownloadFileManager::instance()->setRangeCount(1);
    const QByteArray bytes = pattern(300000, 8);
    fakeservice::Script slow;
    slow.bytesPerSecond = 200 * 1024; // about a second and a half a file
    std::set<std::string> paths;
    for (int i = 1; i <= 6; ++i) {
        const std::string path = "/d/four" + std::to_string(i);
        paths.insert(path);
        const QString url = serve(path, bytes);
        host_->script(path, slow);
        download(9950 + i, url, home_->path() + QStringLiteral("/down/four%1.bin").arg(i), bytes.size(), md5(bytes));
    }
    auto asked = [&] {
        std::set<std::string> seen;
        for (const auto& r : host_->requests())
            if (paths.count(r.path))
                seen.insert(r.path);
        return seen.size();
    };
    QElapsedTimer t;
    t.start();
    while (asked() < 4 && t.elapsed() < 10000)
        QThread::msleep(5);
    QThread::msleep(500);
    EXPECT_EQ(asked(), 4u) << "the fifth download waits for one of the four";
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(outcome(9950 + i), FileStatus::Downloaded) << i;
    EXPECT_EQ(asked(), 6u);
    for (const std::string& path : paths)
        host_->clearScript(path);
    MivuDownloadFileManager::instance()->setRangeCount(0);
}

// However few threads the global pool has, every transfer ends: a job never
// holds a thread while its chunks or ranges wait for one. Uploads of three
// chunks (three lanes each), downloads of four ranges and a silent download,
// all at once on a pool of one thread.
TEST_F(Transfer, EveryTransferEndsOnAPoolOfOneThread) {
    static qint64 round = 0; // fresh ids when the test runs again in the process
    const qint64 base = 19000 + 100 * round++;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    MivuDownloadFileManager::instance()->setRangeCount(4);
    const QByteArray bytes = pattern(300000, 9);
    const QString url = serve("/d/onethread", bytes);
    std::map<qint64, int> expected;
    for (qint64 id = base + 1; id <= base + 6; ++id) {
        download(id, url, home_->path() + QStringLiteral("/down/onethread%1.bin").arg(id), bytes.size(), md5(bytes));
        expected[id] = FileStatus::Downloaded;
    }
    for (qint64 id = base + 11; id <= base + 13; ++id) {
        upload(id, write(QStringLiteral("up/onethread%1.bin").arg(id), pattern(2 * kChunk + 7, int(id))));
        expected[id] = FileStatus::Sent;
    }
    const QString silentTo = home_->path() + QStringLiteral("/silent/onethread%1.bin").arg(base);
    QDir().mkpath(home_->path() + "/silent");
    SilentDownloadQueue::instance()->add(fileRequest(base + 21, url, silentTo, bytes.size(), md5(bytes)));

    std::map<qint64, int> seen;
    QElapsedTimer t;
    t.start();
    while ((seen.size() < expected.size() || !QFile::exists(silentTo)) && t.elapsed() < 60000) {
        for (const auto& e : expected)
            for (int s : front_.statuses(e.first, ViewEvent::FileProgress))
                if (s < 0 && !seen.count(e.first))
                    seen[e.first] = s;
        QThread::msleep(10);
    }
    pool->setMaxThreadCount(threads);
    MivuDownloadFileManager::instance()->setRangeCount(0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(read(silentTo), bytes);
}

// Stopping the silent queue (exit, sign-out) drops what waits and ends the
// running download at once, its side file removed, so nothing of it is left
// on the pool; later downloads run as before.
TEST_F(Transfer, SilentQueueStopEndsTheRunningDownload) {
    SilentDownloadQueue* q = SilentDownloadQueue::instance();
    const qint64 size = 4 << 20;
    const QString stalled = serve("/s/stalled", pattern(size, 77));
    fakeservice::Script stall;
    stall.stallAfterBytes = 1000;
    host_->script("/s/stalled", stall);
    const QByteArray small = pattern(5000, 78);
    const QString url = serve("/s/after", small);
    QDir().mkpath(home_->path() + "/silent");
    const QString to = home_->path() + "/silent/stalled.bin", waiting = home_->path() + "/silent/waiting.bin",
                  after = home_->path() + "/silent/after.bin";
    q->add(fileRequest(9711, stalled, to, size, md5(pattern(size, 77))));
    q->add(fileRequest(9712, url, waiting, small.size(), md5(small)));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(to + ".bak") && t.elapsed() < 10000)
        QThread::msleep(5);
    std::unique_ptr<QThread> stopper(QThread::create([q] { q->stop(); }));
    stopper->start();
    EXPECT_TRUE(stopper->wait(10000)) << "the running download ends";
    EXPECT_FALSE(QFile::exists(to + ".bak"));
    EXPECT_FALSE(QFile::exists(to));
    EXPECT_TRUE(q->queued().empty());
    host_->clearScript("/s/stalled");
    stopper->wait();
    q->wait();
    EXPECT_FALSE(QFile::exists(waiting));
    q->add(fileRequest(9713, url, after, small.size(), md5(small)));
    t.restart();
    while (!QFile::exists(after) && t.elapsed() < 10000)
        QThread::msleep(5);
    EXPECT_EQ(read(after), small);
}

} // namespace
