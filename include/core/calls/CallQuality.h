#pragma once
// How a call sounds, measured once a second while its media runs: the score
// of the last second (0 to 5) from loss, round trip, jitter and the loss the
// partner reports, the level the front end shows, the Opus bitrate the loss
// asks for, and the end of media. Each second's figures are one sample for
// the statistics file; at the end the ticks give the call's verdict.
#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "core/core_export.h"

// One second of a call, as written to the statistics file.
struct CallQualitySample {
    int tick = 0;
    int concealed = 0;      // this second
    int concealedTotal = 0;
    int reserved = 0;
    int datagramsSent = 0;  // this second
    int packetsReceived = 0;
    double sentKbit = 0;
    double receivedKbit = 0;
    double meanRtt = 0;     // ms, of this second's samples
    double lastRtt = 0;
    double echoRtt = 0;
    double echoLost = 0;
    double echoRating = 0;
    double score = 0;
    double q1 = 0;          // receive quality
    double q2 = 0;          // network quality
};

// What the call session reads each second: totals so far and this second's figures.
struct CallQualityReading {
    qint64 validPackets = 0;    // total
    qint64 concealedPackets = 0; // total
    qint64 sentDatagrams = 0;   // total
    qint64 receivedBytes = 0;   // since the last reading
    qint64 sentBytes = 0;       // since the last reading
    double lastRtt = 0;         // ms, from the partner's last receiver report
    QVector<double> rttSamples; // since the last reading
    double jitter = 0;          // RTP timestamp units
    double fractionLost = 0;    // reported by the partner, 0 to 1
    double echoRtt = 0, echoLost = 0, echoRating = 0;
    // A report about the call's own stream came since the last reading.
    bool reportCame = false;
    // The source the call plays is not the first one it played.
    bool anotherSource = false;
    // What the playback gave (totals, in samples): all of it, and what of it
    // carried the partner's stream rather than silence (0 and 0: not known).
    qint64 givenSamples = 0, heardSamples = 0;
};

// What the call session knows at the end of a call, for its summary.
struct CallEndFigures {
    qint64 concealed = 0, duplicates = 0, outOfOrder = 0, expectedPackets = 0;
    qint64 shortestGapMs = 0, longestGapMs = 0;
    QList<qint64> gapsMs;
    double smallestRtt = 0, largestRtt = 0;
    int codecKind = 0; // 2: Opus, 1: Speex
    int sampleRate = 0, channels = 0, frameMs = 0;
    QString relayAddress; // "host:port" of the RTP relay
    qint64 receivedPackets = 0, sentPackets = 0;
    int callToken = 0;
    int registrationMs = 0;
    double echoRtt = 0, echoLost = 0;
    struct Echo {
        QString server;
        int received = 0;
        double rttAvg = 0;
    };
    QList<Echo> echoes; // the candidates of the last echo test
    // Received packets dropped, by why: outside their source's stream (the
    // session's source table), not fitting the partner's stream (the decoder),
    // of a source other than the partner's, of a payload type without a
    // decoder, of a new source while the source table was full, and
    // datagrams from elsewhere than the relay.
    qint64 strays = 0, unfit = 0, otherSource = 0, unknownType = 0, overflow = 0, foreign = 0;
};

class MIVU_CORE_EXPORT CallQuality {
public:
    enum Level { Good = 0, Medium = 1, Bad = 2 };
    static constexpr int kLowLossBitrate = 17500;
    static constexpr int kMediumLossBitrate = 12000;
    static constexpr int kHighLossBitrate = 8000;

    struct Tick {
        CallQualitySample sample;
        Level level = Good;
        int bitrate = 0;          // non-zero: set the Opus encoder to it
        bool lowReceive = false;  // 31 seconds with at most 5 packets each
    };

    explicit CallQuality(bool opus) : opus_(opus) {}
    Tick tick(const CallQualityReading& reading);

    bool noMedia() const { return noMedia_; }
    // 50 mostly good, 40 mostly medium, 20 mostly bad, each + 1 without
    // media for 20 seconds; 0 when the largest count is shared.
    int verdict() const;
    // Ticks at which the call went into or out of bad.
    const QList<int>& transitions() const { return transitions_; }
    const QList<double>& meanRtts() const { return meanRtts_; }

    // The call summed up for the end-of-call log: one compact JSON object.
    QString endStatistics(const CallEndFigures& figures) const;

    // The sample as one line of the statistics file (without the line end).
    static QString line(const CallQualitySample& sample);

private:
    bool opus_;
    int tick_ = 0;
    qint64 previousValid_ = 0, previousConcealed_ = 0, previousSent_ = 0;
    qint64 previousGiven_ = 0, previousHeard_ = 0;
    int noReceive_ = 0, lowReceive_ = 0;
    // Whether the partner ever reported on the call's stream; readings since its last report.
    bool reported_ = false;
    int unreported_ = 0;
    int lowLoss_ = 0, mediumLoss_ = 0, highLoss_ = 0;
    int good_ = 0, medium_ = 0, bad_ = 0;
    bool inBad_ = false, noMedia_ = false;
    QList<int> transitions_;
    QList<double> meanRtts_;
};
