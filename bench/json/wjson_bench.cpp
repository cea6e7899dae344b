// Parsing (with a walk that reads every value) and writing the same documents
// with the engine's JSON library and with RapidJSON in the same run: a login
// answer, a batch of 100 messages and an array of about 1 MB of text. The
// incremental reader is measured against parsing the same text whole.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/protocol/wjson.h"

namespace {

using U16 = std::u16string;
using RDoc = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using RValue = RDoc::ValueType;
using RBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF16<char16_t>>;
using RWriter = rapidjson::Writer<RBuffer, rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>>;

U16 widen(const std::string& s) { return U16(s.begin(), s.end()); }

std::string loginAnswer() {
    std::string s = R"({"error_code":0,"error_message":"Successful.","data":{"uid":"1234567890123456789",)"
                    R"("session_key":"c2Vzc2lvbiBrZXkgZm9yIHRoZSBiZW5jaG1hcms=","name":"Benchmark User",)"
                    R"("avatar":"https:\/\/avatar.example.invalid\/a\/b\/c.jpg","phone":"84900000000",)"
                    R"("servers":{)";
    for (int i = 0; i < 24; ++i)
        s += (i ? "," : "") + std::string("\"service_") + std::to_string(i) + "\":[\"https:\\/\\/s" +
             std::to_string(i) + ".example.invalid\",\"https:\\/\\/t" + std::to_string(i) + ".example.invalid\"]";
    s += R"(},"limits":{"max_file":104857600,"max_gif":5242880,"max_members":200,"ratio":0.75},)"
         R"("features":{"keep_alive":true,"quality_log":false,"calls":true},"poll":[1,2,3,4,5],)"
         R"("time":1700000000123,"expires":86400}})";
    return s;
}

std::string messageBatch() {
    std::string s = R"({"error_code":0,"error_message":"","data":{"more":0,"msgs":[)";
    for (int i = 0; i < 100; ++i) {
        std::string id = std::to_string(7000000000000000000LL + i);
        s += (i ? "," : "");
        s += R"({"msgId":")" + id + R"(","cliMsgId":")" + std::to_string(1700000000000LL + i) +
             R"(","uidFrom":"1234567890123456789","idTo":"9876543210987654321","msgType":"chat.text",)"
             R"("content":"Hello number )" + std::to_string(i) +
             R"( \u00e9\u00e8 \"quoted\" with a link https:\/\/example.invalid\/x","ts":)" +
             std::to_string(1700000000000LL + i * 1000) +
             R"(,"ttl":0,"status":1,"quote":{"ownerId":"1","globalMsgId":"2","cliMsgType":1,"msg":"earlier"},)"
             R"("mentions":[{"pos":0,"len":5,"uid":"123"}],"dim":{"width":640,"height":480}})";
    }
    s += "]}}";
    return s;
}

std::string megabyteArray() {
    std::string s = "[";
    for (int i = 0; s.size() < 1000000; ++i) {
        if (i) s += ',';
        switch (i % 4) {
        case 0: s += std::to_string(i * 7919); break;
        case 1: s += std::to_string(i) + ".125"; break;
        case 2: s += "\"item " + std::to_string(i) + "\""; break;
        default: s += i % 8 == 3 ? "true" : "null"; break;
        }
    }
    return s + "]";
}

const U16& document(int which) {
    static const U16 docs[] = {widen(loginAnswer()), widen(messageBatch()), widen(megabyteArray())};
    return docs[which];
}

// ---- the engine's library

// Names are read where they are in the text, members of objects, as on the
// RapidJSON side (an element of an array has none).
void readAllOwn(wjson_node* n) {
    const bool members = wjson_type(n) == WJSON_OBJECT;
    for (wjson_position p = wjson_begin(n), e = wjson_end(n); p != e; ++p) {
        wjson_node* c = *p;
        if (members) wjson_free(wjson_name(c));
        switch (wjson_type(c)) {
        case WJSON_ARRAY:
        case WJSON_OBJECT: readAllOwn(c); break;
        case WJSON_STRING: wjson_free(wjson_as_string(c)); break;
        case WJSON_NUMBER: benchmark::DoNotOptimize(wjson_as_float(c)); break;
        default: benchmark::DoNotOptimize(wjson_as_bool(c)); break;
        }
    }
}

void BM_Own_ParseAndRead(benchmark::State& state) {
    const U16& text = document(int(state.range(0)));
    for (auto _ : state) {
        wjson_node* root = wjson_parse(text.c_str());
        readAllOwn(root);
        wjson_delete(root);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

void BM_Own_Write(benchmark::State& state) {
    wjson_node* root = wjson_parse(document(int(state.range(0))).c_str());
    readAllOwn(root);  // every value read, so the writer walks the tree and escapes
    for (auto _ : state) wjson_free(wjson_write(root));
    wjson_delete(root);
}

// ---- RapidJSON

void readAllRapid(const RValue& v) {
    if (v.IsObject()) {
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            benchmark::DoNotOptimize(U16(m->name.GetString(), m->name.GetStringLength()));
            readAllRapid(m->value);
        }
    } else if (v.IsArray()) {
        for (const RValue& e : v.GetArray()) readAllRapid(e);
    } else if (v.IsString()) {
        benchmark::DoNotOptimize(U16(v.GetString(), v.GetStringLength()));
    } else if (v.IsNumber()) {
        benchmark::DoNotOptimize(v.GetDouble());
    } else if (v.IsBool()) {
        benchmark::DoNotOptimize(v.GetBool());
    }
}

void BM_Rapid_ParseAndRead(benchmark::State& state) {
    const U16& text = document(int(state.range(0)));
    for (auto _ : state) {
        RDoc d;
        d.Parse(text.c_str());
        readAllRapid(d);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

void BM_Rapid_Write(benchmark::State& state) {
    RDoc d;
    d.Parse(document(int(state.range(0))).c_str());
    for (auto _ : state) {
        RBuffer buffer;
        RWriter writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

// ---- the incremental reader: a document pushed in pieces of 1024 characters,
// against parsing the same text whole (the least the reader can do with it).

void onStreamDocument(wjson_node* root, void* count) {
    ++*static_cast<int*>(count);
    benchmark::DoNotOptimize(root);
}
void onStreamError(void*) {}

void BM_Own_StreamPieces(benchmark::State& state) {
    const U16& text = document(int(state.range(0)));
    constexpr std::size_t kPiece = 1024;
    std::vector<U16> pieces;
    for (std::size_t i = 0; i < text.size(); i += kPiece) pieces.push_back(text.substr(i, kPiece));
    int documents = 0;
    for (auto _ : state) {
        wjson_stream* s = wjson_stream_new(&onStreamDocument, &onStreamError, &documents);
        for (const U16& piece : pieces) wjson_stream_push(s, piece.c_str());
        wjson_stream_delete(s);
    }
    if (documents != int(state.iterations())) state.SkipWithError("the stream did not hand out every document");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

void BM_Own_ParseWhole(benchmark::State& state) {
    const U16& text = document(int(state.range(0)));
    for (auto _ : state) wjson_delete(wjson_parse(text.c_str()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

// 0: login answer, 1: batch of 100 messages, 2: 1 MB array
BENCHMARK(BM_Own_ParseAndRead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rapid_ParseAndRead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Own_Write)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rapid_Write)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Own_StreamPieces)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Own_ParseWhole)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

} // namespace

// glibc hands large blocks straight to mmap and returns freed memory to the
// system, so that with its adaptive defaults a run spends its time in page
// faults that depend on the order of the benchmarks. Fixed thresholds keep
// freed memory in the process for both libraries alike.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
