// A text send through the fake service: the body the service receives, the
// URL, and for each answer the stored row, the status event and the links.
#include <gtest/gtest.h>

#include <memory>

#include <QDateTime>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <set>
#include <thread>
#include <vector>
#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "core/state/Core.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ServiceMap.h"
#include "cachemodel/DataRecords.h"
#include "core/receive/MessageMetadata.h"
#include "support/ReceiveTestEnv.h"
#include "core/receive/ReceivedRecords.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/HTTPChatQuote.h"
#include "core/send/HTTPChatSend.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/SendContext.h"
#include "core/send/MivuTyping.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/WorkerQueue.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

using namespace testsupport;

namespace {

struct Seen {
    QMutex lock;
    std::string path;
    std::string params;
};

class TextSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        services();
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatTextUrl(httpsBase());
        urls->setChatGroupUrl(httpsBase());
        Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
        MivuMisc::instance()->setMyId(42);
        MivuMisc::instance()->setMyName(QStringLiteral("Me"));
        ASSERT_TRUE(testsupport::openUserDatabases(home_->path(), 42));
    }

    static void TearDownTestSuite() {
        testsupport::closeUserDatabases(home_);
    }

    // Every send of the test answers `answer`; the call is recorded.
    void answerWith(const char* path, fakeservice::ApiAnswer answer) {
        services().https->api(path, [this, answer](const fakeservice::ApiCall& c) {
            QMutexLocker l(&seen_.lock);
            seen_.path = c.path;
            seen_.params = c.params;
            return answer;
        });
    }

    // The stored row of a message in the conversation with `targetId`.
    static QStringList row(qint64 localId, qint64 targetId = 6, bool isGroup = false) {
        return testsupport::storedRow(localId, targetId, isGroup);
    }

    static mivutest::TempHome* home_;
    Seen seen_;
    mivutest::FakeFrontEnd front_;
};
mivutest::TempHome* TextSend::home_ = nullptr;

TEST_F(TextSend, OneToOneBodyAndUrl) {
    answerWith("/api/message/sms", {0, "", "{\"msgId\":\"900\"}"});
    services().https->clearRequests();
    HTTPChatSend t;
    t.setToId(5);
    t.setMessage("hi \"there\"\\\nnext");
    t.setLocalId(100);
    t.Handle();

    rapidjson::Document p;
    p.Parse(seen_.params.c_str());
    ASSERT_TRUE(p.IsObject()) << seen_.params;
    std::vector<std::string> names;
    for (const auto& m : p.GetObject()) {
        names.push_back(m.name.GetString());
        EXPECT_TRUE(m.value.IsString()) << m.name.GetString();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"toid", "message", "clientId", "type"}));
    EXPECT_STREQ(p["toid"].GetString(), "5");
    EXPECT_STREQ(p["message"].GetString(), "hi \"there\"\\\nnext");
    EXPECT_STREQ(p["type"].GetString(), "0");

    const auto reqs = services().https->requests();
    ASSERT_FALSE(reqs.empty());
    const std::string& target = reqs.back().target;
    EXPECT_EQ(target.rfind("/api/message/sms?mvpw_type=", 0), 0u) << target;
    EXPECT_NE(target.find("&mvpw_ver="), std::string::npos) << target;
    EXPECT_EQ(front_.statuses(100), QList<int>{SendStatus::Sent});
}

// Once a send has ended, nothing it stored still holds its text, and what it
// showed holds it only until the front end frees it (the conversation's new
// preview, 1041): only the caller's copy is left (a holder freed without
// being destroyed would keep it forever).
TEST_F(TextSend, AnEndedSendHoldsNoCopyOfItsText) {
    answerWith("/api/message/sms", {0, "", "{\"msgId\":\"905\"}"});
    const QString text = QString::fromLatin1("held once");
    {
        HTTPChatSend t;
        t.setToId(5);
        t.setMessage(text);
        t.setLocalId(105);
        t.Handle();
        EXPECT_EQ(front_.statuses(105), QList<int>{SendStatus::Sent});
    }
    front_.drain();
    front_.clear(); // the front end frees what it was shown
    EXPECT_TRUE(text.isDetached());
}

TEST_F(TextSend, GroupBodyOrderAndPath) {
    answerWith("/api/group/sendmsg", {0, "", "{\"msgId\":\"901\"}"});
    HTTPChatSend t;
    t.setToId(77);
    t.setIsGroup(true);
    t.setMessage("all");
    t.setLocalId(101);
    t.Handle();
    rapidjson::Document p;
    p.Parse(seen_.params.c_str());
    ASSERT_TRUE(p.IsObject());
    auto it = p.MemberBegin();
    EXPECT_STREQ(it->name.GetString(), "message");
    EXPECT_STREQ((++it)->name.GetString(), "grid");
    EXPECT_STREQ(it->value.GetString(), "77");
    EXPECT_EQ(seen_.path, "/api/group/sendmsg");
    EXPECT_EQ(row(101, 77, true).value(MessageColumn::MsgId), "901");
}

TEST_F(TextSend, AnswerTable) {
    struct Case {
        const char* name;
        fakeservice::ApiAnswer answer;
        int httpStatus; // scripted; 0: the answer above
        int status;     // stored and reported
        QString storedMsgId;
        bool notice403;
    };
    const Case cases[] = {
        {"sent", {0, "", "{\"msgId\":\"555\"}"}, 0, SendStatus::Sent, "555", false},
        {"id 0 is no id", {0, "", "{\"msgId\":\"0\"}"}, 0, SendStatus::Failed, "0", false},
        {"no data", {0, "", ""}, 0, SendStatus::Failed, "-1", false},
        {"refused by the service, shown as sent", {121, "blocked", ""}, 0, SendStatus::Sent, "-1", false},
        {"forbidden", {403, "no", ""}, 0, SendStatus::Failed, "-1", true},
        {"other code", {77, "x", ""}, 0, SendStatus::Failed, "-1", false},
        {"HTTP failure", {0, "", ""}, 500, SendStatus::Failed, "-1", false},
    };
    qint64 localId = 200;
    for (const Case& c : cases) {
        ++localId;
        answerWith("/api/message/sms", c.answer);
        if (c.httpStatus)
            services().https->script("/api/message/sms", fakeservice::Script{c.httpStatus});
        front_.clear();
        HTTPChatSend t;
        t.setToId(6);
        t.setMessage(QString::fromLatin1(c.name));
        t.setLocalId(localId);
        t.Handle();
        services().https->clearScript("/api/message/sms");

        const QStringList r = row(localId);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(), c.status) << c.name;
        EXPECT_EQ(r.value(MessageColumn::MsgId), c.storedMsgId) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Body), QString::fromLatin1(c.name)) << c.name;
        EXPECT_EQ(front_.statuses(localId), QList<int>{c.status}) << c.name;
        bool notice = false;
        for (const auto& e : front_.eventsWith(ViewEvent::Notice))
            notice = notice || e.id == 6;
        EXPECT_EQ(notice, c.notice403) << c.name;
    }
    // No server id: nothing is keyed by -1 or 0.
    EXPECT_LT(MivuCache::instance()->getLocalIdFromMsgId(-1), 1);
    EXPECT_EQ(MivuCache::instance()->getLocalIdFromMsgId(555), 201);
}

// A receipt that arrives through the long poll before the send's own answer
// is parked under the server id and not lost.
TEST_F(TextSend, ReceiptBeforeTheAnswerIsKept) {
    struct Case {
        const char* name;
        bool group;
        int parked, stored;
    } cases[] = {
        {"delivered", false, SendStatus::Delivered, SendStatus::Delivered},
        {"seen", false, SendStatus::Seen, SendStatus::Seen},
        {"seen in a group counts as delivered", true, SendStatus::Seen, SendStatus::Delivered},
    };
    qint64 id = 9100;
    for (const Case& c : cases) {
        ++id;
        const char* path = c.group ? "/api/group/sendmsg" : "/api/message/sms";
        answerWith(path, {0, "", "{\"msgId\":\"" + std::to_string(id) + "\"}"});
        MivuCache::instance()->setMsgIdAndStatusWithoutLocalId(id, c.parked);
        front_.clear();
        HTTPChatSend t;
        t.setToId(c.group ? 77 : 6);
        t.setIsGroup(c.group);
        t.setMessage(QString::fromLatin1(c.name));
        t.setLocalId(id + 50);
        t.Handle();
        EXPECT_EQ(row(id + 50, c.group ? 77 : 6, c.group).value(MessageColumn::Status).toInt(), c.stored) << c.name;
        EXPECT_EQ(front_.statuses(id + 50), QList<int>{c.stored}) << c.name;
    }
}

TEST_F(TextSend, StatusOnlyRises) {
    answerWith("/api/message/sms", {0, "", "{\"msgId\":\"700\"}"});
    MivuModel::instance()->setMessageAckStatus(300, SendStatus::Delivered);
    HTTPChatSend t;
    t.setToId(6);
    t.setMessage("late");
    t.setLocalId(300);
    t.Handle();
    EXPECT_TRUE(front_.statuses(300).isEmpty());
    EXPECT_EQ(MivuModel::instance()->getMessageAckStatus(300), SendStatus::Delivered);
}

TEST_F(TextSend, TypeOneIsNotStoredAndLinkProbe) {
    QList<LinkPreviewRequest> probes;
    QMutex lock;
    setLinkPreviewRequester([&](const LinkPreviewRequest& r) {
        QMutexLocker l(&lock);
        probes << r;
    });
    answerWith("/api/message/sms", {0, "", "{\"msgId\":\"710\"}"});
    {
        HTTPChatSend t;
        t.setToId(6);
        t.setMessage("see http://one.test/a and http://two.test/b");
        t.setLocalId(310);
        t.Handle();
    }
    {
        HTTPChatSend t;
        t.setToId(6);
        t.setType(1);
        t.setMessage("http://three.test/");
        t.setLocalId(311);
        t.Handle();
    }
    media_info_st media;
    media.kind = media_info_st::LocalFile;
    media.localPath = "/tmp/f.bin";
    {
        HTTPChatSend t;
        t.setToId(6);
        t.setMessage("http://four.test/");
        t.setMediaInfo(&media);
        t.setLocalId(312);
        t.Handle();
    }
    setLinkPreviewRequester(nullptr);
    ASSERT_EQ(probes.size(), 1);
    EXPECT_TRUE(probes.first().link.contains("one.test"));
    EXPECT_EQ(probes.first().localId, 310);
    EXPECT_TRUE(row(311).isEmpty());
    EXPECT_EQ(front_.statuses(311), QList<int>{SendStatus::Sent});
    EXPECT_EQ(row(312).value(MessageColumn::FilePath), "/tmp/f.bin");
    EXPECT_EQ(row(312).value(MessageColumn::Flags), "2");
}

TEST_F(TextSend, NoKeySendsNothing) {
    Core::instance()->setEncryptKey(QString());
    answerWith("/api/message/sms", {0, "", "{\"msgId\":\"720\"}"});
    seen_.params.clear();
    HTTPChatSend t;
    t.setToId(6);
    t.setMessage("lost");
    t.setLocalId(320);
    t.Handle();
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    EXPECT_TRUE(seen_.params.empty());
    EXPECT_EQ(front_.statuses(320), QList<int>{SendStatus::Failed}); // shown once
    EXPECT_EQ(row(320).value(MessageColumn::Status), QString::number(SendStatus::Failed));
}

// A send's status is shown once per value, whichever of its steps reports it
// again; what that remembers is kept for the newest sends only, so an engine
// that sends for years does not hold a status for every send it ever made.
TEST_F(TextSend, EachStatusIsShownOnceAndOnlyTheNewestSendsAreRemembered) {
    const qint64 first = 9100000;
    const int sends = 5000;
    for (int i = 0; i < sends; ++i)
        sendsteps::pushStatus(6, false, first + i, SendStatus::Failed);
    EXPECT_LE(sendsteps::shownStatusValues().size(), 4096);
    const qint64 newest = first + sends - 1;
    sendsteps::pushStatus(6, false, newest, SendStatus::Failed);
    EXPECT_EQ(front_.statuses(newest), QList<int>{SendStatus::Failed});
}

TEST_F(TextSend, MentionInGroup) {
    answerWith("/api/group/mention", {0, "", "{\"msgId\":\"930\"}"});
    _mention_info_ a{0, 3, 11, "Ann"};
    _mention_info_ b{4, 3, 12, "Bob"};
    const QString text = QStringLiteral("@Ann @Bob say \"hi\"\\ \n ok");
    media_info_st picture;
    picture.kind = 9;
    picture.width = 200;
    picture.height = 100;
    struct Case {
        qint64 localId;
        media_info_st* media;
        QString metadata;
    };
    const QString list = QStringLiteral("[{ \"uid\":11, \"pos\":0, \"len\":3}, { \"uid\":12, \"pos\":4, \"len\":3}]");
    const Case cases[] = {
        {400, nullptr, "{ \"mentions\":" + list + "}"},
        {401, &picture, "{\"mentions\":" + list + ",\"dimension\": { \"width\":200, \"height\":100}}"},
    };
    for (const Case& c : cases) {
        HTTPChatMention t;
        t.setToId(77);
        t.setIsGroup(true);
        t.setMessage(text);
        t.setLocalId(c.localId);
        t.setMediaInfo(c.media);
        t.setMentions({&a, &b});
        t.Handle();
        rapidjson::Document p;
        p.Parse(seen_.params.c_str());
        ASSERT_TRUE(p.IsObject()) << seen_.params;
        std::vector<std::string> names;
        for (const auto& m : p.GetObject())
            names.push_back(m.name.GetString());
        EXPECT_EQ(names, (std::vector<std::string>{"message", "grid", "clientId", "mentionInfo"}));
        EXPECT_EQ(QString::fromUtf8(p["message"].GetString()), text);
        EXPECT_EQ(QString::fromUtf8(p["mentionInfo"].GetString()), list);
        const QStringList r = row(c.localId, 77, true);
        EXPECT_EQ(r.value(MessageColumn::Metadata), c.metadata);
        EXPECT_EQ(r.value(MessageColumn::Body), text);
        EXPECT_EQ(r.value(MessageColumn::Status), QString::number(SendStatus::Sent));
        rapidjson::Document stored;
        stored.Parse(r.value(MessageColumn::Metadata).toUtf8().constData());
        EXPECT_TRUE(stored.IsObject() && stored["mentions"].IsArray()) << c.localId;
    }
}

TEST_F(TextSend, MentionToOneUserIsStoredAsFailedWithoutRequest) {
    answerWith("/api/group/mention", {0, "", "{\"msgId\":\"931\"}"});
    seen_.params.clear();
    _mention_info_ a{0, 3, 11, "Ann"};
    HTTPChatMention t;
    t.setToId(6);
    t.setMessage("@Ann");
    t.setLocalId(410);
    t.setMentions({&a});
    t.Handle();
    EXPECT_TRUE(seen_.params.empty());
    EXPECT_EQ(front_.statuses(410), QList<int>{SendStatus::Failed});
    EXPECT_EQ(row(410).value(MessageColumn::Status), QString::number(SendStatus::Failed));
}

TEST_F(TextSend, QuoteBodiesAndStoredQuote) {
    answerWith("/api/group/quote", {0, "", "{\"msgId\":\"950\"}"});
    const QString gifAction = MivuMisc::instance()->getStringRecommendActionType(1);
    const QString video = QStringLiteral(
        "{\"title\":\"\",\"description\":\"\",\"href\":\"https://t/v.jpg\",\"thumb\":\"https://t/v.jpg\","
        "\"childnumber\":\"0\",\"action\":\"\",\"params\":\"\",\"type\":\"\"}");
    struct Case {
        const char* name;
        int type;
        int actionType;
        QString title;
        QString thumbnail;
        QString stickerPath;
        bool quotedMention;
        QString sent;   // "qmsgAttach"; "*": checked as JSON below
        QString stored; // the stored quote's "attach"
        QString qmsgType;
    };
    const QString titled = QStringLiteral("a \"b\"\\ c");
    const Case cases[] = {
        {"text with a quoted mention", 1, 0, "", "", "", true, "{\"mentions\":[{ \"uid\":9, \"pos\":0, \"len\":2}]}", "",
         "1"},
        {"text without mentions", 1, 0, "", "", "", false, "", "", "1"},
        {"video", 34, 0, "", "https://t/v.jpg", "", false, video, video, "44"},
        {"GIF: own action sent, fixed one stored", 48, 1, "", "https://t/g.gif", "", false,
         QStringLiteral("{\"title\":\"\",\"description\":\"\",\"href\":\"https://t/g.gif\",\"thumb\":\"https://t/g.gif\","
                        "\"childnumber\":\"0\",\"action\":\"%1\",\"params\":\"\",\"type\":\"\"}")
             .arg(gifAction),
         QStringLiteral("{\"title\":\"\",\"description\":\"\",\"href\":\"https://t/g.gif\",\"thumb\":\"https://t/g.gif\","
                        "\"childnumber\":\"0\",\"action\":\"recommend.gif\",\"params\":\"\",\"type\":\"\"}"),
         "49"},
        {"card with action type 5", 38, 5, "t", "https://t/c.jpg", "", false, "", "", "38"},
        {"built-in sticker 12", 36, 0, "", "", ":/Stickers/Sticker/12.gif", false,
         "{\"type\": 2,\"id\": 12,\"catId\": 0}", "{\"type\": 2,\"id\": 12,\"catId\": 0}", "36"},
        {"photo whose title holds quotes and a backslash", 32, 0, titled, "https://t/p.jpg", "", false, "*", "*", "32"},
        {"file", 201, 0, "doc.pdf", "https://f/doc.pdf", "", false, "*", "*", "46"},
    };
    const QString reply = QStringLiteral("re: \"x\"\\\n y");
    const QString quoted = QStringLiteral("said \"so\"\\\n");
    qint64 localId = 700;
    for (const Case& c : cases) {
        ++localId;
        auto q = std::make_unique<_quote_info_>();
        q->contentType = c.type;
        q->actionType = c.actionType;
        q->globalMsgId = 8000;
        q->cliMsgId = 7000 + localId;
        q->ownerId = 6;
        q->title = c.title;
        q->message = quoted;
        q->thumbnail = c.thumbnail;
        q->stickerPath = c.stickerPath;
        if (c.quotedMention)
            q->list << new _mention_info_{0, 2, 9, "Al"};
        HTTPChatQuote t;
        t.setToId(77);
        t.setIsGroup(true);
        t.setMessage(reply);
        t.setLocalId(localId);
        t.setQuotedContentType(c.type);
        t.setQuote(*q);
        t.Handle();

        rapidjson::Document p;
        p.Parse(seen_.params.c_str());
        ASSERT_TRUE(p.IsObject()) << c.name << seen_.params;
        std::vector<std::string> names;
        for (const auto& m : p.GetObject()) {
            names.push_back(m.name.GetString());
            EXPECT_TRUE(m.value.IsString()) << m.name.GetString();
        }
        EXPECT_EQ(names, (std::vector<std::string>{"message", "grid", "clientId", "qmsgOwner", "qmsgId", "qmsgCliId",
                                                   "qmsg", "qmsgType", "qmsgAttach", "mentionInfo"}))
            << c.name;
        EXPECT_EQ(QString::fromUtf8(p["message"].GetString()), reply) << c.name;
        EXPECT_EQ(QString::fromUtf8(p["qmsg"].GetString()), quoted) << c.name;
        EXPECT_STREQ(p["qmsgType"].GetString(), c.qmsgType.toUtf8().constData()) << c.name;
        EXPECT_STREQ(p["mentionInfo"].GetString(), "[]") << c.name;
        const QString sent = QString::fromUtf8(p["qmsgAttach"].GetString());

        const QStringList r = row(localId, 77, true);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status), QString::number(SendStatus::Sent));
        EXPECT_EQ(r.value(MessageColumn::QuoteCliMsgId).toLongLong(), 7000 + localId) << c.name;
        const QByteArray metadata = r.value(MessageColumn::Metadata).toUtf8();
        EXPECT_TRUE(metadata.startsWith("{\"mentions\":[],\"quote\":{")) << metadata.constData();
        rapidjson::Document m;
        m.Parse(metadata.constData());
        ASSERT_TRUE(m.IsObject() && m["quote"].IsObject()) << c.name << metadata.constData();
        const auto& stored = m["quote"];
        EXPECT_EQ(QString::fromUtf8(stored["msg"].GetString()), quoted) << c.name;
        EXPECT_EQ(stored["cliMsgType"].GetInt(), c.qmsgType.toInt()) << c.name;
        EXPECT_EQ(stored["globalMsgId"].GetInt64(), 8000);
        const QString attach = QString::fromUtf8(stored["attach"].GetString());
        // The stored reply reads back through the metadata reader.
        _quote_info_* back = nullptr;
        QSize size;
        StoredMetadata readBack;
        ReceiveTestEnv env;
        MivuCreateContent::parseJsonMetadata(r.value(MessageColumn::Metadata), back, size, readBack, env);
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(back->message, quoted) << c.name;
        if (c.type == 32) {
            EXPECT_EQ(back->title, c.title) << c.name;
        }
        delete back;
        if (c.sent != "*") {
            EXPECT_EQ(sent, c.sent) << c.name;
            EXPECT_EQ(attach, c.stored) << c.name;
            continue;
        }
        // Both forms are JSON that gives the quoted texts back unchanged.
        for (const QString& text : {sent, attach}) {
            rapidjson::Document a;
            a.Parse(text.toUtf8().constData());
            ASSERT_TRUE(a.IsObject()) << c.name << " " << text.toStdString();
            EXPECT_EQ(QString::fromUtf8(a["title"].GetString()), c.title) << c.name;
            EXPECT_EQ(QString::fromUtf8(a["href"].GetString()), c.thumbnail) << c.name;
            if (c.type == 201) {
                rapidjson::Document params;
                params.Parse(a["params"].GetString());
                ASSERT_TRUE(params.IsObject()) << c.name;
                EXPECT_STREQ(params["fileExt"].GetString(), "pdf");
            }
        }
    }
}

// The service takes replies in groups only: one to a user is kept, shown
// not sent, and a notice says why; nothing goes to the service.
TEST_F(TextSend, QuoteToOneUserIsStoredAsFailedWithoutRequestAndSaysWhy) {
    answerWith("/api/group/quote", {0, "", "{\"msgId\":\"951\"}"});
    seen_.params.clear();
    _quote_info_ q;
    q.contentType = 1;
    q.cliMsgId = 66;
    HTTPChatQuote t;
    t.setToId(6);
    t.setMessage("re");
    t.setLocalId(720);
    t.setQuotedContentType(1);
    t.setQuote(q);
    front_.clear();
    t.Handle();
    EXPECT_TRUE(seen_.params.empty());
    EXPECT_EQ(front_.statuses(720), QList<int>{SendStatus::Failed});
    // The user hears why.
    const QList<mivutest::RecordedEvent> notices = front_.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].id, 6);
    EXPECT_EQ(notices[0].payloadAs<text_event_st>()->text,
              QStringLiteral("The reply was not sent: replies can be sent in group conversations only."));
    EXPECT_EQ(row(720).value(MessageColumn::Status), QString::number(SendStatus::Failed));
    EXPECT_EQ(row(720).value(MessageColumn::QuoteCliMsgId), "66");
}

TEST_F(TextSend, TypingNotices) {
    struct Case {
        const char* name;
        qint64 to;
        bool group;
        const char* path;
        std::string params;
        int httpStatus;
    };
    const Case cases[] = {
        {"group", 42, true, "/api/group/typing", "{\"grid\":42}", 0},
        {"one-to-one", 5, false, "/api/message/typing", "{\"toid\":5}", 0},
        {"HTTP 500 is tried once", 5, false, "/api/message/typing", "{\"toid\":5}", 500},
    };
    for (const Case& c : cases) {
        answerWith(c.path, {0, "", ""});
        if (c.httpStatus)
            services().https->script(c.path, fakeservice::Script{c.httpStatus});
        services().https->clearRequests();
        seen_.params.clear();
        MivuTyping(c.to, c.group).Handle();
        services().https->clearScript(c.path);
        const auto reqs = services().https->requests();
        ASSERT_EQ(reqs.size(), 1u) << c.name;
        EXPECT_EQ(reqs.front().path, c.path) << c.name;
        if (!c.httpStatus) {
            EXPECT_EQ(seen_.params, c.params) << c.name;
        }
    }
    Core::instance()->setEncryptKey(QString());
    services().https->clearRequests();
    MivuTyping(5, false).Handle();
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    EXPECT_TRUE(services().https->requests().empty());
}

TEST_F(TextSend, Stickers) {
    int fetches = 0;
    int fetchAnswer = -1;
    SendContext context;
    context.stickerCategoryType = [&](int) {
        ++fetches;
        return fetchAnswer;
    };
    setSendContext(context);
    struct Case {
        const char* name;
        StickerRef sticker; // as the command's check reads it
        qint64 to;
        bool group;
        int fetchAnswer;   // what the category details give; -1: not available
        const char* apiPath;
        fakeservice::ApiAnswer answer;
        std::string params; // without clientId
        int fetches;
        int cachedType;     // of the category afterwards
        int status;
    };
    const Case cases[] = {
        {"built-in to a user", {":/Stickers/Sticker/7.gif", 0, 7}, 5, false, -1, "/api/message/sticker",
         {0, "", "{\"msgId\":\"940\"}"}, "{\"toid\":5,\"stickerId\":7,\"cateId\":0,\"type\":2}", 0, -1, SendStatus::Sent},
        {"downloaded, details unavailable", {"/h/sticker/31/4.png", 31, 4}, 77, true, -1, "/api/group/sendstic",
         {0, "", "{\"msgId\":\"941\"}"}, "{\"grid\":77,\"stickerId\":4,\"cateId\":31,\"type\":7}", 1, -1, SendStatus::Sent},
        {"downloaded, details without type", {"/h/sticker/32/5.png", 32, 5}, 5, false, 0, "/api/message/sticker",
         {0, "", "{\"msgId\":\"0\"}"}, "{\"toid\":5,\"stickerId\":5,\"cateId\":32,\"type\":2}", 1, 2, SendStatus::Failed},
        {"downloaded, type now cached", {"/h/sticker/32/6.png", 32, 6}, 5, false, 9, "/api/message/sticker",
         {0, "", "{\"msgId\":\"942\"}"}, "{\"toid\":5,\"stickerId\":6,\"cateId\":32,\"type\":2}", 0, 2, SendStatus::Sent},
    };
    qint64 localId = 500;
    for (const Case& c : cases) {
        ++localId;
        fetches = 0;
        fetchAnswer = c.fetchAnswer;
        answerWith(c.apiPath, c.answer);
        seen_.params.clear();
        HTTPChatSticker t(c.sticker, c.to);
        t.setIsGroup(c.group);
        t.setLocalId(localId);
        t.Handle();
        rapidjson::Document p;
        p.Parse(seen_.params.c_str());
        ASSERT_TRUE(p.IsObject()) << c.name << seen_.params;
        EXPECT_EQ(p.MemberBegin()->name.GetString(), std::string(c.group ? "grid" : "toid")) << c.name;
        ASSERT_TRUE(p.HasMember("clientId") && p["clientId"].IsInt64()) << c.name;
        p.RemoveMember("clientId");
        rapidjson::Document want;
        want.Parse(c.params.c_str());
        EXPECT_TRUE(p == want) << c.name << " " << seen_.params;
        EXPECT_EQ(fetches, c.fetches) << c.name;
        const QStringList r = row(localId, c.to, c.group);
        EXPECT_EQ(r.value(MessageColumn::ContentType), "36") << c.name;
        EXPECT_EQ(r.value(MessageColumn::Status).toInt(), c.status) << c.name;
        EXPECT_EQ(front_.statuses(localId), QList<int>{c.status}) << c.name;
        if (c.cachedType != -1 || c.sticker.path.startsWith("/")) {
            EXPECT_EQ(MivuCache::instance()->getTypeOfStickerCat(r.value(MessageColumn::StickerCategory).toInt()) > 0,
                      c.cachedType > 0)
                << c.name;
        }
    }
    setSendContext({});

    // The click count rises with every send, also a failed one.
    const QString path = QStringLiteral(":/Stickers/Sticker/8.gif");
    const int before = MivuCache::instance()->getClickedOfSticker(path);
    services().https->script("/api/message/sticker", fakeservice::Script{500});
    for (int i = 0; i < 2; ++i) {
        HTTPChatSticker t(StickerRef{path, 0, 8}, 5);
        t.setLocalId(600 + i);
        t.Handle();
    }
    services().https->clearScript("/api/message/sticker");
    EXPECT_EQ(MivuCache::instance()->getClickedOfSticker(path), before + 2);
    EXPECT_EQ(front_.statuses(601), QList<int>{SendStatus::Failed});
}

} // namespace

// The row exists from the moment the send starts (a crash during the request
// keeps it) and is replaced by the answer's; a row a previous run left while
// sending is failed and reported at the next start.
TEST_F(TextSend, RowStoredBeforeTheRequestAndFailedWhenLeftSending) {
    QStringList during;
    services().https->api("/api/message/sms", [&during](const fakeservice::ApiCall&) {
        during = testsupport::storedRow(150, 6, false); // read while the engine waits
        return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"950\"}"};
    });
    {
        HTTPChatSend t;
        t.setToId(6);
        t.setMessage("kept while sending");
        t.setLocalId(150);
        t.Handle();
    }
    ASSERT_FALSE(during.isEmpty());
    EXPECT_EQ(during.value(MessageColumn::Status).toInt(), SendStatus::Sending);
    EXPECT_EQ(during.value(MessageColumn::Body), "kept while sending");
    EXPECT_EQ(row(150).value(MessageColumn::Status), QString::number(SendStatus::Sent));
    EXPECT_EQ(row(150).value(MessageColumn::MsgId), "950");

    // A run ended during the send of 151: the next start fails it, once.
    const int chatId = MivuMisc::instance()->getChatId(6, false);
    sendsteps::storeSending(chatId, QStringLiteral("left sending"), 1700000000151, 151, 0);
    front_.drain();
    front_.clear();
    EXPECT_EQ(sendsteps::failUnfinishedSends(), 1);
    EXPECT_EQ(row(151).value(MessageColumn::Status), QString::number(SendStatus::Failed));
    EXPECT_EQ(row(151).value(MessageColumn::Body), "left sending");
    EXPECT_EQ(front_.statuses(151), QList<int>{SendStatus::Failed});
    EXPECT_EQ(front_.eventsWith(ViewEvent::MessageStatus).first().id, 6);
    EXPECT_EQ(row(150).value(MessageColumn::Status), QString::number(SendStatus::Sent)) << "a finished send is left alone";
    EXPECT_EQ(sendsteps::failUnfinishedSends(), 0);
}

namespace {
class SendQueue : public mivu::mt::WorkerQueue<SendQueue, mivu::mt::QueueLoop::Polling> {};
} // namespace

// Sends queued behind one another on their queue: each row is stored before
// its request, the previous send's answer with it at the latest, also when a
// receipt raised the stored row in between (it keeps the receipt's status);
// once the queue is empty every row, every server id and the conversation's
// preview (the newest send's) are stored.
TEST_F(TextSend, QueuedSendsStoreEveryRowIdAndTheNewestPreview) {
    struct Case {
        qint64 localId;
        int receipt; // written to the stored row during the request; 0: none
        int stored;
    } cases[] = {{30201, 0, SendStatus::Sent}, // above every earlier local id
                 {30202, SendStatus::Delivered, SendStatus::Delivered},
                 {30203, SendStatus::Seen, SendStatus::Seen},
                 {30204, 0, SendStatus::Sent}};
    std::atomic<int> next{0};
    QStringList rowsAtRequest[4], previousAtRequest[4];
    services().https->api("/api/message/sms", [&](const fakeservice::ApiCall&) {
        const int i = next++;
        if (i < 4) {
            rowsAtRequest[i] = testsupport::storedRow(cases[i].localId, 6, false);
            if (i > 0)
                previousAtRequest[i] = testsupport::storedRow(cases[i - 1].localId, 6, false);
            if (cases[i].receipt != 0)
                mivu::DbUtils::instance()->UpdateMessageStatus(cases[i].localId, cases[i].receipt);
        }
        return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"" + std::to_string(8800 + i) + "\"}"};
    });
    SendQueue queue;
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool open = false;
    queue.PushMessage(new mivu::mt::FunctionTask([&] {
        std::unique_lock<std::mutex> l(gateLock);
        gateCv.wait(l, [&] { return open; });
    }));
    for (const Case& c : cases) {
        auto* t = new HTTPChatSend;
        t->setToId(6);
        t->setMessage(QStringLiteral("queued %1").arg(c.localId));
        t->setLocalId(c.localId);
        queue.PushMessage(t);
    }
    queue.doStart();
    {
        std::lock_guard<std::mutex> l(gateLock);
        open = true;
    }
    gateCv.notify_all();
    std::atomic<bool> drained{false};
    queue.PushMessage(new mivu::mt::FunctionTask([&] { drained = true; }));
    for (int i = 0; i < 1000 && !drained; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.Destroy();
    ASSERT_TRUE(drained);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].localId);
        EXPECT_EQ(rowsAtRequest[i].value(MessageColumn::Status).toInt(), SendStatus::Sending);
        if (i > 0) { // the previous answer was stored with this row, before this request
            EXPECT_EQ(previousAtRequest[i].value(MessageColumn::Status).toInt(), cases[i - 1].stored);
        }
        const QStringList stored = row(cases[i].localId);
        EXPECT_EQ(stored.value(MessageColumn::Status).toInt(), cases[i].stored);
        EXPECT_EQ(stored.value(MessageColumn::MsgId).toLongLong(), 8800 + i);
        EXPECT_TRUE(mivu::DbUtils::instance()->hasMsgId(8800 + i));
    }
    const QStringList preview = mivu::DbUtils::instance()->GetPreview(MivuMisc::instance()->getChatId(6, false));
    ASSERT_GE(preview.size(), 9);
    EXPECT_EQ(preview.at(4).toLongLong(), 30204);
    EXPECT_EQ(preview.at(8), "queued 30204");
}

// Client ids rise strictly within the process, also when several threads ask
// in the same millisecond (tens of thousands of ids here take a few): no two
// sends share one, and none is below the clock.
TEST(ClientIds, StrictlyIncreasingAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::vector<qint64>> got(kThreads);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(sendsteps::nextClientId());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<qint64> all;
    for (const std::vector<qint64>& ids : got) {
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<qint64>()), ids.end());
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_GE(*all.begin(), before);
}
