// Photo sends, forwards and recalls through a fake service whose session
// belongs to account 42 (contact 6, group 77), so that sends are routed like
// real ones. Each case checks what the service received and the rows, caches
// and events the engine kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QRandomGenerator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/StringHelper.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ServiceMap.h"
#include "core/send/HTTPChatForward.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/send/MivuUndoMsg.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

using namespace testsupport;

namespace {

// The signed-in account, its one contact and their group. The fake service's world is built from
// the same ids, so a send to another target would have no one to reach.
constexpr qint64 kMe = 42;
constexpr qint64 kFriend = 6;
constexpr qint64 kGroup = 77;
// The engine's photo limits are set in whole megabytes, while the tests count bytes: 1 MB here is
// 1048576 bytes.
constexpr qint64 kMiB = 1048576;

// The suite shares one fake service, one temporary home and one set of user databases, while each
// test has its own front end. A test builds a task, calls Handle() in place, then compares the
// requests kept by host_, the stored row and the events in front_. Because rows and cache entries
// outlive a test, each test takes local ids from a range of its own, and handlers it replaces are
// put back by SetUp.
class MediaSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The home comes first because the user databases are opened inside its path at the end of
        // this function.
        home_ = new mivutest::TempHome;
        // The file and chat hosts do not sign, as in the service map.
        host_ = httpsSessionHost(kMe).release();
        fakeservice::World& w = host_->world();
        // Friendship and membership are entered on both sides: each account lists the other and
        // the group, and the group lists both.
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend}, {kGroup}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {kGroup}});
        w.addGroup({kGroup, "Team", {kMe, kFriend}});
        fakeservice::addMediaSendEndpoints(*host_);

        const QString base = QString::fromStdString(host_->baseUrl());
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        // The file, chat and group addresses all point at the one fake service, so a test finds
        // its requests in a single list and tells them apart by path.
        urls->setFileUrl(base);
        urls->setChatTextUrl(base);
        urls->setChatGroupUrl(base);
        Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
        // The texts that the notice checks compare against. In 859 the %1 is replaced by the
        // limit, which gives "Photos above 2 MB cannot be sent".
        MivuModel::instance()->insertLanguageMap(MivuSetting::instance()->getLanguage(),
                                                 {{811, "Forbidden"},
                                                  {830, "Recall failed"},
                                                  {831, "No connection"},
                                                  {832, "Too late to recall"},
                                                  {859, "Photos above %1 MB cannot be sent"},
                                                  {860, "Photo cannot be read"}});
        // Two limits, in MB. Up to 1 the photo goes out as it is, above 1 and up to 2 it is shrunk
        // first, and above 2 it is refused. PhotoSizeGates checks both edges.
        Core::instance()->setMaxSizeChatPhoto(1);
        Core::instance()->setMaxSizeResizePhoto(2);
        // The account is set before its data folder is asked for and its databases are opened,
        // since both belong to this id.
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->setMyName(QStringLiteral("Me"));
        MivuMisc::instance()->getDataDir(kMe);
        ASSERT_TRUE(testsupport::openUserDatabases(home_->path(), kMe));
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        testsupport::closeUserDatabases(home_);
    }
    // Brings back the service's default handlers, because a test may have replaced one, then
    // empties the recorded requests and events. Draining comes before clearing, so that events
    // still queued from the last test are dropped too.
    void SetUp() override {
        host_->clearRequests();
        fakeservice::addMediaSendEndpoints(*host_);
        front_.drain();
        front_.clear();
    }

    // The defaults suit the one-to-one conversation with the contact. For a group message pass
    // both the group id and true, or the lookup goes to the wrong conversation.
    static QStringList row(qint64 localId, qint64 targetId = kFriend, bool isGroup = false) {
        return testsupport::storedRow(localId, targetId, isGroup);
    }

    // Returns only the texts of notices whose code is -1, in the order shown. An empty result
    // therefore does not prove that no notice was shown, only that none had this code.
    QStringList notices() {
        front_.drain();
        QStringList out;
        for (const auto& e : front_.eventsWith(ViewEvent::Notice))
            if (auto* p = e.payloadAs<text_event_st>(); p && p->code == -1)
                out << p->text;
        return out;
    }
    // Finds the first list item with this local id, or returns null if no list event carried it.
    // The item belongs to the recorded event: do not delete it, and do not use it after front_ is
    // cleared.
    message_item_st* listItem(qint64 localId) {
        front_.drain();
        for (const auto& e : front_.eventsWith(ViewEvent::MessageList))
            if (auto* p = e.payloadAs<message_list_event_st>())
                for (message_item_st* i : p->items)
                    if (i->localId == localId)
                        return i;
        return nullptr;
    }
    std::vector<fakeservice::RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : host_->requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // A PNG of random pixels (it does not compress), optionally padded with
    // zero bytes up to `padTo` (decoders stop at the image's end).
    static QString photo(const QString& name, int w, int h, qint64 padTo = 0) {
        // The generator has a fixed seed, so the same width and height give the same pixels on
        // every run. Using a name again overwrites the earlier file.
        QImage image(w, h, QImage::Format_RGB32);
        QRandomGenerator rng(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, rng.generate());
        const QString path = home_->path() + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        if (padTo > 0) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::Append));
            // padTo must not be below the size of the encoded image, since the padding length
            // would turn negative. A 40x30 picture holds only 3600 bytes of colour, far below the
            // megabyte sizes asked for.
            EXPECT_LE(f.size(), padTo);
            f.write(QByteArray(int(padTo - f.size()), '\0'));
        }
        return path;
    }

    static mivutest::TempHome* home_;
    // Lives as long as the program, like the shared harness: the engine's
    // pooled connections to it stay open until the process ends.
    static fakeservice::FakeService* host_;
    mivutest::FakeFrontEnd front_;
};
mivutest::TempHome* MediaSend::home_ = nullptr;
fakeservice::FakeService* MediaSend::host_ = nullptr;

// Calls the two static helpers directly, without a service. The expected sizes show the rule. A
// photo wider than it is high loses 40 pixels of the width limit per pass: 1920, 1880, 1840. The
// others lose 30 of the height limit: 1200, 1170. The other side follows from the aspect ratio, so
// 1880 wide at 4:3 is 1410 high and 1170 high at 1:3 is 390 wide.
TEST(PhotoShrink, StepsAndEncoderParameters) {
    struct Step {
        const char* name;
        int cols, rows, capW, capH, pass;
        QSize want;
    };
    // The ratio passed in is that of the original photo, not of the size reached so far, so
    // rounding in one pass does not distort the next.
    const float landscape = 4000.f / 3000.f;
    const float portrait = 1000.f / 3000.f;
    // cols and rows are the size going into the pass; capW and capH stay the same from pass to
    // pass. Only the driving side is held to its limit: the first landscape result is 1440 high
    // although capH is 1200.
    const Step steps[] = {
        {"4000x3000 first pass", 4000, 3000, 1920, 1200, 0, {1920, 1440}},
        {"4000x3000 second", 1920, 1440, 1920, 1200, 1, {1880, 1410}},
        {"4000x3000 third", 1880, 1410, 1920, 1200, 2, {1840, 1380}},
        {"1000x3000 first, height-driven", 1000, 3000, 1000, 1200, 0, {400, 1200}},
        {"1000x3000 second", 400, 1200, 1000, 1200, 1, {390, 1170}},
    };
    for (const Step& s : steps)
        EXPECT_EQ(HTTPPictureMsg::shrinkStep(s.cols, s.rows, s.capW, s.capH,
                                             s.cols * 1.f / s.rows > 1.f ? landscape : portrait, s.pass),
                  s.want)
            << s.name;
    // A square photo takes the height-driven branch.
    EXPECT_EQ(HTTPPictureMsg::shrinkStep(900, 900, 900, 900, 1.0f, 1), QSize(870, 870));
    // Steps that reach zero give no size to resize to.
    EXPECT_LE(HTTPPictureMsg::shrinkStep(900, 900, 900, 30, 1.0f, 1).height(), 0);

    using P = QPair<int, int>;
    // The pair is an OpenCV encoder flag and its value: 1 is the JPEG quality flag and 16 the PNG
    // compression flag.
    EXPECT_EQ(HTTPPictureMsg::encoderParams("jpg"), P(1, 99));
    EXPECT_EQ(HTTPPictureMsg::encoderParams("jpeg"), P(1, 99));
    EXPECT_EQ(HTTPPictureMsg::encoderParams("JPG"), P(16, 1));
    EXPECT_EQ(HTTPPictureMsg::encoderParams("png"), P(16, 1));
    // WebP's encoder is lossless without a quality of its own, whatever the
    // case of the extension that chose it.
    EXPECT_EQ(HTTPPictureMsg::encoderParams("webp"), P(cv::IMWRITE_WEBP_QUALITY, 90));
    EXPECT_EQ(HTTPPictureMsg::encoderParams("WEBP"), P(cv::IMWRITE_WEBP_QUALITY, 90));
}

TEST_F(MediaSend, PhotoSizeGates) {
    // Limits: 1 MiB sent as it is, above 2 MiB refused.
    struct Case {
        // The size is that of the whole file, padding included.
        const char* name;
        qint64 size;
        bool request;
        bool unchanged; // the uploaded bytes are the file's
    };
    const Case cases[] = {
        {"exactly the chat limit", 1 * kMiB, true, true},
        {"one byte more is shrunk", 1 * kMiB + 1, true, false},
        {"exactly the resize limit is shrunk", 2 * kMiB, true, false},
        {"one byte more is refused", 2 * kMiB + 1, false, false},
    };
    qint64 localId = 1000;
    for (const Case& c : cases) {
        ++localId;
        host_->clearRequests();
        front_.clear();
        // The picture itself is tiny and zero bytes bring the file to the exact size. Decoding
        // drops the padding, so one encoding pass is enough to get back under the limit.
        const QString path = photo(QString("gate%1.png").arg(localId), 40, 30, c.size);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray original = f.readAll();
        // Makes sure the file sits exactly on the edge under test; a size off by one would check
        // the wrong side of the limit.
        ASSERT_EQ(original.size(), c.size) << c.name;
        {
            // The inner block ends the task's life before the next check. The engine must count a
            // photo as being sent once the task is built, before Handle() runs, and must no longer
            // do so when the task is gone, even for a refused photo.
            HTTPPictureMsg t(path, QString(), kFriend);
            t.setLocalId(localId);
            EXPECT_TRUE(MivuCache::instance()->isPhotoSending()) << c.name;
            t.Handle();
        }
        EXPECT_FALSE(MivuCache::instance()->isPhotoSending()) << c.name;
        const auto reqs = requestsTo("/api/message/photo");
        ASSERT_EQ(reqs.size(), c.request ? 1u : 0u) << c.name;
        if (c.request) {
            ASSERT_EQ(reqs[0].parts.size(), 1u);
            const fakeservice::FormPart& part = reqs[0].parts[0];
            EXPECT_EQ(part.name, "fileContent");
            EXPECT_EQ(part.contentType, "image/png");
            // At exactly 1048576 bytes the upload equals the file, padding and all. At 1048577 it
            // must differ and be smaller than the limit.
            EXPECT_EQ(part.bytes == original.toStdString(), c.unchanged) << c.name;
            if (!c.unchanged) {
                EXPECT_LT(qint64(part.bytes.size()), kMiB) << c.name;
            }
            EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Sent}) << c.name;
        } else {
            // A refused photo sends no request, but it is not dropped silently: the user sees the
            // limit, and the row and the status both say Failed.
            EXPECT_EQ(notices(), QStringList{StringHelper::noticeText(859).arg(2)});
            EXPECT_EQ(front_.statuses(localId), QList<int>{SendStatus::Failed});
            EXPECT_EQ(row(localId).value(MessageColumn::Status), QString::number(SendStatus::Failed));
        }
    }
}

// The last pass's output must be the original resized once to the final size:
// a chain of resizes would lose detail at every pass.
TEST_F(MediaSend, PhotoShrinkStartsFromTheOriginalEachPass) {
    // 850 x 650 pixels of random colour are about 1.66 million bytes. That is above the 1 MiB
    // limit and below 2 MiB, so the photo is shrunk without any padding.
    const QString path = photo("big.png", 850, 650);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GT(bytes.size(), kMiB);
    HTTPPictureMsg t(path, QString(), kFriend);
    t.setLocalId(1100);
    t.Handle();
    const auto reqs = requestsTo("/api/message/photo");
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& sent = reqs[0].parts.at(0).bytes;
    const cv::Mat got = cv::imdecode(std::vector<uchar>(sent.begin(), sent.end()), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.cols, 850);
    // The width is 850 less a multiple of 40, such as 810 or 770. The test does not fix the number
    // of passes, which depends on how well the encoder does.
    EXPECT_EQ((850 - got.cols) % 40, 0); // 40 pixels less each pass

    const cv::Mat source =
        cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    cv::Mat once;
    // The reference picture is made from the original in a single resize to the final size, with
    // linear interpolation. A chain of resizes would give other pixels and so other bytes.
    cv::resize(source, once, got.size(), 0, 0, cv::INTER_LINEAR);
    std::vector<uchar> a, b;
    const std::vector<int> params{cv::IMWRITE_PNG_COMPRESSION, 1};
    ASSERT_TRUE(cv::imencode(".png", once, a, params));
    // The reference is encoded, decoded and encoded again. PNG is lossless, so the pixels stay the
    // same, and the final bytes can be compared directly with the upload.
    ASSERT_TRUE(cv::imencode(".png", cv::imdecode(a, cv::IMREAD_UNCHANGED), b, params));
    EXPECT_TRUE(std::string(b.begin(), b.end()) == sent);
    EXPECT_EQ(front_.statuses(1100), QList<int>{SendStatus::Sent});
}

TEST_F(MediaSend, PhotoSentStoredAndRenamed) {
    const QString path = photo("ok.png", 64, 48);
    // The mentions are declared before the task that holds their addresses, so they outlive it.
    // Their order in setMentions is their order in the sent list.
    _mention_info_ a{0, 3, 11, "Ann"};
    _mention_info_ b{4, 3, 12, "Bob"};
    HTTPPictureMsg t(path, QStringLiteral("look \"here\""), kGroup);
    t.setIsGroup(true);
    t.setLocalId(1200);
    t.setMentions({&a, &b});
    t.Handle();

    const auto reqs = requestsTo("/api/group/sendpt");
    ASSERT_EQ(reqs.size(), 1u);
    rapidjson::Document p;
    p.Parse(reqs[0].params.c_str());
    ASSERT_TRUE(p.IsObject()) << reqs[0].params;
    std::vector<std::string> names;
    // Members come back in the order they were written, so the list below fixes the order of the
    // form's fields. Each value must be a string, numbers included: the width is "64", not 64.
    for (const auto& m : p.GetObject()) {
        names.push_back(m.name.GetString());
        EXPECT_TRUE(m.value.IsString()) << m.name.GetString();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"grid", "clientId", "desc", "width", "height", "mentionInfo"}));
    EXPECT_STREQ(p["desc"].GetString(), "look \"here\"");
    EXPECT_STREQ(p["width"].GetString(), "64");
    // One text serves two checks: it is the whole of mentionInfo in the request and the "mentions"
    // part of the row's metadata. The spacing is part of what is compared.
    const std::string list = "[{ \"uid\":11, \"pos\":0, \"len\":3}, { \"uid\":12, \"pos\":4, \"len\":3}]";
    EXPECT_EQ(p["mentionInfo"].GetString(), list);

    const QStringList r = row(1200, kGroup, true);
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r.value(MessageColumn::ContentType), "32");
    EXPECT_EQ(r.value(MessageColumn::Status), QString::number(SendStatus::Sent));
    EXPECT_EQ(r.value(MessageColumn::Body), "look \"here\"");
    // With mentions present, the picture's size is added after them in the same object, so the
    // front end can read both from one column.
    EXPECT_EQ(r.value(MessageColumn::Metadata),
              QString::fromStdString("{\"mentions\":" + list + ",\"dimension\": { \"width\":64, \"height\":48}}"));
    const QString link = r.value(MessageColumn::Url);
    EXPECT_TRUE(link.startsWith("https://127.0.0.1")) << link.toStdString();
    // Renamed after the link, in the group's picture folder; the original stays.
    const QString stored = r.value(MessageColumn::FilePath);
    EXPECT_TRUE(stored.contains("/picture/77_group/mv" + r.value(MessageColumn::MsgId) + "_")) << stored.toStdString();
    EXPECT_TRUE(QFile::exists(stored));
    EXPECT_TRUE(QFile::exists(path));
    // After the rename the cache, the row and the list item must name the same file. One that kept
    // the old name would point at a file that is no longer there.
    EXPECT_EQ(MivuCache::instance()->getLocalPathImageFromLocalId(1200), stored);
    EXPECT_EQ(front_.statuses(1200), QList<int>{SendStatus::Sent});
    message_item_st* item = listItem(1200);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->localPath, stored);
    EXPECT_EQ(item->width, 64);
    EXPECT_EQ(item->link, link);
}

TEST_F(MediaSend, PhotoAnswers) {
    // The body of a failed status is no answer, even one that reads as one.
    const std::string acceptedData = "{\"msgId\":\"91000\",\"hdUrl\":\"http://127.0.0.1/x.png\"}";
    struct Case {
        const char* name;
        int httpStatus; // scripted, 0: the answer below
        fakeservice::ApiAnswer answer;
        int status;
        QString notice;   // shown text, empty: none
        std::string body = {}; // with httpStatus: the body of the failed status
    };
    // Code 117 fails the photo and shows the service's own text. Code 125 counts as Sent and shows
    // nothing. The remaining cases end as Failed with an empty notice, meaning no notice of the
    // kind that notices() collects. In the last one the text inside the body must not reach the
    // user.
    const Case cases[] = {
        {"too large for the service: its own text", 0, {117, "Ảnh quá lớn", ""}, SendStatus::Failed,
         "Ảnh quá lớn"},
        {"shown in the conversation, counts as sent", 0, {125, "blocked", ""}, SendStatus::Sent, ""},
        {"other code", 0, {77, "x", ""}, SendStatus::Failed, ""},
        {"HTTP failure", 500, {0, "", ""}, SendStatus::Failed, ""},
        {"HTTP failure whose body reads as accepted", 502, {0, "", ""}, SendStatus::Failed, "",
         fakeservice::FakeService::envelope(0, "", fakeservice::jsonText(fakeservice::seal(kCipherKey, acceptedData)))},
        {"HTTP failure whose body names a refusal with a text", 500, {0, "", ""}, SendStatus::Failed, "",
         fakeservice::FakeService::envelope(117, "too large", "\"\"")},
    };
    qint64 localId = 1300;
    QStringList kept;
    for (const Case& c : cases) {
        ++localId;
        // The answer is captured by value, so the handler does not depend on the loop's variable
        // after this pass.
        host_->api("/api/message/photo", [c](const fakeservice::ApiCall&) { return c.answer; });
        if (c.httpStatus) {
            // The scripted status takes the place of the handler's answer until clearScript, which
            // is called before the next case.
            fakeservice::Script failed{c.httpStatus};
            failed.body = c.body;
            host_->script("/api/message/photo", failed);
        }
        front_.clear();
        {
            // The source file has the same name in each pass. The stored copies must still differ,
            // and it is the local id in their names, such as "_1301.png", that keeps them apart.
            HTTPPictureMsg t(photo("answer.png", 20, 20), QString(), kFriend);
            t.setLocalId(localId);
            t.Handle();
        }
        host_->clearScript("/api/message/photo");
        const QStringList r = row(localId);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(), c.status) << c.name;
        EXPECT_EQ(front_.statuses(localId), QList<int>{c.status}) << c.name;
        EXPECT_EQ(notices(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice}) << c.name;
        // Without a server id the copy keeps its own name: no two failed
        // photos share one file.
        const QString stored = r.value(MessageColumn::FilePath);
        EXPECT_TRUE(stored.endsWith(QString("_%1.png").arg(localId))) << c.name << stored.toStdString();
        EXPECT_TRUE(QFile::exists(stored)) << c.name;
        kept << stored;
    }
    kept.removeDuplicates();
    // As many distinct paths as cases: no photo took over the file of another.
    EXPECT_EQ(kept.size(), int(std::size(cases)));
}

// A delivered or seen receipt can overtake the upload's answer: the photo
// starts at that status instead of sent (a group's seen counts as delivered).
TEST_F(MediaSend, PhotoAcceptedAfterAnOvertakingReceipt) {
    struct Case {
        const char* name;
        qint64 msgId;
        int parked;
        int status;
    } cases[] = {{"delivered first", 88001, SendStatus::Delivered, SendStatus::Delivered},
                 {"seen first", 88002, SendStatus::Seen, SendStatus::Seen}};
    qint64 localId = 1350;
    for (const Case& c : cases) {
        ++localId;
        const std::string data = "{\"msgId\":\"" + std::to_string(c.msgId) + "\",\"hdUrl\":\"https://127.0.0.1/p.jpg\"}";
        host_->api("/api/message/photo", [data](const fakeservice::ApiCall&) {
            return fakeservice::ApiAnswer{0, "", data};
        });
        // Parked under the server id before the send, because no local id is known for it yet. The
        // task finds it when the answer names the same id: 88001 parked as Delivered makes the new
        // row Delivered.
        MivuCache::instance()->setMsgIdAndStatusWithoutLocalId(c.msgId, c.parked);
        front_.clear();
        {
            HTTPPictureMsg t(photo("parked.png", 20, 20), QString(), kFriend);
            t.setLocalId(localId);
            t.Handle();
        }
        const QStringList r = row(localId);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(), c.status) << c.name;
        EXPECT_EQ(r.value(MessageColumn::MsgId).toLongLong(), c.msgId) << c.name;
        // Exactly one status is shown. A Sent followed by Delivered would fail here, as would a
        // Sent alone.
        EXPECT_EQ(front_.statuses(localId), QList<int>{c.status}) << c.name;
        // The answer must also link the server id to the local one, so that a later receipt finds
        // its message.
        EXPECT_EQ(MivuCache::instance()->getLocalIdFromMsgId(c.msgId), localId) << c.name;
    }
}

TEST_F(MediaSend, PhotoCancelAndKeepPath) {
    // Cancelled before the task runs: nothing at all.
    MivuCache::instance()->setMessageCancel(1400);
    {
        // The cancel mark is set before the task exists, so Handle() must stop before it uploads,
        // stores or shows anything.
        HTTPPictureMsg t(photo("c1.png", 20, 20), QString(), kFriend);
        t.setLocalId(1400);
        t.Handle();
    }
    EXPECT_TRUE(host_->requests().empty());
    front_.drain();
    EXPECT_TRUE(front_.events().isEmpty());

    // Cancelled while uploading: not stored, but status and list still go out.
    host_->api("/api/message/photo", [](const fakeservice::ApiCall&) {
        // The mark is set from inside the service's handler, while the engine waits for the
        // answer. This tests the check made after the upload, which the case above cannot reach.
        MivuCache::instance()->setMessageCancel(1401);
        return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"88001\",\"hdUrl\":\"https://h/p.png\"}"};
    });
    {
        HTTPPictureMsg t(photo("c2.png", 20, 20), QString(), kFriend);
        t.setLocalId(1401);
        t.Handle();
    }
    // A photo's row is written before its request, as RowStoredBeforeTheRequest checks. A cancel
    // during the upload must therefore leave no such row behind, even though the service accepted
    // the photo.
    EXPECT_TRUE(row(1401).isEmpty());
    EXPECT_EQ(front_.statuses(1401), QList<int>{SendStatus::Sent});
    EXPECT_NE(listItem(1401), nullptr);

    // A retried send uploads the stored file where it stands: no copy is
    // made; once sent, the file itself takes its link's name.
    fakeservice::addMediaSendEndpoints(*host_);
    // The picture folder of the conversation with kFriend, whose id 6 is the last part of the
    // path.
    const QString folder = MivuMisc::instance()->getDataDir() + "/MivuDownloads/picture/6";
    const QString stored = photo("kept.png", 20, 20);
    // Counted before the send. One file more afterwards, together with the original gone from its
    // old place, shows that the file was moved and not copied.
    const int before = QDir(folder).entryList(QDir::Files).size();
    {
        HTTPPictureMsg t(stored, QString(), kFriend);
        t.setLocalId(1402);
        t.setKeepPath(true);
        t.Handle();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), before + 1);
    EXPECT_FALSE(QFile::exists(stored));
    EXPECT_TRUE(row(1402).value(MessageColumn::FilePath).startsWith(folder + "/mv"));
    EXPECT_EQ(row(1402).value(MessageColumn::Status), QString::number(SendStatus::Sent));

    // A file that cannot be read.
    front_.clear();
    {
        HTTPPictureMsg t(home_->path() + "/missing.png", QString(), kFriend);
        t.setLocalId(1403);
        t.Handle();
    }
    // An unreadable file still leaves a failed row, so the message stays visible in the
    // conversation.
    EXPECT_EQ(notices(), QStringList{StringHelper::noticeText(860)});
    EXPECT_EQ(row(1403).value(MessageColumn::Status), QString::number(SendStatus::Failed));
}

// A photo, a sticker and a forwarded file are stored (sending) before their
// request goes out, so a crash during the request keeps them; the answer's
// row replaces that one under the same local id.
TEST_F(MediaSend, RowStoredBeforeTheRequest) {
    // The three kinds of send share one check, so each case carries its own function to build and
    // run the task, along with the path it must call and the type it must store.
    struct Case {
        const char* name;
        const char* path;
        qint64 localId;
        const char* contentType;
        std::function<void(qint64)> send;
    };
    const Case cases[] = {
        {"photo", "/api/message/photo", 1450, "32",
         [this](qint64 localId) {
             HTTPPictureMsg t(photo("early.png", 20, 20), QStringLiteral("early"), kFriend);
             t.setLocalId(localId);
             t.Handle();
         }},
        {"sticker", "/api/message/sticker", 1451, "36",
         [](qint64 localId) {
             HTTPChatSticker t(StickerRef{QStringLiteral(":/Stickers/Sticker/8.gif"), 0, 8}, kFriend);
             t.setLocalId(localId);
             t.Handle();
         }},
        {"forwarded file", "/api/message/forward", 1452, "201",
         [](qint64 localId) {
             // The file forwarded here exists only as a link, so nothing has to be prepared on
             // disk.
             HTTPChatForward t(kFriend, false, 201, "https://f/early.zip", 10, "early.zip", "zip", "c", localId, false);
             t.Handle();
         }},
    };
    for (const Case& c : cases) {
        QStringList during;
        const qint64 localId = c.localId;
        // Captures the pass's own list by reference. It must be replaced before the pass ends, or
        // a later request would write to a variable that is gone.
        host_->api(c.path, [&during, localId](const fakeservice::ApiCall&) {
            // Handle() has not returned at this point, so what is read here is what would survive
            // a crash during the request.
            during = testsupport::storedRow(localId, kFriend, false); // read while the engine waits
            // The server id is derived from the local one, 1450 giving 91450, so the row's id can
            // be checked without another column in the table.
            return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"" + std::to_string(localId + 90000) + "\"}"};
        });
        c.send(localId);
        // The service's own answers again: the handler above reads a local of this pass.
        fakeservice::addMediaSendEndpoints(*host_);
        fakeservice::addSendEndpoints(*host_);
        // An empty list means either that no row was stored in time or that the request never
        // reached this path.
        ASSERT_FALSE(during.isEmpty()) << c.name;
        EXPECT_EQ(during.value(MessageColumn::ContentType), c.contentType) << c.name;
        EXPECT_EQ(during.value(MessageColumn::Status).toInt(), SendStatus::Sending) << c.name;
        const QStringList after = row(localId);
        EXPECT_EQ(after.value(MessageColumn::Status), QString::number(SendStatus::Sent)) << c.name;
        EXPECT_EQ(after.value(MessageColumn::MsgId).toLongLong(), localId + 90000) << c.name;
    }
}

TEST_F(MediaSend, Forward) {
    // 5000000000 is above 4294967296, so a size cut to 32 bits on its way to the request, the row,
    // the item or the cache would come out different.
    const qint64 big = 5000000000LL; // above 32 bits
    // outcome is the status shown for the file, list tells whether a list event is expected, and
    // updateRow is passed on as the task's last argument. The answer points at a local of the
    // test, which outlives the table.
    struct Case {
        const char* name;
        qint64 to;
        bool group;
        bool updateRow;
        int httpStatus;
        fakeservice::ApiAnswer* answer; // null: the fake service's own
        int outcome;
        bool list;
    };
    fakeservice::ApiAnswer refused{0, "", "{\"msgId\":\"0\"}"};
    const Case cases[] = {
        {"to a user", kFriend, false, false, 0, nullptr, SendStatus::Forwarded, true},
        {"into a group, row updated", kGroup, true, true, 0, nullptr, SendStatus::Forwarded, true},
        {"no server id", kFriend, false, false, 0, &refused, SendStatus::Failed, true},
        {"HTTP failure", kFriend, false, true, 500, nullptr, SendStatus::Failed, false},
    };
    qint64 localId = 1500;
    for (const Case& c : cases) {
        ++localId;
        const char* path = c.group ? "/api/group/forward" : "/api/message/forward";
        // Resets the handlers for each pass. Otherwise the refusal of the third case would still
        // be in place for the fourth.
        fakeservice::addMediaSendEndpoints(*host_);
        if (c.answer) {
            const fakeservice::ApiAnswer a = *c.answer;
            host_->api(path, [a](const fakeservice::ApiCall&) { return a; });
        }
        if (c.httpStatus)
            host_->script(path, fakeservice::Script{c.httpStatus});
        host_->clearRequests();
        front_.clear();
        // The quotes in the file name have to survive two levels of JSON, because the file's
        // description is itself sent as JSON text inside a string.
        HTTPChatForward t(c.to, c.group, 201, "https://f/x.zip", big, "x \"1\".zip", "zip", "abc", localId,
                          c.updateRow);
        t.Handle();
        host_->clearScript(path);

        const auto reqs = requestsTo(path);
        // Asks for at least one request without fixing the number. The body is looked at only
        // where the service answered normally.
        ASSERT_FALSE(reqs.empty()) << c.name;
        if (!c.httpStatus) {
            rapidjson::Document p;
            p.Parse(reqs[0].params.c_str());
            ASSERT_TRUE(p.IsObject()) << c.name;
            std::vector<std::string> names;
            for (const auto& m : p.GetObject())
                names.push_back(m.name.GetString());
            EXPECT_EQ(names, (std::vector<std::string>{c.group ? "grid" : "toId", "msgType", "clientId", "msgInfo"}))
                << c.name;
            // Here the ids are JSON numbers, unlike the strings in the photo and rich link bodies.
            EXPECT_EQ(p[c.group ? "grid" : "toId"].GetInt64(), c.to);
            EXPECT_EQ(p["msgType"].GetInt(), 1);
            ASSERT_TRUE(p["msgInfo"].IsString());
            rapidjson::Document info;
            // Parsed a second time: msgInfo is a string whose content is another JSON document.
            info.Parse(p["msgInfo"].GetString());
            EXPECT_STREQ(info["fileName"].GetString(), "x \"1\".zip");
            EXPECT_EQ(info["size"].GetInt64(), big);
        }
        EXPECT_EQ(front_.statuses(localId, ViewEvent::FileProgress), QList<int>{c.outcome}) << c.name;
        message_item_st* item = listItem(localId);
        // The two kinds of failure differ. An answer with server id 0 still brings the item to the
        // list, marked Failed, while an HTTP failure shows no item.
        EXPECT_EQ(item != nullptr, c.list) << c.name;
        if (item) {
            EXPECT_EQ(item->status, c.outcome);
            EXPECT_EQ(item->fileSize, big);
            EXPECT_EQ(item->checksum, "abc");
        }
        const QStringList r = row(localId, c.to, c.group);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        // Sent only when the service took it: a refused forward is not sent.
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(),
                  c.outcome == SendStatus::Forwarded ? SendStatus::Sent : SendStatus::Failed)
            << c.name;
        // Two columns keep two things: Status holds Sent or Failed for the message, and ItemStatus
        // holds the file's own outcome, such as Forwarded.
        EXPECT_EQ(r.value(MessageColumn::ItemStatus).toInt(), c.outcome) << c.name;
        EXPECT_EQ(r.value(MessageColumn::ExtraNumber).toLongLong(), big) << c.name;
        // The cache learns the size only from a successful forward that does not update an
        // existing row. The group case succeeds but updates its row, so the cache has nothing for
        // it and returns -1.
        EXPECT_EQ(MivuCache::instance()->getFileSizeFromLocalId(localId),
                  c.outcome == SendStatus::Forwarded && !c.updateRow ? big : -1)
            << c.name;
    }

    // A body that cannot be sealed: 1049 -5 and nothing else.
    Core::instance()->setEncryptKey(QString());
    host_->clearRequests();
    front_.clear();
    HTTPChatForward t(kFriend, false, 201, "https://f/y", 1, "y", "", "", 1599, false);
    t.Handle();
    // The key is shared by the whole process, so it is restored before the checks and the tests
    // that follow.
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    EXPECT_TRUE(host_->requests().empty());
    EXPECT_EQ(front_.statuses(1599), QList<int>{SendStatus::Failed});
    // An unsealed forward reports through the message status alone. It has no file progress and no
    // row, unlike a forward that the service refused.
    EXPECT_TRUE(front_.statuses(1599, ViewEvent::FileProgress).isEmpty());
    EXPECT_TRUE(row(1599).isEmpty());
}

// A delivered or seen receipt that overtook a forward's answer (parked under
// its server id) is taken with the answer: the row is stored at it, not
// written back to sent, and the front end is told once. A seen of a group
// message counts as delivered.
TEST_F(MediaSend, ForwardTakesAReceiptThatOvertookItsAnswer) {
    // parked is the receipt that came early and stored is what the row must hold. They differ only
    // in the last case, where a group's Seen is kept as Delivered.
    const struct {
        const char* name;
        qint64 to;
        bool group;
        qint64 serverId;
        int parked, stored;
    } cases[] = {{"delivered", kFriend, false, 7701, SendStatus::Delivered, SendStatus::Delivered},
                 {"seen", kFriend, false, 7702, SendStatus::Seen, SendStatus::Seen},
                 {"seen in a group", kGroup, true, 7703, SendStatus::Seen, SendStatus::Delivered}};
    qint64 localId = 1700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++localId;
        const char* path = c.group ? "/api/group/forward" : "/api/message/forward";
        fakeservice::addMediaSendEndpoints(*host_);
        const fakeservice::ApiAnswer answer{0, "", "{\"msgId\":\"" + std::to_string(c.serverId) + "\"}"};
        host_->api(path, [answer](const fakeservice::ApiCall&) { return answer; });
        front_.clear();
        // The receipt must be parked before Handle() and under the id the handler is about to
        // return; this stands for a receipt that won the race against the answer.
        MivuCache::instance()->setMsgIdAndStatusWithoutLocalId(c.serverId, c.parked);
        HTTPChatForward t(c.to, c.group, 201, "https://f/z.zip", 10, "z.zip", "zip", "abc", localId, false);
        t.Handle();
        EXPECT_EQ(row(localId, c.to, c.group).value(MessageColumn::Status).toInt(), c.stored);
        // A single status with the final value. Showing Sent first would make the message appear
        // to step back or change twice.
        EXPECT_EQ(front_.statuses(localId), QList<int>{c.stored});
        // The status held in memory must agree with the row, or later receipts would be compared
        // with the wrong value.
        EXPECT_EQ(MivuModel::instance()->getMessageAckStatus(localId), c.stored);
    }
}

TEST_F(MediaSend, RecallRefusals) {
    struct Case {
        const char* name;
        // Run after the default handlers are restored, so that whatever it changes is in force for
        // its own case alone.
        std::function<void()> arrange;
        qint64 localId;
        int text;
        bool asked; // a recall request reached the service
    };
    // Gives local id 1601 a server id, which a recall needs to name the message. Local id 1600 is
    // left without one, and that is the first case.
    MivuCache::instance()->setLocalIdMsgId(99001, 1601);
    // Builds a function that installs an answer, so the table can hold it and run it later. The
    // text is kept as a pointer, which is sound only because string literals are passed in.
    const auto answers = [](const char* opened) {
        return [opened] {
            host_->api("/api/message/undo",
                       [opened](const fakeservice::ApiCall&) { return fakeservice::ApiAnswer{0, "", opened}; });
        };
    };
    const Case cases[] = {
        // Never taken by the service: nothing to name, so nothing is asked.
        {"no server id", [] {}, 1600, 833, false},
        {"too late (211)", answers("{\"error_code\":211}"), 1601, 832, true},
        {"HTTP 500", [] { host_->script("/api/message/undo", fakeservice::Script{500}); }, 1601, 830, true},
        {"inner code other than 0 or 211", answers("{\"error_code\":5}"), 1601, 830, true},
        {"outer error code",
         [] {
             host_->api("/api/message/undo",
                        [](const fakeservice::ApiCall&) { return fakeservice::ApiAnswer{12, "no", ""}; });
         },
         1601, 830, true},
        {"cannot connect",
         [] { MivuCore::Request::ServiceMapManager::getInstance()->setChatTextUrl("https://127.0.0.1:1"); }, 1601, 831,
         false},
    };
    for (const Case& c : cases) {
        fakeservice::addMediaSendEndpoints(*host_);
        c.arrange();
        front_.clear();
        host_->clearRequests();
        MivuUndoMsg(c.localId, kFriend, false, 1).Handle();
        host_->clearScript("/api/message/undo");
        // Undoes the last case's change of address; without it the recalls after the loop would
        // not reach the service.
        MivuCore::Request::ServiceMapManager::getInstance()->setChatTextUrl(QString::fromStdString(host_->baseUrl()));
        EXPECT_EQ(notices(), QStringList{StringHelper::noticeText(c.text)}) << c.name;
        // A refused recall must leave the message standing: the user sees a reason and the
        // conversation gets no recall event.
        EXPECT_TRUE(front_.eventsWith(ViewEvent::MessageRecalled).isEmpty()) << c.name;
        EXPECT_EQ(!requestsTo("/api/message/undo").empty(), c.asked) << c.name;
    }
    // The exact bodies, spacing included.
    host_->clearRequests();
    MivuUndoMsg(1601, kFriend, false, 1).Handle();
    MivuUndoMsg(1601, kGroup, true, 1).Handle();
    const auto one = requestsTo("/api/message/undo");
    const auto group = requestsTo("/api/group/undomsg");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(group.size(), 1u);
    // rfind with position 0 matches only at the start, so this compares the beginning of the body
    // and leaves the changing client id out. The two bodies differ in spacing: there is a space
    // before 6 and none before 77.
    EXPECT_EQ(one[0].params.rfind("{\"toid\": 6, \"msgId\":99001, \"clientId\":", 0), 0u) << one[0].params;
    EXPECT_EQ(group[0].params.rfind("{\"grid\":77, \"msgId\":99001, \"clientId\":", 0), 0u) << group[0].params;
    // A message the cache does not link (sent in an earlier run) is named by
    // the server id its row keeps.
    const int chatId = MivuMisc::instance()->getChatId(kFriend, false);
    // Written straight to the database with server id 99002, going round the cache on purpose.
    MivuDbUtils::InsertMessage(1, SendStatus::Sent, "Me", "earlier", 0, 1, chatId, kMe, "", "", 0, 556000, 0, 99002,
                               1602, 0, 0, "", "", "", 556000, "", "", 0, 0);
    // The premise of this check: the cache must not know the id. If it did, the recall could use
    // it and the fallback to the row would go untested.
    ASSERT_LT(MivuCache::instance()->getMsgIdFromLocalId(1602), 0);
    host_->clearRequests();
    MivuUndoMsg(1602, kFriend, false, 1).Handle();
    const auto stored = requestsTo("/api/message/undo");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].params.rfind("{\"toid\": 6, \"msgId\":99002, \"clientId\":", 0), 0u) << stored[0].params;
}

TEST_F(MediaSend, RecallOfAVideoCleansUpAndRewritesQuotes) {
    MivuCache* cache = MivuCache::instance();
    const int chatId = MivuMisc::instance()->getChatId(kFriend, false);
    const QString downloads = MivuMisc::instance()->getDataDir() + "/MivuDownloads";
    front_.drain();
    front_.clear();
    // Real files on disk, since the recall has to delete both the clip and its thumbnail.
    const QString video = downloads + "/clip.mp4";
    const QString thumb = downloads + "/clip.jpg";
    for (const QString& f : {video, thumb}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Keyed above every message earlier tests stored, replies below the video:
    // the video is the conversation's newest message.
    const qint64 first = mivu::DbUtils::instance()->highestLocalIdUsed() + 100;
    // With a highest id of 1800, for example, the replies get 1900 and 1901, the unrelated message
    // 1902 and the video 1903. The video must be the highest, or the preview would not belong to
    // it.
    const qint64 replyA = first, replyB = first + 1, other = first + 2, recalled = first + 3;
    // The cache is given what it would hold after a real send: the server id, the client id
    // 555000, and the paths of the video and its thumbnail. The recall starts from the local id
    // alone and finds the rest from these.
    cache->setLocalIdMsgId(99100, recalled);
    cache->cacheCliMsgIdWithLocalId(555000, recalled);
    cache->setLocalPathMediaAndLocalId(recalled, video);
    cache->setLocalPathImageWithLocalId(recalled, thumb);
    MivuDbUtils::InsertMessage(34, SendStatus::Sent, "Me", "clip", 0, 1, chatId, kMe, video, thumb, 0, 555000,
                               0, 99100, recalled, 0, 0, "https://v/clip.mp4", "", "", 555000, "", "", 0, 0);
    // The quote names the video by its client id 555000 and its server id 99100. The mentions are
    // there to show that rewriting the quote leaves the rest of the metadata alone.
    const QString quoting = "{\"mentions\":[{\"uid\":11,\"pos\":0,\"len\":3}],\"quote\":{\"ownerId\":42,"
                            "\"cliMsgId\":555000,\"globalMsgId\":99100,\"cliMsgType\":44,\"ts\":0,\"msg\":\"clip\","
                            "\"attach\":\"\",\"fromD\":\"\"}}";
    MivuDbUtils::InsertMessage(1, SendStatus::Sent, "Me", "a", 0, 1, chatId, kMe, "", "", 0, 1, 0, 1, replyA, 0,
                               0, "", "", "", 1, quoting, "", 555000, 0);
    MivuDbUtils::InsertMessage(1, SendStatus::Sent, "Me", "b", 0, 1, chatId, kMe, "", "", 0, 2, 0, 2, replyB, 0,
                               0, "", "", "", 2, quoting, "", 555000, 0);
    // Has the same 555000 in its row as the two replies but no quote in its metadata, so the
    // recall must leave it as it is.
    MivuDbUtils::InsertMessage(1, SendStatus::Sent, "Me", "c", 0, 1, chatId, kMe, "", "", 0, 3, 0, 3, other, 0,
                               0, "", "", "", 3, "", "", 555000, 0);

    // Called for the preview it stores. The returned object belongs to the caller and is not
    // needed, so it is deleted at once.
    delete MivuUtil::CreatePreview(kFriend, kMe, 555000, recalled, 34, false, SendStatus::Sent, "[Video]",
                                   chatId, 1, false);
    // The premise of the preview checks: the conversation's preview now stands for the video, so
    // recalling the video has to change it.
    ASSERT_TRUE(cache->isNeedUpdatePreviewStatus(chatId, recalled));
    front_.drain();
    front_.clear();

    MivuUndoMsg(recalled, kFriend, false, 34).Handle();

    front_.drain();
    const auto recalls = front_.eventsWith(ViewEvent::MessageRecalled);
    ASSERT_EQ(recalls.size(), 1);
    auto* r = recalls.first().payloadAs<recall_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->contentType, 34);
    EXPECT_EQ(r->localId, recalled);
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_FALSE(QFile::exists(thumb));
    // The row is not removed. It stays under the same local id with its type changed from 34 to
    // 44, so the conversation keeps its place.
    EXPECT_EQ(row(recalled).value(MessageColumn::ContentType), "44");
    // The preview now shows the recall: type 44, status 0, time (third id) 0.
    const QStringList preview = mivu::DbUtils::instance()->GetPreview(chatId);
    // The checks below read up to index 7, so a shorter list must stop the test here.
    ASSERT_GE(preview.size(), 8);
    EXPECT_EQ(preview.at(4).toLongLong(), recalled);
    EXPECT_EQ(preview.at(5), "44");
    EXPECT_EQ(preview.at(7), "0");
    EXPECT_EQ(preview.at(3), "0");

    const auto rewrites = front_.eventsWith(ViewEvent::RecalledQuotesUpdated);
    ASSERT_EQ(rewrites.size(), 1);
    // One event names both replies, in the order of their ids; the unrelated message is not among
    // them.
    EXPECT_EQ(rewrites.first().payloadAs<id_list_event_st>()->ids, (QList<qint64>{replyA, replyB}));
    for (qint64 id : {replyA, replyB}) {
        const QString meta = row(id).value(MessageColumn::Metadata);
        EXPECT_TRUE(meta.contains("2521")) << meta.toStdString();
        EXPECT_TRUE(meta.contains("mentions")) << meta.toStdString();
    }
    EXPECT_TRUE(row(other).value(MessageColumn::Metadata).isEmpty());
    EXPECT_TRUE(notices().isEmpty());
    // The recipient is told through its stream.
    EXPECT_EQ(requestsTo("/api/message/undo").size(), 1u);
}

TEST_F(MediaSend, RecallOfThePlayingVoiceClipStopsIt) {
    // Counted, not just flagged, so that a clip stopped twice would also fail the test.
    int stops = 0;
    // The stopper is kept outside this test and refers to a local variable. It has to be removed
    // before the function ends, as is done after the recalls.
    setRecallAudioStopper([&] { ++stops; });
    const QString clip = MivuMisc::instance()->getDataDir() + "/MivuDownloads/clip.aac";
    {
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Both clips get a server id, since a recall without one is refused before it reaches the
    // player. Only 1800 has a file and is marked as playing.
    MivuCache::instance()->setLocalIdMsgId(99200, 1800);
    MivuCache::instance()->setLocalIdWithAudioPath(1800, clip);
    MivuCache::instance()->setLocalIdMsgId(99201, 1801);
    Core::instance()->SetAudioPlayingId(1800);
    // This recall comes first, while 1800 is playing, to show that the stopper is called for a
    // matching id and not for any recalled voice clip.
    MivuUndoMsg(1801, kFriend, false, 31).Handle(); // another clip plays on
    EXPECT_EQ(stops, 0);
    MivuUndoMsg(1800, kFriend, false, 31).Handle();
    // The playing id is shared state as well; it is set back to 0 so that later tests do not seem
    // to have a clip playing.
    Core::instance()->SetAudioPlayingId(0);
    setRecallAudioStopper(nullptr);
    EXPECT_EQ(stops, 1);
    // The recall deletes the clip's file too, besides stopping the player.
    EXPECT_FALSE(QFile::exists(clip));
}

} // namespace
