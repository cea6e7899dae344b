/*
 * Checks the FileUtils helpers against real files, folders and symlinks below a temporary home
 * owned by the fixture. A test builds its starting state with write, calls one helper, then looks
 * at the disk through read or plain Qt calls, so a wrong result cannot hide behind the returned
 * bool. Refusals matter as much as successes: a refused call has to leave source and target as
 * they were. Steps inside a test build on each other, so reordering them changes what the later
 * checks mean.
 */
#include "MivuUtils/FileUtils.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using Mivu::Utility::FileUtils;

namespace {

class FileUtilsTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return home.path() + "/" + name; }

    // Creates missing parent folders first, so names such as "cache/sub/f1" work. The file is
    // closed when f goes out of scope at the return, which puts the bytes on disk before the
    // caller uses the path.
    QString write(const QString& name, const QByteArray& content)
    {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return p;
    }

    // The marker text for a file that cannot be opened keeps "gone" distinguishable from "present
    // but empty".
    static QByteArray read(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static QByteArray pattern(int size)
    {
        QByteArray b(size, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each such run, so byte 0 is 0
        // and byte 256 is 1. Swapped or repeated neighbouring blocks therefore show up in a
        // comparison.
        for (int i = 0; i < size; ++i)
            b[i] = char(i * 7 + i / 256);
        return b;
    }

    // Names in the folder other than the ones the test made (leftover temporary files).
    QStringList entries() const { return QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System); }

    mivutest::TempHome home;
};

} // namespace

TEST_F(FileUtilsTest, ExistenceAndShortcutChecks)
{
    const QString file = write("f.txt", "x");
    QDir().mkpath(path("dir"));
    QFile::link(file, path("link"));
    // The link target is never created. Existence checks follow the link and say false, while
    // isShortcut must still recognise the link itself.
    QFile::link(path("gone"), path("dangling"));
    write("Start.DESKTOP", "");
    write("app.lnk", "");

    // Shortcuts are symlinks or names with a .desktop or .lnk suffix in either case. The bare name
    // "desktop" has no suffix and must not match.
    const struct
    {
        QString p;
        bool exists, file, folder, shortcut;
    } cases[] = {
        {file, true, true, false, false},
        {path("dir"), true, false, true, false},
        {path("link"), true, true, false, true},
        {path("dangling"), false, false, false, true},
        {path("Start.DESKTOP"), true, true, false, true},
        {path("app.lnk"), true, true, false, true},
        {path("desktop"), false, false, false, false},
        {path("missing"), false, false, false, false},
        {QString(), false, false, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.p.toStdString();
        EXPECT_EQ(FileUtils::exists(c.p), c.exists) << name;
        EXPECT_EQ(FileUtils::fileExists(c.p), c.file) << name;
        EXPECT_EQ(FileUtils::folderExists(c.p), c.folder) << name;
        EXPECT_EQ(FileUtils::isShortcut(c.p), c.shortcut) << name;
    }
}

TEST_F(FileUtilsTest, CopyKeepsContentPermissionsAndExistingTargets)
{
    const QByteArray big = pattern(600 * 1024 + 13); // several blocks
    const QString src = write("src.bin", big);
    // Gives a mode of 0640, which differs from the 0644 a new file gets under the common umask
    // 022, so a copy that ignored permissions would be noticed.
    ASSERT_TRUE(QFile::setPermissions(src, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    EXPECT_TRUE(FileUtils::copy(src, path("new.bin"), false));
    EXPECT_EQ(read(path("new.bin")), big);
    // The mask 0x7077 keeps the owner, group and other bits and drops Qt's 0x0700 "user" bits,
    // which describe the current user's access rather than the stored mode.
    EXPECT_EQ(QFileInfo(path("new.bin")).permissions() & 0x7077, QFileInfo(src).permissions() & 0x7077);

    const QString old = write("old.bin", "old");
    EXPECT_FALSE(FileUtils::copy(src, old, false));
    EXPECT_EQ(read(old), QByteArray("old"));
    EXPECT_TRUE(FileUtils::copy(src, old, true));
    EXPECT_EQ(read(old), big);

    // Copying a file onto itself must not truncate it.
    EXPECT_TRUE(FileUtils::copy(src, src, true));
    EXPECT_EQ(read(src), big);

    QDir().mkpath(path("folder"));
    // Taken after the folder is made, so the final comparison sees nothing but what the failed
    // copies might add. Hidden names are listed too, which covers temporary files with a leading
    // dot.
    const QStringList before = entries();
    EXPECT_FALSE(FileUtils::copy(path("missing"), path("x"), true));
    EXPECT_FALSE(FileUtils::copy(path("folder"), path("x"), true));
    EXPECT_FALSE(FileUtils::copy(src, path("folder"), true));
    EXPECT_FALSE(FileUtils::copy(src, path("no/such/dir/x"), true));
    EXPECT_FALSE(FileUtils::copy(src, QString(), true));
    EXPECT_EQ(entries(), before) << "a failed copy leaves nothing behind";
}

TEST_F(FileUtilsTest, MoveRenamesAndRespectsOverwrite)
{
    const QString a = write("a", "A");
    const QString b = write("b", "B");
    // A refused move must touch neither side, so both contents are read back before the same pair
    // is moved with overwriting allowed.
    EXPECT_FALSE(FileUtils::move(a, b, false));
    EXPECT_EQ(read(a), QByteArray("A"));
    EXPECT_EQ(read(b), QByteArray("B"));

    EXPECT_TRUE(FileUtils::move(a, b, true));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(read(b), QByteArray("A"));

    EXPECT_TRUE(FileUtils::move(b, path("c"), false));
    EXPECT_EQ(read(path("c")), QByteArray("A"));
    EXPECT_FALSE(FileUtils::move(path("missing"), path("d"), true));
    QDir().mkpath(path("folder"));
    // Overwriting covers files, not folders: the call fails even with the flag set, and the source
    // has to survive.
    EXPECT_FALSE(FileUtils::move(path("c"), path("folder"), true));
    EXPECT_TRUE(QFile::exists(path("c")));
}

TEST_F(FileUtilsTest, MoveAcrossFileSystemsCopiesWithPermissions)
{
    // /dev/shm is a tmpfs on Debian; the test needs a second file system to mean anything.
    QTemporaryDir other(QStringLiteral("/dev/shm/mivu-move-XXXXXX"));
    // By device number: every tmpfs has the same device name.
    struct stat otherStat, homeStat;
    // The order of the conditions matters: both stat buffers are filled before st_dev is compared,
    // and a failed call skips the test without reading them.
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &otherStat) != 0 ||
        ::stat(QFile::encodeName(home.path()).constData(), &homeStat) != 0 ||
        otherStat.st_dev == homeStat.st_dev)
        GTEST_SKIP() << "no second file system available";
    const QByteArray content = pattern(300 * 1024);
    const QString src = other.path() + "/exe";
    {
        // The inner block closes the file, so its content is complete before the mode is set and
        // the move starts.
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(src, perms));
    const QString dst = write("exe", "old");

    // A rename cannot cross file systems, so the helper has to copy the bytes and the mode,
    // replace the old target and then delete the source.
    EXPECT_TRUE(FileUtils::move(src, dst, true));
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(read(dst), content);
    EXPECT_EQ(QFileInfo(dst).permissions() & 0x7077, perms & 0x7077);
}

TEST_F(FileUtilsTest, RemoveFileAndCreateFolder)
{
    const QString file = write("f", "x");
    const QString target = write("target", "keep");
    QFile::link(target, path("link"));
    QDir().mkpath(path("dir"));

    EXPECT_TRUE(FileUtils::removeFile(file));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(FileUtils::removeFile(file));
    // Removing a link must delete the link alone; the target is read back to prove it.
    EXPECT_TRUE(FileUtils::removeFile(path("link")));
    EXPECT_EQ(read(target), QByteArray("keep"));
    EXPECT_FALSE(FileUtils::removeFile(path("dir")));
    EXPECT_TRUE(QFileInfo(path("dir")).isDir());
    EXPECT_FALSE(FileUtils::removeFile(QString()));

    EXPECT_TRUE(FileUtils::createFolder(path("x/y/z")));
    EXPECT_TRUE(QFileInfo(path("x/y/z")).isDir());
    // An existing folder counts as success, so callers may repeat the call.
    EXPECT_TRUE(FileUtils::createFolder(path("x/y/z")));
    EXPECT_FALSE(FileUtils::createFolder(QString()));
    EXPECT_FALSE(FileUtils::createFolder(target + "/under-a-file"));
}

TEST_F(FileUtilsTest, ClearFolderBySizeRemovesOldestDownToTheKeptShare)
{
    // Ten files of 100 bytes, f0 oldest, some in a subfolder; a symlink to a file
    // outside the cache must be neither counted nor followed.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString outside = write("outside/big", QByteArray(5000, 'o'));
    auto fill = [&] {
        // Starts each case from the same ten files, since the case before may have deleted some of
        // them.
        QDir(path("cache")).removeRecursively();
        for (int i = 0; i < 10; ++i) {
            const QString p = write(QString("cache/%1f%2").arg(i % 2 ? "sub/" : "").arg(i), QByteArray(100, 'c'));
            QFile f(p);
            // ReadWrite keeps the content. WriteOnly would truncate the file to 0 bytes and spoil
            // the size sums.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        QFile::link(outside, path("cache/link"));
    };
    auto remaining = [&] {
        QStringList names;
        for (int i = 0; i < 10; ++i)
            if (QFile::exists(path(QString("cache/%1f%2").arg(i % 2 ? "sub/" : "").arg(i))))
                names << QString("f%1").arg(i);
        return names.join(',');
    };

    // Example for limit 500 and 50 percent: 1000 bytes exceed 500, the goal is 250, and deleting
    // f0 to f7 leaves 200. In the first row, counting the link's 5000-byte target would push the
    // total over the limit and trigger deletions.
    const struct
    {
        qint64 limit;
        int keepPercent;
        bool within;
        const char* left;
    } cases[] = {
        {1000, 50, true, "f0,f1,f2,f3,f4,f5,f6,f7,f8,f9"}, // at the limit: nothing to do
        {500, 50, true, "f8,f9"},                          // trimmed to at most 250 bytes
        {500, 100, true, "f5,f6,f7,f8,f9"},
        {500, 250, true, "f5,f6,f7,f8,f9"}, // clamped to 100
        {999, 0, true, ""},
        {950, -20, true, ""}, // clamped to 0
        {-1, 50, false, "f0,f1,f2,f3,f4,f5,f6,f7,f8,f9"},
    };
    for (const auto& c : cases) {
        fill();
        EXPECT_EQ(FileUtils::clearFolderBySize(path("cache"), c.limit, c.keepPercent), c.within) << c.limit;
        EXPECT_EQ(remaining(), QString(c.left)) << c.limit << " " << c.keepPercent;
        // Folders stay even when trimming has deleted the files in them.
        EXPECT_TRUE(QFileInfo(path("cache/sub")).isDir());
        EXPECT_EQ(read(outside).size(), 5000);
    }
    EXPECT_TRUE(FileUtils::clearFolderBySize(path("no-such-folder"), 0, 50));

    // An empty folder name must not mean the working folder.
    const QString cwd = QDir::currentPath();
    // With limit 0 and share 0, treating the empty name as the current folder would delete "big"
    // here.
    ASSERT_TRUE(QDir::setCurrent(path("outside")));
    EXPECT_FALSE(FileUtils::clearFolderBySize(QString(), 0, 0));
    // The working folder belongs to the whole process, so it is restored for later tests. The
    // check above is an EXPECT, which does not return early and so cannot skip this line.
    QDir::setCurrent(cwd);
    EXPECT_EQ(read(outside).size(), 5000);
}
