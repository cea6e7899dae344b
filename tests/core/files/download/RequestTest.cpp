// The request value: its id (the job's identity) and the fields its setters
// keep in step.
#include <gtest/gtest.h>

#include "core/files/MvDownloadRequest.h"

TEST(DownloadRequest, IdIsTheMd5OfLinkAndPath) {
    struct Case {
        const char* url;
        const char* path;
        const char* id;
    };
    const Case cases[] = {
        {"", "", ""},
        {"http://h/a.png", "", "9ef778804fd929ca71a038547aea542b"},
        {"http://h/a.png", "/tmp/x", "0ea6799b4eca528ddd62107884338071"},
        {"http://h/a.png/tmp/x", "", "0ea6799b4eca528ddd62107884338071"}, // no separator
        {"", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case& c : cases) {
        const MvDownloadRequest r(c.url, c.path, MvDownloadRequest::High, false, -1);
        EXPECT_EQ(r.getRequestId(), QString(c.id)) << c.url << " + " << c.path;
        EXPECT_EQ(MvDownloadRequest::generateRequestId(c.url, c.path), QString(c.id));
    }
}

TEST(DownloadRequest, SettersAndDefaults) {
    MvDownloadRequest r("http://h/a.png", "", MvDownloadRequest::Normal, true, 2048);
    EXPECT_EQ(r.getRange(), qMakePair(qint64(-1), qint64(-1)));
    EXPECT_EQ(r.getFirstBytesCount(), -1);
    EXPECT_FALSE(r.getHeaderOnly());
    EXPECT_FALSE(r.getTryGetImageSize());
    EXPECT_TRUE(r.getDownloadAsChunks());
    EXPECT_EQ(r.getFileSize(), 2048);

    // Only the link and the path change the id.
    r.setPriority(MvDownloadRequest::Critical);
    r.setRange(1, 2);
    r.setFileSize(7);
    EXPECT_EQ(r.getRequestId(), QString("9ef778804fd929ca71a038547aea542b"));
    r.setLocalPath("/tmp/x");
    EXPECT_EQ(r.getRequestId(), QString("0ea6799b4eca528ddd62107884338071"));
    r.setUrl("");
    r.setLocalPath("");
    EXPECT_EQ(r.getRequestId(), QString());

    // Asking for the image size ends the transfer after the picture header;
    // switching it off keeps the count.
    r.setTryGetImageSize(true);
    EXPECT_EQ(r.getFirstBytesCount(), 16384);
    r.setFirstBytesCount(100);
    r.setTryGetImageSize(false);
    EXPECT_EQ(r.getFirstBytesCount(), 100);

    const MvDownloadRequest copy = r;
    EXPECT_EQ(copy.getRange(), qMakePair(qint64(1), qint64(2)));
    EXPECT_EQ(copy.getPriority(), MvDownloadRequest::Critical);
}
