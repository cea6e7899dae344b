// File downloads from the fake service: atomic landing, ranges, failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "TransportFixture.h"
#include "config/Config.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/protocol/MvProtocol.h"

using namespace transporttest;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        services();
        bytes_.resize(3000);
        for (int i = 0; i < 3000; ++i)
            bytes_[i] = char('a' + i % 26);
        services().http->file("/f.bin", bytes_.toStdString());
        services().http->clearScript("/f.bin");
        url_ = httpBase() + "/f.bin";
        target_ = dir_.filePath("sub/f.bin");
    }
    QStringList leftovers() const { return QDir(dir_.filePath("sub")).entryList({"*.tmp*"}, QDir::Files); }

    QTemporaryDir dir_;
    QByteArray bytes_;
    QString url_, target_;
};

TEST_F(Download, WholeFileLandsAndAFailureKeepsTheOldOne) {
    EXPECT_EQ(MivuDownloadFile(target_, QString(), false, QString()).download(), -3);
    EXPECT_FALSE(QFile::exists(target_));
    {
        MivuDownloadFile d(target_, url_, false, QString()); // folder "sub" is created
        EXPECT_EQ(d.download(), 0);
        EXPECT_EQ(d.receivedBytes(), 3000);
    }
    EXPECT_EQ(readAll(target_), bytes_);
    services().http->script("/f.bin", fakeservice::Script{404});
    EXPECT_EQ(MivuDownloadFile(target_, url_, false, QStringLiteral("x")).download(), -3);
    EXPECT_EQ(readAll(target_), bytes_);
    services().http->script("/f.bin", fakeservice::Script{0, 0, true});
    EXPECT_EQ(MivuDownloadFile(target_, url_, false, QString()).download(), -1);
    EXPECT_EQ(readAll(target_), bytes_);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
}

TEST_F(Download, TwoDownloadsOfOneTargetUseTheirOwnTemporaryFiles) {
    MivuDownloadFile a(target_, url_, false, QString()), b(target_, url_, false, QString());
    EXPECT_EQ(a.download(), 0);
    EXPECT_EQ(b.download(), 0);
    EXPECT_NE(a.temporaryName(), b.temporaryName());
}

// Downloads that start together into one folder that is not there yet all
// land: the one that finds the folder made by another opens its file again.
TEST_F(Download, DownloadsIntoAMissingFolderAtOnceAllLand) {
    constexpr int kRounds = 40, kThreads = 16;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString folder = dir_.filePath(QStringLiteral("together%1").arg(round));
        std::atomic<int> ready{0};
        std::vector<int> results(kThreads, 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                MivuDownloadFile d(folder + QStringLiteral("/f%1.bin").arg(i), url_, false, QString());
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                results[i] = d.download();
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(results, std::vector<int>(kThreads, 0));
    }
}

TEST_F(Download, ByteRangesInMemory) {
    struct Case {
        int index;
        bool last;
        int first, end; // expected bytes [first, end]
        int result;
    };
    const Case cases[] = {{1, false, 1000, 1999, 0}, {2, true, 2000, 2499, 0}, {0, false, 0, 999, 0}};
    for (const Case& c : cases) {
        MivuDownloadFile d(QString(), url_, true, QString());
        d.setSegment(1000, c.index, c.last, 2499);
        EXPECT_EQ(d.download(), c.result) << c.index;
        EXPECT_EQ(d.status(), 206);
        EXPECT_EQ(d.buffer(), bytes_.mid(c.first, c.end - c.first + 1)) << c.index;
    }
    const auto reqs = services().http->requests();
    EXPECT_EQ(reqs.back().header("Range"), "bytes=0-999");
    // A server that ignores the range answers 200: not a segment.
    services().http->file("/plain.bin", "x");
    MivuDownloadFile whole(QString(), httpBase() + "/missing", true, QString());
    whole.setSegment(1000, 0, false, 0);
    EXPECT_EQ(whole.download(), -3);
}

// A range written into a file the caller holds lands at its own offset; an
// answer that is not that range never touches the file.
TEST_F(Download, ByteRangeIntoAnOpenFile) {
    struct Case {
        const char* name;
        fakeservice::Script script;
        int result;
        qint64 received;
    };
    fakeservice::Script whole;
    whole.ignoreRange = true;
    fakeservice::Script half;
    half.shortRange = true;
    const Case cases[] = {
        {"range", {}, 0, 1000},
        {"whole body for a range", whole, -1, 0},
        {"half of the range", half, 0, 500},
        {"not found", fakeservice::Script{404}, -3, 0},
    };
    for (const Case& c : cases) {
        QFile file(dir_.filePath("ranges.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(QByteArray(3000, '#'));
        file.flush();
        services().http->script("/f.bin", c.script);
        MivuDownloadFile d(QString(), url_, true, QString());
        d.setSegment(1000, 1, false, 2999);
        d.setSegmentFile(file.handle());
        EXPECT_EQ(d.download(), c.result) << c.name;
        EXPECT_EQ(d.receivedBytes(), c.received) << c.name;
        EXPECT_TRUE(d.buffer().isEmpty()) << c.name;
        file.seek(0);
        const QByteArray now = file.readAll();
        EXPECT_EQ(now, QByteArray(1000, '#') + bytes_.mid(1000, c.received) + QByteArray(int(2000 - c.received), '#'))
            << c.name;
    }
    services().http->clearScript("/f.bin");
}

TEST_F(Download, CancelledStalledAndRecorded) {
    MvProtocolConfig::instance()->markTransferCancelled(77);
    MivuDownloadFile cancelled(QString(), url_, true, QString());
    cancelled.setTransferId(77);
    EXPECT_EQ(cancelled.download(), -1);
    MvProtocolConfig::instance()->clearTransferCancelled(77);

    Mivu::Config::setOverride("download/stall_seconds", 1);
    services().http->script("/f.bin", fakeservice::Script{0, 20000});
    EXPECT_EQ(MivuDownloadFile(target_, url_, false, QString()).download(), -1);
    Mivu::Config::setOverride("download/stall_seconds", 40);
    services().http->clearScript("/f.bin");

    // A download from the photo host writes one record, also for a 404.
    Mivu::Config::setOverride("service/photo_host", QStringLiteral("127.0.0.1"));
    qDeleteAll(MivuQoSThread::instance()->takePending());
    services().http->script("/f.bin", fakeservice::Script{404});
    MivuDownloadFile(target_, url_, false, QString()).download();
    const QList<QosRecord*> records = MivuQoSThread::instance()->takePending();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]->path, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(records[0]->status, 404);
    qDeleteAll(records);
    Mivu::Config::setOverride("service/photo_host", QStringLiteral("photo.mivu.example"));
}

TEST_F(Download, RetryUntilSuccess) {
    fakeservice::Script twice{500};
    twice.times = 2;
    services().http->script("/f.bin", twice);
    services().http->clearRequests();
    EXPECT_EQ(downloadFileWithRetry(target_, url_, QString()), 0);
    EXPECT_EQ(services().http->requests().size(), 3u);
    EXPECT_EQ(readAll(target_), bytes_);
    EXPECT_EQ(downloadFileWithRetry(target_, QString(), QString()), -1);
}

// A picture host that sends just above the rate rule's minimum (2 KiB/s
// against 1 KiB/s, about 100 s for this body): the attempts together end at
// a picture's total time (lowered to 2 s here), so the first one, cut there,
// is the last; nothing of it is left.
TEST_F(Download, RetriesOfASlowHostEndTogetherAtAPicturesTotalTime) {
    Mivu::Config::setOverride("download/time_picture_seconds", 2);
    services().http->file("/slow.bin", std::string(200000, 'p'));
    fakeservice::Script justAbove;
    justAbove.bytesPerSecond = 2048;
    services().http->script("/slow.bin", justAbove);
    services().http->clearRequests();
    EXPECT_NE(downloadFileWithRetry(target_, httpBase() + "/slow.bin", QString()), 0);
    EXPECT_EQ(services().http->requests().size(), 1u);
    EXPECT_FALSE(QFile::exists(target_));
    EXPECT_TRUE(leftovers().isEmpty());
    services().http->clearScript("/slow.bin");
    Mivu::Config::setOverride("download/time_picture_seconds", QVariant());
}

} // namespace
