// Rich link sends: the body, the paths, the answer table with its stored rows
// and events, and the card picture taken from the image cache.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/UtilDir.h"
#include "core/state/MivuUtil.h"
#include "core/files/MvImageCacheRequest.h"
#include "core/send/HttpRichMessage.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "LinkTestHome.h"
#include "support/FakeFrontEnd.h"

using namespace testsupport;

namespace {

// Each test installs an answer, builds a card and calls Handle() directly, then reads the result
// from three places: the request body kept in params_, the stored row from linktest::row, and the
// events recorded by front_. The checks follow Handle() without waiting, so they depend on the
// request, the row and the queued events being complete when it returns. The tests use separate
// targets, 31 to 36, and separate local ids, so the rows and events of one cannot pass for those
// of another.
class RichSend : public ::testing::Test {
protected:
    // Called for its effect alone: the shared home must stand before the first card is handled,
    // and the reference it returns is not needed here.
    static void SetUpTestSuite() { linktest::home(); }
    // The events a send showed leave the view queue with its test.
    void TearDown() override { front_.drain(); }

    // The handler runs later, when a request reaches the path, so it holds its own copy of the
    // answer; a caller may pass a temporary. It also keeps the request's parameters for params(),
    // under the same lock.
    void answerWith(const char* path, fakeservice::ApiAnswer answer) {
        services().https->api(path, [this, answer](const fakeservice::ApiCall& c) {
            QMutexLocker l(&lock_);
            params_ = c.params;
            return answer;
        });
    }
    // Returns a copy taken under the lock. Only the latest body is kept and nothing resets it, so
    // read it after the send it belongs to and before the next one.
    std::string params() {
        QMutexLocker l(&lock_);
        return params_;
    }

    // The caller owns the returned object; the tests hand it to a unique_ptr. The message carries
    // quotes on purpose, so that a body written without JSON escaping would fail to parse.
    static HttpRichMessage* card(qint64 target, bool isGroup, qint64 localId, int type = 204) {
        auto* t = new HttpRichMessage(target, isGroup, localId);
        t->setMessage("look \"here\" http://x.test/");
        t->setHref("http://x.test/");
        t->setTitle("Title");
        t->setSrc("x.test");
        t->setDesc("Desc");
        t->setThumb("http://x.test/t.png");
        t->setMedia("{\"type\":0}");
        t->setContentType(type);
        return t;
    }

    // Codes of the events pushed for the conversation, in order.
    QList<int> codes(qint64 target) {
        // Events reach front_ only when the queue is drained. Checks that read front_ directly
        // after a call to codes() rely on this drain.
        front_.drain();
        QList<int> out;
        for (const auto& e : front_.events())
            if (e.id == target)
                out << e.command;
        return out;
    }

    // Guards params_, which the service's handler writes and the test reads.
    QMutex lock_;
    std::string params_;
    mivutest::FakeFrontEnd front_;
};

TEST_F(RichSend, BodyByTargetAndType) {
    // One row per combination of target and content type. The type in the body is not the stored
    // one: 204 is sent as "0", 203 as "1" and 205 as "2", while the row keeps 204, 203 or 205.
    struct Case {
        bool group;
        int type;
        const char* path;
        const char* first;
        const char* sentType;
    };
    const Case cases[] = {
        {false, 204, "/api/message/link", "toId", "0"},
        {true, 203, "/api/group/sendlink", "grid", "1"},
        {false, 205, "/api/message/link", "toId", "2"},
    };
    // Raised before each send, so the three cards are stored under 1001, 1002 and 1003. They share
    // target 31, once as a group and twice as a user, and the row lookup needs the group flag to
    // tell these apart.
    qint64 localId = 1000;
    for (const Case& c : cases) {
        answerWith(c.path, {0, "", "{\"msgId\":\"7001\"}"});
        std::unique_ptr<HttpRichMessage> t(card(31, c.group, ++localId, c.type));
        t->Handle();
        rapidjson::Document p;
        p.Parse(params().c_str());
        ASSERT_TRUE(p.IsObject()) << params();
        std::vector<std::string> names;
        // rapidjson walks members in the order they were written, so the name list pins the order
        // of the fields as well as their presence. Ids and types must be JSON strings too, not
        // numbers.
        for (const auto& m : p.GetObject()) {
            names.push_back(m.name.GetString());
            EXPECT_TRUE(m.value.IsString()) << m.name.GetString();
        }
        EXPECT_EQ(names, (std::vector<std::string>{c.first, "clientId", "msg", "href", "src", "title", "desc", "thumb",
                                                   "type", "media", "mentionInfo"}));
        EXPECT_STREQ(p[c.first].GetString(), "31");
        // The client id is not set by the test. It is read back from the task after Handle() and
        // must appear in the body as the same decimal text.
        EXPECT_EQ(p["clientId"].GetString(), std::to_string(t->clientId()));
        EXPECT_STREQ(p["msg"].GetString(), "look \"here\" http://x.test/");
        EXPECT_STREQ(p["type"].GetString(), c.sentType);
        EXPECT_STREQ(p["mentionInfo"].GetString(), "");
        EXPECT_EQ(params().find('\n'), std::string::npos) << "written compactly";
        const QStringList r = linktest::row(localId, 31, c.group);
        EXPECT_EQ(r.value(MessageColumn::ContentType).toInt(), c.type);
        // Without mentions the row's metadata is empty, not a wrapper around an empty list; the
        // body still carries mentionInfo, as an empty string.
        EXPECT_EQ(r.value(MessageColumn::Metadata), "");
    }
}

TEST_F(RichSend, MentionsAreSentAndStored) {
    answerWith("/api/group/sendlink", {0, "", "{\"msgId\":\"7010\"}"});
    // The mention lives on the stack and the card is given its address. It is declared before the
    // unique_ptr, so the card is destroyed first and never points at a dead mention.
    _mention_info_ a{0, 3, 11, "Ann"};
    HttpRichMessage* t = card(32, true, 1100);
    t->setMentions({&a});
    std::unique_ptr<HttpRichMessage> owned(t);
    t->Handle();
    rapidjson::Document p;
    p.Parse(params().c_str());
    // The exact text, spaces included. The mention {0, 3, 11, "Ann"} gives pos 0, len 3 and uid
    // 11, and the name is left out. The row wraps the same text under "mentions".
    const QString list = QStringLiteral("[{ \"uid\":11, \"pos\":0, \"len\":3}]");
    EXPECT_EQ(QString::fromUtf8(p["mentionInfo"].GetString()), list);
    EXPECT_EQ(linktest::row(1100, 32, true).value(MessageColumn::Metadata), "{\"mentions\":" + list + "}");
}

TEST_F(RichSend, AnswerTable) {
    // What the service does and what must follow from it. A non-zero httpStatus is scripted over
    // the answer; a non-zero parked status is put in the cache before the send.
    struct Case {
        const char* name;
        fakeservice::ApiAnswer answer;
        int httpStatus; // scripted; 0 none
        int status;
        QString msgId;
        QList<int> codes; // events of the conversation, in order (the preview of a failed send too)
        int noticeText;   // language text of the 1051, 0 none
        int parked = 0;   // a receipt that overtook the answer, parked under its id
    };
    // The order of events depends on the outcome. A send that counts as sent shows the preview,
    // the status, then the list. An ordinary failure shows the list before the status and ends
    // with a notice, while 403 puts its notice (text 811) first. Code 121 is stored as Sent
    // although no server id came back, so its row keeps id "0".
    const Case cases[] = {
        {"sent", {0, "", "{\"msgId\":\"7100\"}"}, 0, SendStatus::Sent, "7100",
         {ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}, 0},
        {"id 0 is a failure", {0, "", "{\"msgId\":\"0\"}"}, 0, SendStatus::Failed, "0",
         {ViewEvent::Preview, ViewEvent::MessageList, ViewEvent::MessageStatus, ViewEvent::Notice}, NoticeText::SendFailed},
        {"refused, shown as sent", {121, "blocked", ""}, 0, SendStatus::Sent, "0",
         {ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}, 0},
        {"forbidden", {403, "no", ""}, 0, SendStatus::Failed, "0",
         {ViewEvent::Notice, ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}, 811},
        {"other code", {77, "x", ""}, 0, SendStatus::Failed, "0",
         {ViewEvent::Preview, ViewEvent::MessageList, ViewEvent::MessageStatus, ViewEvent::Notice}, NoticeText::SendFailed},
        {"HTTP failure", {0, "", ""}, 500, SendStatus::Failed, "0",
         {ViewEvent::Preview, ViewEvent::MessageList, ViewEvent::MessageStatus, ViewEvent::Notice},
         NoticeText::SendFailed},
        {"delivered before the answer", {0, "", "{\"msgId\":\"7200\"}"}, 0, SendStatus::Delivered, "7200",
         {ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}, 0, SendStatus::Delivered},
        {"seen before the answer", {0, "", "{\"msgId\":\"7201\"}"}, 0, SendStatus::Seen, "7201",
         {ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}, 0, SendStatus::Seen},
    };
    qint64 localId = 1200;
    for (const Case& c : cases) {
        ++localId;
        answerWith("/api/message/link", c.answer);
        if (c.httpStatus)
            services().https->script("/api/message/link", fakeservice::Script{c.httpStatus});
        // Must come before Handle(): the receipt waits under the server id because no local id is
        // linked to it yet. With 7200 parked as Delivered, an answer naming 7200 must store the
        // row as Delivered, not Sent.
        if (c.parked)
            MivuCache::instance()->setMsgIdAndStatusWithoutLocalId(c.msgId.toLongLong(), c.parked);
        // Drain first, then clear. The other way round, events still queued from the previous case
        // would arrive later and be counted in this one.
        front_.drain();
        front_.clear();
        // Kept alive past Handle() because the list item is compared with its client id further
        // down.
        std::unique_ptr<HttpRichMessage> sent(card(33, false, localId));
        sent->Handle();
        // Removes the scripted status, so the next case gets its own answer.
        services().https->clearScript("/api/message/link");

        const QStringList r = linktest::row(localId, 33, false);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(), c.status) << c.name;
        EXPECT_EQ(r.value(MessageColumn::MsgId), c.msgId) << c.name;
        // Where the card's fields land in the row: the source in FilePath, the link in Url, the
        // title in MediaTitle, the description in Description and the picture's link in
        // ContentUrl.
        EXPECT_EQ(QStringList({r.value(MessageColumn::FilePath), r.value(MessageColumn::Url),
                               r.value(MessageColumn::MediaTitle), r.value(MessageColumn::Description),
                               r.value(MessageColumn::ContentUrl)}),
                  QStringList({"x.test", "http://x.test/", "Title", "Desc", "http://x.test/t.png"}))
            << c.name;
        EXPECT_EQ(codes(33), c.codes) << c.name;
        // Would pass with no status at all, but the code list above has already required a
        // MessageStatus event. What it adds is that no interim status, such as Sent before
        // Delivered, was shown.
        for (int status : front_.statuses(localId))
            EXPECT_EQ(status, c.status) << c.name;
        const auto cards = front_.eventsWith(ViewEvent::MessageList);
        // One list event is expected for failed sends too: the card appears in the conversation
        // whatever the service answered.
        ASSERT_EQ(cards.size(), 1) << c.name;
        auto* list = cards.first().payloadAs<message_list_event_st>();
        ASSERT_TRUE(list && list->items.size() == 1) << c.name;
        const message_item_st* item = list->items.first();
        EXPECT_EQ(list->type, 204);
        EXPECT_EQ(item->type, 204);
        // The id as a number: 7100 for the first case, and 0 where the service gave none.
        EXPECT_EQ(item->serverId, c.msgId.toLongLong()) << c.name;
        EXPECT_EQ(QStringList({item->thumbnail, item->title, item->cardSource, item->cardLink}),
                  QStringList({"http://x.test/t.png", "Title", "x.test", "http://x.test/"}));
        // The rest of the item: no sender, the client id as the time, no
        // link, media title or picture of its own.
        EXPECT_EQ(QList<qint64>({item->senderId, item->time, item->clientId, item->localId, item->fileSize,
                                 item->status, item->width, item->height}),
                  QList<qint64>({-1, sent->clientId(), sent->clientId(), localId, 0, 0, 0, 0}))
            << c.name;
        EXPECT_EQ(QStringList({item->localPath, item->link, item->mediaTitle, item->extraText, item->reserved,
                               item->checksum}),
                  QStringList({"", "", "", "", "", ""}))
            << c.name;
        if (c.noticeText) {
            auto* notice = front_.eventsWith(ViewEvent::Notice).value(0).payloadAs<text_event_st>();
            ASSERT_NE(notice, nullptr) << c.name;
            EXPECT_EQ(notice->text, StringHelper::noticeText(c.noticeText)) << c.name;
            // Without this, a text missing from the language map could make both sides of the
            // comparison above empty, and the check would pass for nothing.
            EXPECT_FALSE(notice->text.isEmpty()) << c.name;
        }
    }
}

TEST_F(RichSend, WithoutKeyNothingIsSent) {
    // The key belongs to the shared Core, not to this test. It is put back right after the send,
    // before the checks, so that later tests can seal their bodies.
    Core::instance()->setEncryptKey(QString());
    services().https->clearRequests();
    front_.drain();
    front_.clear();
    std::unique_ptr<HttpRichMessage>(card(34, false, 1300))->Handle();
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    EXPECT_EQ(linktest::requestsTo("/api/message/link"), 0);
    // The card is still stored, as Failed, although no request went out.
    EXPECT_EQ(linktest::row(1300, 34, false).value(MessageColumn::Status), QString::number(SendStatus::Failed));
    EXPECT_EQ(codes(34),
              (QList<int>{ViewEvent::Preview, ViewEvent::MessageList, ViewEvent::MessageStatus, ViewEvent::Notice}));
    // The events match those of an ordinary failed send; only this text tells the user that the
    // message could not be sealed.
    EXPECT_EQ(front_.eventsWith(ViewEvent::Notice).value(0).payloadAs<text_event_st>()->text,
              StringHelper::noticeText(NoticeText::SendNotSealed));
}

TEST_F(RichSend, CardPictureFromTheImageCache) {
    answerWith("/api/message/link", {0, "", "{\"msgId\":\"7200\"}"});
    // A failed ASSERT leaves only the lambda, not the test. The test would go on and fail at the
    // later comparison.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    };
    // The marker for a missing file cannot be confused with an empty file, and it shows up plainly
    // in a failed comparison.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    // Where the image cache keeps the picture of a link: its request's own path.
    auto cachedAt = [](const QString& link) {
        // The path is asked from the cache's own request, so the test puts the picture exactly
        // where the send will look for it.
        return MvImageCacheRequestFactory::instance()
            ->generateARequest(QString(), QString(), link, SizeBoundImage, MvImageEffect(), MvImageCacheRequest::High,
                               QString())
            .getLocalPath();
    };
    // The suffix is what follows the hash in the file name. For a link ending in "pic.jpg?w=1" the
    // query stays in the name, giving ".jpg?w=1". The second card of each pass uses localId + 1,
    // hence the gap between 1400 and 1410.
    const struct {
        QString thumb;
        QString suffix;
        qint64 localId;
    } cards[] = {
        {QStringLiteral("http://x.test/pic.jpg?w=1"), ".jpg?w=1", 1400},
        {QStringLiteral("http://x.test/thumb/123"), ".jpg", 1410}, // no extension: the cache's ".jpg"
    };
    for (const auto& c : cards) {
        const QString source = cachedAt(c.thumb);
        // The name is the MD5 of the link's Latin-1 bytes as 32 hex digits, then the suffix. The
        // cache and the conversation's folder use the same name, so one link maps to one file in
        // each.
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(c.thumb.toLatin1(), QCryptographicHash::Md5).toHex()) +
            c.suffix;
        ASSERT_TRUE(source.endsWith("/" + name)) << source.toStdString();
        const QString target = MivuUtil::getImageDownloadFolder(35, false, true) + "/" + name;
        write(source, "cached picture");

        HttpRichMessage* t = card(35, false, c.localId);
        t->setThumb(c.thumb);
        std::unique_ptr<HttpRichMessage>(t)->Handle();
        EXPECT_EQ(linktest::row(c.localId, 35, false).value(MessageColumn::ThumbnailPath), target);
        EXPECT_EQ(read(target), "cached picture");

        // A copy already there is kept as it is, and is the next card's picture.
        write(source, "newer picture");
        // The same link under a new local id, with different bytes now in the cache. If the send
        // copied again, the target would read "newer picture".
        HttpRichMessage* again = card(35, false, c.localId + 1);
        again->setThumb(c.thumb);
        std::unique_ptr<HttpRichMessage>(again)->Handle();
        EXPECT_EQ(read(target), "cached picture");
        EXPECT_EQ(linktest::row(c.localId + 1, 35, false).value(MessageColumn::ThumbnailPath), target);
    }
}

TEST_F(RichSend, LocalPictureIsCopiedAndAnnounced) {
    answerWith("/api/message/link", {0, "", "{\"msgId\":\"7300\"}"});
    const QString local = linktest::home().path() + "/mine.png";
    {
        // The inner block closes the file, so its bytes are written out before the send copies it.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png bytes");
    }
    front_.drain();
    front_.clear();
    HttpRichMessage* t = card(36, false, 1500);
    // The path and the flag are set together, as the two halves of one choice: this card takes its
    // picture from a local file.
    t->setLocalImagePath(local);
    t->setHasLocalImage(true);
    std::unique_ptr<HttpRichMessage>(t)->Handle();
    // The row must name the copy in the conversation's folder, not the user's own file, which may
    // be moved or deleted later.
    const QString stored = linktest::row(1500, 36, false).value(MessageColumn::ThumbnailPath);
    EXPECT_NE(stored, local);
    EXPECT_TRUE(stored.startsWith(MivuUtil::getImageDownloadFolder(36, false, true))) << stored.toStdString();
    EXPECT_TRUE(QFile::exists(stored));
    // The copy is announced before the preview and the list. After that the order is that of any
    // card counted as sent.
    EXPECT_EQ(codes(36),
              (QList<int>{ViewEvent::LocalFile, ViewEvent::Preview, ViewEvent::MessageStatus, ViewEvent::MessageList}));
    EXPECT_EQ(front_.eventsWith(ViewEvent::LocalFile).value(0).payloadAs<local_file_event_st>()->path,
              stored);
}

} // namespace
