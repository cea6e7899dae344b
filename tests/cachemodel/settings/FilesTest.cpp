/*
 * Checks the file helpers in Utils with small files in temporary folders and with tables of input
 * and expected result. The system's opener and file manager are replaced by lambdas that record
 * what they are given, so the test can inspect each request. Those replacements and the black list
 * reach beyond a single test, so a test that sets one clears it at its end.
 */
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"

#include "os/Os.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QString makeFile(const QString& path, const QByteArray& content = QByteArray()) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

TEST(FileHelpers, ExtensionTitleAndIcon) {
    // Only the part after the last dot counts, a dot in a folder name does not, and the
    // one-character extension of a.c gives an empty text.
    const std::pair<const char*, const char*> exts[] = {
        {"C:/x/report.pdf", "pdf"}, {"C:/x/a.c", ""}, {"C:/x.d/file", ""}, {"a.cs", "cs"}, {"archive.tar.gz", "gz"},
    };
    for (const auto& e : exts)
        EXPECT_EQ(Utils::getFileExt(e.first), QString(e.second)) << e.first;

    const std::pair<const char*, const char*> titles[] = {
        {"C:\\x\\a.txt", "a.txt"}, {"C:/x/", ""}, {"", ""}, {"plain", "plain"}, {"/x\\y/z.md", "z.md"},
    };
    for (const auto& t : titles)
        EXPECT_EQ(Utils::getFileTitle(t.first), QString(t.second)) << t.first;

    // Case is ignored and something must stand before the dot, so .jpeg gets the default icon
    // while p.JPEG gets the image one.
    const std::pair<const char*, const char*> icons[] = {
        {"MOVIE.MPEG", ":/image/res/icon_video.svg"},  {"a.Docx", ":/image/res/icon_word.svg"},
        {"x.xml", ":/image/res/icon_html.svg"},        {"a.gz", ":/image/res/icon_default.svg"},
        {"abc", ":/image/res/icon_default.svg"},       {".jpeg", ":/image/res/icon_default.svg"},
        {"p.JPEG", ":/image/res/icon_image.svg"},      {"song.wav", ":/image/res/icon_mp3.svg"},
        {"x.pkg", ":/image/res/icon_dmg.svg"},         {"a.pptx", ":/image/res/icon_powerpoint.svg"},
    };
    for (const auto& i : icons) {
        EXPECT_EQ(Utils::getFileThumb(i.first), QString(i.second)) << i.first;
        EXPECT_EQ(Utils::getFileThumbPreview(i.first), QString(i.second)) << i.first;
    }
}

TEST(FileHelpers, ImageAndLinkTests) {
    struct Case {
        const char* name;
        bool check, allowGif, expected;
    };
    // With check off even a name without an extension is accepted. With it on, a GIF also needs
    // allowGif, and a bare .png is refused for having no name.
    const Case cases[] = {
        {"x.GIF", true, false, false}, {"x.GIF", true, true, true},  {"anything", false, false, true},
        {"a.jpeg", true, false, true}, {"p.Png", true, false, true}, {".png", true, false, false},
        {"a.bmp", true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::checkinFile(c.name, c.check, c.allowGif), c.expected) << c.name;

    // 0 stands for a file link, here even in capitals, 1 for lower-case http and https, and -1 for
    // the rest, which includes HTTP in capitals.
    const std::pair<const char*, int> links[] = {
        {"FILE:///C:/a.txt", 0}, {"HTTP://x", -1}, {"https://x", 1}, {"http://x", 1}, {"ftp://x", -1},
    };
    for (const auto& l : links)
        EXPECT_EQ(Utils::checkinFileLocal(l.first), l.second) << l.first;
}

TEST(FileHelpers, BlackListWantsLeadingDots) {
    QTemporaryDir tmp;
    MivuBlackList::instance()->setBlackList(".bat,.exe,,cmd");
    struct Case {
        QString path;
        bool evenIfNotFile;
        int expected;
    };
    // 1 means listed, 0 not listed and 2 not an ordinary file, which takes in a folder, a missing
    // path and an .lnk. With evenIfNotFile a missing path is judged by its name, so missing.exe
    // goes from 2 to 1.
    const Case cases[] = {
        {makeFile(tmp.path() + "/setup.EXE"), false, 1},
        {makeFile(tmp.path() + "/notes.txt"), false, 0},
        {makeFile(tmp.path() + "/app.lnk"), false, 2},
        {makeFile(tmp.path() + "/run.cmd"), false, 0}, // the entry lacks its dot
        {makeFile(tmp.path() + "/a.tar.bat"), false, 1},
        {tmp.path() + "/missing.exe", false, 2},
        {tmp.path() + "/missing.exe", true, 1},
        {tmp.path(), false, 2}, // a folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::checkinFileInBlackList(c.path, c.evenIfNotFile), c.expected) << qPrintable(c.path);
    MivuBlackList::instance()->setBlackList(QString());
}

TEST(FileHelpers, Md5AndCrc32) {
    QTemporaryDir tmp;
    EXPECT_EQ(Utils::getMD5(makeFile(tmp.path() + "/abc", "abc")), QString("900150983cd24fb0d6963f7d28e17f72"));
    QByteArray big(10000, 'z'); // more than one read block
    EXPECT_EQ(Utils::getMD5(makeFile(tmp.path() + "/big", big)),
              QString(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(Utils::getMD5(tmp.path() + "/none"), QString());

    EXPECT_EQ(Utils::hashCrc32("123456789", 9), static_cast<int>(0xCBF43926u));
    // The checksum has its top bit set, so it is negative as an int.
    EXPECT_LT(Utils::hashCrc32("123456789", 9), 0);
    EXPECT_EQ(Utils::hashCrc32("", 0), 0);
    EXPECT_EQ(Utils::hashCrc32("a", 1), static_cast<int>(0xE8B7BE43u));
}

TEST(FileHelpers, OpenAndShowUseTheLocalPath) {
    QTemporaryDir tmp;
    // If the name were parsed as URL text, # would start a fragment, ? a query, and %41 would turn
    // into A.
    const QString odd = makeFile(tmp.path() + "/a #1 ?x %41.txt", "x");
    QList<QUrl> opened;
    bool openerResult = true;
    Mivu::Os::setOpenerForTests([&](const QUrl& url) {
        opened.append(url);
        return openerResult;
    });
    EXPECT_EQ(Utils::openLocalFile(odd), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile(), odd) << "the name must survive as a URL";

    // Windows separators are converted, unless the name as given exists (a backslash is legal in a name).
    const QString backslashName = makeFile(tmp.path() + "/back\\slash.txt", "x");
    EXPECT_EQ(Utils::openLocalFile(backslashName), 0);
    EXPECT_EQ(opened.last().toLocalFile(), backslashName);
    // No file has this name with backslashes, so they are turned back into slashes and the file is
    // found.
    EXPECT_EQ(Utils::openLocalFile(QString(odd).replace('/', '\\')), 0);
    EXPECT_EQ(opened.last().toLocalFile(), odd);
    opened.clear();

    EXPECT_EQ(Utils::openLocalFile(tmp.path() + "/missing.txt"), 2);
    EXPECT_EQ(Utils::openLocalFile(""), 2);
    openerResult = false;
    EXPECT_EQ(Utils::openLocalFile(odd), -1);
    EXPECT_EQ(opened.size(), 1) << "a missing file is not handed to the opener";
    // The lambda refers to locals of this test and must be gone before they are.
    Mivu::Os::setOpenerForTests({});

    QStringList shown;
    Mivu::Os::setShowItemForTests([&](const QString& path) {
        shown.append(path);
        return false;
    });
    EXPECT_TRUE(Utils::showFolder(odd)) << "asked for, whatever the file manager answers";
    EXPECT_FALSE(Utils::showFolder(tmp.path() + "/missing.txt"));
    EXPECT_EQ(shown, QStringList{odd});
    Mivu::Os::setShowItemForTests({});
}

TEST(FileHelpers, ShareFileProgressToStatus) {
    // Input and result are different scales that share numbers: -5 stays -5, yet -6 and -10 both
    // become -3. Values with no rule of their own, such as 0, 5 and -17, give -8.
    const std::pair<int, int> cases[] = {
        {-16, -5}, {-15, -5}, {-14, -5}, {-5, -5}, {-13, -4}, {-11, -2}, {-10, -3}, {-6, -3},
        {-9, -9},  {-12, -8}, {-8, -8},  {-7, -8}, {0, -8},   {-17, -8}, {5, -8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::getMessageStatusFromShareFileProgress(c.first), c.second) << c.first;
}

} // namespace
