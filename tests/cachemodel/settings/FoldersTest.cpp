/*
 * Checks how folder and file paths are put together from the home folder, the current user id and
 * the download folder, and how ids and names are read back out of paths and links. A global
 * environment redirects the data folder into a temporary home before the first test runs. The user
 * id and the download folder are state shared by the whole process, so a test that depends on one
 * sets it before asking for a path. Parsers are checked with tables of input and expected result.
 */
#include "cachemodel/MivuModel.h"
#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"

#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One temporary home for the whole executable: the home folder is cached on
// first use. The data folder is missing at the start, so that the home folder
// has to be made level by level.
class HomeEnvironment : public ::testing::Environment {
public:
    // googletest calls this before the first test. The variable has to be set by then: a home
    // folder asked for earlier would be cached with the old value.
    void SetUp() override {
        home_ = std::make_unique<mivutest::TempHome>();
        dataHome_ = home_->path() + "/missing/data";
        qputenv("XDG_DATA_HOME", dataHome_.toLocal8Bit());
    }
    void TearDown() override { home_.reset(); }
    static QString dataHome() { return dataHome_; }

private:
    std::unique_ptr<mivutest::TempHome> home_;
    // Static, so that tests can read the path without a pointer to the environment object, which
    // googletest owns.
    static QString dataHome_;
};
QString HomeEnvironment::dataHome_;
// The initializer registers the environment before main runs. googletest takes ownership of the
// object and deletes it, so nothing here may delete it.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

TEST(Folders, HomeAndUserFolders) {
    const QString expectedHome = HomeEnvironment::dataHome() + "/MivuPC/";
    EXPECT_EQ(Utils::getHomeDirWithoutCreate(), expectedHome);
    EXPECT_EQ(UtilDir::getHomeDir(), expectedHome);
    EXPECT_TRUE(QDir(expectedHome).exists());

    // With id -1 there is no user, and the result is empty text, not a folder named "-1".
    UtilDir::setMyUserId(-1);
    EXPECT_TRUE(UtilDir::getUserDir().isEmpty());
    EXPECT_TRUE(UtilDir::getStickerHomeDir().isEmpty());
    UtilDir::setMyUserId(1234);
    EXPECT_EQ(UtilDir::getUserDir(), expectedHome + "1234");
    EXPECT_EQ(UtilDir::getStickerHomeDir(), expectedHome + "1234/sticker");
    EXPECT_FALSE(QDir(UtilDir::getUserDir()).exists()) << "not created here";

    // A second user in the same process gets their own folders.
    UtilDir::setMyUserId(5678);
    EXPECT_EQ(UtilDir::getUserDir(), expectedHome + "5678");
    EXPECT_EQ(UtilDir::getStickerHomeDir(), expectedHome + "5678/sticker");

    // 4294967303. Cut to 32 bits it would be 7, and this user would share the folder of user 7.
    const qint64 wide = (qint64(1) << 32) + 7;
    UtilDir::setMyUserId(wide);
    EXPECT_EQ(UtilDir::getMyUserId(), wide);
    EXPECT_EQ(UtilDir::getUserDir(), expectedHome + QString::number(wide));
}

TEST(Folders, StickerFilePaths) {
    UtilDir::setMyUserId(-1);
    EXPECT_TRUE(UtilDir::getStickerFilePath(5, 0).isEmpty()) << "no user: built-in stickers too";
    UtilDir::setMyUserId(1234);
    // Read after the id is set, since the path contains it.
    const QString stickers = UtilDir::getStickerHomeDir();
    struct Case {
        int sticker, category;
        QString path;
    };
    // Category 0 leads to a built-in resource ending in ".gif"; category 12 leads to the user's
    // folder, without an extension. A sticker number of 0 or -3, or a category of -1, gives an
    // empty path.
    const Case cases[] = {
        {5, 0, ":/Stickers/Sticker/5.gif"}, {5, 12, stickers + "/12/5"}, {0, 12, ""}, {5, -1, ""},
        {-3, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtilDir::getStickerFilePath(c.sticker, c.category), c.path) << c.sticker << "/" << c.category;
}

TEST(Folders, PathParsers) {
    struct Detail {
        const char* path;
        bool ok;
        int category, sticker;
    };
    // The two parts after the last "/sticker/" are category and sticker, and the marker's case
    // counts. One more level is accepted, as in "12/7/x", but not two. "12/5/../../../x.png"
    // cleans to "/home/u/x.png", which has no marker left. 4294967308 is 2^32 + 12 and would pass
    // as category 12 if cut to 32 bits.
    const Detail details[] = {
        {"/home/u/1234/sticker/12/5.png", true, 12, 5},
        {"/home/u/1234/sticker/12/5", true, 12, 5},
        {"/a/sticker/3/sticker/12/7/x", true, 12, 7}, // the last "/sticker/"
        {"/home/u/sticker/12/", false, -1, -1},
        {"/home/u/sticker/12", false, -1, -1},
        {"/home/u/sticker//5.png", false, -1, -1},
        {"/home/u/Sticker/12/5.png", false, -1, -1},
        // Read once cleaned: every spelling names the sticker it names on disk.
        {"/home/u/sticker/12/../31/5.png", true, 31, 5},
        {"/home/u/sticker/12/./5.png", true, 12, 5},
        {"/home/u/sticker/12//5.png", true, 12, 5},
        {"/home/u/sticker/12/5.png/", true, 12, 5},
        {"/home/u/sticker/12/5/../../../x.png", false, -1, -1},
        {"/a/sticker/3/sticker/12/7.png/x", false, -1, -1}, // a frame folder has no extension
        {"/a/sticker/3/7/x/y", false, -1, -1},
        // Numbers that cannot be read: none is taken as another sticker.
        {"/home/u/sticker/ab/cd.png", false, -1, -1},
        {"/home/u/sticker/12/2147483647.png", true, 12, 2147483647},
        {"/home/u/sticker/12/2147483648.png", false, -1, -1},
        {"/home/u/sticker/4294967308/5.png", false, -1, -1},
        {"/home/u/sticker/12/-5.png", false, -1, -1},
        {"/home/u/sticker/12/+5.png", false, -1, -1},
        {"/home/u/sticker/12/05.png", false, -1, -1},
        {"/home/u/sticker/12/0.png", false, -1, -1},
        {"/home/u/sticker/0/5.png", false, -1, -1},
        {"/home/u/sticker/12/5x.png", false, -1, -1},
        {"/home/u/sticker/12/ 5.png", false, -1, -1},
        {"/home/u/sticker/12/\u0665.png", false, -1, -1}, // a digit of another script
        {"/home/u/sticker/12/.png", false, -1, -1},
    };
    for (const Detail& d : details) {
        // Reset for each path, so that ids from the previous row cannot satisfy this one.
        int sticker = -1, category = -1;
        EXPECT_EQ(Utils::GetStickerDetailFromPath(d.path, &sticker, &category), d.ok) << d.path;
        EXPECT_EQ(category, d.category) << d.path;
        EXPECT_EQ(sticker, d.sticker) << d.path;
    }

    // The number comes from the folder directly above the file. "STICKER" in that place gives 0;
    // other words, a negative number or a missing folder give -1.
    const std::pair<const char*, int> tabs[] = {
        {"https://h/sticker/37/x.png", 37}, {"https://h/0/x.png", 0},  {"https://h/STICKER/x.png", 0},
        {"https://h/abc/x.png", -1},        {"https://h/-4/x.png", -1}, {"x.png", -1},
        {"37/x.png", 37},
    };
    for (const auto& t : tabs)
        EXPECT_EQ(Utils::getIdTabStickerFromUrl(t.first), t.second) << t.first;

    // Only the last "_thumb" is cut, so "x_thumb_thumb.gif" gives "x_thumb". Both a folder and the
    // suffix are required, otherwise the id is empty.
    const std::pair<const char*, const char*> giphy[] = {
        {"/c/gif/abc_thumb.gif", "abc"}, {"C:\\c\\x_thumb_thumb.gif", "x_thumb"}, {"abc_thumb.gif", ""},
        {"/c/abc.gif", ""},
    };
    for (const auto& g : giphy)
        EXPECT_EQ(Utils::GetGiphyIdFromPath(g.first), QString(g.second)) << g.first;

    // Backslashes come back as slashes. A name without a folder is returned unchanged.
    const std::pair<const char*, const char*> dirs[] = {{"C:\\a\\b.txt", "C:/a"}, {"b.txt", "b.txt"}, {"/x/y/", "/x/y"}};
    for (const auto& d : dirs)
        EXPECT_EQ(Utils::GetDirectoryFromPath(d.first), QString(d.second)) << d.first;

    EXPECT_EQ(Utils::genaratePrefix(""), QString());
    EXPECT_EQ(Utils::genaratePrefix("42"), QString("mv42"));
}

TEST(Folders, Md5FileNamesAndDownloadPaths) {
    auto md5 = [](const char* s) { return QString(QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex()); };
    // The hash covers the whole link, query included. The ending starts at the last dot of the
    // last part, so the dot in "a.b/file" adds none, while "?s=1" stays behind ".png".
    const std::pair<const char*, QString> names[] = {
        {"https://h.example/a/photo.jpg", md5("https://h.example/a/photo.jpg") + ".jpg"},
        {"https://h.example/a.b/file", md5("https://h.example/a.b/file")},
        {"https://h.example/x.png?s=1", md5("https://h.example/x.png?s=1") + ".png?s=1"},
        {"nolink", md5("nolink")},
    };
    for (const auto& n : names)
        EXPECT_EQ(Utils::genarateFileNameMd5(n.first), n.second) << n.first;

    MivuModel::instance()->setUrlFolderDownload("");
    EXPECT_TRUE(Utils::getPathFromMivuDownLoadDirectory("Cache/").isEmpty()) << "never the file system root";
    EXPECT_TRUE(Utils::genarateLocalPathFromLink("https://h.example/a.jpg").isEmpty());

    QTemporaryDir tmp;
    // The "data" level does not exist yet, so the check for Cache below also shows that missing
    // parents are made.
    const QString download = tmp.path() + "/data/MivuDownloads";
    MivuModel::instance()->setUrlFolderDownload(download);
    EXPECT_EQ(Utils::getPathFromMivuDownLoadDirectory("Cache/"), download + "/Cache/");
    EXPECT_TRUE(QDir(download + "/Cache").exists());
    EXPECT_EQ(Utils::genarateLocalPathFromLink("https://h.example/a.jpg"),
              download + "/Cache/" + md5("https://h.example/a.jpg") + ".jpg");
    // The model outlives this test, while the temporary folder is deleted when tmp goes out of
    // scope.
    MivuModel::instance()->setUrlFolderDownload("");
}

TEST(Folders, CreateAndExistenceTests) {
    QTemporaryDir tmp;
    // The deeper folder is tried first, while "a" is still missing; after the next call it would
    // succeed.
    Utils::CheckAndCreateFolder(tmp.path() + "/a/b");
    EXPECT_FALSE(Utils::isPathExist(tmp.path() + "/a/b")) << "parents are not made";
    Utils::CheckAndCreateFolder(tmp.path() + "/a");
    EXPECT_TRUE(Utils::isPathExist(tmp.path() + "/a"));

    QFile file(tmp.path() + "/f.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(Utils::fileExist(file.fileName()));
    // fileExist also accepts a folder, whereas isPathExist accepts folders only, as the last check
    // shows.
    EXPECT_TRUE(Utils::fileExist(tmp.path() + "/a"));
    EXPECT_FALSE(Utils::fileExist(tmp.path() + "/none"));
    EXPECT_FALSE(Utils::isPathExist(file.fileName()));
}

} // namespace
