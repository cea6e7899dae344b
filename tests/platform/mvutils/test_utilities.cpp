/*
 * Checks file digests, shared file mappings, Base64, the processor serial and the network probe,
 * mostly through tables of named cases. Files live in a temporary folder that goes away with each
 * test, and larger ones are filled with a computed byte pattern so that lost or swapped data
 * shows. The probe reads its route table and interface flags from files the test writes, so its
 * answer does not depend on the machine's own network. Those source paths outlive a single call,
 * so they must be replaced before the folder is gone.
 */
#include "support/TempHome.h"
#include "mvutils/MvPing.h"
#include "mvutils/Utilities.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// i * 131 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding i /
// 4096 sets them apart: byte 0 is 0 and byte 4096 is 1, so a repeated or swapped block is noticed.
// The product stays within int up to about 16 million bytes.
QByteArray pattern(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return b;
}

using mivutest::writeFile;

} // namespace

TEST(Md5OfFile, KnownDigestsLargeFilesAndUnreadablePaths) {
    QTemporaryDir dir;
    // The extra 17 bytes leave a partial block at the end.
    const QByteArray big = pattern(5 * 1024 * 1024 + 17); // spans many read blocks
    // Nobody ever writes to this pipe, so an ordinary open for reading would block. Together with
    // /dev/zero, which has no end, it requires GetMd5 to turn away paths that are not regular
    // files and answer with an empty string.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
        QString expected;
    } cases[] = {
        {"empty", writeFile(dir, "empty", {}), "d41d8cd98f00b204e9800998ecf8427e"},
        {"one byte", writeFile(dir, "one", "a"), "0cc175b9c0f1b6a831c399e269772661"},
        {"multi-megabyte", writeFile(dir, "big", big),
         QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex())},
        {"missing", dir.filePath("nothing"), QString()},
        {"folder", dir.path(), QString()},
        {"fifo (would block)", dir.filePath("fifo"), QString()},
        {"device (never ends)", "/dev/zero", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mivu::Utilities::GetMd5(c.path), c.expected);
    }
}

TEST(MappedFile, WritesThroughAndGivesTheFileItsLength) {
    // The calls below pass the bare numbers 2 and 1. The build stops on a platform where they mean
    // something else.
    static_assert(PROT_WRITE == 2 && MAP_SHARED == 1, "callers pass protection 2 and flags 1");
    QTemporaryDir dir;
    // One byte, exactly 4096, one byte more, and several megabytes with an odd tail cover both
    // sides of a common page size.
    for (int size : {1, 4096, 4097, 6 * 1024 * 1024 + 3}) {
        SCOPED_TRACE(size);
        const QString path = dir.filePath(QString::number(size));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The file is still empty after this. The mapping call has to extend it, because touching
        // a mapped page beyond the end of the file raises SIGBUS.
        ASSERT_EQ(::lseek(fd, size - 1, SEEK_SET), size - 1); // a seek alone does not extend the file
        void* p = mivu::mmap(nullptr, static_cast<size_t>(size), 2, 1, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        ASSERT_NE(p, nullptr);
        const QByteArray data = pattern(size);
        std::memcpy(p, data.constData(), static_cast<size_t>(size));
        EXPECT_EQ(mivu::munmap(p, static_cast<size_t>(size)), 0);
        ::close(fd);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Reading through the file and comparing everything also checks the length: 4097 bytes
        // must not be rounded up to two pages.
        EXPECT_EQ(f.readAll(), data);
    }
}

TEST(MappedFile, FailuresAnswerMapFailed) {
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("f")).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mivu::mmap(nullptr, 0, 2, 1, fd, 0), MAP_FAILED);
    EXPECT_EQ(mivu::mmap(nullptr, 16, 2, 1, -1, 0), MAP_FAILED);
    ::close(fd);
    // The file is still empty, so mapping 16 bytes would mean growing it.
    const int ro = ::open(QFile::encodeName(dir.filePath("f")).constData(), O_RDONLY);
    EXPECT_EQ(mivu::mmap(nullptr, 16, 2, 1, ro, 0), MAP_FAILED); // cannot extend a read-only file
    ::close(ro);
    // None of the failed calls may have changed the length.
    EXPECT_EQ(QFileInfo(dir.filePath("f")).size(), 0);
}

TEST(Base64Codec, RoundTripsAndRejectsBadInput) {
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    const QByteArray raw("\x00\x01\xFEhello\xFF", 9);
    const QByteArray text = mivu::Base64::Encode(raw);
    EXPECT_EQ(text, raw.toBase64());
    EXPECT_EQ(mivu::Base64::Decode(text), raw);

    std::vector<unsigned char> out(mivu::Base64::EstimateDecodedSize(static_cast<size_t>(text.size())) + 1);
    EXPECT_EQ(mivu::Base64::Decode(text.constData(), static_cast<size_t>(text.size()), out.data(), out.size()), 9);
    EXPECT_EQ(0, std::memcmp(out.data(), raw.constData(), 9));

    std::vector<char> enc(mivu::Base64::EstimateEncodedSize(9));
    // The buffer overload returns the number of characters written, 12 for these 9 bytes, so the
    // buffer of 3 below gets -1.
    EXPECT_EQ(mivu::Base64::Encode(reinterpret_cast<const unsigned char*>(raw.constData()), 9, enc.data(), enc.size()),
              text.size());
    EXPECT_EQ(mivu::Base64::Encode(reinterpret_cast<const unsigned char*>(raw.constData()), 9, enc.data(), 3), -1);

    struct {
        const char* name;
        QByteArray text;
    } bad[] = {{"not base64", "@@@@"}, {"stray character", "aGVs*G8="}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_TRUE(mivu::Base64::Decode(b.text).isEmpty());
        // Bad text gives an empty array from one overload and -1 from the other.
        EXPECT_EQ(mivu::Base64::Decode(b.text.constData(), static_cast<size_t>(b.text.size()), out.data(), out.size()), -1);
    }
    EXPECT_EQ(mivu::Base64::Decode(text.constData(), static_cast<size_t>(text.size()), out.data(), 4), -1); // too small
}

TEST(ProcessorSerial, StableTerminatedAndCutToTheBuffer) {
    char a[256], b[256];
    // With the buffer full of 'x', a missing terminator would make strlen run past n.
    std::memset(a, 'x', sizeof a);
    const int n = mivu::Utilities::GetPSN(a, sizeof a);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::strlen(a), static_cast<size_t>(n));
    mivu::Utilities::GetPSN(b, sizeof b);
    EXPECT_STREQ(a, b);

    char small[5];
    // Five bytes hold four characters and the terminator, so the result must be the first four
    // characters of the full serial.
    EXPECT_EQ(mivu::Utilities::GetPSN(small, sizeof small), 4);
    EXPECT_EQ(std::string(small), std::string(a, 4));
    EXPECT_EQ(mivu::Utilities::GetPSN(small, 0), 0);
}

// The probe answers true only when three things agree: a route with destination 00000000, that
// route's own up bit (0003 has it, 0002 does not), and the up bit in the interface's flags file
// (0x1003 against 0x1002). Each failing case removes one of them or leaves the table empty.
TEST(NetworkProbe, NeedsADefaultRouteOnAnInterfaceThatIsUp) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("net/eth0");
    QDir(dir.path()).mkpath("net/wlan0");
    writeFile(dir, "net/eth0/flags", "0x1003\n");  // up
    writeFile(dir, "net/wlan0/flags", "0x1002\n"); // down
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Its destination is not zero, so this route does not count as a default route.
    const QByteArray lanOnly = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    struct Case {
        const char* name;
        QByteArray table;
        bool reachable;
    } cases[] = {
        {"default route on an up interface", header + lanOnly + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", true},
        {"default route on a down interface", header + "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n", false},
        {"no default route", header + lanOnly, false},
        {"default route not up", header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", false},
        {"unknown interface", header + "eth9\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", false},
        {"empty table", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same route file is rewritten each round, so an answer remembered from the case
        // before would fail.
        MvPing::setSources(writeFile(dir, "route", c.table), dir.filePath("net"));
        EXPECT_EQ(MvPing::ping(), c.reachable);
        // Names under .invalid never resolve, so a true answer here shows that the host is not
        // looked up.
        EXPECT_EQ(MvPing::ping("example.invalid"), c.reachable);
    }
    MvPing::setSources(dir.filePath("missing"), dir.filePath("net"));
    EXPECT_FALSE(MvPing::ping());
    // Drops the paths into the temporary folder before it is deleted.
    MvPing::setSources(QString(), QString());
}
