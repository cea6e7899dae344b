// Diagnostics upload: the form (part, file name, type, a zip holding the file),
// the URL of each kind with its query, and which files remain after success,
// a refused upload and a missing file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <quazip5/JlCompress.h>

#include "core/state/Core.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/MivuPushQOS.h"
#include "fakeservice/SessionUpkeepEndpoints.h"
#include "support/ServiceHarness.h"

namespace {

// Known text written into each made file, so the entry unpacked from an upload can be compared
// with it byte for byte.
const QByteArray kContent = "line one\nline two\n";

// Each test gets its own temporary folder, while the fake service and the core singletons are
// shared by the whole suite. A test makes a file, runs the upload task on it, then reads back what
// the service recorded and what is left on disk.
class Diagnostics : public ::testing::Test {
protected:
    // Runs once, before the first test. The retry limit of 1 goes with the refused rows further
    // down, which expect exactly one recorded request for a status of 500.
    static void SetUpTestSuite() {
        fakeservice::addSessionUpkeepEndpoints(*testsupport::services().https, {});
        Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
        Core::instance()->setQOSUrl(testsupport::httpsBase() + "/api/qos");
        MvProtocolConfig::instance()->setMaxRetries(1);
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The service outlives each test, so requests recorded earlier would upset the counts.
        testsupport::services().https->clearRequests();
    }
    QString make(const QString& name) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kContent);
        // The full path is copied out before f goes out of scope; its destructor then closes the
        // file, so the content is on disk when the task reads it.
        return f.fileName();
    }
    // The one recorded upload's form part; fails when there is not exactly one.
    static fakeservice::FormPart onlyPart(std::string* target) {
        const auto requests = testsupport::services().https->requests();
        EXPECT_EQ(requests.size(), 1u);
        // The checks here are EXPECT because gtest's ASSERT works only in functions returning
        // void. The empty case therefore needs its own return before requests[0] is touched.
        if (requests.empty())
            return {};
        *target = requests[0].target;
        const auto& parts = requests[0].parts;
        EXPECT_EQ(parts.size(), 1u);
        return parts.empty() ? fakeservice::FormPart{} : parts[0];
    }
    // The content of the single entry of a zip archive.
    QByteArray unzipped(const std::string& zip) {
        const QString path = dir_.filePath("check.zip");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(zip.data(), static_cast<qint64>(zip.size()));
        // Closed first so that buffered bytes reach the disk before the archive is opened by path.
        f.close();
        const QStringList files = JlCompress::extractDir(path, dir_.filePath("out"));
        // When nothing was extracted, value(0) yields an empty name, the open fails and the result
        // is empty, which the caller's comparison with kContent reports.
        QFile out(files.value(0));
        const QByteArray content = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        // The archive and its output folder go away again, so the next row of a loop cannot read
        // an earlier row's file.
        QFile::remove(path);
        QDir(dir_.filePath("out")).removeRecursively();
        return content;
    }

    QTemporaryDir dir_;
};

TEST_F(Diagnostics, EachKindUploadsAZipToItsPath) {
    // Kinds 1 to 4 each have a path; kind 9 stands for a kind without one and expects the plain
    // path of kind 1.
    struct Row {
        int kind;
        const char* file;
        const char* path;
    } rows[] = {
        {1, "MivuQOS_20240101.txt", "/api/qos"},
        {2, "ActionLog_1.txt", "/api/qos/actionlog"},
        {3, "crash_7.xml", "/api/qos/crashlog"},
        {4, "call.txt", "/api/qos/calllog"},
        {9, "other.log", "/api/qos"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        testsupport::services().https->clearRequests();
        const QString source = make(r.file);
        MivuPushQOS task(source, r.kind);
        if (r.kind == 4)
            task.setCallInfo(123, 7);
        task.Handle();
        std::string target;
        const fakeservice::FormPart part = onlyPart(&target);
        // Cuts the query off: "/api/qos/calllog?a=b" gives "/api/qos/calllog". Without a '?', find
        // returns npos and the whole target is compared.
        EXPECT_EQ(target.substr(0, target.find('?')), r.path);
        EXPECT_EQ(part.name, "fileContent");
        EXPECT_EQ(part.fileName, r.file);
        EXPECT_EQ(part.contentType, "application/gzip");
        EXPECT_EQ(unzipped(part.bytes), kContent);
        const QUrlQuery query(QString::fromStdString(target.substr(target.find('?') + 1)));
        EXPECT_EQ(query.queryItemValue("mvpw_ver"), "60");
        EXPECT_EQ(query.hasQueryItem("partner_id"), r.kind == 4);
        if (r.kind == 4) {
            EXPECT_EQ(query.queryItemValue("partner_id"), "123");
            EXPECT_EQ(query.queryItemValue("call_id"), "7");
            // The time is in seconds. A missing or unreadable value converts to 0 and falls far
            // outside the 60 second margin.
            EXPECT_NEAR(query.queryItemValue("time").toLongLong(), QDateTime::currentSecsSinceEpoch(), 60);
        }
        EXPECT_FALSE(QFile::exists(source)); // accepted
        EXPECT_FALSE(QFile::exists(source + ".gz"));
    }
}

TEST_F(Diagnostics, WhatRemainsAfterEachOutcome) {
    fakeservice::FakeService& s = *testsupport::services().https;
    struct Row {
        const char* name;
        const char* file; // nullptr: the file does not exist
        int status;       // scripted status of the upload, 0: accepted
        int requests;
        bool sourceKept;
        const char* sentName;
    } rows[] = {
        {"refused: the source stays for later", "ActionLog_2.txt", 500, 1, true, "ActionLog_2.txt"},
        {"ready archive refused: kept too", "ActionLog_3.txt.gz", 500, 1, true, "ActionLog_3.txt.gz"},
        {"ready archive accepted", "ActionLog_4.txt.gz", 0, 1, false, "ActionLog_4.txt.gz"},
        {"capital GZ is packed anew", "ActionLog_5.GZ", 0, 1, false, "ActionLog_5.GZ"},
        {"missing file", nullptr, 0, 0, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        s.clearRequests();
        if (r.status)
            s.script("/api/qos/actionlog", fakeservice::Script{r.status});
        const QString source = r.file ? make(r.file) : dir_.filePath("absent.txt");
        MivuPushQOS(source, 2).Handle();
        // Drops the scripted status, so a 500 from this row cannot refuse the next one.
        s.clearScript("/api/qos/actionlog");
        EXPECT_EQ(static_cast<int>(s.requests().size()), r.requests);
        EXPECT_EQ(QFile::exists(source), r.sourceKept);
        // The suffix test is case-sensitive: ActionLog_5.GZ enters this block, so
        // ActionLog_5.GZ.gz must be gone too. For a ready .gz file the source is itself the
        // archive.
        if (!source.endsWith(".gz")) {
            EXPECT_FALSE(QFile::exists(source + ".gz")); // no archive of ours is left behind
            if (r.requests > 0) {
                EXPECT_EQ(s.requests()[0].parts.at(0).fileName, r.sentName);
            }
        }
        QFile::remove(source);
    }
}

TEST_F(Diagnostics, APathWithoutAFolderSendsTheKindsName) {
    make("general.log");
    // The current folder belongs to the whole process, so it is put back right after the upload,
    // before any check.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    MivuPushQOS("general.log", 9).Handle();
    QDir::setCurrent(previous);
    std::string target;
    // A bare "general.log" has no folder part, and the form then carries the fixed name of the
    // kind instead of the file's own.
    EXPECT_EQ(onlyPart(&target).fileName, "MivuLog.txt");
    EXPECT_FALSE(QFile::exists(dir_.filePath("general.log")));
}

} // namespace
