// Category packages: the list text of flat and folder packages, the files
// that leave the list, refused archives (not a zip, an entry reaching
// outside, a symbolic link, past the file cap) that leave nothing behind,
// and what a finished package changes in the model, database and cache.
#include "StickerFixture.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/stickers/StickerEvents.h"
#include "core/stickers/StickerArchive.h"
#include "core/stickers/StickerPackage.h"
#include "core/stickers/StickerService.h"
#include "core/state/ArchiveUnpack.h"
#include "mvdatabase/DbUtils.h"

namespace {

using stickertest::StickerTest;
using testsupport::ZipEntry;

QList<ZipEntry> files(const QStringList& names) {
    QList<ZipEntry> out;
    for (const QString& n : names)
        out << ZipEntry{n, "bytes of " + n.toUtf8()};
    return out;
}

class PackageTest : public StickerTest {
protected:
    // The package events (progress, ready) and notices, as texts.
    QStringList outcome() {
        fe.drain();
        QStringList out;
        for (const auto& e : fe.events()) {
            if (auto* p = e.payloadAs<sticker_progress_event_st>())
                out << QStringLiteral("progress %1").arg(p->progress);
            else if (auto* r = e.payloadAs<sticker_category_event_st>())
                out << QStringLiteral("ready %1").arg(r->packageReady);
            else if (e.command == ViewEvent::Notice)
                out << QStringLiteral("notice");
        }
        return out;
    }
    // The category known to the model and the database, as the catalogue leaves it.
    void knownCategory(int id) {
        MivuModel::instance()->addNewStickerCat(id, 0, false, QString(), QString(), QString(), QString(), QString(), {});
        mivu::DbUtils::instance()->NewStickerCat(id, 0, QString(), QString(), QString(), stickertest::categoryDir(id),
                                                 QStringLiteral("c"), 0, QString(), 0);
    }
};

TEST_F(PackageTest, ListTextOfEachLayout) {
    const QStringList done = {"progress 100", "ready 1"};
    const QStringList failed = {"progress -1", "notice"};
    struct Case {
        const char* name;
        int detailType;  // what the category detail says
        int packageType; // what the caller knows
        QList<ZipEntry> entries;
        QString list;          // stored list text; empty: none stored
        QStringList onDisk;    // the category folder afterwards
        QStringList events;
        QByteArray package = {}; // sent in place of a zip of `entries`
    };
    constexpr quint32 kMiB = 1024 * 1024;
    const QList<Case> cases = {
        {"flat: a GIF beside a PNG lists the GIF", 2, 0, files({"5.png", "5.gif", "6.gif"}), "5.gif,6.gif",
         {"5.gif", "5.png", "6.gif"}, done},
        {"flat: only PNGs", 2, 0, files({"2.png", "1.png"}), "1.png,2.png", {"1.png", "2.png"}, done},
        {"flat: the test of the extension keeps its letter case", 2, 0, files({"13.gif", "12.PNG"}), "12.PNG,13.gif",
         {"12.PNG", "13.gif"}, done},
        {"flat by the caller's package type", 7, 3, files({"4.png"}), "4.png", {"4.png"}, done},
        {"flat: a voice file is removed", 2, 0, files({"1.png", "voice.amr"}), "1.png", {"1.png"}, done},
        {"folders with metadata", 7, 1, files({"12/1.png", "12/2.png", "12/metadata", "13/1.png"}), "12,13",
         {"12/1.png", "12/2.png", "12/metadata", "13/1.png"}, done},
        {"folder names in text order", 7, 1, files({"99/1.png", "100/1.png"}), "100,99", {"100/1.png", "99/1.png"},
         done},
        {"a file at the top of a folder package names the category", 7, 1, files({"5/1.png", "top.png"}), "%1,5",
         {"5/1.png", "top.png"}, done},
        {"nothing left after filtering", 2, 0, files({"metadata", "x.amr"}), QString(), {"metadata"},
         {"progress 100", "progress -1", "notice"}},
        {"not a zip", 2, 0, {}, QString(), {}, failed},
        {"an entry reaching outside its folder", 2, 0, files({"1.png", "../../evil.png"}), QString(), {}, failed},
        {"an absolute entry", 2, 0, files({"/tmp/evil.png"}), QString(), {}, failed},
        {"a symbolic link", 7, 1, {ZipEntry{"1.png", "x"}, ZipEntry{"link", "/etc", true}}, QString(), {}, failed},
        {"a detail whose type is -1", -1, 0, files({"1.png"}), QString(), {}, failed},
        // Each entry under the cap, together past it: refused by what is written.
        {"entries that together unpack past the byte cap", 2, 0, {}, QString(), {}, failed,
         testsupport::zerosZipOf({"1.png", "2.png"}, 200 * kMiB)},
        {"an entry declaring more than the byte cap", 2, 0, {}, QString(), {}, failed,
         testsupport::zerosZipOf({"1.png"}, 300 * kMiB)},
    };
    int id = 300;
    for (const Case& c : cases) {
        ++id;
        fe.clear();
        knownCategory(id);
        shelf().setDetail(id, stickertest::detailOfType(c.detailType));
        const QByteArray package = !c.package.isEmpty()  ? c.package
                                   : c.entries.isEmpty() ? QByteArray("<html>not a zip</html>")
                                                         : testsupport::zipOf(c.entries);
        shelf().setPackage(id, package.toStdString());
        HTTPDownloadStickerCat(id, c.packageType).Handle();

        const QString list = QString(c.list).replace("%1", QString::number(id));
        EXPECT_EQ(outcome(), c.events) << c.name;
        EXPECT_EQ(stickertest::filesIn(stickertest::categoryDir(id)), c.onDisk) << c.name;
        const QStringList row = mivu::DbUtils::instance()->GetStickerCat(id);
        EXPECT_EQ(row.value(10), list) << c.name;
        const StickerCatRef model = MivuModel::instance()->getStickerId(id);
        ASSERT_TRUE(model) << c.name;
        EXPECT_EQ(model->downloaded, !list.isEmpty()) << c.name;
        if (!list.isEmpty()) {
            QStringList paths;
            for (const QString& part : list.split(','))
                paths << stickertest::categoryDir(id) + "/" + part;
            EXPECT_EQ(model->files, paths) << c.name;
            EXPECT_EQ(row.value(11).toInt(), c.detailType) << c.name;
            EXPECT_EQ(row.value(12).toInt(), c.packageType) << c.name;
            EXPECT_EQ(MivuCache::instance()->getTypeOfStickerCat(id), c.detailType) << c.name;
        }
    }
    // Nothing reached outside the sticker folders, and no archive was left.
    EXPECT_FALSE(QFile::exists(stickertest::dataDir() + "/evil.png"));
    EXPECT_FALSE(QFile::exists(stickertest::dataDir() + "/sticker/evil.png"));
    EXPECT_TRUE(QDir(stickertest::dataDir()).entryList({"*.zip"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(stickertest::dataDir() + "/sticker")
                    .entryList({".unpack-*", ".replaced-*"}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

TEST_F(PackageTest, AnArchivePastTheCapsLeavesNothing) {
    const int id = 350;
    knownCategory(id);
    // Folder entries count: the cap's worth of files and one folder entry.
    QStringList many;
    for (int i = 0; i < stickers::kMaxArchiveEntries; ++i)
        many << QStringLiteral("%1.png").arg(i);
    shelf().setDetail(id, stickertest::detailOfType(2));
    shelf().setPackage(id, testsupport::emptyFilesZipOf(QStringList(many) << "d/").toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    EXPECT_EQ(outcome(), QStringList({"progress -1", "notice"}));
    EXPECT_TRUE(stickertest::filesIn(stickertest::categoryDir(id)).isEmpty());
    // One entry fewer is a package like any other.
    many.removeLast();
    shelf().setPackage(id, testsupport::emptyFilesZipOf(QStringList(many) << "d/").toStdString());
    fe.clear();
    HTTPDownloadStickerCat(id, 0).Handle();
    EXPECT_EQ(outcome(), QStringList({"progress 100", "ready 1"}));
    EXPECT_EQ(stickertest::filesIn(stickertest::categoryDir(id)).size(), stickers::kMaxArchiveEntries - 1);
    QDir(stickertest::categoryDir(id)).removeRecursively();

    // The byte cap counts what is written: entries each under it, together
    // above it, are refused whole; at the cap they unpack.
    QTemporaryDir scratch;
    const QString archive = mivutest::writeFile(scratch, "a.zip",
                                                testsupport::zipOf({{"small.png", "ok"}, {"big.png", QByteArray(4096, 'z')}}));
    archive::Limits limits = stickers::archiveLimits();
    limits.maxBytes = 4000;
    EXPECT_TRUE(stickers::unpackChecked(archive, scratch.path() + "/out", limits).isEmpty());
    EXPECT_TRUE(stickertest::filesIn(scratch.path() + "/out").isEmpty());
    limits.maxBytes = 4098;
    EXPECT_EQ(stickers::unpackChecked(archive, scratch.path() + "/out", limits).size(), 2);
}

TEST_F(PackageTest, ASecondDownloadReplacesTheStickers) {
    const int id = 360;
    knownCategory(id);
    shelf().setDetail(id, stickertest::detailOfType(2));
    shelf().setPackage(id, testsupport::zipOf({{"1.png", "old"}}).toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    shelf().setPackage(id, testsupport::zipOf({{"1.png", "new"}}).toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    QFile f(stickertest::categoryDir(id) + "/1.png");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new");
    // The package request: a GET whose sealed parameters stay in the query.
    const auto recorded = service().requests();
    bool seen = false;
    for (const auto& r : recorded)
        if (r.path == fakeservice::kStickerPackagePath) {
            seen = true;
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.params, "{\"cid\":\"360\",\"is_new\":\"1\"}");
        }
    EXPECT_TRUE(seen);
}

// A second package that fails while its files are moved into place (a
// folder of the first stands where one of its files goes): the stickers it
// had already replaced come back whole, and the stored list and the model
// still name them.
TEST_F(PackageTest, AFailedReplacementKeepsTheOldSet) {
    const int id = 370;
    knownCategory(id);
    shelf().setDetail(id, stickertest::detailOfType(2));
    shelf().setPackage(id, testsupport::zipOf({{"1.png", "old 1"}, {"2.png", "old 2"}, {"3.png/frame", "f"}})
                               .toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    ASSERT_EQ(outcome(), QStringList({"progress 100", "ready 1"}));
    const QStringList listed = mivu::DbUtils::instance()->GetStickerCat(id);
    const QStringList modelFiles = MivuModel::instance()->getStickerId(id)->files;

    fe.clear();
    shelf().setPackage(id, testsupport::zipOf({{"1.png", "new 1"}, {"2.png", "new 2"}, {"3.png", "new 3"}})
                               .toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    EXPECT_EQ(outcome(), QStringList({"progress -1", "notice"}));
    auto read = [&](const QString& name) {
        QFile f(stickertest::categoryDir(id) + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    EXPECT_EQ(read("1.png"), "old 1");
    EXPECT_EQ(read("2.png"), "old 2");
    EXPECT_EQ(stickertest::filesIn(stickertest::categoryDir(id)), QStringList({"1.png", "2.png", "3.png/frame"}));
    EXPECT_EQ(mivu::DbUtils::instance()->GetStickerCat(id).value(10), listed.value(10));
    EXPECT_EQ(MivuModel::instance()->getStickerId(id)->files, modelFiles);
    EXPECT_TRUE(QDir(stickertest::dataDir() + "/sticker")
                    .entryList({".unpack-*", ".replaced-*"}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

// What a folder holds: each file below it (relative name) with its bytes.
std::map<QString, QByteArray> contentsOf(const QString& folder) {
    std::map<QString, QByteArray> out;
    for (const QString& name : stickertest::filesIn(folder)) {
        QFile f(folder + "/" + name);
        out[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    return out;
}

// Leftovers of replacements anywhere below the sticker folder.
QStringList leftoversBelow(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, {".unpack-*", ".replaced-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The archive is replaced on disk between its listing and its unpacking (a
// second download of the package writing the same file), by one that lacks
// a file the listing named: the archive is refused whole and the folder keeps
// its old set; nothing stands in for the file that was never written.
TEST_F(PackageTest, AnArchiveThatLosesAListedFileBeforeItUnpacksIsRefused) {
    QTemporaryDir scratch;
    const QString folder = scratch.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    mivutest::writeFile(scratch, "out/1.png", "old 1");
    const QString archive =
        mivutest::writeFile(scratch, "a.zip", testsupport::zipOf({{"1.png", "new 1"}, {"2.png", "new 2"}}));
    const QString shorter = mivutest::writeFile(scratch, "b.zip", testsupport::zipOf({{"2.png", "new 2"}}));
    archive::setStepHookForTests([&](const char* step) {
        if (QByteArray(step) == "listed") {
            QFile::remove(archive);
            QFile::rename(shorter, archive);
        }
    });
    const QStringList placed = stickers::unpackChecked(archive, folder);
    archive::setStepHookForTests(nullptr);
    EXPECT_EQ(placed, QStringList());
    EXPECT_FALSE(QFile::exists(shorter)) << "the archive was replaced";
    EXPECT_EQ(contentsOf(folder), (std::map<QString, QByteArray>{{"1.png", "old 1"}}));
}

// Whether this file system swaps two folders in one step (RENAME_EXCHANGE).
bool swapsInOneStep(const QString& parent) {
    QTemporaryDir a(parent + "/.probe-a-XXXXXX"), b(parent + "/.probe-b-XXXXXX");
    return a.isValid() && b.isValid() &&
           ::renameat2(AT_FDCWD, QFile::encodeName(a.path()).constData(), AT_FDCWD,
                       QFile::encodeName(b.path()).constData(), RENAME_EXCHANGE) == 0;
}

// The child of the test below: replaces the set in MIVU_PACKAGE_FOLDER with
// the archive MIVU_PACKAGE_ARCHIVE and kills itself (SIGKILL) at step
// MIVU_PACKAGE_KILL_AT of the unpacking (every rename is a step); with
// MIVU_PACKAGE_SET_ASIDE=1 it swaps as a file system without a one-step swap.
TEST(PackageChild, DISABLED_ReplaceUntilKilled) {
    const QString folder = qEnvironmentVariable("MIVU_PACKAGE_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by AReplacementKilledAtAnyStepLeavesTheOldOrTheNewSet";
    const int killAt = qEnvironmentVariableIntValue("MIVU_PACKAGE_KILL_AT");
    int steps = 0;
    archive::setStepHookForTests([&](const char*) {
        if (++steps == killAt)
            ::raise(SIGKILL);
    });
    archive::setOneStepSwapForTests(qEnvironmentVariableIntValue("MIVU_PACKAGE_SET_ASIDE") == 0);
    EXPECT_FALSE(stickers::unpackChecked(qEnvironmentVariable("MIVU_PACKAGE_ARCHIVE"), folder).isEmpty());
    archive::setOneStepSwapForTests(true);
    archive::setStepHookForTests(nullptr);
}

// A package replacing an earlier one is killed at each step of its
// replacement in turn, every rename included, on both roads of the swap: the
// one-step swap, and the set-aside road of a file system that cannot swap two
// paths. Once the next start has run, the category's folder holds the old set
// or the new one whole (never a mixture, never a file missing that the stored
// list names) and nothing the killed run left beside it. The one-step swap
// promises that much without the next start: the folder is whole at any kill.
TEST_F(PackageTest, AReplacementKilledAtAnyStepLeavesTheOldOrTheNewSet) {
    const int id = 380;
    knownCategory(id);
    shelf().setDetail(id, stickertest::detailOfType(2));
    shelf().setPackage(id, testsupport::zipOf({{"1.png", "old 1"}, {"2.png", "old 2"}, {"a/3.png", "old 3"}})
                               .toStdString());
    HTTPDownloadStickerCat(id, 0).Handle();
    ASSERT_EQ(outcome(), QStringList({"progress 100", "ready 1"}));
    const QString folder = stickertest::categoryDir(id);
    const std::map<QString, QByteArray> oldSet = contentsOf(folder);
    // The new package replaces two stickers and adds one; the old second stays.
    std::map<QString, QByteArray> newSet = oldSet;
    newSet["1.png"] = "new 1";
    newSet["a/3.png"] = "new 3";
    newSet["4.png"] = "new 4";
    QTemporaryDir scratch;
    const QString archive = mivutest::writeFile(
        scratch, "new.zip", testsupport::zipOf({{"1.png", "new 1"}, {"a/3.png", "new 3"}, {"4.png", "new 4"}}));

    const bool oneStepHere = swapsInOneStep(stickertest::dataDir());
    const auto killAtEachStep = [&](bool setAside) {
        int killedOld = 0, killedNew = 0;
        bool finished = false;
        for (int killAt = 1; killAt <= 40 && !finished; ++killAt) {
            SCOPED_TRACE(killAt);
            // The old set as the first download left it.
            ASSERT_TRUE(QDir(folder).removeRecursively());
            for (const auto& [name, bytes] : oldSet) {
                QDir().mkpath(QFileInfo(folder + "/" + name).path());
                QFile f(folder + "/" + name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            }
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("MIVU_PACKAGE_FOLDER", folder);
            env.insert("MIVU_PACKAGE_ARCHIVE", archive);
            env.insert("MIVU_PACKAGE_KILL_AT", QString::number(killAt));
            env.insert("MIVU_PACKAGE_SET_ASIDE", setAside ? "1" : "0");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(
                QCoreApplication::applicationFilePath(),
                {"--gtest_filter=PackageChild.DISABLED_ReplaceUntilKilled", "--gtest_also_run_disabled_tests"});
            ASSERT_TRUE(child.waitForFinished(mivutest::waitBound(60000)));
            const bool killed = child.exitStatus() == QProcess::CrashExit;
            finished = !killed;
            if (finished) {
                EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
            }

            const std::map<QString, QByteArray> atKill = contentsOf(folder);
            if (!setAside && oneStepHere) {
                EXPECT_TRUE(atKill == oldSet || atKill == newSet) << "a mixture or nothing at a kill at step " << killAt;
            }

            // The next start settles what the killed run left.
            stickers::removeUnpackLeftovers();
            EXPECT_EQ(leftoversBelow(stickertest::dataDir() + "/sticker").join(", ").toStdString(), "");
            const std::map<QString, QByteArray> after = contentsOf(folder);
            const bool isOld = after == oldSet, isNew = after == newSet;
            EXPECT_TRUE(isOld || isNew) << "a mixture after a kill at step " << killAt << " and the next start";
            if (!setAside && oneStepHere) {
                EXPECT_EQ(after, atKill) << "the clean-up changed the set";
            }
            EXPECT_TRUE(!finished || isNew);
            killedOld += killed && isOld ? 1 : 0;
            killedNew += killed && isNew ? 1 : 0;
        }
        EXPECT_TRUE(finished) << "the replacement never ended";
        EXPECT_GT(killedOld, 0);
        EXPECT_GT(killedNew, 0) << "no kill came after the swap";
    };
    for (const bool setAside : {false, true}) {
        SCOPED_TRACE(setAside ? "set-aside swap" : "one-step swap");
        killAtEachStep(setAside);
    }
}

} // namespace
