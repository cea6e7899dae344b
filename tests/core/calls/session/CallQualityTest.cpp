// A call's quality once a second: scores, levels, the Opus bitrate the
// partner's loss asks for, the end of media, the verdict, and the
// statistics file with its hand-over at the end of a call.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "cachemodel/MivuEvent.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/calls/CallQuality.h"
#include "core/calls/MivuCallStats.h"

namespace {

// Runs `seconds` ticks where each second adds `received` packets (of which
// `concealed` were concealed) with the given round trip and reported loss.
CallQuality::Tick run(CallQuality& q, CallQualityReading& r, int seconds, int received, int concealed = 0,
                      double rtt = 0, double lost = 0) {
    CallQuality::Tick last;
    for (int i = 0; i < seconds; ++i) {
        r.validPackets += received;
        r.concealedPackets += concealed;
        r.lastRtt = rtt;
        r.fractionLost = lost;
        last = q.tick(r);
    }
    return last;
}

TEST(CallQuality, ScoresAndLevels) {
    // 45 packets and 5 concealed a second: L = exp(-0.4), no other loss.
    CallQuality q(true);
    CallQualityReading r;
    auto t = run(q, r, 5, 45, 5);
    EXPECT_NEAR(t.sample.q1, std::exp(-0.4), 1e-4);
    EXPECT_DOUBLE_EQ(t.sample.q2, 1.0);
    EXPECT_NEAR(t.sample.score, 3.35, 0.01);
    EXPECT_EQ(t.level, CallQuality::Good);
    EXPECT_EQ(t.sample.packetsReceived, 45);
    EXPECT_EQ(t.sample.concealed, 5);
    EXPECT_EQ(t.sample.concealedTotal, 25);

    // A round trip of 4 s alone makes it bad, but only from the fifth tick.
    CallQuality slow(true);
    CallQualityReading s;
    for (int tick = 1; tick <= 5; ++tick) {
        t = run(slow, s, 1, 50, 0, 4000);
        EXPECT_LE(t.sample.score, 0.2 + 1e-9);
        EXPECT_EQ(t.level, tick < 5 ? CallQuality::Good : CallQuality::Bad) << tick;
    }
    EXPECT_EQ(slow.transitions(), QList<int>{5});
    t = run(slow, s, 1, 50);
    EXPECT_EQ(t.level, CallQuality::Good);
    EXPECT_EQ(slow.transitions(), (QList<int>{5, 6}));
}

// The quality says what was played, not only what came: a second whose
// packets all came but whose playback gave silence (the packets were never
// played) is bad, one half silent is not good; what the playback does not
// report (no samples given) leaves the packets' measure alone.
TEST(CallQuality, ASecondIsRatedByWhatThePlaybackGaveOfThePartner) {
    struct Case {
        const char* name;
        qint64 given, heard; // samples of the second
        CallQuality::Level level;
    };
    const Case cases[] = {
        {"all of it heard", 16000, 16000, CallQuality::Good},
        {"a frame short of it, as a playout's rounding leaves", 16000, 15360, CallQuality::Good},
        {"half of it silence", 16000, 8000, CallQuality::Bad},
        {"all of it silence", 16000, 0, CallQuality::Bad},
        {"nothing reported by the playback", 0, 0, CallQuality::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallQuality q(true);
        CallQualityReading r;
        CallQuality::Tick t;
        for (int second = 0; second < 6; ++second) {
            r.givenSamples += c.given;
            r.heardSamples += c.heard;
            t = run(q, r, 1, 25);
        }
        EXPECT_EQ(t.level, c.level) << "score " << t.sample.score;
        EXPECT_EQ(t.sample.packetsReceived, 25);
    }
}

TEST(CallQuality, BitrateFollowsTheReportedLoss) {
    struct Case {
        double lost;
        int bitrate;
    };
    for (const Case& c : {Case{0.15, CallQuality::kMediumLossBitrate}, Case{0.25, CallQuality::kHighLossBitrate},
                          Case{0.0, CallQuality::kLowLossBitrate}, Case{0.20, CallQuality::kLowLossBitrate}}) {
        CallQuality q(true);
        CallQualityReading r;
        EXPECT_EQ(run(q, r, 4, 50, 0, 0, c.lost).bitrate, 0) << c.lost;
        EXPECT_EQ(run(q, r, 1, 50, 0, 0, c.lost).bitrate, c.bitrate) << c.lost;
        EXPECT_EQ(run(q, r, 1, 50, 0, 0, c.lost).bitrate, 0) << "the counts start again";
    }
    // Speex calls keep their rate.
    CallQuality speex(false);
    CallQualityReading r;
    EXPECT_EQ(run(speex, r, 5, 50).bitrate, 0);
}

TEST(CallQuality, SilenceEndsMediaAndLowReceiveIsReportedOnce) {
    CallQuality q(true);
    CallQualityReading r;
    run(q, r, 19, 0);
    EXPECT_FALSE(q.noMedia());
    auto t = run(q, r, 1, 0);
    EXPECT_TRUE(q.noMedia());
    EXPECT_FALSE(t.lowReceive);
    // At most 5 packets a second: the 31st second reports, then counting starts again.
    // (each of them mostly concealed: bad)
    t = run(q, r, 11, 5, 20);
    EXPECT_TRUE(t.lowReceive);
    EXPECT_FALSE(run(q, r, 30, 5, 20).lowReceive);
    EXPECT_TRUE(run(q, r, 1, 5, 20).lowReceive);
    EXPECT_EQ(q.verdict(), 21) << "mostly bad, without media for 20 s";
}

// The partner's stream replaced: a source that took the place of the call's
// first one keeps the call only while the partner, who reported on the
// call's stream, goes on reporting (its sender started afresh); once the
// partner stopped reporting, that stream is a stranger's and the partner
// has gone 31 seconds after its last report, as a silent partner has. A
// partner that never reported is heard by its packets alone.
TEST(CallQuality, AStreamThatTookThePartnersPlaceKeepsTheCallOnlyWhileThePartnerReports) {
    struct Case {
        const char* name;
        bool everReported, reportsGoOn, anotherSource;
        int endsAfter; // seconds after the partner's last report; 0: never within 120 s
    };
    const Case cases[] = {
        {"the partner restarted its stream", true, true, true, 0},
        {"a stranger took the place of a partner that has gone", true, false, true, 31},
        {"the partner's own stream, its reports lost", true, false, false, 0},
        {"a partner that never reports", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallQuality q(true);
        CallQualityReading r;
        // The partner plays and reports for ten seconds.
        for (int i = 0; i < 10; ++i) {
            r.reportCame = c.everReported;
            run(q, r, 1, 25);
        }
        int endedAt = 0;
        for (int second = 1; second <= 120 && endedAt == 0; ++second) {
            r.reportCame = c.reportsGoOn && second % 5 == 0;
            r.anotherSource = c.anotherSource;
            if (run(q, r, 1, 25).lowReceive)
                endedAt = second;
        }
        EXPECT_EQ(endedAt, c.endsAfter);
        EXPECT_EQ(q.noMedia(), c.endsAfter != 0);
    }
}

TEST(CallQuality, Verdicts) {
    struct Case {
        int good, medium, bad, verdict;
    };
    // 45/5 a second is good (3.35); 30/10 medium (exp(-1) x 5 = 1.84); nothing bad.
    for (const Case& c : {Case{6, 0, 2, 50}, Case{4, 2, 4, 0}, Case{4, 5, 3, 40}, Case{4, 0, 5, 20}}) {
        CallQuality q(true);
        CallQualityReading r;
        run(q, r, 4, 45, 5); // the first four ticks are good whatever
        run(q, r, c.good - 4, 45, 5);
        run(q, r, c.medium, 30, 10);
        run(q, r, c.bad, 2, 30);
        EXPECT_EQ(q.verdict(), c.verdict) << c.good << " " << c.medium << " " << c.bad;
    }
}

TEST(CallQuality, StatisticsLine) {
    CallQualitySample s;
    s.tick = 7;
    s.concealed = 2;
    s.concealedTotal = 9;
    s.datagramsSent = 25;
    s.packetsReceived = 24;
    s.sentKbit = 14.0625;
    s.receivedKbit = 13.5;
    s.meanRtt = 41.5;
    s.lastRtt = 40;
    s.echoRtt = 12.25;
    s.echoLost = 0;
    s.echoRating = 4.5;
    s.score = 3.25;
    s.q1 = 0.8;
    s.q2 = 0.8125;
    EXPECT_EQ(CallQuality::line(s),
              QStringLiteral("[0,[7,[[\"41.5\",\"40\"],[0,0,0,0,0,0],[\"13.5\",\"24\"],[\"14.0625\",\"25\"],[2,9],"
                             "[12.25,0,4.5],[0],[3.25,0.8,0.8125]]]]"));
}

TEST(CallStats, EverySampleIsWrittenBeforeTheFileIsHandedOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("call.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier call\r\n");
    }
    MivuCallStats* stats = MivuCallStats::instance();
    stats->start(); // (also started with the call manager; once for the program)
    QList<MivuEvent*> before;
    MivuControlEvent::instance()->GetAllEvent(&before);
    qDeleteAll(before);

    stats->begin(path, 1002, false, 7000000001LL);
    CallQualitySample s;
    for (int tick = 1; tick <= 40; ++tick) {
        s.tick = tick;
        stats->addSample(s);
    }
    stats->end();
    stats->flush();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 41); // 40 lines and the empty text after the last end
    EXPECT_TRUE(lines[0].startsWith("[0,[1,"));
    EXPECT_TRUE(lines[39].startsWith("[0,[40,") && lines[39].endsWith('\r'));

    QList<MivuEvent*> events;
    MivuControlEvent::instance()->GetAllEvent(&events);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getCommand(), Command::CallFinished);
    EXPECT_EQ(events[0]->getId(), 1002);
    const auto* upload = dynamic_cast<call_end_cmd_st*>(events[0]->getEvent());
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->kind, 0);
    EXPECT_EQ(upload->callId, 7000000001LL);
    EXPECT_EQ(upload->qosText, path);
    qDeleteAll(events);
}

} // namespace

namespace {

TEST(CallQuality, EndOfCallSummary) {
    CallQuality q(true);
    CallQualityReading r;
    r.rttSamples = {40, 60};
    run(q, r, 4, 50);
    run(q, r, 1, 50, 0, 4000); // bad from the fifth tick
    r.rttSamples.clear();
    run(q, r, 1, 50);          // and good again
    CallEndFigures f;
    f.concealed = 5;
    f.duplicates = 2;
    f.outOfOrder = 1;
    f.expectedPackets = 0; // divides by 1
    f.shortestGapMs = 20;
    f.longestGapMs = 60;
    f.gapsMs = {20, 30, 61};
    f.smallestRtt = 38;
    f.largestRtt = 70;
    f.codecKind = 2;
    f.sampleRate = 16000;
    f.channels = 1;
    f.frameMs = 40;
    f.relayAddress = QStringLiteral("127.0.0.1:7078");
    f.receivedPackets = 300;
    f.sentPackets = 310;
    f.callToken = 77;
    f.registrationMs = 12;
    f.echoRtt = 0;
    f.echoLost = 0;
    f.echoes = {{QStringLiteral("127.0.0.1:7078"), 3, 10.5}};
    f.strays = 4;
    f.unfit = 1;
    f.otherSource = 120;
    f.unknownType = 3;
    f.overflow = 9;
    f.foreign = 2;
    // Per-second means: 50 for five seconds, 0 for the last: 250 / 6. The
    // engine's JSON writer escapes "/".
    EXPECT_EQ(q.endStatistics(f).toStdString(),
              std::string("{\"RxPktStat\":[5,2,1],\"RxLossPer\":[20,37,60],\"RTT\":[38,41.666667,70],\"JBUF\":[],"
                             "\"Network\":[],\"EWMA\":[5,6],\"Codec\":[\"opus\\/16000\\/1\",40],\"AdQ\":[],"
                             "\"RTPIP\":[\"127.0.0.1:7078\"],\"RxTotalPkg\":300,\"TxTotalPkg\":310,\"CallToken\":77,"
                             "\"InitMvrtpDuration\":12,\"LastEchoRating\":5,"
                             "\"EchoData\":[{\"server\":\"127.0.0.1:7078\",\"numRecv\":3,\"rttAvg\":10.5}],"
                             "\"RxDropPkg\":{\"Stray\":4,\"Unfit\":1,\"OtherSource\":120,\"UnknownType\":3,"
                             "\"Overflow\":9,\"Foreign\":2}}"));
}

} // namespace
