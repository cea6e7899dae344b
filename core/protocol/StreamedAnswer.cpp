#include "core/protocol/StreamedAnswer.h"

#include <QDateTime>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "mvutils/StopToken.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::JsonUtils;

namespace {

// Bytes read from the file at a time.
constexpr int kChunkBytes = 64 * 1024;
// The most the envelope may hold without its data text, and the opened data
// without the entries of its arrays: both are a few members.
constexpr int kMaxOutlineBytes = 1024 * 1024;

// The bytes of the file from `from` up to `to`, read a chunk at a time.
class FileBytes {
public:
    FileBytes(int fd, qint64 from, qint64 to) : fd_(fd), at_(from), to_(to) {}

    // The next run of bytes; false at the end or on a read error (failed()).
    bool next(const char** data, int* size) {
        if (at_ >= to_)
            return false;
        buffer_.resize(int(std::min<qint64>(kChunkBytes, to_ - at_)));
        ssize_t n = -1;
        do
            n = ::pread(fd_, buffer_.data(), size_t(buffer_.size()), off_t(at_));
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        *data = buffer_.constData();
        *size = int(n);
        at_ += n;
        return true;
    }
    qint64 at() const { return at_; }
    bool failed() const { return failed_; }

private:
    int fd_;
    qint64 at_;
    qint64 to_;
    QByteArray buffer_;
    bool failed_ = false;
};

// The envelope without its data text: every byte of the answer but the
// characters of the top-level "data" text, whose place in the file is kept.
struct Outline {
    QByteArray envelope;
    qint64 dataFrom = -1; // the first character of the data text
    qint64 dataTo = -1;   // its closing quote
};

bool outlineOf(int fd, qint64 size, Outline* out) {
    FileBytes file(fd, 0, size);
    int depth = 0;
    bool inText = false, escaped = false, inData = false, afterColon = false, inKey = false;
    std::string key, lastKey;
    const char* data = nullptr;
    int n = 0;
    while (file.next(&data, &n)) {
        const qint64 base = file.at() - n;
        for (int i = 0; i < n; ++i) {
            if (inData && !escaped) {
                // The data text's characters are not kept: its runs are passed at once.
                while (i < n && data[i] != '"' && data[i] != '\\')
                    ++i;
                if (i == n)
                    break;
            }
            const char c = data[i];
            if (inText) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    inText = false;
                    if (inData)
                        out->dataTo = base + i;
                    if (inKey)
                        lastKey = key;
                    inData = inKey = false;
                } else if (inKey && key.size() < 16) {
                    key += c;
                }
                if (!inData)
                    out->envelope += c;
                continue;
            }
            if (c == '"') {
                inText = true;
                if (depth == 1 && afterColon && lastKey == "data") {
                    if (out->dataFrom >= 0)
                        return false; // two data members
                    inData = true;
                    out->dataFrom = base + i + 1;
                } else if (depth == 1 && !afterColon) {
                    inKey = true;
                    key.clear();
                }
            } else if (c == '{' || c == '[') {
                if (++depth > JsonUtils::kMaxDepth)
                    return false;
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (depth == 1 && c == ':') {
                afterColon = true;
            } else if (depth == 1 && c == ',') {
                afterColon = false;
            }
            out->envelope += c;
            if (out->envelope.size() > kMaxOutlineBytes)
                return false;
        }
        if (out->envelope.size() > kMaxOutlineBytes)
            return false;
    }
    return !file.failed() && !inText;
}

// The opened data as a reader's input stream: the data text is read from the
// file a chunk at a time, its JSON escapes undone ("\/"), opened piece by
// piece, and the plain text handed on with two bounds kept by what the
// reader is given (so the reader itself never holds more):
// - a container nested deeper than the JSON depth limit reads as null (the
//   rest of it is not handed on; cutSince tells where);
// - a text's characters past AnswerEntries::kMaxEntryBytes are not handed
//   on (the entry holding it is over its bound anyway).
// Nothing it hands on is authenticated before finish() returned true.
class OpenedStream {
public:
    typedef char Ch;

    OpenedStream(int fd, const Outline& outline, const QString& key, const mivu::mt::StopToken* stop,
                 std::atomic<qint64>* progress)
        : file_(fd, outline.dataFrom, outline.dataTo), opener_(key), stop_(stop), progress_(progress) {
        // Kept reserved: emptied for each piece without giving their room back.
        text_.reserve(kChunkBytes);
        plain_.reserve(kChunkBytes);
        out_.reserve(2 * kChunkBytes);
    }

    Ch Peek() {
        while (pos_ >= out_.size() && refill()) {
        }
        return pos_ < out_.size() ? out_.constData()[pos_] : '\0';
    }
    Ch Take() {
        const Ch c = Peek();
        if (pos_ < out_.size()) {
            ++pos_;
            ++handed_;
        }
        return c;
    }
    size_t Tell() const { return size_t(handed_); }
    // Never written to (the reader does not parse in place).
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

    // Reads what is left and checks the tag: true when the whole text opened.
    bool finish() {
        lexing_ = false;
        while (refill()) {
        }
        return ok_ && !file_.failed() && !backslash_ && opener_.finish();
    }

    // Whether a value was cut for depth in what is handed on from `from`
    // up to (not including) Tell(); the cuts before `from` are forgotten.
    // (The plain text is read a chunk ahead of the reader.)
    bool cutSince(size_t from) {
        while (!cutAt_.empty() && cutAt_.front() < qint64(from))
            cutAt_.pop_front();
        return !cutAt_.empty() && cutAt_.front() < handed_;
    }

private:
    // The next piece of plain text into out_; false at the end.
    bool refill() {
        out_.resize(0);
        pos_ = 0;
        const char* raw = nullptr;
        int n = 0;
        // The exit, or the call's own stop, ends the reading: the answer then
        // counts as not opened, and nothing of it is applied.
        if (ok_ && ((stop_ && stop_->stopRequested()) || MvProtocolConfig::instance()->exiting()))
            ok_ = false;
        if (!ok_ || !file_.next(&raw, &n))
            return false;
        if (progress_)
            progress_->store(QDateTime::currentSecsSinceEpoch());
        // The text with its escapes undone, a run at a time.
        text_.resize(0);
        for (int i = 0; i < n;) {
            if (backslash_) {
                backslash_ = false;
                if (raw[i] != '/') {
                    ok_ = false; // no other escape has a place in the text form
                    return false;
                }
                text_.append('/');
                ++i;
                continue;
            }
            const void* found = std::memchr(raw + i, '\\', size_t(n - i));
            const int to = found ? int(static_cast<const char*>(found) - raw) : n;
            text_.append(raw + i, to - i);
            if (to < n)
                backslash_ = true;
            i = to + 1;
        }
        plain_.resize(0);
        if (!opener_.feed(text_.constData(), text_.size(), &plain_)) {
            ok_ = false;
            return false;
        }
        outStart_ = handed_; // everything handed before was taken
        if (lexing_)
            lexAll(plain_.constData(), plain_.size());
        return true;
    }

    // The plain text handed on: the runs of a text's characters that are
    // within the bound and hold no quote or escape go on at once, every
    // other character through lex().
    void lexAll(const char* p, int n) {
        for (int i = 0; i < n;) {
            if (inText_ && !longText_ && !escaped_ && hexLeft_ == 0 && skipDepth_ == 0) {
                const qint64 room = AnswerEntries::kMaxEntryBytes - textBytes_;
                const int end = room < qint64(n - i) ? i + int(std::max<qint64>(0, room)) : n;
                int j = i;
                while (j < end && p[j] != '"' && p[j] != '\\')
                    ++j;
                if (j > i) {
                    out_.append(p + i, j - i);
                    textBytes_ += j - i;
                    i = j;
                    continue;
                }
            }
            lex(p[i++]);
        }
    }

    void lex(char c) {
        if (skipDepth_ > 0) { // inside a container cut for depth
            if (skipText_) {
                if (skipEscaped_)
                    skipEscaped_ = false;
                else if (c == '\\')
                    skipEscaped_ = true;
                else if (c == '"')
                    skipText_ = false;
            } else if (c == '"') {
                skipText_ = true;
            } else if (c == '{' || c == '[') {
                ++skipDepth_;
            } else if (c == '}' || c == ']') {
                --skipDepth_;
            }
            return;
        }
        if (inText_) {
            if (longText_) { // past the bound: only the closing quote is handed on
                if (skipEscaped_)
                    skipEscaped_ = false;
                else if (c == '\\')
                    skipEscaped_ = true;
                else if (c == '"') {
                    inText_ = longText_ = false;
                    out_ += c;
                }
                return;
            }
            if (escaped_) {
                escaped_ = false;
                hexLeft_ = c == 'u' ? 4 : 0;
            } else if (hexLeft_ > 0) {
                --hexLeft_;
            } else if (c == '"') {
                inText_ = false;
            } else if (textBytes_ >= AnswerEntries::kMaxEntryBytes && (uchar(c) & 0xC0) != 0x80) {
                // Past the bound, from the start of a character or an escape.
                longText_ = true;
                skipEscaped_ = c == '\\';
                return;
            } else if (c == '\\') {
                escaped_ = true;
            }
            ++textBytes_;
            out_ += c;
            return;
        }
        if (c == '"') {
            inText_ = true;
            textBytes_ = 0;
        } else if (c == '{' || c == '[') {
            if (depth_ >= JsonUtils::kMaxDepth) {
                cutAt_.push_back(outStart_ + out_.size());
                skipDepth_ = 1;
                skipText_ = skipEscaped_ = false;
                out_ += "null";
                return;
            }
            ++depth_;
        } else if (c == '}' || c == ']') {
            --depth_;
        }
        out_ += c;
    }

    FileBytes file_;
    AESUtils::TextOpener opener_;
    const mivu::mt::StopToken* stop_;
    std::atomic<qint64>* progress_;
    QByteArray text_, plain_, out_;
    int pos_ = 0;
    qint64 handed_ = 0;
    qint64 outStart_ = 0;       // where out_ starts in what is handed on
    std::deque<qint64> cutAt_;  // where each value cut for depth was handed on (its "null")
    bool ok_ = true;
    bool backslash_ = false;
    bool lexing_ = true;
    // The lexer's state.
    int depth_ = 0;
    bool inText_ = false, escaped_ = false, longText_ = false;
    int hexLeft_ = 0;
    qint64 textBytes_ = 0;
    int skipDepth_ = 0;
    bool skipText_ = false, skipEscaped_ = false;
};

// Splits the opened data as it is read: each entry (an element of an array
// member of the "data" object) is built alone and handed to the reader of
// entries; everything else is written to the outline (the opened data with
// those arrays empty).
class Splitter {
public:
    Splitter(OpenedStream& in, AnswerEntries& entries, bool take)
        : in_(in), entries_(entries), take_(take), writer_(outline_) {}

    bool Null() { return scalar([](auto& h) { return h.Null(); }); }
    bool Bool(bool b) { return scalar([b](auto& h) { return h.Bool(b); }); }
    bool Int(int i) { return scalar([i](auto& h) { return h.Int(i); }); }
    bool Uint(unsigned u) { return scalar([u](auto& h) { return h.Uint(u); }); }
    bool Int64(int64_t i) { return scalar([i](auto& h) { return h.Int64(i); }); }
    bool Uint64(uint64_t u) { return scalar([u](auto& h) { return h.Uint64(u); }); }
    bool Double(double d) { return scalar([d](auto& h) { return h.Double(d); }); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return scalar([=](auto& h) { return h.RawNumber(s, n, copy); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return scalar([=](auto& h) { return h.String(s, n, copy); });
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        if (inEntry_)
            return forward([=](auto& h) { return h.Key(s, n, copy); });
        frames_.back().key.assign(s, std::min<rapidjson::SizeType>(n, 64));
        return writer_.Key(s, n, copy) && fits();
    }
    bool StartObject() { return open([](auto& h) { return h.StartObject(); }, false); }
    bool StartArray() { return open([](auto& h) { return h.StartArray(); }, true); }
    bool EndObject(rapidjson::SizeType n) { return close([n](auto& h) { return h.EndObject(n); }); }
    bool EndArray(rapidjson::SizeType n) { return close([n](auto& h) { return h.EndArray(n); }); }

    QByteArray outline() const { return QByteArray(outline_.GetString(), int(outline_.GetSize())); }

private:
    struct Frame {
        bool array;
        int index = -1;
        std::string key;
    };

    // Whether the value starting now is an entry: data.<array>[i].
    bool entryStarts() {
        if (!frames_.empty() && frames_.back().array)
            ++frames_.back().index;
        return frames_.size() == 3 && !frames_[0].array && frames_[0].key == "data" && !frames_[1].array &&
               frames_[2].array;
    }
    bool fits() const { return outline_.GetSize() <= size_t(kMaxOutlineBytes); }

    template <class F> bool forward(F f) {
        if (!over_ && in_.Tell() - from_ > size_t(AnswerEntries::kMaxEntryBytes)) {
            over_ = true;
            entry_.reset();
        }
        return over_ || f(*entry_);
    }
    template <class F> bool scalar(F f) {
        if (inEntry_)
            return forward(f);
        if (entryStarts()) {
            begin();
            const bool ok = forward(f);
            end();
            return ok;
        }
        return f(writer_) && fits();
    }
    template <class F> bool open(F f, bool array) {
        if (inEntry_) {
            ++depth_;
            return forward(f);
        }
        if (entryStarts()) {
            begin();
            depth_ = 1;
            return forward(f);
        }
        frames_.push_back(Frame{array, -1, {}});
        return f(writer_) && fits();
    }
    template <class F> bool close(F f) {
        if (inEntry_) {
            const bool ok = forward(f);
            if (--depth_ == 0)
                end();
            return ok;
        }
        frames_.pop_back();
        return f(writer_) && fits();
    }

    void begin() {
        inEntry_ = true;
        over_ = false;
        depth_ = 0;
        from_ = in_.Tell() > 0 ? in_.Tell() - 1 : 0;
        entry_ = std::make_unique<rapidjson::Document>();
    }
    void end() {
        inEntry_ = false;
        AnswerEntries::Entry e;
        e.array = QLatin1String(frames_[1].key.data(), int(frames_[1].key.size()));
        e.index = frames_[2].index;
        e.bytes = qint64(in_.Tell() - from_);
        e.cut = in_.cutSince(from_);
        if (!over_) {
            // The entry's value is the one left on the document's stack: made its root.
            auto done = [](rapidjson::Document&) { return true; };
            entry_->Populate(done);
            e.value = entry_.get();
        }
        if (take_)
            entries_.take(e);
        else
            entries_.survey(e);
        entry_.reset();
    }

    OpenedStream& in_;
    AnswerEntries& entries_;
    const bool take_;
    rapidjson::StringBuffer outline_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
    std::vector<Frame> frames_;
    bool inEntry_ = false;
    bool over_ = false;
    int depth_ = 0;
    size_t from_ = 0;
    std::unique_ptr<rapidjson::Document> entry_;
};

// One pass over the sealed data: false when it does not open (bad text,
// wrong key, a tag that does not verify). `outline` gets the opened data
// without its entries, or stays empty when it is no JSON object.
bool readOpened(int fd, const Outline& outline, const QString& key, const ServiceRequest& request, bool take,
                QByteArray* opened) {
    AnswerEntries& entries = *request.entries;
    OpenedStream in(fd, outline, key, request.stop, request.progress);
    Splitter split(in, entries, take);
    rapidjson::Reader reader;
    const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(in, split).IsError();
    if (!in.finish())
        return false;
    *opened = parsed ? split.outline() : QByteArray();
    return true;
}

} // namespace

void readSpilledAnswer(int fd, qint64 size, const QString& requestKey, const ServiceRequest& request,
                       ServiceResult& result) {
    result.streamed = true;
    Outline outline;
    if (!outlineOf(fd, size, &outline)) {
        result.errorCode = ServiceResult::kNoAnswer;
        return;
    }
    // The envelope's own members, read as every answer's are (its data text
    // read as empty: opened below).
    readServiceAnswer(outline.envelope, requestKey, result, AnswerForm::Sealed, true, request.outerMembers);
    if (result.errorCode != 0 || outline.dataFrom < 0 || outline.dataTo <= outline.dataFrom)
        return;
    QByteArray opened;
    if (!readOpened(fd, outline, requestKey, request, false, &opened)) {
        result.errorCode = ServiceResult::kUndecryptable;
        return;
    }
    readOpenedData(opened, result, true);
    if (!request.entries->verified(result))
        return;
    if (!readOpened(fd, outline, requestKey, request, true, &opened)) {
        // The file no longer reads as it did: nothing of it counts.
        result.errorCode = ServiceResult::kUndecryptable;
        result.json.SetNull();
        result.innerCode = ServiceResult::kNoInnerCode;
    }
}
