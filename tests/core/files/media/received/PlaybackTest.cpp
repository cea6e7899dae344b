// Voice-clip playback on the null audio device: the samples it is given are
// the clip's decoded frames; stop, a second play, a recall, a missing clip,
// a clip still being scrambled and the quit while waiting for it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "support/AmrFixture.h"
#include "MediaFixture.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/StringHelper.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/media/MivuDoPlayAudio.h"
#include "core/files/media/VoiceClip.h"
#include "core/receive/ReceiveServices.h"

using namespace mediatest;

namespace {

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        env();
        player_ = MivuAudioThread::instance();
        ASSERT_TRUE(player_->waitForState([](int s) { return s <= 0; }, 5000));
        env().front->drain();
        env().front->clear();
        takeSamples();
    }
    // A scrambled clip of `frames` frames stored for `localId`; returns its clear bytes.
    QByteArray storeClip(qint64 localId, int frames) {
        const QByteArray clear = amrfixture::clip(frames);
        const QString path = dir_.filePath(QStringLiteral("%1.amr").arg(localId));
        EXPECT_TRUE(writeAll(path, clear));
        EXPECT_TRUE(voiceclip::scrambleFile(path, kDbKey));
        MivuCache::instance()->setLocalIdWithAudioPath(localId, path);
        return clear;
    }
    static void play(qint64 localId, bool on) { MivuDoPlayAudio(localId, on).Handle(); }
    bool waitFinished() {
        return player_->waitForState([](int s) { return s == MivuAudioThread::Finished; }, 10000);
    }
    // The samples the device was given since the last call.
    QVector<qint16> takeSamples() {
        auto record = env().audio->record();
        std::lock_guard<std::mutex> hold(record->lock);
        QVector<qint16> out;
        out.swap(record->samples);
        return out;
    }

    QTemporaryDir dir_;
    MivuAudioThread* player_ = nullptr;
};

TEST_F(Playback, PlaysTheDecodedClip) {
    const QByteArray clear = storeClip(501, 25);
    play(501, true);
    EXPECT_EQ(player_->getState(), MivuAudioThread::Playing);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(takeSamples(), amrfixture::decode(clear));
}

TEST_F(Playback, StopAndSecondPlayEndTheClipPlaying) {
    const QByteArray longClip = storeClip(502, 150); // 3 s
    const QByteArray shortClip = storeClip(503, 10);
    const QVector<qint16> first = amrfixture::decode(longClip);

    // Stop while playing: the stop task returns once it ended.
    play(502, true);
    play(502, false);
    EXPECT_LE(player_->getState(), MivuAudioThread::Idle);
    ASSERT_TRUE(waitFinished());
    QVector<qint16> heard = takeSamples();
    EXPECT_LT(heard.size(), first.size());
    EXPECT_EQ(heard, first.mid(0, heard.size()));

    // A second play ends the first and plays the second whole.
    play(502, true);
    play(503, true);
    ASSERT_TRUE(waitFinished());
    heard = takeSamples();
    const QVector<qint16> second = amrfixture::decode(shortClip);
    ASSERT_GE(heard.size(), second.size());
    EXPECT_LT(heard.size(), first.size() + second.size());
    EXPECT_EQ(heard.mid(heard.size() - second.size()), second);

    // A recall of the message playing stops it; stopping when nothing plays
    // returns at once.
    play(502, true);
    receiveServices()->stopVoicePlayback();
    ASSERT_TRUE(waitFinished());
    EXPECT_LT(takeSamples().size(), first.size());
    play(502, false);
    EXPECT_EQ(player_->getState(), MivuAudioThread::Finished);
}

// The clip key is the signed-in user's: after a switch to another account,
// that account's clips play (not through the first account's key).
TEST_F(Playback, ClipKeyFollowsTheSignedInUser) {
    const QByteArray first = storeClip(508, 5);
    play(508, true);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(takeSamples(), amrfixture::decode(first));

    const char otherKey[] = "the-second-account-key";
    Core::instance()->setDbKey(QString::fromLatin1(otherKey));
    const QByteArray clear = amrfixture::clip(7);
    const QString path = dir_.filePath(QStringLiteral("509.amr"));
    ASSERT_TRUE(writeAll(path, clear));
    ASSERT_TRUE(voiceclip::scrambleFile(path, otherKey));
    MivuCache::instance()->setLocalIdWithAudioPath(509, path);
    play(509, true);
    const bool finished = waitFinished();
    const QVector<qint16> heard = takeSamples();
    Core::instance()->setDbKey(QString::fromLatin1(kDbKey));
    ASSERT_TRUE(finished);
    EXPECT_EQ(heard, amrfixture::decode(clear));
}

TEST_F(Playback, MissingClipIsReported) {
    MivuCache::instance()->setLocalIdWithAudioPath(504, QString());
    play(504, true);
    EXPECT_EQ(player_->getState(), MivuAudioThread::Finished);
    mivutest::RecordedEvent e;
    ASSERT_TRUE(env().front->waitFor(ViewEvent::Notice, 2000, &e));
    auto* text = e.payloadAs<text_event_st>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->code, -1);
    EXPECT_EQ(text->text, StringHelper::noticeText(865));
}

TEST_F(Playback, ClipBeingScrambledOrClearOrNotAmr) {
    // Played once its marker is gone.
    const QByteArray clear = storeClip(505, 5);
    const QString path = MivuCache::instance()->getAudioPathFromLocalId(505);
    ASSERT_TRUE(writeAll(voiceclip::markerPath(path), "busy"));
    player_->requestPlay(path, Core::instance()->getDbKey());
    QThread::msleep(300);
    EXPECT_EQ(player_->getState(), MivuAudioThread::Requested);
    QFile::remove(voiceclip::markerPath(path));
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(takeSamples(), amrfixture::decode(clear));

    // A clip that was never scrambled, and one that is not AMR, fail quietly.
    for (const QByteArray& bytes : {amrfixture::clip(5), QByteArray("not a clip")}) {
        const QString other = dir_.filePath(QStringLiteral("other.amr"));
        ASSERT_TRUE(writeAll(other, bytes));
        MivuCache::instance()->setLocalIdWithAudioPath(506, other);
        play(506, true);
        ASSERT_TRUE(waitFinished());
        EXPECT_TRUE(takeSamples().isEmpty());
    }
}

// A player asked to quit while it waits for a marker ends without waiting
// out the bound.
TEST_F(Playback, QuitEndsTheMarkerWait) {
    MivuAudioThread own;
    ASSERT_EQ(own.init(MivuMisc::instance()->getLocalEncryptKey()), 0);
    ASSERT_TRUE(own.doStart());
    storeClip(507, 5);
    const QString path = MivuCache::instance()->getAudioPathFromLocalId(507);
    ASSERT_TRUE(writeAll(voiceclip::markerPath(path), "busy"));
    own.requestPlay(path, Core::instance()->getDbKey());
    QThread::msleep(100);
    QElapsedTimer t;
    t.start();
    own.Destroy();
    EXPECT_LT(t.elapsed(), MivuAudioThread::kWaitMs / 2);
    own.requestPlay(path, Core::instance()->getDbKey()); // after the quit a request fails at once
    EXPECT_EQ(own.getState(), MivuAudioThread::Finished);
}

} // namespace
