// The records a send command points at: the mention records and a picture
// belong to the front end, which may free them once the send's first status
// (1049) has come; a quote record is the command's, freed by the engine.
// Through the engine as it ships (support/SignedInEngine.h): a front end that
// scribbles over its records and frees them at that status, for sends the
// service takes and sends it refuses; the request and the stored row still
// carry what the records said.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/QuoteInfo.h"
#include "core/send/MessageStatusEvent.h"
#include "fakeservice/Scenario.h"
#include "mvdatabase/Records.h"
#include "support/SignedInEngine.h"
#include "support/UserDatabases.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::FakeFrontEnd& front() { return g_engine->front(); }
qint64 g_localId = 91000; // rising across repeats of the tests beside the one engine

// What the front end built for one send, scribbled over and freed at the
// send's first status: a send still reading them after that finds garbage.
struct FrontEndRecords {
    std::vector<std::unique_ptr<_mention_info_>> mentions;
    std::unique_ptr<media_info_st> picture;

    void scribbleAndFree() {
        for (auto& m : mentions) {
            m->uid = -777;
            m->pos = -777;
            m->len = -777;
            m->name = QStringLiteral("freed");
        }
        if (picture) {
            picture->kind = -777;
            picture->link = picture->localPath = QStringLiteral("freed");
            picture->width = picture->height = -777;
        }
        mentions.clear();
        picture.reset();
    }
};

// The parameters of the request whose `member` is `value`, parsed; empty when none came.
QJsonObject requestWith(const std::string& path, const char* member, const QString& value) {
    for (const fakeservice::RecordedRequest& r : g_engine->chat().requests()) {
        if (r.path != path)
            continue;
        const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(r.params)).object();
        if (p.value(QLatin1String(member)).toString() == value)
            return p;
    }
    return {};
}

TEST(SendRecords, FreedAtTheFirstStatusTheRequestAndRowKeepWhatTheySaid) {
    const QString folder = g_engine->folder() + QStringLiteral("/records");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picturePath = folder + QStringLiteral("/picture.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picturePath));

    const QString mentionArray = QStringLiteral("[{ \"uid\":1002, \"pos\":0, \"len\":5}]");
    const QString quotedMentions = QStringLiteral("{\"mentions\":[{ \"uid\":1003, \"pos\":4, \"len\":3}]}");
    enum Kind { MentionsAndPicture, Quote, Picture, CaptionMentions };
    struct Case {
        const char* name;
        Kind kind;
        bool refused; // the service refuses the send: it is shown "not sent"
    };
    const Case cases[] = {
        {"mentions and a picture, sent", MentionsAndPicture, false},
        {"mentions and a picture, not sent", MentionsAndPicture, true},
        {"a quote with mentions, sent", Quote, false},
        {"a quote with mentions, not sent", Quote, true},
        {"a picture, sent", Picture, false},
        {"a picture, not sent", Picture, true},
        {"a photo whose caption mentions, sent", CaptionMentions, false},
        {"a photo whose caption mentions, not sent", CaptionMentions, true},
    };
    for (const Case& c : cases) {
        const qint64 localId = ++g_localId;
        const QString text = QStringLiteral("@Binh %1 (%2)").arg(QLatin1String(c.name)).arg(localId);
        const bool group = c.kind != Picture;
        const qint64 target = group ? Scenario::kGroup : Scenario::kContact;
        const std::string path = c.kind == Quote              ? "/api/group/quote"
                                 : c.kind == CaptionMentions  ? "/api/group/sendpt"
                                 : c.kind == MentionsAndPicture ? "/api/group/mention"
                                                              : "/api/message/sms";
        if (c.refused) {
            fakeservice::Script refusal;
            refusal.errorCode = 1;
            refusal.times = 1;
            g_engine->chat().script(path, refusal);
        }

        FrontEndRecords records;
        auto* send = new send_message_cmd_st;
        send->contentType = c.kind == CaptionMentions ? int(ContentType::Photo) : int(ContentType::Text);
        send->localIds << localId;
        if (c.kind == CaptionMentions) {
            send->contents << picturePath;
            send->captions << text;
        } else {
            send->text = text;
        }
        if (c.kind != Picture) {
            records.mentions.push_back(std::make_unique<_mention_info_>());
            *records.mentions.back() = {0, 5, Scenario::kContact, QStringLiteral("Binh")};
            send->mentions << records.mentions.back().get();
        }
        if (c.kind == Quote) {
            // The quote record is the command's from the push: the engine frees it.
            auto* quote = new _quote_info_;
            quote->contentType = ContentType::Text;
            quote->ownerId = 1003;
            quote->globalMsgId = 5551;
            quote->cliMsgId = 4441;
            quote->message = QStringLiteral("the quoted words");
            quote->list << new _mention_info_{4, 3, 1003, QStringLiteral("Chi")};
            send->quote = quote;
        }
        if (c.kind == MentionsAndPicture || c.kind == Picture) {
            records.picture = std::make_unique<media_info_st>();
            records.picture->kind = media_info_st::LocalFile;
            records.picture->link = QStringLiteral("https://pictures.invalid/p.png");
            records.picture->localPath = picturePath;
            records.picture->width = 64;
            records.picture->height = 48;
            send->mediaInfo = records.picture.get();
        }
        mivutest::FakeFrontEnd::push(Command::SendMessage, target, group, send);

        // The front end frees its records as soon as the first status comes.
        QList<int> statuses;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                statuses = front().statuses(localId);
                return !statuses.isEmpty();
            },
            30000, mivutest::JustPause{}, 1))
            << c.name << ": no status";
        records.scribbleAndFree();
        // Taken, the send is at least sent (a receipt may have overtaken its answer).
        if (c.refused)
            EXPECT_EQ(statuses.first(), int(SendStatus::Failed)) << c.name;
        else
            EXPECT_GE(statuses.first(), int(SendStatus::Sent)) << c.name;

        QStringList row;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                row = testsupport::storedRow(localId, target, group);
                const int status = row.value(MessageColumn::Status).toInt();
                return !row.isEmpty() && (c.refused ? status == SendStatus::Failed : status >= SendStatus::Sent);
            },
            30000, [] { front().drain(); }, 10))
            << c.name << ": no row at its final status " << row.join(QLatin1Char('|')).toStdString();
        const QString metadata = row.value(MessageColumn::Metadata);

        // What the service was sent, and what the row keeps.
        const QJsonObject request = requestWith(path, c.kind == CaptionMentions ? "desc" : "message", text);
        ASSERT_FALSE(request.isEmpty()) << c.name << ": no request";
        if (c.kind != Picture) {
            EXPECT_EQ(request.value(QLatin1String("mentionInfo")).toString(), mentionArray) << c.name;
            if (c.kind != CaptionMentions || !c.refused) {
                EXPECT_TRUE(metadata.contains(QStringLiteral("\"mentions\":") + mentionArray))
                    << c.name << metadata.toStdString();
            }
        }
        if (c.kind == Quote) {
            EXPECT_EQ(request.value(QLatin1String("qmsg")).toString(), QStringLiteral("the quoted words")) << c.name;
            EXPECT_EQ(request.value(QLatin1String("qmsgId")).toString(), QStringLiteral("5551")) << c.name;
            EXPECT_EQ(request.value(QLatin1String("qmsgCliId")).toString(), QStringLiteral("4441")) << c.name;
            EXPECT_EQ(request.value(QLatin1String("qmsgOwner")).toString(), QStringLiteral("1003")) << c.name;
            EXPECT_EQ(request.value(QLatin1String("qmsgAttach")).toString(), quotedMentions) << c.name;
            EXPECT_TRUE(metadata.contains(QStringLiteral("\"ownerId\":1003,\"cliMsgId\":4441,\"globalMsgId\":5551")))
                << c.name << metadata.toStdString();
            EXPECT_TRUE(metadata.contains(QStringLiteral("\"msg\":\"the quoted words\""))) << c.name << metadata.toStdString();
            EXPECT_EQ(row.value(MessageColumn::QuoteCliMsgId), QStringLiteral("4441")) << c.name;
        }
        if (c.kind == MentionsAndPicture || c.kind == Picture) {
            EXPECT_EQ(row.value(MessageColumn::Url), QStringLiteral("https://pictures.invalid/p.png")) << c.name;
            EXPECT_EQ(row.value(MessageColumn::Flags).toInt(), int(media_info_st::LocalFile)) << c.name;
            EXPECT_TRUE(metadata.contains(QStringLiteral("\"width\":64, \"height\":48"))) << c.name << metadata.toStdString();
            EXPECT_EQ(row.value(MessageColumn::FilePath), c.refused ? QString() : picturePath)
                << c.name << ", answered " << statuses.first();
        }
        g_engine->chat().clearScript(path);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
