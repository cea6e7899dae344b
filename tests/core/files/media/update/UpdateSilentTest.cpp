// The update job: download unless a verified copy is there, check, unpack and
// report with event 1256; archives from the network that would write outside
// the folder or past the caps are refused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "bench/support/ProcessMemory.h"
#include "cachemodel/MivuEvent.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/state/MivuProcessEvent.h"
#include "config/Config.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/media/MivuUpdateSilent.h"
#include "support/FakeFrontEnd.h"
#include "support/SanitizerBuild.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/ZipArchive.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

using Entry = testsupport::ZipEntry;

QByteArray zip(const QList<Entry>& entries) { return testsupport::zipOf(entries); }

QString md5(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

fakeservice::FakeService& http() {
    return *testsupport::services().http;
}

// Threads of this process whose name starts with `prefix` (the system keeps
// the first 15 characters of a thread's name).
int threadsNamed(const QByteArray& prefix) {
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++n;
    }
    return n;
}

int requestsTo(const std::string& path) {
    int n = 0;
    for (const auto& r : http().requests())
        n += r.path == path;
    return n;
}

// How far peak memory may grow while a hostile body is turned away. The
// address checker keeps freed blocks aside (its quarantine, 256 MB unless
// ASAN_OPTIONS says otherwise), so 200 MB streamed through short-lived buffers
// peak near 290 MB there; a body held whole peaks above both bounds.
constexpr double kHostileBodyPeakMb = mivutest::kSanitizerBuild ? 64 + 256 : 64;

class UpdateSilent : public ::testing::Test {
protected:
    void SetUp() override {
        mivutest::runHome(); // kept for the whole run: the engine may log at exit
        testsupport::services();
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.filePath("update");
        front_.clear();
    }

    // Runs one job; the id of its 1256 event (-2 when none came). The job and
    // its thread are gone afterwards.
    qint64 run(const std::string& path, const QString& expectedMd5, int updateId = 77) {
        auto* job =
            new MivuUpdateSilent(1, 2, updateId, testsupport::httpBase() + QString::fromStdString(path),
                                 expectedMd5, "text", folder_);
        // The job is deleted on its own thread: watched through its signal.
        auto jobGone = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(job, &QObject::destroyed, [jobGone] { *jobGone = true; });
        QPointer<QThread> thread(MivuUpdateSilent::start(job));
        mivutest::RecordedEvent event;
        const bool came = front_.waitFor(ViewEvent::UpdateResult, mivutest::waitBound(20000), &event);
        QElapsedTimer t;
        t.start();
        while ((!*jobGone || thread) && t.elapsed() < mivutest::waitBound(5000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(*jobGone) << "the job is deleted after its report";
        EXPECT_FALSE(thread) << "and so is its thread";
        if (!came)
            return -2;
        EXPECT_TRUE(event.isGroup);
        EXPECT_EQ(event.payload(), nullptr);
        return event.id;
    }

    QString archive() const { return folder_ + "/MivuSetup.zip"; }
    QByteArray fileAt(const QString& relative) const {
        QFile f(folder_ + "/" + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QString folder_;
    mivutest::FakeFrontEnd front_;
};

} // namespace

TEST_F(UpdateSilent, DownloadsOnlyWhatIsNotAlreadyVerified) {
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}, {"MivuSetup/lib/core.so", "library"}});
    http().file("/upd/good.zip", std::string(good.constData(), size_t(good.size())));
    http().clearRequests();

    // First run: fetched, verified, unpacked; the archive stays.
    EXPECT_EQ(run("/upd/good.zip", md5(good)), 77);
    EXPECT_EQ(requestsTo("/upd/good.zip"), 1);
    EXPECT_EQ(fileAt("MivuSetup/Mivu"), QByteArray("program"));
    EXPECT_EQ(fileAt("MivuSetup/lib/core.so"), QByteArray("library"));
    EXPECT_TRUE(QFile::exists(archive()));

    // Same checksum and a complete folder: no transfer at all.
    EXPECT_EQ(run("/upd/good.zip", md5(good), 78), 78);
    EXPECT_EQ(requestsTo("/upd/good.zip"), 1);

    // A file missing from the folder, then the whole folder: unpacked again
    // from the verified archive, still without a transfer.
    QFile::remove(folder_ + "/MivuSetup/lib/core.so");
    EXPECT_EQ(run("/upd/good.zip", md5(good)), 77);
    EXPECT_EQ(fileAt("MivuSetup/lib/core.so"), QByteArray("library"));
    QDir(folder_ + "/MivuSetup").removeRecursively();
    EXPECT_EQ(run("/upd/good.zip", md5(good)), 77);
    EXPECT_EQ(fileAt("MivuSetup/Mivu"), QByteArray("program"));
    EXPECT_EQ(requestsTo("/upd/good.zip"), 1);

    // An archive with another checksum is fetched again.
    {
        QFile f(archive());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stale");
    }
    EXPECT_EQ(run("/upd/good.zip", md5(good)), 77);
    EXPECT_EQ(requestsTo("/upd/good.zip"), 2);
    QFile f(archive());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == good);
}

TEST_F(UpdateSilent, FailuresReportMinusOneAndDeleteTheArchive) {
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}});
    http().file("/upd/fail.zip", std::string(good.constData(), size_t(good.size())));
    struct Case {
        const char* name;
        std::string path;
        QString md5;
    };
    const Case cases[] = {
        {"404 page", "/upd/none.zip", md5(good)},
        {"empty expected checksum", "/upd/fail.zip", QString()},
        {"wrong expected checksum", "/upd/fail.zip", md5("other")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.path, c.md5), -1) << c.name;
        EXPECT_FALSE(QFile::exists(archive())) << c.name;
        EXPECT_FALSE(QFile::exists(folder_ + "/MivuSetup/Mivu")) << c.name;
    }

    // A folder that cannot be made: nothing is downloaded.
    mivutest::writeFile(dir_, "plainfile", "x");
    folder_ = dir_.filePath("plainfile/update");
    http().clearRequests();
    EXPECT_EQ(run("/upd/fail.zip", md5(good)), -1);
    EXPECT_EQ(requestsTo("/upd/fail.zip"), 0);
}

// The download obeys the policy of every download: a server that stops
// sending is given up after the stall time, a redirect to another scheme is
// not followed, a body past the update's cap is cut; each fails with nothing
// left behind.
TEST_F(UpdateSilent, StalledRedirectedOrOversizedDownloadsFail) {
    // Bytes that do not compress: the archive itself is past 1 MiB.
    QByteArray noise(3 << 20, '\0');
    quint32 seed = 12345;
    for (char& c : noise)
        c = char((seed = seed * 1664525u + 1013904223u) >> 24);
    const QByteArray big = zip({{"MivuSetup/Mivu", noise}});
    http().file("/upd/big.zip", std::string(big.constData(), size_t(big.size())));
    fakeservice::Script stall;
    stall.stallAfterBytes = 100;
    http().script("/upd/big.zip", stall);
    Mivu::Config::setOverride("download/stall_seconds", 1);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run("/upd/big.zip", md5(big)), -1) << "stalled";
    EXPECT_LT(t.elapsed(), 8000) << "given up after the stall time, not the server's 10 s";
    EXPECT_FALSE(QFile::exists(archive()));
    Mivu::Config::setOverride("download/stall_seconds", 40);
    http().clearScript("/upd/big.zip");

    fakeservice::Script away;
    away.redirect = "ftp://127.0.0.1:1/MivuSetup.zip";
    http().script("/upd/away.zip", away);
    EXPECT_EQ(run("/upd/away.zip", md5(big)), -1) << "redirect to ftp";
    EXPECT_FALSE(QFile::exists(archive()));

    Mivu::Config::setOverride("download/cap_update_mb", 1);
    EXPECT_EQ(run("/upd/big.zip", md5(big)), -1) << "past the cap";
    EXPECT_FALSE(QFile::exists(archive()));
    EXPECT_FALSE(QFile::exists(folder_ + "/MivuSetup/Mivu"));
    Mivu::Config::setOverride("download/cap_update_mb", 512);
    // Within the cap the same archive is taken.
    EXPECT_EQ(run("/upd/big.zip", md5(big)), 77);
}

// The archive goes to its file as it arrives: a large body is not held, a
// compressed one (which the network stack would inflate whole) is refused, and
// one that trickles is given up by the rate rule; none leaves a file.
TEST_F(UpdateSilent, LargeCompressedOrTricklingBodiesAreNotHeld) {
    Mivu::Config::setOverride("download/stall_seconds", 1);
    Mivu::Config::setOverride("download/cap_update_mb", 512);
    fakeservice::Script large;
    large.unsizedBytes = 200LL << 20;
    struct Case {
        const char* name;
        fakeservice::Script script;
    };
    http().file("/upd/hostile.zip", std::string(64 * 1024, 'u'));
    for (const Case& c : {Case{"200 MB without a length", large}, Case{"gzip bomb", fakeservice::Script::bomb(1LL << 30)},
                          Case{"trickle", fakeservice::Script::trickle()}}) {
        http().script("/upd/hostile.zip", c.script);
        http().clearRequests();
        benchsupport::PeakRise peak;
        EXPECT_EQ(run("/upd/hostile.zip", md5("anything")), -1) << c.name;
        EXPECT_LT(peak.megabytes(), kHostileBodyPeakMb) << c.name;
        EXPECT_FALSE(QFile::exists(archive())) << c.name;
        for (const auto& r : http().requests())
            EXPECT_EQ(r.header("Accept-Encoding"), "identity") << c.name;
    }
    http().clearScript("/upd/hostile.zip");
    Mivu::Config::setOverride("download/cap_update_mb", QVariant());
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
}

// An answer that says it is compressed is refused whatever its bytes are,
// also when they are the whole archive with the right checksum: the engine
// installs only what it received as it is. One that says "identity" is plain.
TEST_F(UpdateSilent, AnAnswerSaidToBeCompressedIsRefusedEvenWhenItsBytesFit) {
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}});
    http().file("/upd/labelled.zip", std::string(good.constData(), size_t(good.size())));
    struct Case {
        const char* encoding;
        int result;
    };
    for (const Case& c : {Case{"gzip", -1}, Case{"deflate", -1}, Case{"br", -1}, Case{"identity", 77}}) {
        SCOPED_TRACE(c.encoding);
        fakeservice::Script labelled;
        labelled.contentEncoding = c.encoding;
        http().script("/upd/labelled.zip", labelled);
        EXPECT_EQ(run("/upd/labelled.zip", md5(good)), c.result);
        EXPECT_EQ(QFile::exists(folder_ + "/MivuSetup/Mivu"), c.result == 77);
        QDir(folder_ + "/MivuSetup").removeRecursively();
    }
    http().clearScript("/upd/labelled.zip");
}

// Command 1255 through the dispatcher: the record's fields reach the job, which
// runs on a thread of its own; after its report neither is left.
TEST_F(UpdateSilent, TheUpdateCommandRunsItOnAThreadThatGoesAway) {
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}});
    http().file("/upd/cmd.zip", std::string(good.constData(), size_t(good.size())));
    const QByteArray name = QByteArrayLiteral("MivuUpdateSilen");
    ASSERT_EQ(threadsNamed(name), 0);
    auto* p = new silent_update_cmd_st;
    p->first = 1;
    p->second = 2;
    p->third = 78;
    p->link = testsupport::httpBase() + QStringLiteral("/upd/cmd.zip");
    p->checksum = md5(good);
    p->sixth = QStringLiteral("text");
    p->folder = folder_;
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::StartSilentUpdate, p));
    MivuProcessEvent::instance()->GetEvent();

    mivutest::RecordedEvent event;
    ASSERT_TRUE(front_.waitFor(ViewEvent::UpdateResult, mivutest::waitBound(20000), &event));
    EXPECT_EQ(event.id, 78);
    EXPECT_EQ(fileAt("MivuSetup/Mivu"), "program");
    QElapsedTimer t;
    t.start();
    while (threadsNamed(name) > 0 && t.elapsed() < mivutest::waitBound(5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(threadsNamed(name), 0) << "the job's thread ends once the job has reported";
}

TEST_F(UpdateSilent, HostileArchivesAreRefusedWhole) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString escape = QDir(dir_.path()).relativeFilePath(outside.filePath("evil"));
    struct Case {
        const char* name;
        QList<Entry> entries;
    };
    const Case cases[] = {
        {"parent folder", {{"MivuSetup/ok", "fine"}, {"../evil", "x"}}},
        {"parent inside a path", {{"MivuSetup/ok", "fine"}, {"MivuSetup/../../" + escape, "x"}}},
        {"absolute name", {{"MivuSetup/ok", "fine"}, {outside.filePath("evil"), "x"}}},
        {"symbolic link entry",
         {{"MivuSetup/ok", "fine"}, {"MivuSetup/link", outside.path().toUtf8(), true}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QByteArray bytes = zip(c.entries);
        const std::string path = "/upd/hostile" + std::to_string(++n) + ".zip";
        http().file(path, std::string(bytes.constData(), size_t(bytes.size())));
        EXPECT_EQ(run(path, md5(bytes)), -1) << c.name;
        EXPECT_FALSE(QFile::exists(folder_ + "/MivuSetup/ok")) << c.name << ": nothing is written";
        EXPECT_FALSE(QFileInfo(folder_ + "/MivuSetup/link").exists()) << c.name;
        EXPECT_FALSE(QFile::exists(archive())) << c.name;
        EXPECT_TRUE(QDir(outside.path()).isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(dir_.filePath("evil"))) << c.name;
    }

    // A symbolic link already in the folder does not lead the entries out.
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}});
    http().file("/upd/through.zip", std::string(good.constData(), size_t(good.size())));
    QDir().mkpath(folder_);
    ASSERT_TRUE(QFile::link(outside.path(), folder_ + "/MivuSetup"));
    EXPECT_EQ(run("/upd/through.zip", md5(good)), -1);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    // Nor is it emptied when a verified archive is unpacked again.
    mivutest::writeFile(outside, "keep", "mine");
    {
        QFile f(archive());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(good);
    }
    EXPECT_EQ(run("/upd/through.zip", md5(good)), 77);
    EXPECT_TRUE(QFileInfo(outside.filePath("keep")).exists());
    EXPECT_FALSE(QFileInfo(folder_ + "/MivuSetup").isSymLink());
    EXPECT_EQ(fileAt("MivuSetup/Mivu"), QByteArray("program"));
}

// A long entry name: one whose short form (cut at 256 characters) ends in a
// folder's slash is still written under its whole name, and one that cannot be
// written (past the system's path length) fails the update, never reports it
// installed with nothing unpacked.
TEST_F(UpdateSilent, LongEntryNamesUnpackWholeOrFail) {
    const auto folders = [](int characters) {
        // "MivuSetup/" then "d/" pairs: the 256th character is a slash.
        QString name = QStringLiteral("MivuSetup/");
        while (name.size() < characters - 1)
            name += QStringLiteral("d/");
        return name + QLatin1Char('f');
    };
    struct Case {
        const char* name;
        QString entry;
        qint64 result;
    };
    const Case cases[] = {
        {"2,011 characters", folders(2011), 77},
        {"6,011 characters", folders(6011), -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(c.entry.left(256).right(1), QStringLiteral("/")) << c.name;
        const QByteArray bytes = zip({{c.entry, "program"}});
        const std::string path = "/upd/long" + std::to_string(++n) + ".zip";
        http().file(path, std::string(bytes.constData(), size_t(bytes.size())));
        EXPECT_EQ(run(path, md5(bytes)), c.result) << c.name;
        if (c.result == 77) {
            EXPECT_EQ(fileAt(c.entry), QByteArray("program")) << c.name;
        } else {
            QStringList below;
            for (QDirIterator it(folder_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
                below << it.next();
            EXPECT_TRUE(below.isEmpty()) << c.name << ": " << below.size() << " files left";
        }
        QDir(folder_).removeRecursively();
    }
}

// Archives past the update's caps: too many entries, a small archive that
// unpacks to more than a GB, one entry larger than any file of a program.
// Each is refused whole: nothing below the folder, nothing beside it.
TEST_F(UpdateSilent, ArchivesPastTheCapsAreRefusedWhole) {
    constexpr quint32 kMiB = 1024 * 1024;
    QStringList many;
    for (int i = 0; i < 100000; ++i)
        many << QStringLiteral("MivuSetup/f%1").arg(i);
    QStringList parts;
    for (int i = 0; i < 5; ++i)
        parts << QStringLiteral("MivuSetup/part%1").arg(i);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"100,000 entries", testsupport::emptyFilesZipOf(many)},
        {"1.3 MB unpacking to 1.34 GB", testsupport::zerosZipOf(parts, 268000000)},
        {"one entry of 300 MiB", testsupport::zerosZipOf({"MivuSetup/big"}, 300 * kMiB)},
    };
    EXPECT_LT(cases[1].bytes.size(), 2 * int(kMiB)) << "the bomb is small";
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/upd/capped" + std::to_string(++n) + ".zip";
        http().file(path, std::string(c.bytes.constData(), size_t(c.bytes.size())));
        EXPECT_EQ(run(path, md5(c.bytes)), -1) << c.name;
        QStringList below;
        for (QDirIterator it(folder_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            below << it.next();
        EXPECT_TRUE(below.isEmpty()) << c.name << ": " << below.size() << " files left";
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"update"}))
            << c.name << ": no staging folder is left beside it";
    }
    // A program under the caps still unpacks.
    const QByteArray good = zip({{"MivuSetup/Mivu", "program"}});
    http().file("/upd/capped-good.zip", std::string(good.constData(), size_t(good.size())));
    EXPECT_EQ(run("/upd/capped-good.zip", md5(good)), 77);
    EXPECT_EQ(fileAt("MivuSetup/Mivu"), QByteArray("program"));
}
