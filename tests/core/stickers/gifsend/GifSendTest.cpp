// GIF sends through a fake file service whose session belongs to account 42
// (contact 6, group 77): list GIFs by their links, GIF files in parallel
// chunks with a thumbnail, and the pieces of a file send on their own. Each
// case checks what the service received, the status the front end was told,
// the stored row and, for a sent GIF, the message in the contact's stream.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "support/GifWriter.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProcessEvent.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/send/MivuChatGif.h"
#include "core/send/SendRecords.h"
#include "core/send/GifUpload.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/FailureLines.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

using namespace testsupport;

namespace {

constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
constexpr qint64 kGroup = 77;
constexpr char kGifPath[] = "/api/message/gif";

// A one-frame GIF whose logical screen is width x height, padded after its
// trailer to `bytes` (0: as written).
QByteArray gifBytes(int width, int height, qint64 bytes = 0) {
    giftest::GifSpec spec;
    spec.frames = 1;
    spec.screenWidth = width;
    spec.screenHeight = height;
    QByteArray out = giftest::makeGif(spec);
    if (bytes > out.size())
        out.append(QByteArray(int(bytes - out.size()), '\x5a'));
    return out;
}

TEST(GifSendPieces, ChunkCountsAndCollection) {
    EXPECT_EQ(gifChunkCount(0), 0);
    EXPECT_EQ(gifChunkCount(1), 1);
    EXPECT_EQ(gifChunkCount(524288), 1);
    EXPECT_EQ(gifChunkCount(524289), 2);
    EXPECT_EQ(gifChunkCount(3 * 524288), 3);

    auto ok = [](int id, qint64 msgId = -1) {
        GifChunkResult r;
        r.chunkId = id;
        r.started = true;
        r.errorCode = 0;
        r.msgId = msgId;
        if (msgId > 0)
            r.href = "http://h/f";
        return r;
    };
    auto failed = [](int id, int code, const char* text) {
        GifChunkResult r;
        r.chunkId = id;
        r.started = true;
        r.errorCode = code;
        r.errorMessage = text;
        return r;
    };
    struct Case {
        const char* name;
        QList<GifChunkResult> results;
        int total;
        int code;
        QString message;
        qint64 msgId;
    };
    const Case cases[] = {
        {"every chunk accepted, the last gives the id", {ok(2), ok(1), ok(3, 9001)}, 3, 0, "", 9001},
        // A failure is not hidden by another chunk's message id.
        {"a failing chunk beside one with the id", {ok(1), failed(2, 125, "busy"), ok(3, 9001)}, 3, 125, "busy", 9001},
        {"the first failing chunk names the error",
         {failed(3, 403, "no"), ok(1), failed(2, -1, "send form data fail")}, 3, -1, "send form data fail", -1},
        {"a chunk never started", {ok(1), ok(3, 9001)}, 3, -1, "chunk not sent", -1},
        {"all accepted but no message id", {ok(1), ok(2)}, 2, -1, "", -1},
        {"nothing to send", {}, 0, -1, "", -1},
    };
    for (const Case& c : cases) {
        const GifChunkOutcome out = collectGifChunks(c.results, c.total);
        EXPECT_EQ(out.errorCode, c.code) << c.name;
        EXPECT_EQ(out.errorMessage, c.message) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(out.msgId, c.msgId) << c.name;
        }
    }
}

TEST(GifSendPieces, ResizeSizes) {
    struct Case {
        int w, h, maxW, maxH;
        QSize want;
    };
    const Case cases[] = {
        {800, 400, 640, 480, {640, 320}},  // ratio 2: 16 steps
        {600, 1000, 640, 480, {280, 466}}, // ratio 0.6: 32 steps
        {640, 480, 640, 480, {640, 480}},  // fits already
        {10, 5000, 640, 480, {1, 1}},      // both sides stop at 1
        {0, 400, 640, 480, QSize()},       // refused: nothing to resize
        {800, -1, 640, 480, QSize()},
        {800, 400, 0, 480, QSize()},
        {800, 400, 640, -5, QSize()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gifResizeSize(c.w, c.h, c.maxW, c.maxH), c.want) << c.w << "x" << c.h;
}

class GifSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        host_ = httpsSessionHost(kMe).release();
        fakeservice::World& w = host_->world();
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend}, {kGroup}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {kGroup}});
        w.addGroup({kGroup, "Team", {kMe, kFriend}});
        fakeservice::addGifSendEndpoints(*host_);
        fakeservice::addPollEndpoints(*host_); // the friend's client reads its messages there
        w.setPollHoldMs(2000);
        friendSession_ = new fakeservice::Session(w.login(kFriend));

        MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(host_->baseUrl()));
        Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
        MivuModel::instance()->insertLanguageMap(MivuSetting::instance()->getLanguage(),
                                                 {{811, "Forbidden"},
                                                  {875, "GIFs above %1 MB cannot be sent"},
                                                  {877, "GIFs above %1 KB cannot be sent"}});
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->setMyName(QStringLiteral("Me"));
        MivuMisc::instance()->getDataDir(kMe);
        MvProtocolConfig::instance()->setMaxRetries(1);
        ASSERT_TRUE(openUserDatabases(home_->path(), kMe));
    }
    static void TearDownTestSuite() {
        delete friendSession_;
        friendSession_ = nullptr;
        delete host_;
        host_ = nullptr;
        testsupport::closeUserDatabases(home_);
    }
    void SetUp() override {
        host_->clearRequests();
        host_->clearScript(kGifPath);
        Core::instance()->setGifDimension(QSize(640, 480));
        Core::instance()->setMaxSizeGif(4096);
        Mivu::Config::setOverride("tools/gifsicle", QString());
        front_.drain();
        front_.clear();
    }
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(20000); }

    static QString dataDir() { return MivuMisc::instance()->getDataDir(); }
    static void writeFileAt(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = home_->path() + "/" + name;
        writeFileAt(path, bytes);
        return path;
    }
    static void run(MivuChatGif* task) {
        task->Handle();
        delete task;
    }
    std::vector<fakeservice::RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : host_->requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    static std::string param(const fakeservice::RecordedRequest& r, const char* name) {
        rapidjson::Document d;
        d.Parse(r.params.c_str());
        if (!d.IsObject() || !d.HasMember(name))
            return "<none>";
        return d[name].IsString() ? d[name].GetString() : "<not text>";
    }
    QStringList notices() {
        front_.drain();
        QStringList out;
        for (const auto& e : front_.eventsWith(ViewEvent::Notice))
            if (auto* p = e.payloadAs<text_event_st>(); p && p->code == -1)
                out << p->text;
        return out;
    }
    // The GIF messages the contact's device has been given, as their content.
    static QStringList friendGifs() {
        std::atomic<bool> cancel{false};
        fakeservice::MessagePage page;
        QStringList out;
        if (!host_->world().pollMessages(friendSession_->key, 0, 0, 0, cancel, &page))
            return out;
        for (const char* array : {"msgs", "groupMsgs"})
            for (const std::string& m : page.arrays[array])
                if (m.find("chat.gif") != std::string::npos)
                    out << QString::fromStdString(m);
        return out;
    }

    static mivutest::TempHome* home_;
    static fakeservice::FakeService* host_;
    static fakeservice::Session* friendSession_;
    mivutest::FakeFrontEnd front_;
};
mivutest::TempHome* GifSend::home_ = nullptr;
fakeservice::FakeService* GifSend::host_ = nullptr;
fakeservice::Session* GifSend::friendSession_ = nullptr;

TEST_F(GifSend, FileGifGoesUpInChunks) {
    struct Case {
        const char* name;
        qint64 size;
        QList<int> chunkBytes;
        bool isGroup;
    };
    const Case cases[] = {
        {"exactly one chunk", 524288, {524288}, false},
        {"one byte more: a second chunk of 1 byte", 524289, {524288, 1}, true},
    };
    qint64 localId = 5100;
    for (const Case& c : cases) {
        host_->clearRequests();
        const int before = friendGifs().size();
        const QByteArray bytes = gifBytes(120, 90, c.size);
        const QString path = writeFile(QStringLiteral("file%1.gif").arg(localId), bytes);
        const qint64 target = c.isGroup ? kGroup : kFriend;
        run(new MivuChatGif(ContentType::Gif, QString(), QStringLiteral("caption"), ++localId, target, c.isGroup,
                            path, false));
        EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Sent}) << c.name;

        const auto chunks = requestsTo(c.isGroup ? "/api/group/gif" : kGifPath);
        ASSERT_EQ(chunks.size(), std::size_t(c.chunkBytes.size())) << c.name;
        QList<int> sizes;
        for (const auto& r : chunks) {
            ASSERT_EQ(r.parts.size(), 1u);
            EXPECT_EQ(r.parts[0].name, "chunkContent");
            EXPECT_EQ(r.parts[0].contentType, "application/gzip");
            // Sent from its copy in the conversation's folder.
            EXPECT_TRUE(QString::fromStdString(r.parts[0].fileName).endsWith(QStringLiteral("_%1.gif").arg(localId)));
            EXPECT_EQ(param(r, "fileName"), r.parts[0].fileName);
            sizes << int(r.parts[0].bytes.size());
        }
        std::sort(sizes.begin(), sizes.end(), std::greater<int>());
        EXPECT_EQ(sizes, c.chunkBytes) << c.name;
        // The description of the whole file travels with every chunk.
        const auto& first = chunks[0];
        EXPECT_EQ(param(first, c.isGroup ? "grid" : "toid"), std::to_string(target));
        EXPECT_EQ(param(first, "msg"), "caption");
        EXPECT_EQ(param(first, "type"), "1");
        EXPECT_EQ(param(first, "totalSize"), std::to_string(c.size));
        EXPECT_EQ(param(first, "totalChunk"), std::to_string(c.chunkBytes.size()));
        EXPECT_EQ(param(first, "checksum"), Utils::getMD5(path).toStdString());
        EXPECT_EQ(param(first, "width"), "120");
        EXPECT_EQ(param(first, "height"), "90");
        const auto thumbs = requestsTo("/api/message/upthumb");
        ASSERT_EQ(thumbs.size(), 1u) << c.name;
        EXPECT_EQ(thumbs[0].parts[0].contentType, "image/png");
        EXPECT_NE(param(first, "thumb").find("/files/"), std::string::npos) << "the uploaded thumbnail's link";

        // Stored as sent, with the link the service gave; the contact has it.
        const QStringList row = storedRow(localId, target, c.isGroup);
        ASSERT_FALSE(row.isEmpty()) << c.name;
        EXPECT_EQ(row.value(MessageColumn::Status).toInt(), SendStatus::Sent) << c.name;
        EXPECT_TRUE(row.value(MessageColumn::ContentUrl).contains("/files/")) << c.name;
        EXPECT_EQ(friendGifs().size(), before + 1) << c.name;
    }
}

// A file sent as it is goes up while its copy into the conversation folder
// is written from the bytes already read: the copy holds the same bytes and
// the events come in the same order; a copy that cannot be made leaves the
// file sent from its own place under its own name.
TEST_F(GifSend, FileGifCopy) {
    struct Case {
        const char* name;
        bool folderBlocked; // a plain file where the conversation's folder goes
    };
    const Case cases[] = {{"copied", false}, {"the copy cannot be made", true}};
    const QString folder = dataDir() + QStringLiteral("/MivuDownloads/picture/%1_group").arg(kGroup);
    qint64 localId = 5700;
    for (const Case& c : cases) {
        host_->clearRequests();
        QDir(folder).removeRecursively();
        if (c.folderBlocked)
            writeFileAt(folder, "not a folder");
        const QByteArray bytes = gifBytes(60, 40, 2 * 524288 + 7);
        const QString path = writeFile(QStringLiteral("copy%1.gif").arg(localId), bytes);
        run(new MivuChatGif(ContentType::Gif, QString(), QString(), ++localId, kGroup, true, path, false));

        front_.drain();
        QStringList seen; // this message's local files and statuses, in order
        for (const auto& e : front_.events()) {
            if (auto* f = e.payloadAs<local_file_event_st>(); f && f->localId == localId)
                seen << QStringLiteral("file ") + f->path;
            if (auto* st = e.payloadAs<message_status_st>(); st && st->localId == localId)
                seen << QStringLiteral("status %1").arg(st->status);
        }
        const QString stored = storedRow(localId, kGroup, true).value(MessageColumn::FilePath);
        const QString sent = QStringLiteral("status %1").arg(SendStatus::Sent);
        if (c.folderBlocked) {
            EXPECT_EQ(stored, path) << c.name;
            EXPECT_EQ(seen, (QStringList{"file " + path, sent})) << c.name;
        } else {
            EXPECT_TRUE(stored.startsWith(folder + "/")) << stored.toStdString();
            QFile copy(stored);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_TRUE(copy.readAll() == bytes) << "the copy holds the file's bytes";
            // The copy's file is shown once (it was shown twice, the same path).
            EXPECT_EQ(seen, (QStringList{"file " + stored, sent})) << c.name;
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(stored).fileName()}) << c.name;
        }
        const auto chunks = requestsTo("/api/group/gif");
        ASSERT_EQ(chunks.size(), 3u) << c.name;
        for (const auto& r : chunks)
            EXPECT_EQ(QString::fromStdString(r.parts[0].fileName), QFileInfo(stored).fileName()) << c.name;
        QFile::remove(folder);
    }
}

TEST_F(GifSend, FileGifFailures) {
    // A shrinker that always fails, and one that does not exist.
    const QString failing = home_->path() + "/failing-shrinker";
    {
        QFile f(failing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 1\n");
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        int maxKb;
        QString shrinker;
        QString notice;
        int chunkFaults; // chunk requests answered with 403
    };
    const Case cases[] = {
        {"above 2048 KB: megabytes", gifBytes(100, 100, 2048 * 1024 + 1), 2048, "", "GIFs above 2 MB cannot be sent", 0},
        {"above 1024 KB: kilobytes", gifBytes(100, 100, 1024 * 1024 + 1), 1024, "", "GIFs above 1024 KB cannot be sent",
         0},
        {"too wide, the shrinker fails", gifBytes(800, 400), 4096, failing, "GIFs above 4 MB cannot be sent", 0},
        {"too wide, no shrinker", gifBytes(800, 400), 4096, home_->path() + "/none", "GIFs above 4 MB cannot be sent",
         0},
        // Three chunks; one is refused: the file is incomplete and the send fails.
        {"one chunk refused", gifBytes(100, 100, 3 * 524288), 4096, "", "", 1},
    };
    qint64 localId = 5200;
    for (const Case& c : cases) {
        host_->clearRequests();
        Core::instance()->setMaxSizeGif(c.maxKb);
        Mivu::Config::setOverride("tools/gifsicle", c.shrinker);
        if (c.chunkFaults) {
            fakeservice::Script s;
            s.errorCode = 403;
            s.times = c.chunkFaults;
            host_->script(kGifPath, s);
        }
        const int before = friendGifs().size();
        const QString path = writeFile(QStringLiteral("bad%1.gif").arg(localId), c.bytes);
        run(new MivuChatGif(ContentType::Gif, QString(), QString(), ++localId, kFriend, false, path, false));
        host_->clearScript(kGifPath);
        EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Failed}) << c.name;
        EXPECT_EQ(notices(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice}) << c.name;
        EXPECT_EQ(requestsTo(kGifPath).size(), std::size_t(c.chunkFaults ? 3 : 0)) << c.name;
        EXPECT_EQ(storedRow(localId, kFriend, false).value(MessageColumn::Status).toInt(), SendStatus::Failed);
        EXPECT_EQ(friendGifs().size(), before) << c.name;
        front_.clear();
    }
    // A file that cannot be opened is stored as failed without a request.
    host_->clearRequests();
    run(new MivuChatGif(ContentType::Gif, QString(), QString(), ++localId, kFriend, false,
                        home_->path() + "/missing.gif", false));
    EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Failed});
    EXPECT_TRUE(host_->requests().empty());
}

TEST_F(GifSend, OversizedGifIsShrunk) {
    // The shrinker is one of the packages scripts/setup installs.
    const bool installed = !QStandardPaths::findExecutable(QStringLiteral("gifsicle")).isEmpty();
    ASSERT_TRUE(installed) << "gifsicle is not on PATH: scripts/setup installs it (scripts/packages.txt)";
    const QString path = writeFile(QStringLiteral("wide.gif"), gifBytes(800, 400));
    run(new MivuChatGif(ContentType::Gif, QString(), QString(), 5300, kFriend, false, path, false));
    EXPECT_EQ(front_.statuses(5300), QList<int>{SendStatus::Sent});
    const auto chunks = requestsTo(kGifPath);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(param(chunks[0], "width"), "640");
    EXPECT_EQ(param(chunks[0], "height"), "320");
    EXPECT_TRUE(QString::fromStdString(param(chunks[0], "fileName")).endsWith("_5300_resize.gif"));
}
} // namespace

namespace {

// A list GIF: its links come from the caches (list thumbnail, then most used,
// then temporary), its size from the cached size of the small link or from
// the file, and the answer's inner code decides the outcome.
TEST_F(GifSend, ListGif) {
    enum class Links { Thumbnail, MostUsed, Temporary, None };
    struct Case {
        const char* name;
        Links links;
        fakeservice::Script script; // errorCode 0 and no body: the normal answer
        int status;
        QString notice;
        bool kickedOut;
        std::vector<int> logged; // the codes of the failure lines
    };
    auto inner = [](int code) {
        fakeservice::Script s;
        s.errorCode = code;
        s.innerError = true;
        return s;
    };
    fakeservice::Script outer;
    outer.errorCode = 125;
    fakeservice::Script noInnerCode;
    noInnerCode.body = fakeservice::FakeService::envelope(
        0, "",
        "\"" +
            Mivu::Utility::AESUtils::encryptData(QString::fromLatin1(kCipherKey), "{\"msgId\":\"8123\"}").toStdString() +
            "\"");
    fakeservice::Script notJson;
    notJson.openedData = "nonsense";
    const Case cases[] = {
        {"list thumbnail link", Links::Thumbnail, {}, SendStatus::Sent, "", false, {}},
        {"most-used links", Links::MostUsed, {}, SendStatus::Sent, "", false, {}},
        {"temporary links", Links::Temporary, {}, SendStatus::Sent, "", false, {}},
        {"no link anywhere: no request", Links::None, {}, SendStatus::Failed, "", false, {}},
        {"119-130 inside: shown in the conversation, sent", Links::Thumbnail, inner(125), SendStatus::Sent, "", false,
         {125}},
        {"403 inside", Links::Thumbnail, inner(403), SendStatus::Failed, "Forbidden", false, {403}},
        {"600 inside: the session ends", Links::Thumbnail, inner(600), SendStatus::Failed, "", true, {600}},
        {"an outer code is only a failure", Links::Thumbnail, outer, SendStatus::Failed, "", false, {125}},
        {"no inner error_code despite a message id", Links::Thumbnail, noInnerCode, SendStatus::Failed, "", false,
         {-1}},
        {"opened data that is not JSON", Links::Thumbnail, notJson, SendStatus::Failed, "", false, {}},
    };
    MivuCache* cache = MivuCache::instance();
    const std::string base = host_->baseUrl();
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        host_->clearRequests();
        front_.drain();
        front_.clear();
        const QString id = QStringLiteral("list%1").arg(n);
        const qint64 localId = 5400 + n;
        const QString thumb = QString::fromStdString(base) + "/gifs/" + id + "/normal.gif";
        const QString hd = QString::fromStdString(base) + "/gifs/" + id + "/original.gif";
        host_->file("/gifs/" + id.toStdString() + "/original.gif", gifBytes(200, 150).toStdString());
        switch (c.links) {
        case Links::Thumbnail:
            cache->cacheIdGifThumbLink(id, thumb);
            cache->setGifIdLinkOrig(id, hd);
            cache->cacheGifOrigLinkWH(thumb, 200, 150);
            break;
        case Links::MostUsed:
            cache->setGifMostUsedUrl(id, thumb);
            cache->setGifMostUsedHdUrl(id, hd);
            break;
        case Links::Temporary:
            cache->setTmpUrlGifWithId(id, thumb);
            cache->setTmpUrlHdGifWithId(id, hd);
            break;
        case Links::None:
            break;
        }
        cache->cacheGifIdAndTimesClick(id, 4);
        QDir().mkpath(dataDir() + "/gif/12");
        const QString listThumb = dataDir() + "/gif/12/" + id + "_thumb.gif";
        QFile f(listThumb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gifBytes(60, 40));
        f.close();
        if (c.script.errorCode || !c.script.body.empty() || !c.script.openedData.empty())
            host_->script(kGifPath, c.script);
        const int before = friendGifs().size();

        mivutest::clearFailureLines();
        run(new MivuChatGif(ContentType::ListGif, id, QString(), localId, kFriend, false, listThumb, false));
        host_->clearScript(kGifPath);
        QThreadPool::globalInstance()->waitForDone(20000);
        EXPECT_EQ(mivutest::failureCodes(), c.logged) << c.name;

        EXPECT_EQ(front_.statuses(localId), QList<int>{c.status}) << c.name;
        EXPECT_EQ(notices(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice}) << c.name;
        // The kick-out comes before the failed status.
        QList<int> order;
        for (const auto& e : front_.events())
            if (e.command == ViewEvent::KickedOut || e.command == ViewEvent::MessageStatus)
                order << e.command;
        EXPECT_EQ(order, c.kickedOut ? QList<int>({ViewEvent::KickedOut, ViewEvent::MessageStatus})
                                     : QList<int>{ViewEvent::MessageStatus})
            << c.name;
        // Every pick counts, whatever the outcome; the list thumbnail is kept
        // as the most-used one and the list's own file stays.
        EXPECT_EQ(cache->getTimesClickFromGifId(id), 5) << c.name;
        EXPECT_TRUE(QFile::exists(dataDir() + "/gif/recent/" + id + "_thumb.gif")) << c.name;
        EXPECT_TRUE(QFile::exists(listThumb)) << c.name;
        const QStringList row = storedRow(localId, kFriend, false);
        ASSERT_FALSE(row.isEmpty()) << c.name;
        EXPECT_EQ(row.value(MessageColumn::Status).toInt(), c.status) << c.name;

        const auto sends = requestsTo(kGifPath);
        if (c.links == Links::None) {
            EXPECT_TRUE(host_->requests().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sends.size(), 1u) << c.name;
        if (!c.script.body.empty())
            continue; // a scripted answer is given before the parameters are read
        const auto& r = sends[0];
        EXPECT_EQ(param(r, "toid"), std::to_string(kFriend));
        EXPECT_EQ(param(r, "msg"), "");
        EXPECT_EQ(param(r, "type"), "0");
        EXPECT_EQ(param(r, "href"), thumb.toStdString()) << c.name;
        EXPECT_EQ(param(r, "hdUrl"), hd.toStdString()) << c.name;
        EXPECT_EQ(param(r, "gifId"), id.toStdString());
        // The cached size of the small link, else the file's.
        EXPECT_EQ(param(r, "width"), c.links == Links::Thumbnail ? "200" : "60") << c.name;
        EXPECT_EQ(param(r, "height"), c.links == Links::Thumbnail ? "150" : "40") << c.name;
        EXPECT_NE(param(r, "thumb").find("/files/"), std::string::npos) << c.name;
        const bool sent = c.status == SendStatus::Sent && !c.script.errorCode;
        EXPECT_EQ(friendGifs().size(), before + (sent ? 1 : 0)) << c.name;
        if (sent) {
            EXPECT_EQ(row.value(MessageColumn::ContentUrl), thumb) << c.name;
        }
    }
    // The most-used table holds the picks with their category.
    QList<QStringList> used;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetAllGifMostUsed(used));
    int inCategory = 0;
    for (const QStringList& u : used)
        if (u.value(1).startsWith("list") && u.value(0) == "12")
            ++inCategory;
    EXPECT_EQ(inCategory, n);
}
} // namespace

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The friend's client on its own connection: one message long poll of its
// session from `cursor`, answered over HTTPS; the opened inner answer.
std::string friendPoll(const std::string& base, const fakeservice::Session& session,
                       const std::string& cursor) {
    const std::string url = base + "/lp/message/?mvpw_type=20&mvpw_ver=60&mvpw_sek=" +
                            QUrl::toPercentEncoding(QString::fromStdString(session.key)).toStdString() +
                            "&params=" + cursor;
    const std::string ca = testsupport::services().caFile.toStdString();
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_OK);
    EXPECT_EQ(status, 200);
    rapidjson::Document outer;
    outer.Parse(body.c_str());
    if (!outer.IsObject() || !outer.HasMember("data") || !outer["data"].IsString())
        return std::string();
    return Mivu::Utility::AESUtils::decryptData(QString::fromStdString(session.cipherKey),
                                                QString::fromUtf8(outer["data"].GetString()))
        .toStdString();
}

// The front end's command 1018 for each kind of GIF, written by the names of
// the exported header as it describes them: Gif for a file of the user's own
// (contents: its path, captions: its caption), ListGif for a GIF picked from
// the GIF service's list (text: its id, contents: its file). Each goes
// through the control queue, the dispatcher and the photo queue as the product
// runs them, to the service (the file in chunks, the list GIF by its links);
// the friend, signed in on the same service, finds it in the message long poll
// of its own client.
TEST_F(GifSend, CommandOfEachKindReachesTheFriendsLongPoll) {
    const QString listId = QStringLiteral("picked1");
    const QString listThumb = QString::fromStdString(host_->baseUrl()) + "/gifs/" + listId + "/normal.gif";
    // What the GIF service's list left in the caches and on disk for the picked GIF.
    MivuCache* cache = MivuCache::instance();
    cache->cacheIdGifThumbLink(listId, listThumb);
    cache->setGifIdLinkOrig(listId, QString::fromStdString(host_->baseUrl()) + "/gifs/" + listId + "/original.gif");
    host_->file("/gifs/" + listId.toStdString() + "/original.gif", gifBytes(200, 150).toStdString());
    QDir().mkpath(dataDir() + "/gif/12");
    const QString listFile = dataDir() + "/gif/12/" + listId + "_thumb.gif";
    writeFileAt(listFile, gifBytes(60, 40));

    struct Case {
        const char* name;
        ContentType::Code contentType;
        qint64 localId;
        size_t requests;     // to the GIF send path
        std::string content; // a part of the message's content the friend gets
    };
    const Case cases[] = {
        {"a GIF file of the user's own", ContentType::Gif, 5600, 2, "/files/"}, // two chunks
        {"a GIF picked from the list", ContentType::ListGif, 5601, 1, listThumb.toStdString()},
    };
    // The dispatcher is stopped however the cases end.
    struct Dispatcher {
        MivuProcessEvent* running = MivuProcessEvent::instance();
        Dispatcher() { running->start(); }
        ~Dispatcher() { EXPECT_TRUE(running->stopAndWait(5000)); }
    } dispatcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->clearRequests();
        auto* command = new send_message_cmd_st;
        command->contentType = c.contentType;
        if (c.contentType == ContentType::Gif) {
            command->contents << writeFile(QStringLiteral("command.gif"), gifBytes(120, 90, 600000));
            command->captions << QStringLiteral("from the command");
        } else {
            command->text = listId;
            command->contents << listFile;
        }
        command->localIds << c.localId;
        mivutest::FakeFrontEnd::push(Command::SendMessage, kFriend, false, command);
        QList<int> told;
        for (int waited = 0; told.isEmpty() && waited < 20000; waited += 20) {
            QThread::msleep(20);
            told = front_.statuses(c.localId);
        }
        ASSERT_EQ(told, QList<int>{SendStatus::Sent});
        EXPECT_EQ(requestsTo(kGifPath).size(), c.requests);
        const qint64 msgId = storedRow(c.localId, kFriend, false).value(MessageColumn::MsgId).toLongLong();
        ASSERT_GT(msgId, 0);

        // Page by page from the start of the friend's stream (bounded).
        std::string cursor = "0,0";
        bool found = false;
        for (int page = 0; page < 20 && !found; ++page) {
            rapidjson::Document inner;
            inner.Parse(friendPoll(host_->baseUrl(), *friendSession_, cursor).c_str());
            ASSERT_TRUE(inner.IsObject() && inner.HasMember("data") && inner["data"].IsObject())
                << "page " << page;
            const rapidjson::Value& data = inner["data"];
            if (data.HasMember("msgs") && data["msgs"].IsArray())
                for (const rapidjson::Value& m : data["msgs"].GetArray()) {
                    // Ids travel as decimal texts.
                    if (!m.IsObject() || !m.HasMember("msgId") || m["msgId"] != std::to_string(msgId).c_str())
                        continue;
                    found = true;
                    EXPECT_STREQ(m["msgType"].GetString(), "chat.gif");
                    EXPECT_STREQ(m["uidFrom"].GetString(), std::to_string(kMe).c_str());
                    rapidjson::StringBuffer text;
                    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
                    m["content"].Accept(writer);
                    EXPECT_NE(std::string(text.GetString()).find(c.content), std::string::npos)
                        << text.GetString();
                }
            const bool more = data.HasMember("more") && data["more"].IsInt() && data["more"].GetInt() == 1;
            if (!more)
                break;
            cursor = std::string(data["lastActionId"].GetString()) + "," + data["lastActionIdOther"].GetString();
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
