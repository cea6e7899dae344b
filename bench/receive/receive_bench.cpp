// Decrypt + read of message long-poll answers of about 100 KB, 1 MB and 10 MB:
// the engine's answer reader (every record built) against a baseline that
// parses the envelope, decrypts the same answer to bytes and parses them once
// with RapidJSON into a DOM only.
// Counters: messages per second and the peak heap growth of one run. Also one
// group text with a mention on each character against a plain text of the
// same answer size.
#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/MessageMetadata.h"

#include "support/HeapCount.h"
#include "support/ReceiveTestEnv.h"

#include <map>

#include <MivuUtils/AESUtils.h>

#include <Logger/Logger.h>
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Measures the peak heap growth of what runs between start and stop.
struct PeakMeter {
    long long base = 0;
    long long worst = 0;
    void start() {
        base = heapcount::inUse();
        heapcount::resetPeak();
    }
    void stop() { worst = std::max(worst, heapcount::peak() - base); }
};

// Every pair is new, so every message is read.
class BenchEnv : public ReceiveTestEnv {
public:
    bool isCliMsgIdSeen(qint64, qint64) const override { return false; }
};

QString oneMessage(int i) {
    const QString head = QStringLiteral(R"({"actionId":"%1","msgId":"%2","cliMsgId":"%3","uidFrom":"1234567890123456789",)"
                                        R"("idTo":"9876543210987654321","dName":"Sender %4","ts":"%3","status":1,)")
                             .arg(100000 + i)
                             .arg(7000000000000000000LL + i)
                             .arg(1700000000000LL + i)
                             .arg(i % 50);
    switch (i % 5) {
    case 0:
        return head + QStringLiteral(R"("msgType":"webchat","content":"Hello number %1 \u00e9 \"quoted\" text",)"
                                     R"("mentions":[{"uid":123,"pos":0,"len":5},{"uid":124,"pos":6,"len":6}]})")
                          .arg(i);
    case 1:
        return head + QStringLiteral(R"("msgType":"chat.photo","content":{"title":"p","description":"d",)"
                                     R"("href":"https://f.example.invalid/%1.jpg","thumb":"https://f.example.invalid/t%1.jpg",)"
                                     R"("params":"{\"hd\":\"https://f.example.invalid/hd%1.jpg\",\"width\":1280,\"height\":720}"}})")
                          .arg(i);
    case 2:
        return head + QStringLiteral(R"("msgType":"chat.sticker","content":{"catId":10,"id":%1,"type":1}})").arg(i % 40);
    case 3:
        return head + QStringLiteral(R"("msgType":"webchat","content":"reply %1","quote":{"ownerId":5,"cliMsgId":6,)"
                                     R"("globalMsgId":7,"msg":"earlier","fromD":"Lan","cliMsgType":1,"attach":""}})")
                          .arg(i);
    default:
        return head + QStringLiteral(R"("msgType":"chat.location","content":{"title":"here","description":"street",)"
                                     R"("params":"{\"longitude\":105.854321,\"latitude\":21.028511}"}})");
    }
}

struct Answer {
    QByteArray body;  // the HTTP body
    int messages = 0;
};

// An answer of about `bytes` bytes of inner text, sealed under the bench key.
const Answer& answerOf(int bytes) {
    static std::map<int, Answer> cache;
    auto it = cache.find(bytes);
    if (it != cache.end())
        return it->second;
    Answer a;
    QString msgs;
    msgs.reserve(bytes + 1024);
    while (msgs.size() < bytes) {
        if (a.messages)
            msgs += QLatin1Char(',');
        msgs += oneMessage(a.messages++);
    }
    const QString inner = QStringLiteral(R"({"error_code":0,"data":{"lastActionId":"1","more":0,"msgs":[%1]}})").arg(msgs);
    const QString sealed = Mivu::Utility::AESUtils::encryptData(BenchEnv().key, inner);
    a.body = QStringLiteral(R"({"error_code":0,"error_message":"","data":"%1"})").arg(sealed).toUtf8();
    return cache.emplace(bytes, std::move(a)).first->second;
}

void finish(benchmark::State& state, const Answer& a, const PeakMeter& meter) {
    state.SetItemsProcessed(state.iterations() * a.messages);
    state.counters["messages"] = a.messages;
    state.counters["peak_MB"] = double(meter.worst) / (1024.0 * 1024.0);
}

void BM_AnswerReader(benchmark::State& state) {
    Mivu::Log::Logger::LOG_CORE = false;
    const Answer& a = answerOf(int(state.range(0)));
    BenchEnv env;
    PeakMeter meter;
    for (auto _ : state) {
        meter.start();
        HTTPMsgRecv recv(env);
        recv.setData(a.body);
        recv.Handle();
        if (recv.resultCode != 0 || recv.userMessages.size() != a.messages)
            state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(recv.userMessages.size());
        meter.stop();
    }
    finish(state, a, meter);
}

void BM_RapidJsonBaseline(benchmark::State& state) {
    const Answer& a = answerOf(int(state.range(0)));
    BenchEnv env;
    PeakMeter meter;
    for (auto _ : state) {
        meter.start();
        rapidjson::Document outer;
        outer.Parse(a.body.constData(), size_t(a.body.size()));
        const QByteArray utf8 = Mivu::Utility::AESUtils::decryptDataBytes(env.key, outer["data"].GetString(),
                                                                          int(outer["data"].GetStringLength()));
        rapidjson::Document doc;
        doc.Parse(utf8.constData(), size_t(utf8.size()));
        if (doc.HasParseError() || int(doc["data"]["msgs"].Size()) != a.messages)
            state.SkipWithError("answer not parsed");
        meter.stop();
    }
    finish(state, a, meter);
}

// One group message of `count` characters: with `count` mentions of one
// character each (hostile), or with its text alone padded to the same answer
// size (baseline), sealed as one answer.
const Answer& listAnswerOf(int count, bool mentions) {
    static std::map<std::pair<int, bool>, Answer> cache;
    auto it = cache.find({count, mentions});
    if (it != cache.end())
        return it->second;
    QString list;
    for (int i = 0; mentions && i < count; ++i)
        list += QStringLiteral(R"(%1{"uid":%2,"pos":%3,"len":1})").arg(i ? "," : "").arg(100 + i % 7).arg(i);
    const QString text(count + (mentions ? 0 : count * 30), QLatin1Char('x'));
    const QString msg = QStringLiteral(R"({"actionId":"1","msgId":"7000000000000000001","cliMsgId":"1700000000001",)"
                                       R"("uidFrom":"1234567890123456789","idTo":"9876543210987654321","dName":"S",)"
                                       R"("ts":"1700000000001","status":1,"msgType":"webchat","content":"%1"%2})")
                            .arg(text, mentions ? QStringLiteral(R"(,"mentions":[)") + list + QLatin1Char(']') : QString());
    const QString inner =
        QStringLiteral(R"({"error_code":0,"data":{"lastActionId":"1","more":0,"groupMsgs":[%1]}})").arg(msg);
    Answer a;
    a.messages = 1;
    a.body = QStringLiteral(R"({"error_code":0,"error_message":"","data":"%1"})")
                 .arg(Mivu::Utility::AESUtils::encryptData(BenchEnv().key, inner))
                 .toUtf8();
    return cache.emplace(std::make_pair(count, mentions), std::move(a)).first->second;
}

// The message read and its stored metadata written, as a received group
// message is; the counter "kept" is how many mentions it keeps.
void readWithMentions(benchmark::State& state, bool mentions) {
    Mivu::Log::Logger::LOG_CORE = false;
    const Answer& a = listAnswerOf(int(state.range(0)), mentions);
    BenchEnv env;
    PeakMeter meter;
    int kept = 0;
    for (auto _ : state) {
        meter.start();
        HTTPMsgRecv recv(env);
        recv.setData(a.body);
        recv.Handle();
        if (recv.resultCode != 0 || recv.groupMessages.size() != 1) {
            state.SkipWithError("answer not read");
            break;
        }
        const received_msg_st* rec = recv.groupMessages.first();
        kept = rec->content.mentions.size();
        benchmark::DoNotOptimize(MessageContentProcessor::metadataText(rec->content.mentions, nullptr, 0, 0, {}));
        meter.stop();
    }
    finish(state, a, meter);
    state.counters["kept"] = kept;
    state.counters["answer_MB"] = double(a.body.size()) / (1024.0 * 1024.0);
}

void BM_GroupTextMentions(benchmark::State& state) { readWithMentions(state, true); }
void BM_GroupTextBaseline(benchmark::State& state) { readWithMentions(state, false); }

} // namespace

// A group text with one mention a character, against a plain text of the same
// answer size: read and its metadata written.
BENCHMARK(BM_GroupTextBaseline)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupTextMentions)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonBaseline)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerReader)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
// One measurement of the retained-memory benchmark (apply_bench.cpp), run by
// that benchmark in a process of its own.
int retainedChild(const char* mode);

int main(int argc, char** argv) {
    constexpr char kChild[] = "--retained-child=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kChild, sizeof kChild - 1) == 0)
            return retainedChild(argv[i] + sizeof kChild - 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
