// The standalone program as a second client meets it: started in a folder,
// it prints where it listens, and a client that knows only docs/PROTOCOL.md
// signs in by QR code, long-polls, sends, gets the receipts and signs out.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <iostream>
#include <map>
#include <rapidjson/document.h>

#include "fakeservice/selftest/PeerClient.h"

namespace peertest {
namespace {

const QString kProgram = QStringLiteral(MIVU_FAKESERVICE_RUN);
constexpr const char* kSigning = "Second#client";

// The program started; its "key value" lines up to "ready" read.
struct Standalone {
    QProcess process;
    std::map<std::string, std::string> said;
    bool ready = false;

    explicit Standalone(const QStringList& args) {
        process.start(kProgram, args);
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        while (!ready && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            pending += process.readAllStandardOutput();
            for (int nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1)) {
                const std::string line = pending.left(nl).toStdString();
                if (line == "ready")
                    ready = true;
                const size_t blank = line.find(' ');
                if (blank != std::string::npos)
                    said[line.substr(0, blank)] = line.substr(blank + 1);
            }
        }
    }
    ~Standalone() {
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            process.closeWriteChannel();
            if (!process.waitForFinished(10000))
                process.kill();
        }
        process.waitForFinished(5000);
        // What the program wrote to its error output and no case read goes to
        // this test's own output, where a sanitizer build looks for reports.
        std::cerr << process.readAllStandardError().toStdString();
    }
};

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    if (d.HasParseError())
        d.SetNull();
    return d;
}

std::string text(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject() || !object.HasMember(name) || !object[name].IsString())
        return std::string();
    return object[name].GetString();
}

TEST(Standalone, HelpAndItsFolder) {
    QProcess help;
    help.start(kProgram, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().startsWith("usage: "));

    QTemporaryDir tmp;
    // A folder that does not exist is created and holds the certificate.
    {
        const QString folder = tmp.filePath(QStringLiteral("new/deeper"));
        Standalone s({folder, QString::fromLatin1(kSigning), QStringLiteral("--scenario")});
        ASSERT_TRUE(s.ready);
        EXPECT_EQ(s.said["ca_file"], (folder + QStringLiteral("/ca.pem")).toStdString());
        EXPECT_TRUE(QFile(folder + QStringLiteral("/ca.pem")).size() > 0);
    }
    // A folder that cannot be made is refused: an error, never "ready".
    QFile blocker(tmp.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Standalone refused({tmp.filePath(QStringLiteral("a-file/sub")), QString::fromLatin1(kSigning)});
    EXPECT_FALSE(refused.ready);
    refused.process.waitForFinished(10000);
    ASSERT_EQ(refused.process.state(), QProcess::NotRunning);
    EXPECT_EQ(refused.process.exitCode(), 1);
    EXPECT_TRUE(refused.process.readAllStandardError().contains("cannot write the certificate"));
}

TEST(Standalone, SecondClientSignsInPollsSendsGetsReceiptsAndSignsOut) {
    QTemporaryDir tmp;
    Standalone s({tmp.path(), QString::fromLatin1(kSigning), QStringLiteral("--scenario")});
    ASSERT_TRUE(s.ready);
    const std::string ca = s.said["ca_file"], apiBase = s.said["base_url"], signing = s.said["signing"];
    ASSERT_EQ(signing, kSigning);
    auto get = [&](const std::string& url) {
        Request r;
        r.url = url;
        r.caFile = ca;
        return perform(r);
    };

    // Sign-in by QR code: the phone scans, then confirms; the confirmation
    // names the new session.
    const rapidjson::Document qr = parse(get(s.said["qr_url"]).body);
    ASSERT_TRUE(qr.IsObject() && qr.HasMember("data"));
    const rapidjson::Document scan = parse(get(text(qr["data"], "scan_url")).body);
    ASSERT_TRUE(scan.IsObject());
    EXPECT_EQ(scan["error_code"].GetInt(), 0);
    const rapidjson::Document confirm = parse(get(text(qr["data"], "confirm_url")).body);
    ASSERT_TRUE(confirm.IsObject());
    ASSERT_EQ(confirm["error_code"].GetInt(), 0);
    fakeservice::Session session;
    session.key = text(confirm["data"], "mvpw_sek");
    ASSERT_FALSE(session.key.empty());

    // The login information: the request key, the service map, the poll servers.
    Request info = apiRequest(apiBase, "/api/login/getLoginInfo", session, "", signing, true);
    info.caFile = ca;
    const rapidjson::Document login = parse(perform(info).body);
    ASSERT_TRUE(login.IsObject() && login["error_code"].GetInt() == 0);
    const rapidjson::Value& data = login["data"];
    session.cipherKey = text(data, "mvpw_enk");
    const std::string chatBase = text(data["mvpw_service_map_new"], "chat");
    const std::string server = data["mvpw_chts_new"][0].GetString();
    ASSERT_FALSE(session.cipherKey.empty() || chatBase.empty() || server.empty());

    // The message long poll, "<server>/?..." with the two cursors.
    long long cursor = 0, cursorOther = 0;
    std::map<std::string, std::vector<std::string>> seen; // array name -> "msgId" / "idTo" values
    auto pollOnce = [&] {
        Request r;
        r.url = server + "/?mvpw_type=20&mvpw_ver=60&mvpw_sek=" + percentEncode(session.key) +
                "&params=" + std::to_string(cursor) + "," + std::to_string(cursorOther);
        r.caFile = ca;
        r.timeoutMs = 40000;
        const Result res = perform(r);
        const rapidjson::Document inner = parse(openData(res.body, session.cipherKey));
        if (!inner.IsObject() || !inner.HasMember("data") || inner["error_code"].GetInt() != 0)
            return errorCode(res.body) != 0 ? errorCode(res.body) : -1;
        const rapidjson::Value& d = inner["data"];
        cursor = std::stoll(text(d, "lastActionId"));
        cursorOther = std::stoll(text(d, "lastActionIdOther"));
        for (const char* array : {"msgs", "groupMsgs", "delivereds", "seens"})
            if (d.HasMember(array))
                for (const auto& e : d[array].GetArray())
                    seen[array].push_back(text(e, std::string(array) == "seens" ? "idTo" : "msgId"));
        return 0;
    };
    // The contact's greetings: two texts and one to the group.
    for (int i = 0; i < 20 && (seen["msgs"].size() < 2 || seen["groupMsgs"].empty()); ++i)
        ASSERT_EQ(pollOnce(), 0);
    EXPECT_EQ(seen["msgs"].size(), 2u);
    EXPECT_EQ(seen["groupMsgs"].size(), 1u);

    // A text to the contact; its receipts come back in the stream.
    Request send = apiRequest(chatBase, "/api/message/sms", session,
                              R"({"toid":"1002","message":"Hi Binh","clientId":"1700000000001","type":"0"})",
                              signing, false);
    send.caFile = ca;
    const Result sent = perform(send);
    ASSERT_EQ(errorCode(sent.body), 0) << sent.body;
    const std::string msgId = text(parse(openData(sent.body, session.cipherKey)), "msgId");
    ASSERT_FALSE(msgId.empty());
    const auto has = [&](const char* array, const std::string& value) {
        const auto& v = seen[array];
        return std::find(v.begin(), v.end(), value) != v.end();
    };
    for (int i = 0; i < 20 && !(has("delivereds", msgId) && has("seens", "1002")); ++i)
        ASSERT_EQ(pollOnce(), 0);
    EXPECT_TRUE(has("delivereds", msgId));
    EXPECT_TRUE(has("seens", "1002"));

    // Sign-out: the session travels as the cookie, the signature covers the
    // two pairs left in the query; afterwards the session is ended.
    Request out;
    const std::vector<std::string> pairs = {"type=20", "client_version=60"};
    out.url = apiBase + "/api/login/logOut?type=20&client_version=60&signkey=" +
              fakeservice::FakeService::signature(signing, "/api/login/logOut", pairs);
    out.cookie = "mvpw_sek=" + percentEncode(session.key);
    out.caFile = ca;
    EXPECT_EQ(errorCode(perform(out).body), 0);
    EXPECT_EQ(pollOnce(), 600);
}

} // namespace
} // namespace peertest
