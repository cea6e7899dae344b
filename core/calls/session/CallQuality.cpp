/*
 * Turns a call's running counters into a quality score for each tick, and the ticks into
 * end-of-call figures. tick() subtracts the previous reading from the current one, grades the
 * result and updates the tallies, the list of mean round trips and the list of transitions.
 * verdict() and endStatistics() read that state afterwards, while line() formats a single sample
 * and touches none of it. The limits named in seconds count calls of tick(), so it has to run once
 * a second, with readings in order.
 */
#include "core/calls/CallQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/protocol/wjson.h"

namespace {

constexpr int kNoMediaSeconds = 20;
constexpr int kLowReceiveSeconds = 30;
constexpr int kLowReceivePackets = 5;
constexpr int kLossSeconds = 5;
constexpr int kAlwaysGoodTicks = 5;
// Three of a sender's report intervals (5 s on average).
constexpr int kReportSilenceSeconds = 15;

// Counts and rates below e^-10 (negative ones included) are kept as 0.
double floorSmall(double v) { return v < std::exp(-10.0) ? 0.0 : v; }
int floorSmall(qint64 v) { return v < 1 ? 0 : int(v); }

// The pointer leads into the string's own storage, so it is good only while that string lives
// unchanged.
const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

wjson_node* text(const QString& s) { return wjson_new_string(nullptr, wide(s)); }
wjson_node* array(std::initializer_list<wjson_node*> items) {
    wjson_node* a = wjson_new(WJSON_ARRAY);
    for (wjson_node* n : items)
        wjson_push_back(a, n);
    return a;
}

} // namespace

CallQuality::Tick CallQuality::tick(const CallQualityReading& r) {
    Tick out;
    CallQualitySample& s = out.sample;
    s.tick = ++tick_;
    double mean = 0;
    if (!r.rttSamples.isEmpty()) {
        for (double v : r.rttSamples)
            mean += v;
        mean /= r.rttSamples.size();
    }
    // One entry goes in per tick, 0 when no samples came, so endStatistics() averages over ticks
    // and not over samples.
    meanRtts_.append(mean);
    const qint64 dS = r.sentDatagrams - previousSent_;
    const qint64 dV = r.validPackets - previousValid_;
    const qint64 dC = r.concealedPackets - previousConcealed_;

    if (opus_) {
        const double p = r.fractionLost * 100.0;
        if (p > 10 && p < 20)
            ++mediumLoss_;
        else if (p > 20)
            ++highLoss_;
        else
            ++lowLoss_;
        // The three counts need not be consecutive: the first class to gather five seconds since
        // the last choice wins, and the choice clears them all. Seconds of low, high, high, low,
        // high, high, high loss pick kHighLossBitrate at the seventh.
        if (lowLoss_ >= kLossSeconds)
            out.bitrate = kLowLossBitrate;
        else if (mediumLoss_ >= kLossSeconds)
            out.bitrate = kMediumLossBitrate;
        else if (highLoss_ >= kLossSeconds)
            out.bitrate = kHighLossBitrate;
        if (out.bitrate)
            lowLoss_ = mediumLoss_ = highLoss_ = 0;
    }

    // The partner has gone, whatever plays: a source that took the place of
    // the call's first one while the partner, who reported on the call's
    // stream, stopped reporting is a stranger's stream through the relay.
    // The seconds without the partner count from its last report.
    if (r.reportCame) {
        reported_ = true;
        unreported_ = 0;
    } else {
        ++unreported_;
    }
    // A partner that has never reported is not taken as gone here, because its silence proves
    // nothing.
    const bool partnerGone = r.anotherSource && reported_ && unreported_ >= kReportSilenceSeconds;
    // Jumps a counter ahead to the partner's whole silence instead of starting from 1. With
    // noReceive_ at 0 and the last report 15 ticks ago it becomes 15, so noMedia_ follows five
    // ticks later and not twenty.
    const auto unheard = [&](int& seconds) { seconds = partnerGone ? std::max(seconds + 1, unreported_) : seconds + 1; };
    if (dV == 0 || partnerGone) {
        unheard(noReceive_);
        // noMedia_ stays set even if packets return later; verdict() reports it in its last digit.
        if (noReceive_ >= kNoMediaSeconds)
            noMedia_ = true;
    } else {
        noReceive_ = 0;
    }
    // Stored only after the differences are taken; done earlier, they would all come out as 0.
    previousValid_ = r.validPackets;
    previousConcealed_ = r.concealedPackets;
    previousSent_ = r.sentDatagrams;
    const qint64 dGiven = r.givenSamples - previousGiven_;
    const qint64 dHeard = r.heardSamples - previousHeard_;
    previousGiven_ = r.givenSamples;
    previousHeard_ = r.heardSamples;

    // The share of the second lost: the packets concealed, or what the
    // playback gave without the partner's stream (packets that came but were
    // never played), whichever is more.
    double lost = dV <= 0 ? 1.0 : double(float(dC) / float(dC + dV));
    // The check avoids a division by zero and the clamp keeps the share within 0 and 1. With 48
    // packets received and 2 concealed the loss is 0.04, but 6000 samples heard of 8000 given make
    // it 0.25, which wins and brings L to about 0.37.
    if (dGiven > 0)
        lost = std::max(lost, 1.0 - double(std::clamp<qint64>(dHeard, 0, dGiven)) / double(dGiven));
    const double L = dV <= 0 ? 0.0 : std::exp(-4.0 * lost);
    const double R = std::min(r.lastRtt / 4000.0, 1.0);
    const double J = std::min((r.jitter / 1000.0) / 0.2, 1.0);
    const double F = std::exp(-4.0 * r.fractionLost);
    // The round trip lowers both factors, so it weighs twice. With no loss, lastRtt 400 and jitter
    // 40, R is 0.1 and J is 0.2, so q1 is 0.92, q2 about 0.865 and the score about 3.98. A tick
    // without packets has L at 0 and so scores 0.
    s.q1 = (1.0 - 0.8 * R) * L;
    s.q2 = (1.0 - 0.3 * J) * F * (1.0 - 0.8 * R);
    s.score = 5.0 * s.q1 * s.q2;

    s.concealed = int(dC);
    s.concealedTotal = int(r.concealedPackets);
    s.datagramsSent = floorSmall(dS);
    s.packetsReceived = floorSmall(dV);
    // The byte counts are used as given, without a difference, so they must cover this tick alone;
    // 3000 bytes give about 23.4.
    s.sentKbit = floorSmall(double(r.sentBytes) * 8.0 / 1024.0);
    s.receivedKbit = floorSmall(double(r.receivedBytes) * 8.0 / 1024.0);
    s.meanRtt = floorSmall(mean);
    s.lastRtt = floorSmall(r.lastRtt);
    s.echoRtt = r.echoRtt;
    s.echoLost = r.echoLost;
    s.echoRating = r.echoRating;

    // The first ticks are graded Good whatever their score, and count as such in verdict(); the
    // sample keeps the real score.
    if (s.score >= 3.0 || s.tick < kAlwaysGoodTicks)
        out.level = Good;
    else if (s.score >= 1.5)
        out.level = Medium;
    else
        out.level = Bad;
    switch (out.level) {
    case Good:
        ++good_;
        break;
    case Medium:
        ++medium_;
        break;
    case Bad:
        ++bad_;
        break;
    }
    // Only entering or leaving Bad is noted, not a change between Good and Medium. Bad from tick 9
    // and Medium from tick 12 add 9 and 12.
    if ((out.level == Bad) != inBad_) {
        inBad_ = out.level == Bad;
        transitions_.append(s.tick);
    }

    if (dV <= kLowReceivePackets || partnerGone) {
        unheard(lowReceive_);
        // With the partner present, the flag comes on the 31st low tick in a row and the count
        // starts over. With the partner gone, unheard() lifts the count straight back to
        // unreported_.
        if (lowReceive_ > kLowReceiveSeconds) {
            out.lowReceive = true;
            lowReceive_ = 0;
        }
    } else {
        lowReceive_ = 0;
    }
    return out;
}

// The level with strictly the most ticks decides the tens, and missing media adds 1: 40 good, 10
// medium and 10 bad with noMedia_ set give 51. A tie for the lead, or no ticks at all, gives 0
// without the extra.
int CallQuality::verdict() const {
    const int extra = noMedia_ ? 1 : 0;
    if (bad_ > good_ && bad_ > medium_)
        return 20 + extra;
    if (medium_ > good_ && medium_ > bad_)
        return 40 + extra;
    if (good_ > medium_ && good_ > bad_)
        return 50 + extra;
    return 0;
}

QString CallQuality::line(const CallQualitySample& s) {
    auto g = [](double v) { return text(QString::number(v, 'g', 6)); };
    auto n = [](int v) { return text(QString::number(v)); };
    // The values carry no names, so position alone tells them apart; the constant zeros hold
    // places and must stay.
    wjson_node* figures =
        array({array({g(s.meanRtt), g(s.lastRtt)}),
               array({wjson_new_int(nullptr, 0), wjson_new_int(nullptr, 0), wjson_new_int(nullptr, 0),
                      wjson_new_int(nullptr, 0), wjson_new_int(nullptr, 0), wjson_new_int(nullptr, 0)}),
               array({g(s.receivedKbit), n(s.packetsReceived)}), array({g(s.sentKbit), n(s.datagramsSent)}),
               array({wjson_new_int(nullptr, s.concealed), wjson_new_int(nullptr, s.concealedTotal)}),
               array({wjson_new_float(nullptr, s.echoRtt), wjson_new_float(nullptr, s.echoLost),
                      wjson_new_float(nullptr, s.echoRating)}),
               array({wjson_new_int(nullptr, 0)}),
               array({wjson_new_float(nullptr, s.score), wjson_new_float(nullptr, s.q1),
                      wjson_new_float(nullptr, s.q2)})});
    wjson_node* root = array({wjson_new_int(nullptr, 0), array({wjson_new_int(nullptr, s.tick), figures})});
    char16_t* out = wjson_write(root);
    // The text is copied before its buffer is freed; a null result becomes an empty string.
    const QString result = out ? QString::fromUtf16(out) : QString();
    std::free(out);
    wjson_delete(root);
    return result;
}

QString CallQuality::endStatistics(const CallEndFigures& f) const {
    auto number = [](double v) { return wjson_new_float(nullptr, v); };
    auto named = [](wjson_node* node, const char16_t* name) {
        wjson_set_name(node, name);
        return node;
    };
    // With no packets expected the divisor is 1, so the ratios below become the plain counts.
    const double expected = f.expectedPackets == 0 ? 1.0 : double(f.expectedPackets);
    // The midpoint stands in when no single gaps were kept. Both means are whole numbers: gaps of
    // 100 and 101 give 100.
    qint64 meanGap = (f.shortestGapMs + f.longestGapMs) / 2;
    if (!f.gapsMs.isEmpty()) {
        qint64 sum = 0;
        for (qint64 g : f.gapsMs)
            sum += g;
        meanGap = sum / f.gapsMs.size();
    }
    // The midpoint remains only if tick() never ran, since each tick adds to meanRtts_.
    double meanRtt = (f.smallestRtt + f.largestRtt) / 2.0;
    if (!meanRtts_.isEmpty()) {
        double sum = 0;
        for (double v : meanRtts_)
            sum += v;
        meanRtt = sum / meanRtts_.size();
    }
    wjson_node* ewma = wjson_new(WJSON_ARRAY);
    for (int t : transitions_)
        wjson_push_back(ewma, wjson_new_int(nullptr, t));
    const QString codec = QStringLiteral("%1/%2/%3")
                              .arg(f.codecKind == 2 ? QStringLiteral("opus") : QStringLiteral("speex"))
                              .arg(f.sampleRate)
                              .arg(f.channels);
    wjson_node* echoes = wjson_new(WJSON_ARRAY);
    for (const CallEndFigures::Echo& e : f.echoes) {
        wjson_node* o = wjson_new(WJSON_OBJECT);
        wjson_push_back(o, wjson_new_string(u"server", wide(e.server)));
        wjson_push_back(o, wjson_new_int(u"numRecv", e.received));
        wjson_push_back(o, wjson_new_float(u"rttAvg", e.rttAvg));
        wjson_push_back(echoes, o);
    }
    wjson_node* dropped = wjson_new(WJSON_OBJECT);
    for (const auto& count : {std::make_pair(u"Stray", f.strays), std::make_pair(u"Unfit", f.unfit),
                              std::make_pair(u"OtherSource", f.otherSource),
                              std::make_pair(u"UnknownType", f.unknownType),
                              std::make_pair(u"Overflow", f.overflow), std::make_pair(u"Foreign", f.foreign)})
        wjson_push_back(dropped, wjson_new_int(count.first, int(count.second)));
    // The same loss and round-trip curves as in tick(), scaled to 5: no loss and an echoRtt of 400
    // give 4.6.
    const double echoRating =
        std::exp(-4.0 * f.echoLost) * (1.0 - 0.8 * std::min(f.echoRtt / 4000.0, 1.0)) * 5.0;

    wjson_node* root = wjson_new(WJSON_OBJECT);
    for (wjson_node* member : {
             named(array({number(f.concealed / expected), number(f.duplicates / expected),
                          number(f.outOfOrder / expected)}),
                   u"RxPktStat"),
             named(array({number(double(f.shortestGapMs)), number(double(meanGap)), number(double(f.longestGapMs))}),
                   u"RxLossPer"),
             named(array({number(f.smallestRtt), number(meanRtt), number(f.largestRtt)}), u"RTT"),
             named(wjson_new(WJSON_ARRAY), u"JBUF"),
             named(wjson_new(WJSON_ARRAY), u"Network"),
             named(ewma, u"EWMA"),
             named(array({text(codec), wjson_new_int(nullptr, f.frameMs)}), u"Codec"),
             named(wjson_new(WJSON_ARRAY), u"AdQ"),
             named(array({text(f.relayAddress)}), u"RTPIP"),
             wjson_new_int(u"RxTotalPkg", int(f.receivedPackets)),
             wjson_new_int(u"TxTotalPkg", int(f.sentPackets)),
             wjson_new_int(u"CallToken", f.callToken),
             wjson_new_int(u"InitMvrtpDuration", f.registrationMs),
             wjson_new_float(u"LastEchoRating", echoRating),
             named(echoes, u"EchoData"),
             named(dropped, u"RxDropPkg"),
         })
        wjson_push_back(root, member);
    char16_t* out = wjson_write(root);
    const QString result = out ? QString::fromUtf16(out) : QString();
    std::free(out);
    wjson_delete(root);
    return result;
}
