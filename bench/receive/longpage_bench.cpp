// A long page of the message stream kept in a file (sealed, as the transport
// keeps one past what it holds in memory), read by the service call's
// entry-at-a-time reader (two readings, each entry built alone) against a
// baseline doing the least the same data needs: opening the data text from
// the same file and one SAX parse of it, without building anything.
// At about 100 MB; at about 1 GiB (the most the transport keeps) only with
// MIVU_BENCH_LONG_PAGE_GIB=1 set, as it needs some 3 GB of memory to build.
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "MivuUtils/AESUtils.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/StreamedAnswer.h"

namespace {

using Mivu::Utility::AESUtils;

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// One page in an unnamed file: the answer {error_code, error_message, data}
// whose data text is the sealed page (its '/' written "\/", as a JSON writer
// may), and where that text lies in the file.
struct PageFile {
    int fd = -1;
    qint64 size = 0;
    qint64 dataFrom = 0, dataTo = 0;
    int entries = 0;
};

// Texts of 1 MiB, mixed ASCII and two-byte characters, each a message.
PageFile* pageOf(qint64 sealedBytes) {
    static std::map<qint64, std::unique_ptr<PageFile>> pages;
    auto& page = pages[sealedBytes];
    if (page)
        return page.get();
    constexpr int kTextBytes = 1024 * 1024;
    const int count = int(sealedBytes / 4 * 3 / (kTextBytes + 256));
    std::string text;
    while (int(text.size()) < kTextBytes)
        text += "Long text, caf\xc3\xa9 na\xc3\xafve \\\"quoted\\\" ";
    QByteArray plain = R"({"error_code":0,"error_message":"","data":{"lastActionId":"9","lastActionIdOther":"0","more":0,"msgs":[)";
    plain.reserve(int(qint64(count) * (kTextBytes + 300)));
    for (int i = 0; i < count; ++i) {
        plain += (i ? "," : "");
        plain += QByteArray(R"({"actionId":")") + QByteArray::number(i + 1) + R"(","msgId":")" +
                 QByteArray::number(900000 + i) + R"(","cliMsgId":")" + QByteArray::number(500000 + i) +
                 R"(","msgType":"webchat","uidFrom":"7","idTo":"1000","ts":"1700000000000","status":1,"content":")";
        plain.append(text.data(), int(text.size()));
        plain += "\"}";
    }
    plain += "]}}";
    QByteArray sealed = AESUtils::encryptBytes(kKey, plain).toBase64();
    plain = QByteArray();
    sealed.replace("/", "\\/");
    const QByteArray head = R"({"error_code":0,"error_message":"","data":")";
    page.reset(new PageFile);
    char name[] = "/tmp/mivu-longpage-bench-XXXXXX";
    page->fd = ::mkstemp(name);
    ::unlink(name);
    const auto put = [&](const QByteArray& bytes) {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t w = ::write(page->fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (w <= 0 && errno != EINTR)
                return false;
            done += w > 0 ? w : 0;
        }
        return true;
    };
    if (page->fd < 0 || !put(head) || !put(sealed) || !put("\"}")) {
        page.reset();
        return nullptr;
    }
    page->dataFrom = head.size();
    page->dataTo = head.size() + sealed.size();
    page->size = page->dataTo + 2;
    page->entries = count;
    return page.get();
}

bool enabled(qint64 sealedBytes) {
    const char* gib = std::getenv("MIVU_BENCH_LONG_PAGE_GIB");
    return sealedBytes < qint64(512) * 1024 * 1024 || (gib && std::strcmp(gib, "1") == 0);
}

// Counts what the reader hands over.
class Counted : public AnswerEntries {
public:
    void survey(const Entry&) override { ++surveyed; }
    bool verified(const ServiceResult&) override { return true; }
    void take(const Entry& entry) override {
        if (entry.value)
            ++taken;
    }
    int surveyed = 0, taken = 0;
};

// The run's page; null (the run skipped) when it is not made.
PageFile* pageFor(benchmark::State& state) {
    const qint64 bytes = state.range(0);
    PageFile* page = enabled(bytes) ? pageOf(bytes) : nullptr;
    if (!page)
        state.SkipWithError(enabled(bytes) ? "no page file" : "set MIVU_BENCH_LONG_PAGE_GIB=1 for the 1 GiB page");
    return page;
}

void BM_EntryAtATimeReader(benchmark::State& state) {
    PageFile* page = pageFor(state);
    if (!page)
        return;
    for (auto _ : state) {
        Counted entries;
        ServiceRequest request;
        request.cutTooDeep = true;
        request.entries = &entries;
        ServiceResult result;
        readSpilledAnswer(page->fd, page->size, kKey, request, result);
        if (result.errorCode != 0 || entries.taken != page->entries)
            return state.SkipWithError("the page did not read");
        benchmark::DoNotOptimize(entries.taken);
    }
    state.SetBytesProcessed(state.iterations() * page->size);
    state.counters["entries"] = page->entries;
}

// The baseline's input: the data text read from the file a chunk at a time,
// its escapes undone and opened; what a SAX parser reads.
class OpenedText {
public:
    typedef char Ch;
    OpenedText(const PageFile& page) : opener_(kKey), at_(page.dataFrom), to_(page.dataTo), fd_(page.fd) {}
    Ch Peek() {
        while (pos_ >= plain_.size() && refill()) {
        }
        return pos_ < plain_.size() ? plain_.constData()[pos_] : '\0';
    }
    Ch Take() {
        const Ch c = Peek();
        if (pos_ < plain_.size()) {
            ++pos_;
            ++taken_;
        }
        return c;
    }
    size_t Tell() const { return taken_; }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }
    bool finish() {
        while (refill()) {
        }
        return ok_ && opener_.finish();
    }

private:
    bool refill() {
        plain_.resize(0);
        pos_ = 0;
        if (!ok_ || at_ >= to_)
            return false;
        char raw[64 * 1024];
        const ssize_t n = ::pread(fd_, raw, size_t(std::min<qint64>(sizeof raw, to_ - at_)), off_t(at_));
        if (n <= 0)
            return ok_ = false;
        at_ += n;
        text_.resize(0);
        for (ssize_t i = 0; i < n;) {
            if (backslash_) {
                backslash_ = false;
                text_.append(raw[i++]);
                continue;
            }
            const void* found = std::memchr(raw + i, '\\', size_t(n - i));
            const ssize_t to = found ? static_cast<const char*>(found) - raw : n;
            text_.append(raw + i, int(to - i));
            backslash_ = to < n;
            i = to + 1;
        }
        ok_ = opener_.feed(text_.constData(), text_.size(), &plain_);
        return ok_;
    }

    AESUtils::TextOpener opener_;
    qint64 at_, to_;
    int fd_;
    QByteArray text_, plain_;
    int pos_ = 0;
    size_t taken_ = 0;
    bool ok_ = true, backslash_ = false;
};

void BM_OpenAndOneSaxParse(benchmark::State& state) {
    PageFile* page = pageFor(state);
    if (!page)
        return;
    for (auto _ : state) {
        OpenedText in(*page);
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::Reader reader;
        const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(in, handler).IsError();
        if (!in.finish() || !parsed)
            return state.SkipWithError("the page did not open");
    }
    state.SetBytesProcessed(state.iterations() * page->size);
}

constexpr qint64 kHundredMB = qint64(100) * 1000 * 1000;
constexpr qint64 kGiB = MvProtocol::kMaxSpilledBytes - 1024 * 1024;

BENCHMARK(BM_OpenAndOneSaxParse)->Arg(kHundredMB)->Arg(kGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EntryAtATimeReader)->Arg(kHundredMB)->Arg(kGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
