// Reading an answer: the envelope's code, the openers of sealed data and the
// readers of the opened data, apart from the call itself so that the long
// poll's reader (and its fuzz target) can use them without the transport.
#include "core/protocol/ServiceCall.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::JsonUtils;

std::optional<int> readCodeText(const char* text, std::size_t size) {
    std::size_t i = 0;
    const bool negative = size > 0 && text[0] == '-';
    if (negative)
        ++i;
    if (i == size)
        return std::nullopt;
    // A 32-bit value has at most 10 digits (leading zeros aside); anything
    // longer is out of range once its leading zeros are gone.
    while (i + 1 < size && text[i] == '0')
        ++i;
    if (size - i > 10)
        return std::nullopt;
    qint64 value = 0;
    for (; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

std::optional<int> readCode(const rapidjson::Value& value) {
    if (value.IsInt())
        return value.GetInt();
    if (value.IsString())
        return readCodeText(value.GetString(), value.GetStringLength());
    return std::nullopt;
}

namespace {
// The names of an answer's code and message members, wherever they stand.
constexpr char kCodeName[] = "error_code";
constexpr char kMessageName[] = "error_message";
} // namespace

QString envelopeMessage(const rapidjson::Value& envelope) {
    return JsonUtils::tryGetString(envelope, kMessageName);
}

const rapidjson::Value* codeMember(const rapidjson::Value& envelope) {
    if (!envelope.IsObject())
        return nullptr;
    const auto member = envelope.FindMember(kCodeName);
    return member == envelope.MemberEnd() ? nullptr : &member->value;
}

bool isCodeName(QLatin1String name) { return name == QLatin1String(kCodeName); }

bool envelopeCode(const rapidjson::Value& envelope, int* code) {
    const rapidjson::Value* member = codeMember(envelope);
    if (!member)
        return false;
    const std::optional<int> read = readCode(*member);
    if (!read)
        return false;
    *code = *read;
    return true;
}

SharedCode sharedCodeOf(int errorCode) {
    static const struct {
        int from, to;
        SharedCode code;
    } kTable[] = {
        {600, 600, SharedCode::SessionEnded},
        {403, 403, SharedCode::Forbidden},
        {119, 130, SharedCode::ServerNotice},
        {205, 206, SharedCode::UploadNotice},
        {-103, -101, SharedCode::SessionRejected},
    };
    for (const auto& row : kTable)
        if (errorCode >= row.from && errorCode <= row.to)
            return row.code;
    return SharedCode::None;
}

QString jsonWrite(const rapidjson::Value& v) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    v.Accept(w);
    return QString::fromUtf8(out.GetString(), int(out.GetSize()));
}

QString jsonText(const rapidjson::Value& v) {
    if (v.IsString())
        return QString::fromUtf8(v.GetString(), int(v.GetStringLength()));
    if (v.IsInt64())
        return QString::number(v.GetInt64());
    if (v.IsUint64())
        return QString::number(v.GetUint64());
    if (v.IsDouble())
        return QString::number(v.GetDouble(), 'g', 17);
    if (v.IsBool())
        return v.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

qint64 jsonInt64(const rapidjson::Value& v) {
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return qint64(v.GetUint64());
    if (v.IsDouble())
        return qint64(v.GetDouble());
    if (v.IsString())
        return QString::fromUtf8(v.GetString(), int(v.GetStringLength())).toLongLong();
    return 0;
}

namespace {

// Feeds a document from the reader, reading every value nested deeper than
// the limit as null (the reader itself is iterative, so depth costs no stack;
// the limit keeps the walks of the readers after it off the stack limit). A
// cut inside an element of an array member of the envelope's "data" object
// (data.<array>[i]) is recorded as (array, i).
class DepthCut {
public:
    DepthCut(rapidjson::Document& doc, int limit, QSet<QPair<QString, int>>& cut)
        : doc_(doc), limit_(limit), cut_(cut) {}

    bool Null() { return scalar([this] { return doc_.Null(); }); }
    bool Bool(bool b) { return scalar([&] { return doc_.Bool(b); }); }
    bool Int(int i) { return scalar([&] { return doc_.Int(i); }); }
    bool Uint(unsigned u) { return scalar([&] { return doc_.Uint(u); }); }
    bool Int64(int64_t i) { return scalar([&] { return doc_.Int64(i); }); }
    bool Uint64(uint64_t u) { return scalar([&] { return doc_.Uint64(u); }); }
    bool Double(double d) { return scalar([&] { return doc_.Double(d); }); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return scalar([&] { return doc_.RawNumber(s, n, copy); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return scalar([&] { return doc_.String(s, n, copy); });
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        if (skipping_ > 0)
            return true;
        // Only the names of the two outer levels place a cut.
        if (frames_.size() <= kNamedLevels)
            frames_.back().key.assign(s, n);
        return doc_.Key(s, n, copy);
    }
    bool StartObject() { return open(false); }
    bool StartArray() { return open(true); }
    bool EndObject(rapidjson::SizeType n) { return close([&] { return doc_.EndObject(n); }); }
    bool EndArray(rapidjson::SizeType n) { return close([&] { return doc_.EndArray(n); }); }

private:
    static constexpr std::size_t kNamedLevels = 2;

    struct Frame {
        bool array;
        int index = -1;
        std::string key;
    };

    void valueStarts() {
        if (!frames_.empty() && frames_.back().array)
            ++frames_.back().index;
    }
    template <class F> bool scalar(F forward) {
        if (skipping_ > 0)
            return true;
        valueStarts();
        return forward();
    }
    bool open(bool array) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        valueStarts();
        if (int(frames_.size()) >= limit_) {
            skipping_ = 1;
            recordCut();
            return doc_.Null();
        }
        frames_.push_back(Frame{array, -1, {}});
        return array ? doc_.StartArray() : doc_.StartObject();
    }
    template <class F> bool close(F forward) {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        frames_.pop_back();
        return forward();
    }
    void recordCut() {
        if (frames_.size() >= 3 && !frames_[0].array && frames_[0].key == "data" && !frames_[1].array &&
            frames_[2].array)
            cut_.insert(qMakePair(QString::fromStdString(frames_[1].key), frames_[2].index));
    }

    rapidjson::Document& doc_;
    const int limit_;
    QSet<QPair<QString, int>>& cut_;
    std::vector<Frame> frames_;
    int skipping_ = 0; // open containers inside the cut value
};

// Parses opened data, every value nested deeper than the JSON depth limit
// read as null and the elements holding one recorded; a text that is not
// JSON, or whose root is no object, leaves a null document.
void parseCut(const QByteArray& utf8, ServiceResult& r) {
    auto feed = [&](rapidjson::Document& d) {
        DepthCut cut(d, JsonUtils::kMaxDepth, r.cutElements);
        rapidjson::Reader reader;
        rapidjson::MemoryStream ms(utf8.constData(), size_t(utf8.size()));
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
        return !reader.Parse<rapidjson::kParseIterativeFlag>(in, cut).IsError();
    };
    r.json.SetNull();
    r.json.Populate(feed);
    if (!r.json.IsObject()) {
        r.json.SetNull();
        r.cutElements.clear();
    }
}

// The opened data's own envelope, read once for every request.
void readInnerEnvelope(ServiceResult& r) {
    if (!r.json.IsObject())
        return;
    if (const rapidjson::Value* code = codeMember(r.json)) {
        const std::optional<int> read = readCode(*code);
        r.innerCode = read.value_or(ServiceResult::kNoInnerCode);
        r.innerCodeUnreadable = !read;
    }
    const auto message = r.json.FindMember(kMessageName);
    if (message != r.json.MemberEnd())
        r.innerMessage = jsonText(message->value);
    r.innerShared = sharedCodeOf(r.innerCode);
}

// A whole document whose code may stand at any depth: the last one counts,
// and a last one that is no readable code leaves the answer without one.
void readWalked(const QByteArray& body, ServiceResult& r) {
    JsonUtils::parseJsonUtf8(r.json, body);
    walkMembers(r.json, [&r](QLatin1String name, const rapidjson::Value& v) {
        if (isCodeName(name))
            r.errorCode = readCode(v).value_or(ServiceResult::kNoAnswer);
    });
}

// A long poll's "flag" not 0: its data is plain JSON, not sealed.
bool plainByFlag(const rapidjson::Value& answer) {
    const auto flag = answer.FindMember("flag");
    return flag != answer.MemberEnd() && jsonText(flag->value).toInt() != 0;
}

// Whether the answer names its "data" before its "error_code".
bool dataFirst(const rapidjson::Value& answer) {
    for (auto it = answer.MemberBegin(); it != answer.MemberEnd(); ++it) {
        if (it->name == kCodeName)
            return false;
        if (it->name == "data")
            return true;
    }
    return false;
}

// The answer's own code, message and the members the caller names; false
// (the code kNoAnswer) when it is no answer.
bool readEnvelope(const rapidjson::Value& answer, ServiceResult& result,
                  const QList<QByteArray>& outerMembers) {
    if (!envelopeCode(answer, &result.errorCode)) {
        result.errorCode = ServiceResult::kNoAnswer;
        return false;
    }
    result.errorMessage = envelopeMessage(answer);
    for (const QByteArray& name : outerMembers) {
        const auto member = answer.FindMember(name.constData());
        if (member != answer.MemberEnd())
            result.outer.insert(name, jsonText(member->value));
    }
    result.dataBeforeCode = dataFirst(answer);
    return true;
}
} // namespace

const rapidjson::Value& ServiceResult::innerData() const {
    static const rapidjson::Value kNone;
    if (!json.IsObject())
        return kNone;
    const auto member = json.FindMember("data");
    return member == json.MemberEnd() ? kNone : member->value;
}

void readOpenedData(QByteArray utf8, ServiceResult& result, bool cutTooDeep) {
    result.cutElements.clear();
    if (cutTooDeep) {
        // Read in place, in bytes the result keeps; only a text nested too
        // deep (refused before anything was changed) is read again with the
        // deep values cut.
        result.opened = std::move(utf8);
        bool tooDeep = false;
        JsonUtils::parseJsonInSitu(result.json, result.opened, &tooDeep);
        if (tooDeep)
            parseCut(result.opened, result);
    } else {
        JsonUtils::parseJsonUtf8(result.json, utf8);
    }
    readInnerEnvelope(result);
}

void readServiceAnswer(const QByteArray& body, const QString& requestKey, ServiceResult& result, AnswerForm form,
                       bool cutTooDeep, const QList<QByteArray>& outerMembers) {
    readServiceAnswer(body, [&requestKey] { return requestKey; }, result, form, cutTooDeep, outerMembers);
}

void readServiceAnswer(const QByteArray& body, const std::function<QString()>& requestKey, ServiceResult& result,
                       AnswerForm form, bool cutTooDeep, const QList<QByteArray>& outerMembers) {
    if (form == AnswerForm::Walked)
        return readWalked(body, result);
    if (form == AnswerForm::Whole) {
        JsonUtils::parseJsonUtf8(result.json, body);
        readEnvelope(result.json, result, outerMembers);
        return;
    }
    // Parsed in place in a copy of the body (a sealed data text is long, and
    // copying it byte by byte into the document is slow).
    QByteArray text = body;
    rapidjson::Document answer;
    JsonUtils::parseJsonInSitu(answer, text);
    if (!readEnvelope(answer, result, outerMembers))
        return;
    const auto member = answer.FindMember("data");
    if (member == answer.MemberEnd())
        return;
    rapidjson::Value& data = member->value;
    if (form == AnswerForm::Flagged)
        form = plainByFlag(answer) ? AnswerForm::Plain : AnswerForm::Sealed;
    if (form == AnswerForm::Plain) {
        result.plainData = true;
        if (data.IsObject() || data.IsArray()) {
            // The answer was read in place in a copy of the body that ends
            // here, and its texts point into it: the data is read again from
            // its own text, which the result keeps.
            result.data = jsonWrite(data);
            readOpenedData(result.data.toUtf8(), result, cutTooDeep);
        } else if (data.IsString() && data.GetStringLength() > 0) {
            QByteArray text(data.GetString(), int(data.GetStringLength()));
            result.data = QString::fromUtf8(text);
            readOpenedData(std::move(text), result, cutTooDeep);
        }
        return;
    }
    if (!data.IsString() || data.GetStringLength() == 0)
        return;
    // A poll's answer (cut for depth) may be large: opened as bytes and read
    // in them, with no text made on the way.
    QByteArray opened;
    if (cutTooDeep) {
        opened = AESUtils::decryptDataBytes(requestKey(), data.GetString(), int(data.GetStringLength()));
    } else {
        const QString sealed = QString::fromUtf8(data.GetString(), int(data.GetStringLength()));
        result.data = AESUtils::decryptData(requestKey(), sealed);
        opened = result.data.toUtf8();
    }
    if (opened.isEmpty()) {
        // Never a half-read answer: a success whose data does not open is a
        // failure. A refusal keeps its own code.
        if (result.errorCode == 0)
            result.errorCode = ServiceResult::kUndecryptable;
        return;
    }
    readOpenedData(std::move(opened), result, cutTooDeep);
}

ServiceResult openedDataResult(const QString& opened) {
    ServiceResult result;
    result.transport = 200;
    result.errorCode = 0;
    result.outcome = ServiceOutcome::Ok;
    result.data = opened;
    readOpenedData(opened.toUtf8(), result, false);
    return result;
}
