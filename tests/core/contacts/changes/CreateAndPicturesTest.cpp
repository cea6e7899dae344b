// Group creation and picture uploads through the fake group and file
// services: the events of each answer, what is stored, the note naming the
// refused users, the one-to-one answers, the failure table; the pictures'
// parameters and form, copies, records and retry entries.
#include "ChangesFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/GroupEvents.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/AvatarUpload.h"
#include "core/contacts/GroupCreate.h"
#include "core/protocol/ServiceCall.h"
#include "support/FailureLines.h"

using namespace changestest;

namespace {

// Filter for eventsOf in the group creation tests. Since it lists the five kinds together, a check
// on the number of events also proves that none of the other kinds was shown.
const QList<int> kCreateEvents = {ViewEvent::GroupCreateResult, ViewEvent::GroupAdded, ViewEvent::OpenConversation,
                                  ViewEvent::MessageAdded, ViewEvent::Notice};

// A PNG picture `width` pixels wide in the temporary folder, of one colour.
QString picture(const QString& name, int width, Qt::GlobalColor colour = Qt::red) {
    // Made on the first call and shared by the later ones, so a name used twice overwrites the
    // earlier file. Tests that need two files of one name put them in different subfolders.
    static QTemporaryDir* dir = [] {
        auto* made = new QTemporaryDir; // kept: uploads may read it until exit
        // The QTemporaryDir object is never deleted, so its destructor cannot remove the folder;
        // this registration does it instead.
        mivutest::removeAtExit(made->path());
        return made;
    }();
    const QString path = dir->path() + QLatin1Char('/') + name;
    // A name may hold a subfolder, as "a/group.png" does, and QImage::save does not create missing
    // folders.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QImage image(width, 10, QImage::Format_RGB32);
    image.fill(colour);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A file that cannot be opened gives an empty array, so a missing copy compares unequal to a
// source that has content.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The result event carries an index into the command table, so it is looked up by path here
// instead of being fixed as a number.
int createIndex() { return ApiCommandTable::indexForPath(ApiPath::GROUP_CREATE); }

// The fatal assertion leaves only this helper, not the calling test; it is there to keep a wrong
// payload type from being dereferenced.
void expectResult(const mivutest::RecordedEvent& e, int code) {
    EXPECT_EQ(e.command, ViewEvent::GroupCreateResult);
    auto* r = e.payloadAs<api_result_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->apiIndex, createIndex());
    EXPECT_EQ(r->code, code);
}

// The id is the other user's for a one-to-one conversation and the group's otherwise, and isGroup
// tells the two apart. The note is the creating task's label, whose number rises with the
// creations that open a conversation.
void expectOpen(const mivutest::RecordedEvent& e, qint64 id, bool isGroup, const char* note) {
    EXPECT_EQ(e.command, ViewEvent::OpenConversation);
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.isGroup, isGroup);
    auto* p = e.payloadAs<flag_text_event_st>();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->flag);
    EXPECT_EQ(p->text, QString::fromLatin1(note));
}

// An id of -1 stands for a notice that belongs to no conversation, as when a creation fails. The
// payload's code is -1 in either case.
void expectNotice(const mivutest::RecordedEvent& e, qint64 id, const QString& text) {
    EXPECT_EQ(e.command, ViewEvent::Notice);
    EXPECT_EQ(e.id, id);
    auto* p = e.payloadAs<text_event_st>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->code, -1);
    EXPECT_EQ(p->text, text);
}

} // namespace

// Runs four creations in a row against the same fake service. The steps depend on their order: the
// notes are numbered #1 to #3, and front_ is cleared between steps so that each sees only its own
// events.
TEST_F(ChangesTest, CreateGroupAnswers) {
    // No members: nothing at all.
    MivuCreateGroup(QStringLiteral("Nobody"), QString(), {}, QString(), QString()).Handle();
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(eventsOf(kCreateEvents).isEmpty());

    // The user and one other accepted: their conversation opens, nothing is stored.
    MivuCreateGroup(QStringLiteral("Pair"), QStringLiteral("d"), {kFriend}, QString(), QString()).Handle();
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(requestsTo("/api/group/create").size(), 1u);
    // The whole text is compared, so key order counts too. Ids travel as strings, and the user's
    // own id goes in clientId rather than in members.
    EXPECT_EQ(requestsTo("/api/group/create")[0].params,
              "{\"clientId\":\"1001\",\"gname\":\"Pair\",\"gdesc\":\"d\",\"nameChanged\":\"1\",\"members\":[\"1002\"]}");
    auto events = eventsOf(kCreateEvents);
    ASSERT_EQ(events.size(), 2);
    expectResult(events[0], 0);
    // Number 1, although a call without members came before: that call took no number.
    expectOpen(events[1], kFriend, false, "Handle mivu create group #1");

    // Three accepted and one refused: stored, shown, and a note names the refused one.
    front_.clear();
    {
        // The lock guards the fake's settings, and the inner scope releases it before Handle sends
        // the request.
        std::lock_guard<std::mutex> l(desk().lock);
        desk().refusing = {1004};
    }
    MivuCreateGroup(QStringLiteral("Trio"), QStringLiteral("desc"), {kFriend, 1003, 1004}, QString(),
                    QStringLiteral("http://127.0.0.1:1/t.png"))
        .Handle();
    events = eventsOf(kCreateEvents);
    ASSERT_EQ(events.size(), 4);
    expectResult(events[0], 0);
    // The service picks the new group's id, so it is taken from the GroupAdded event and used for
    // the checks that follow.
    const qint64 g = events[1].id;
    EXPECT_EQ(events[1].command, ViewEvent::GroupAdded);
    EXPECT_TRUE(events[1].isGroup);
    expectOpen(events[2], g, true, "Handle mivu create group #2");
    EXPECT_EQ(events[3].command, ViewEvent::MessageAdded);
    EXPECT_EQ(events[3].id, g);
    fakeservice::Group created;
    ASSERT_TRUE(service().world().group(g, &created));
    // The service, the database and the model must agree on 1001, 1002 and 1003. The refused 1004
    // was asked for but may appear in none of them.
    EXPECT_EQ(created.members, (std::vector<long long>{kMe, kFriend, 1003}));
    EXPECT_EQ(mivu::DbUtils::instance()->GetGroupName(g), QStringLiteral("Trio"));
    EXPECT_EQ(mivu::DbUtils::instance()->GetListMember(g), QStringLiteral("1001,1002,1003"));
    EXPECT_EQ(MivuModel::instance()->getGroupListMember(g), (QList<qint64>{kMe, kFriend, 1003}));
    // The unique_ptr takes ownership of the message returned.
    std::unique_ptr<DataMessage> note(MivuModel::instance()->getNewestMessage(g, true));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text, QString::fromUtf8("Bạn không thể mời Dung Pham vào nhóm"));

    // 181: the one other member left opens, with the notice naming him.
    front_.clear();
    {
        std::lock_guard<std::mutex> l(desk().lock);
        // Replaces the earlier set, so 1004 is no longer refused and 1003 is.
        desk().refusing = {1003};
        desk().oneToOneAs181 = true;
    }
    // The user's own id is in the list this time. With it and the refused 1003 taken out, kFriend
    // is the one left to open a conversation with.
    MivuCreateGroup(QStringLiteral("Two"), QString(), {kMe, 1003, kFriend}, QString(), QString()).Handle();
    events = eventsOf(kCreateEvents);
    // Three events mean that neither GroupAdded nor MessageAdded came: the refusal is told by a
    // notice, not by a message stored in a group.
    ASSERT_EQ(events.size(), 3);
    expectResult(events[0], 181);
    expectOpen(events[1], kFriend, false, "Handle mivu create group #3");
    // Text 863 has a placeholder, which is filled with the refused user's name.
    expectNotice(events[2], kFriend, StringHelper::noticeText(863).arg(QStringLiteral("Binh Tran")));
}

// Each row replaces the service's answer or breaks a local condition, then checks three things:
// the failure codes logged, the notice text and the result event, if one is due.
TEST_F(ChangesTest, CreateGroupFailures) {
    const std::string path = "/api/group/create";
    // Seals the inner answer with the test key and turns it into a JSON string, ready to be pasted
    // in as the value of "data".
    const auto sealed = [](const std::string& inner) {
        return fakeservice::jsonText(fakeservice::seal(testsupport::kCipherKey, inner));
    };
    // The sealed part is a complete success with a group id, and the outer code is 0. Only the
    // order of the keys differs, and that alone must make the answer fail.
    fakeservice::Script dataFirst;
    dataFirst.body = "{\"data\":" +
                     sealed("{\"error_code\":0,\"data\":{\"groupId\":\"5301\",\"sucessMembers\":[\"1001\",\"1002\",\"1003\"]}}") +
                     ",\"error_code\":0,\"error_message\":\"\"}";
    fakeservice::Script unopened;
    unopened.garbage = fakeservice::Garbage::Undecryptable;
    // The 100000 brackets are balanced, so the text is well formed and it is the depth that has to
    // be refused.
    fakeservice::Script tooDeep;
    tooDeep.body = fakeservice::FakeService::envelope(
        0, "", sealed("{\"error_code\":0,\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
    fakeservice::Script noGroupId;
    noGroupId.body = fakeservice::FakeService::envelope(
        0, "", sealed("{\"error_code\":0,\"data\":{\"sucessMembers\":[\"1001\",\"1002\",\"1003\"]}}"));
    // Unlike noData, this answer opens and even holds a group id, but has no error_code. A result
    // of -1 is therefore reported, while noData gives no result event.
    fakeservice::Script noCode;
    noCode.body = fakeservice::FakeService::envelope(0, "", sealed("{\"data\":{\"groupId\":\"5302\"}}"));
    fakeservice::Script noData;
    noData.body = "{\"error_code\":0,\"error_message\":\"\"}";
    struct Case {
        const char* name;
        fakeservice::Script script;
        bool noKey;
        int text;
        int result; // 1254's code; 1: none
        std::vector<int> lines; // the failure lines' codes, each written once
        // The user's databases are closed underneath the request (a sign-out
        // meanwhile): the service's group cannot be stored.
        bool closeStore = false;
    };
    // The inner flag decides whether the code sits in the sealed data or in the envelope around
    // it. A status of 0 is used for the rows that do not test an HTTP failure.
    auto code = [](int status, int error, bool inner) {
        fakeservice::Script s;
        s.status = status;
        s.errorCode = error;
        s.innerError = inner;
        return s;
    };
    // Where the code sits changes the outcome: an outer 173 shows text 825 and no result event, an
    // inner 173 shows the same text and a result of 173. The last two rows report result 0,
    // because the service accepted the group and only the local storing failed.
    const Case cases[] = {
        {"not sealed", {}, true, 861, -1, {}},
        {"HTTP 503", code(503, 0, false), false, 862, 503, {503}},
        {"outer 173", code(0, 173, false), false, 825, 1, {173}},
        {"outer 161", code(0, 161, false), false, 824, 1, {161}},
        {"data before error_code", dataFirst, false, 824, 1, {-1}},
        {"data does not open", unopened, false, 824, 1, {ServiceResult::kUndecryptable}},
        {"data nested too deep", tooDeep, false, 824, 1, {-1}},
        {"no code in the data", noCode, false, 824, -1, {-1}},
        {"no data", noData, false, 824, 1, {-1}},
        {"inner 160", code(0, 160, true), false, 823, 160, {160}},
        {"inner 175", code(0, 175, true), false, 825, 175, {175}},
        {"inner 173", code(0, 173, true), false, 825, 173, {173}},
        {"inner 170", code(0, 170, true), false, 824, 170, {170}},
        {"no group id to store", noGroupId, false, 824, 0, {}},
        {"the group cannot be stored", {}, false, 824, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front_.clear();
        // Drops the previous row's script, since a row with noKey installs none of its own.
        service().clearScript(path);
        if (!c.noKey)
            service().script(path, c.script);
        if (c.noKey)
            Core::instance()->setEncryptKey(QString());
        if (c.closeStore)
            mivu::DbUtils::instance()->Destroy();
        // Done after the setup, so the codes read below come from Handle alone.
        mivutest::clearFailureLines();
        MivuCreateGroup(QStringLiteral("Fails"), QString(), {kFriend, 1003}, QString(), QString()).Handle();
        EXPECT_EQ(mivutest::failureCodes(), c.lines);
        // Restored on each pass, before any fatal assertion can leave the test, so later rows and
        // tests have the key again.
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        if (c.closeStore) {
            // The lookups below read the database, and later tests need it open as well.
            ASSERT_EQ(openDatabases(), 0);
            // The service made the group; the engine neither kept nor showed it.
            fakeservice::Account me;
            ASSERT_TRUE(service().world().account(kMe, &me));
            // The newest group in the user's account. Comparing it with kGroup makes sure that the
            // service really added one and that this is not the fixture's group.
            const qint64 made = me.groups.back();
            EXPECT_NE(made, kGroup);
            EXPECT_TRUE(mivu::DbUtils::instance()->GetGroupName(made).isEmpty());
            // A false return means the model has no such group; the null pointers are outputs not
            // wanted here.
            EXPECT_FALSE(MivuModel::instance()->getGroupData(made, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr));
        }
        const auto events = eventsOf(kCreateEvents);
        ASSERT_EQ(events.size(), c.result == 1 ? 1 : 2);
        // The sealing and transport failures report the text first, the
        // answered ones the result first.
        const bool textFirst = c.noKey || c.result == 503;
        // For HTTP 503 the notice 862 is events[0] and the result 503 is events[1]. For inner 160
        // the result comes first and notice 823 second. With c.result at 1 the notice is the only
        // event.
        const auto& notice = c.result == 1 || textFirst ? events[0] : events[1];
        expectNotice(notice, -1, StringHelper::noticeText(c.text));
        if (c.result != 1)
            expectResult(textFirst ? events[1] : events[0], c.result);
    }
    // The last row's script would otherwise answer the next creation sent to this path.
    service().clearScript(path);
}

TEST_F(ChangesTest, OwnPicture) {
    const QString source = picture(QStringLiteral("me.png"), 640);
    MivuChangeAvatarMe(source).Handle();
    const auto sent = requestsTo("/api/profile/upavatar");
    ASSERT_EQ(sent.size(), 1u);
    // The size sent is the picture's width, 640, not its height of 10.
    EXPECT_NE(sent[0].params.find("\"avatarSize\": 640"), std::string::npos) << sent[0].params;
    ASSERT_EQ(sent[0].parts.size(), 1u);
    EXPECT_EQ(sent[0].parts[0].name, "fileContent"); // the fake also checked width and file name
    EXPECT_EQ(codesOf({ViewEvent::OwnAvatarUploaded, ViewEvent::OwnAvatarUploadFailed}),
              QList<int>{ViewEvent::OwnAvatarUploaded});
    // The copy is named "temp" plus the source's file name, in the avatar folder of the data
    // directory.
    const QString copy = MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/tempme.png");
    EXPECT_EQ(bytesOf(copy), bytesOf(source));
    auto* profiles = Mivu::Controls::ProfileControl::instance();
    EXPECT_EQ(profiles->getAvatarLink(kMe), QStringLiteral("file://") + copy);

    // A refusal: one failure line and 1278.
    front_.clear();
    // errorLines counts the recent lines, so those left from before must go for the count to be
    // this refusal's alone.
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    script("/api/profile/upavatar", 0, 161);
    MivuChangeAvatarMe(source).Handle();
    service().clearScript("/api/profile/upavatar");
    EXPECT_EQ(errorLines(), 1);
    EXPECT_EQ(codesOf({ViewEvent::OwnAvatarUploaded, ViewEvent::OwnAvatarUploadFailed}),
              QList<int>{ViewEvent::OwnAvatarUploadFailed});

    // A copy that cannot be made (a folder holds its place) still ends with 1279.
    front_.clear();
    const QString blocked = picture(QStringLiteral("sub/blocked.png"), 20);
    // Makes a folder at the exact path the copy would take, so writing a file there must fail.
    QDir().mkpath(MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/tempblocked.png"));
    MivuChangeAvatarMe(blocked).Handle();
    // The service did accept the picture, so the upload still counts as a success although the
    // local copy failed.
    EXPECT_EQ(codesOf({ViewEvent::OwnAvatarUploaded, ViewEvent::OwnAvatarUploadFailed}),
              QList<int>{ViewEvent::OwnAvatarUploaded});
    EXPECT_EQ(profiles->getAvatarLink(kMe), QStringLiteral("file://") + copy); // unchanged

    // A file that is no picture sends nothing.
    front_.clear();
    host().service->clearRequests();
    // Saved as a real PNG first and then overwritten with text, so the name still ends in .png and
    // only the content can give it away.
    const QString text = picture(QStringLiteral("text.png"), 5);
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a picture");
    // Closing flushes the buffered text to disk before the uploads read the file.
    f.close();
    MivuChangeAvatarMe(text).Handle();
    MivuChangeAvatarGroup(kGroup, text).Handle();
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(codesOf({ViewEvent::OwnAvatarUploaded, ViewEvent::OwnAvatarUploadFailed,
                         ViewEvent::GroupAvatarUploadFailed})
                    .isEmpty());
}

// The group has to exist in the service, the model and the database, because the upload's effects
// are checked in all three.
TEST_F(ChangesTest, GroupPicture) {
    const qint64 g = 5201;
    service().world().addGroup({g, "Pictures", {kMe, kFriend}, kMe});
    MivuModel::instance()->addGroup(g, "Pictures", kMe, {kMe, kFriend}, QString(), 0, QString(), QString());
    ASSERT_TRUE(mivu::DbUtils::instance()->AddNewGroup(g, kMe, "1001,1002", "Pictures", QString(), QString()));
    const QString first = picture(QStringLiteral("a/group.png"), 64, Qt::red);
    const QString second = picture(QStringLiteral("b/group.png"), 32, Qt::blue);
    MivuCache* cache = MivuCache::instance();

    // No answer or an outer refusal: kept for a retry, and 1241.
    struct Case {
        int status;
        int code;
        bool inner;
        bool retry;
    };
    // The same code 161 differs by place: in the envelope it is kept for a retry and shown, in the
    // sealed data it is neither.
    const Case failures[] = {{503, 0, false, true}, {0, 161, false, true}, {0, 161, true, false}};
    for (const Case& c : failures) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.code << " " << c.inner);
        front_.clear();
        // Emptied first, so an entry found afterwards was made by this upload.
        cache->cacheAvatarGroupRetry(g, QString());
        script("/api/group/upavatar", c.status, c.code, c.inner);
        MivuChangeAvatarGroup(g, first).Handle();
        service().clearScript("/api/group/upavatar");
        EXPECT_EQ(cache->getAvatarRetry(g), c.retry ? first : QString());
        EXPECT_EQ(codesOf({ViewEvent::GroupAvatarUploadFailed}).size(), c.retry ? 1 : 0);
    }

    // Success: the link, the path, the copy and its stored path, the retry
    // entry cleared; a second picture of the same name replaces the copy.
    const QString copy = MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/5201@tempgroup.png");
    for (const QString& source : {first, second}) {
        // An entry is planted before each upload, so that finding none afterwards shows that
        // success removed it.
        cache->cacheAvatarGroupRetry(g, source);
        host().service->clearRequests();
        MivuChangeAvatarGroup(g, source).Handle();
        ASSERT_EQ(requestsTo("/api/group/upavatar").size(), 1u);
        fakeservice::Group after;
        ASSERT_TRUE(service().world().group(g, &after));
        QString link, local;
        ASSERT_TRUE(MivuModel::instance()->getGroupData(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &local,
                                                         &link));
        EXPECT_EQ(link, QString::fromStdString(after.avatar));
        // The model keeps the path of the chosen file, while the database below keeps that of the
        // copy.
        EXPECT_EQ(local, source);
        EXPECT_EQ(bytesOf(copy), bytesOf(source));
        EXPECT_EQ(mivu::DbUtils::instance()->GetGroupAvatarPath(g), copy);
        EXPECT_TRUE(cache->getAvatarRetry(g).isEmpty());
    }
    // Covers both successful uploads, as front_ was last cleared before them.
    EXPECT_TRUE(codesOf({ViewEvent::GroupAvatarUploadFailed}).isEmpty());
}

// A new group's picture is uploaded after the group's events.
TEST_F(ChangesTest, CreatedGroupPicture) {
    const QString source = picture(QStringLiteral("new.png"), 48);
    MivuCreateGroup(QStringLiteral("With picture"), QString(), {kFriend, 1003}, source, QString()).Handle();
    const auto events = eventsOf(kCreateEvents);
    // The result, the added group and the opened conversation. Nobody was refused, so there is no
    // fourth event with a note.
    ASSERT_EQ(events.size(), 3);
    const qint64 g = events[1].id;
    const auto create = requestsTo("/api/group/create"), upload = requestsTo("/api/group/upavatar");
    ASSERT_EQ(create.size(), 1u);
    ASSERT_EQ(upload.size(), 1u);
    // The upload needs the id that the creation's answer brings, so it must come later in the
    // service's order.
    EXPECT_LT(create[0].seq, upload[0].seq);
    // The new group's id is sent as a bare number here, unlike the quoted ids of the creation
    // request.
    EXPECT_NE(upload[0].params.find("\"grid\": " + std::to_string(g)), std::string::npos) << upload[0].params;
    EXPECT_EQ(mivu::DbUtils::instance()->GetGroupAvatarPath(g),
              MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/%1@tempnew.png").arg(g));
}
