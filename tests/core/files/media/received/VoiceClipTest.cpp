// Voice clips on disk: the block-wise scrambling and its file rewrite, the
// clip key, the protector job, and the duration of a clear clip.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "support/AmrFixture.h"
#include "MediaFixture.h"
#include "MivuUtils/AESUtils.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/files/media/MivuAudioProtector.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/media/VoiceClip.h"

namespace {

// The i / 7 term shifts the sequence a little further every seven bytes, so it does not simply
// repeat every 256 bytes and a block written at the wrong offset shows up. Byte 7, for example, is
// 7 * 37 + 1 = 260, kept as 4.
QByteArray pattern(int n) {
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 37 + i / 7) & 0xff);
    return b;
}

// The scrambled form by the definition: block-relative key positions.
QByteArray expected(const QByteArray& clear, const QByteArray& key) {
    QByteArray out = clear;
    // The key position restarts with each block. With a 3-byte key, byte 500 takes key[0], where
    // an unbroken run would take key[500 % 3], that is key[2]. The key must not be empty, since
    // its size is a divisor here.
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(clear[i] ^ key[(i % voiceclip::kBlockBytes) % key.size()]);
    return out;
}

TEST(VoiceClip, ScramblesBlockByBlockInPlace) {
    QTemporaryDir dir;
    const QByteArray key = "k3y";
    // The sizes sit around the 500-byte block: empty, one byte short of a block, exactly one,
    // exactly two, and two with a 234-byte rest.
    for (int size : {0, 499, 500, 1000, 1234}) {
        const QString path = dir.filePath(QStringLiteral("clip%1.amr").arg(size));
        const QByteArray clear = pattern(size);
        ASSERT_TRUE(mediatest::writeAll(path, clear));
        ASSERT_TRUE(voiceclip::scrambleFile(path, key)) << size;
        const QByteArray once = mediatest::readAll(path);
        EXPECT_EQ(once.size(), size);
        EXPECT_EQ(once, expected(clear, key)) << size;
        // A marker left behind would hold up playback, because the player stays in Requested while
        // one exists.
        EXPECT_FALSE(QFile::exists(voiceclip::markerPath(path))) << size;
        if (size > 500) { // byte 500 starts a block: key byte 0, not 500 % 3
            EXPECT_EQ(char(once[500] ^ clear[500]), key[0]);
        }
        // XOR with the same key positions undoes itself, so a second pass must give back the clear
        // bytes.
        ASSERT_TRUE(voiceclip::scrambleFile(path, key));
        EXPECT_EQ(mediatest::readAll(path), clear) << size;
    }
}

TEST(VoiceClip, KeyAndFailures) {
    // An empty key copies; the key stops at 511 bytes and at a NUL.
    char block[4] = {1, 2, 3, 4};
    // Source and destination are the same buffer, so this also covers use in place; the result is
    // the number of bytes handled.
    EXPECT_EQ(voiceclip::xorBlock(block, 4, "", 0, block), 4);
    EXPECT_EQ(QByteArray(block, 4), QByteArray("\x01\x02\x03\x04", 4));
    const QString local = MivuMisc::instance()->getLocalEncryptKey();
    const QString longKey(600, QLatin1Char('x'));
    // clipKey takes the key as cipher text under the local key, hence the encryption first. The
    // 600 characters come back cut to 511.
    EXPECT_EQ(voiceclip::clipKey(Mivu::Utility::AESUtils::encryptLocal(local, longKey), local).size(), 511);
    EXPECT_EQ(voiceclip::clipKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("ab")), local), "ab");
    EXPECT_TRUE(voiceclip::clipKey(QStringLiteral("not a cipher text"), local).isEmpty());

    QTemporaryDir dir;
    EXPECT_FALSE(voiceclip::scrambleFile(dir.filePath(QStringLiteral("missing.amr")), "k"));
    // A marker that cannot be written leaves the clip clear.
    const QString clip = dir.filePath(QStringLiteral("c.amr"));
    ASSERT_TRUE(mediatest::writeAll(clip, "clear"));
    // A directory at the marker's path makes opening the marker for writing fail, whatever the
    // user's permissions.
    ASSERT_TRUE(QDir().mkdir(voiceclip::markerPath(clip)));
    EXPECT_FALSE(voiceclip::scrambleFile(clip, "k"));
    EXPECT_EQ(mediatest::readAll(clip), "clear");
}

// The protector scrambles with the engine's database key; without one the
// clip stays clear.
TEST(VoiceClip, ProtectorJobUsesTheDatabaseKey) {
    mediatest::env();
    QTemporaryDir dir;
    const QByteArray clear = amrfixture::clip(30);
    const QString path = dir.filePath(QStringLiteral("p.amr"));
    ASSERT_TRUE(mediatest::writeAll(path, clear));
    const QString local = MivuMisc::instance()->getLocalEncryptKey();
    MivuAudioProtector::instance()->PushMessage(new MivuProtectorMsg(path, Core::instance()->getDbKey(), local));
    const QString clearPath = dir.filePath(QStringLiteral("q.amr"));
    ASSERT_TRUE(mediatest::writeAll(clearPath, clear));
    MivuAudioProtector::instance()->PushMessage(new MivuProtectorMsg(clearPath, QString(), local));
    // The protector works through its messages on its own time, so the file is polled. The 5 s
    // bound turns a job that never runs into a failed comparison below instead of a hang.
    QElapsedTimer t;
    t.start();
    while (mediatest::readAll(path) == clear && t.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_EQ(mediatest::readAll(path), expected(clear, mediatest::kDbKey));
    EXPECT_EQ(mediatest::readAll(clearPath), clear);
}

// Each whole frame counts 20 ms, whatever its type. A valid header without frames gives 0, while
// -1 is kept for a file that is absent or lacks the header. In the truncated case the last 10
// bytes of a 32-byte frame add nothing, leaving 2 * 20 = 40.
TEST(VoiceClip, Duration) {
    QTemporaryDir dir;
    const QByteArray type7(32, '\x3c'); // header 0x3c: type 7, 31 payload bytes
    const QByteArray noData(1, '\x7c'); // type 15: no payload, still 20 ms
    const struct {
        const char* name;
        QByteArray bytes;
        int ms;
    } cases[] = {
        {"100 frames of type 7", QByteArray("#!AMR\n") + type7.repeated(100), 2000},
        {"header only", QByteArray("#!AMR\n"), 0},
        {"no header", type7.repeated(3), -1},
        {"type 15 frames", QByteArray("#!AMR\n") + noData.repeated(5), 100},
        {"truncated last frame", QByteArray("#!AMR\n") + type7.repeated(2) + type7.left(10), 40},
        {"encoded clip", amrfixture::clip(50), 1000},
    };
    for (const auto& c : cases) {
        // The case name doubles as the file name, so it must not contain a slash.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(mediatest::writeAll(path, c.bytes));
        EXPECT_EQ(MivuAudioThread::getDuration(path), c.ms) << c.name;
    }
    EXPECT_EQ(MivuAudioThread::getDuration(dir.filePath(QStringLiteral("absent"))), -1);
}

} // namespace
