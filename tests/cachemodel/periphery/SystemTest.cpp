/*
 * Checks the disk identity decoder, phone number parsing, the login log file and the statistics
 * hits. LoginLogTest prepares the log's path and an empty key list in MivuModel; StatisticsTest
 * builds on it because submitToGA records its keys in that same list. The page server lives on the
 * test thread, so requests are accepted and recorded only while the test runs Qt events. The
 * configured page must point at the server's port before a hit is submitted.
 */
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuVersion.h"
#include "PeripheryHome.h"
#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"

#include <config/Config.h>
#include <os/Disk.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Wait.h"

namespace {

// 512 bytes of an identify answer with the three text fields filled in.
QByteArray identify(const QByteArray& model, const QByteArray& firmware, const QByteArray& serial) {
    QByteArray data(512, '\0');
    const auto put = [&data](int firstWord, int words, const QByteArray& text) {
        for (int i = 0; i < words * 2; ++i) {
            const char c = i < text.size() ? text[i] : ' ';
            // Two characters per little-endian word, the first in the high byte.
            data[2 * (firstWord + i / 2) + (i % 2 == 0 ? 1 : 0)] = c;
        }
    };
    // Word numbers double into byte offsets: the model fills bytes 54 to 93, the firmware 46 to 53
    // and the serial 20 to 39. The decoded text joins them in the order of these calls, not in the
    // order of the block.
    put(27, 20, model);
    put(23, 4, firmware);
    put(10, 10, serial);
    return data;
}

TEST(DiskIdentityTest, DecodesTheIdentifyFields) {
    struct Case { const char* name; QByteArray data; std::string expected; };
    QByteArray zeroFirmware = identify("  MODEL", "", "SER");
    // Byte 52 holds the second character of its word and byte 53 the first, so the field reads six
    // spaces, X, zero. The expected MODELSER has no X: it is lost along with the zero.
    zeroFirmware[2 * 26] = '\0';     // last firmware word: a zero byte ends the field
    zeroFirmware[2 * 26 + 1] = 'X';
    QByteArray zeroInModel = identify("ABxCD", "FW", "SER");
    // Byte 57 is the third character, the x. AB is expected alone, so firmware and serial are
    // dropped too.
    zeroInModel[2 * 28 + 1] = '\0';  // a zero byte inside the model ends the whole text
    const Case cases[] = {
        {"fixture", identify("  WDC WD10EZEX-00BN5A0", "01.01A01", "     WD-WCC3F1234567"),
         "WDC WD10EZEX-00BN5A001.01A01WD-WCC3F1234567"},
        {"spaces only", identify("", "FW1", "S1"), "FW1S1"},
        {"zero byte last", zeroFirmware, "MODELSER"},
        {"zero byte inside", zeroInModel, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mivu::Os::decodeAtaIdentity(reinterpret_cast<const unsigned char*>(c.data.constData()), 512),
                  c.expected);
    }
    EXPECT_EQ(Mivu::Os::decodeAtaIdentity(nullptr, 512), "");
    EXPECT_EQ(Mivu::Os::decodeAtaIdentity(reinterpret_cast<const unsigned char*>(cases[0].data.constData()), 511), "");
    // The machine's own identity is stable between calls (empty on most virtual machines).
    EXPECT_EQ(Utils::getDiskInfo(), Utils::getDiskInfo());
}

TEST(PhoneNumberTest, InternationalFormOnly) {
    QString code = "x", national = "x", region = "x";
    EXPECT_TRUE(Utils::parsePhoneNumber("+44 20 7946 0958", code, national, region));
    EXPECT_EQ(code, "44");
    EXPECT_EQ(national, "02079460958");
    EXPECT_EQ(region, "GB");
    EXPECT_TRUE(Utils::parsePhoneNumber("+84912345678", code, national, region));
    EXPECT_EQ(code, "84");
    EXPECT_EQ(region, "VN");
    for (const char* bad : {"0912345678", "", "+", "+44 1", "+999 123"}) {
        SCOPED_TRACE(bad);
        code = national = region = "x";
        // A refusal must clear all three outputs, so that no part of an earlier number is left for
        // the caller.
        EXPECT_FALSE(Utils::parsePhoneNumber(bad, code, national, region));
        EXPECT_TRUE(code.isEmpty() && national.isEmpty() && region.isEmpty());
    }
}

class LoginLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        periphery::home();
        path_ = UtilDir::getHomeDir() + "/loginLog";
        // The model is one instance for the whole program, so keys left by an earlier test would
        // show up here.
        MivuModel::instance()->clearLoginLogList();
    }
    void TearDown() override {
        QFile::remove(path_);
        MivuModel::instance()->clearLoginLogList();
    }
    void write(const QByteArray& content, const QDateTime& modified) {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        ASSERT_TRUE(f.flush());
        // The time is set after the flush, since writing out buffered bytes later would stamp the
        // file with the current time again.
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QString path_;
};

TEST_F(LoginLogTest, TodayKeepsKeysOnceAndAnOlderFileIsDropped) {
    // Four lines give three keys: the second aa is a repeat, Aa counts as different, and the
    // carriage return after bb is stripped.
    write("aa\nbb\r\naa\nAa\n", QDateTime::currentDateTime());
    EXPECT_EQ(Utils::getLoginLog(), (QStringList{"aa", "bb", "Aa"}));
    EXPECT_EQ(MivuModel::instance()->getLoginLogList(), (QStringList{"aa", "bb", "Aa"}));

    write("aa\n", QDateTime::currentDateTime().addDays(-1));
    EXPECT_TRUE(Utils::getLoginLog().isEmpty());
    EXPECT_TRUE(MivuModel::instance()->getLoginLogList().isEmpty());
    EXPECT_FALSE(QFile::exists(path_));
    EXPECT_TRUE(Utils::getLoginLog().isEmpty()); // no file at all
}

// A page server on 127.0.0.1 that records the query of every request.
class StatisticsTest : public LoginLogTest {
protected:
    void SetUp() override {
        LoginLogTest::SetUp();
        ASSERT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request can arrive in pieces; it counts only once the blank line that ends
                    // its headers is in.
                    buffer_[s] += s->readAll();
                    if (!buffer_[s].contains("\r\n\r\n"))
                        return;
                    const QByteArray line = buffer_[s].left(buffer_[s].indexOf("\r\n"));
                    // The request line reads method, target, version, so item 1 is the path with
                    // its query. It is recorded before the answer is decided, so held requests
                    // count too.
                    targets_.append(line.split(' ').value(1));
                    if (!answer_)
                        return; // holds the request open
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++closed_; });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        Mivu::Config::setOverride("services/statistics_page",
                                  QString("http://127.0.0.1:%1/pc/thongke.html").arg(server_.serverPort()));
    }
    void TearDown() override {
        Mivu::Config::setOverride("services/statistics_page", QVariant());
        LoginLogTest::TearDown();
    }
    // Runs the event loop until `count` hits arrived or two seconds passed.
    void waitFor(int count) {
        mivutest::waitUntil([&] { return targets_.size() >= count; }, mivutest::ExactMs{2000},
                            mivutest::RunQtEvents{});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100); // a stray extra hit would show
    }
    static QUrlQuery query(const QByteArray& target) {
        // The host is only there to make a full URL. The target is taken as encoded, so an escaped
        // & inside a label does not split the query.
        return QUrlQuery(QUrl::fromEncoded("http://h" + target));
    }

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffer_;
    QList<QByteArray> targets_;
    bool answer_ = true;
    // Answered requests end here too, through the server's own close, so the count is read only in
    // the test that sets answer_ to false.
    int closed_ = 0; // connections the client closed
};

TEST_F(StatisticsTest, OneHitPerKeyWithEncodedValues) {
    Utils::submitToGA("cat", "open", "a&b=c#d+e%f g");
    Utils::submitToGA("cat", "open", "again");  // same key: no hit
    Utils::submitToGA("cat", "close", "");      // empty label: the about version
    waitFor(2);
    ASSERT_EQ(targets_.size(), 2);
    QList<QUrlQuery> queries{query(targets_[0]), query(targets_[1])};
    // The two hits may arrive in either order, so the open one is moved to the front.
    if (queries[0].queryItemValue("action") != "open")
        std::swap(queries[0], queries[1]);
    EXPECT_TRUE(targets_[0].startsWith("/pc/thongke.html?category="));
    EXPECT_EQ(queries[0].queryItemValue("category", QUrl::FullyDecoded), "cat");
    EXPECT_EQ(queries[0].queryItemValue("label", QUrl::FullyDecoded), "a&b=c#d+e%f g");
    EXPECT_EQ(queries[1].queryItemValue("label", QUrl::FullyDecoded), Mivu::MivuVersion::getAboutVersion());
    EXPECT_EQ(MivuModel::instance()->getLoginLogList(), (QStringList{"catopen", "catclose"}));
}

// Threads sending one key at once send one hit; a hit whose page never
// answers is ended by the next clearWebView, not by an earlier one.
TEST_F(StatisticsTest, OneHitPerKeyFromRacingThreadsAndClearEndsOpenHits) {
    answer_ = false;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([] { Utils::submitToGA("cat", "race", "x"); });
    // No Qt events run during the join, so it would hang if submitToGA waited for this thread's
    // event loop.
    for (auto& t : senders)
        t.join();
    // Only one hit should come, so asking for two spends the full two seconds looking for a
    // duplicate.
    waitFor(2);
    ASSERT_EQ(targets_.size(), 1);
    EXPECT_EQ(closed_, 0);

    MivuModel::instance()->clearWebView();
    QElapsedTimer t;
    t.start();
    while (closed_ < 1 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(closed_, 1) << "the open hit was ended";

    // This hit starts after the first clear and must stay open until the second, which takes
    // closed_ from 1 to 2.
    Utils::submitToGA("cat", "later", "x");
    waitFor(2);
    EXPECT_EQ(targets_.size(), 2);
    EXPECT_EQ(closed_, 1);
    MivuModel::instance()->clearWebView();
    t.restart();
    while (closed_ < 2 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(closed_, 2);
}

TEST_F(StatisticsTest, SecondFormSendsEveryTimeFromAnyThread) {
    // The worker has ended before the server reads anything, so a hit must not depend on its
    // sending thread living on. A null label becomes the about version, and the repeat is sent as
    // well, with no key recorded.
    std::thread worker([] {
        Utils::submitToGA_v2("cat", "v2", nullptr);
        Utils::submitToGA_v2("cat", "v2", nullptr);
    });
    worker.join();
    waitFor(2);
    ASSERT_EQ(targets_.size(), 2);
    EXPECT_EQ(query(targets_[0]).queryItemValue("label", QUrl::FullyDecoded), Mivu::MivuVersion::getAboutVersion());
    EXPECT_TRUE(MivuModel::instance()->getLoginLogList().isEmpty());
}

} // namespace
