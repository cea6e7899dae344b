#include "core/receive/HTTPMsgRecv.h"

#include "core/receive/MessageMembers.h"
#include "core/receive/ReceiveEnv.h"

#include <Logger/Logger.h>
#include "core/protocol/ServiceCall.h"
#include <MivuUtils/JsonUtils.h>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <vector>

using Mivu::Utility::JsonUtils;

namespace {

// Feeds a document from the reader, reading every value nested deeper than
// the limit as null (the reader itself is iterative, so depth costs no stack;
// the limit keeps the walks of the readers after it off the stack limit). A
// cut inside a message element of "data" (data.<array>[i]) is recorded as
// (array, i).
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
        frames_.back().key.assign(s, n);
        return doc_.Key(s, n, copy);
    }
    bool StartObject() { return open(false); }
    bool StartArray() { return open(true); }
    bool EndObject(rapidjson::SizeType n) { return close([&] { return doc_.EndObject(n); }); }
    bool EndArray(rapidjson::SizeType n) { return close([&] { return doc_.EndArray(n); }); }

private:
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

// The envelope's code as the service call decides it; an answer without one
// is unreadable.
int resultCodeOf(const rapidjson::Value& envelope) {
    int code = 0;
    return envelopeCode(envelope, &code) ? code : HTTPMsgRecv::kUnreadable;
}

} // namespace

HTTPMsgRecv::HTTPMsgRecv(ReceiveEnv& env) : env_(env) {}

HTTPMsgRecv::~HTTPMsgRecv() {
    qDeleteAll(userMessages);
    qDeleteAll(groupMessages);
    qDeleteAll(deliveredReceipts);
}

void HTTPMsgRecv::setData(const QByteArray& data) { body = data; }

// The answer is read as bytes from end to end: the envelope is parsed in
// place, so its sealed "data" text is opened where it lies, and the opened
// batch is parsed once, in place as well. Nothing becomes a text on the way.
void HTTPMsgRecv::Handle() {
    // The envelope ends at its first NUL, if any.
    body.truncate(int(qstrnlen(body.constData(), uint(body.size()))));
    rapidjson::Document outer;
    readErrorCode(outer, body);
    if (resultCode != 0) {
        reportFailure();
        return;
    }
    const auto data = outer.FindMember("data");
    if (data == outer.MemberEnd() || !data->value.IsString()) {
        resultCode = kUnreadable;
        reportFailure();
        return;
    }
    QByteArray inner =
        openServiceDataBytes(env_.sessionKey(), data->value.GetString(), int(data->value.GetStringLength()));
    readInnerBytes(inner);
    reportFailure();
}

void HTTPMsgRecv::parseInner(rapidjson::Document& doc, QByteArray& bytes) {
    cutMessages_.clear();
    bool tooDeep = false;
    JsonUtils::parseJsonInSitu(doc, bytes, &tooDeep);
    if (!tooDeep)
        return; // read, or not JSON
    // Nested too deep (the bytes are still as they came): one over-deep
    // message must not make the whole answer unreadable, so read it again
    // with the deep values cut.
    auto feed = [&](rapidjson::Document& d) {
        DepthCut cut(d, JsonUtils::kMaxDepth, cutMessages_);
        rapidjson::Reader reader;
        rapidjson::MemoryStream ms(bytes.constData(), size_t(bytes.size()));
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
        return !reader.Parse<rapidjson::kParseIterativeFlag>(in, cut).IsError();
    };
    doc.Populate(feed);
    if (!doc.IsObject()) {
        doc.SetNull();
        cutMessages_.clear();
    }
}

void HTTPMsgRecv::readInnerAnswer(const QString& innerText) {
    QByteArray bytes = innerText.toUtf8();
    readInnerBytes(bytes);
}

void HTTPMsgRecv::readInnerBytes(QByteArray& bytes) {
    rapidjson::Document inner;
    parseInner(inner, bytes);
    resultCode = resultCodeOf(inner);
    if (resultCode != 0 && resultCode != kCursorReset)
        return;
    const rapidjson::Value& data = JsonUtils::tryGetJsonObject(inner, "data");
    if (!data.IsObject())
        resultCode = kUnreadable; // a batch or a reset always carries its data object
    else if (resultCode == 0)
        parseBatch(data);
    else
        parseCursorsOnly(data);
}

void HTTPMsgRecv::reportFailure() {
    if (resultCode == 0)
        return;
    if (Mivu::Log::Logger::LOG_CORE.load(std::memory_order_relaxed)) {
        Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
        log->initLogFile();
        log->log(4, "[Error-Chat] Error {}", resultCode);
    }
    if (resultCode == kKickedOut)
        env_.kickOut();
}

void HTTPMsgRecv::readErrorCode(rapidjson::Document& doc, QByteArray& text) {
    JsonUtils::parseJsonInSitu(doc, text);
    resultCode = resultCodeOf(doc);
}

void HTTPMsgRecv::parseBatch(const rapidjson::Value& data) {
    lastActionId = JsonUtils::tryGetLongFromStr(data, "lastActionId", 0);
    lastActionIdOther = JsonUtils::tryGetLongFromStr(data, "lastActionIdOther", 0);
    more = JsonUtils::tryGetInt(data, "more", 0);
    for (const auto& list : {std::make_pair("msgs", int(MessageKind::User)),
                             std::make_pair("groupMsgs", int(MessageKind::Group)),
                             std::make_pair("pageMsgs", int(MessageKind::Page))})
        parseMessages(JsonUtils::tryGetJsonArray(data, list.first), list.second, list.first);
    parseDelivereds(JsonUtils::tryGetJsonArray(data, "delivereds"));
    parseClearUnreads(JsonUtils::tryGetJsonArray(data, "clearUnreads"));
    parseSeens(JsonUtils::tryGetJsonArray(data, "seens"));
}

void HTTPMsgRecv::parseCursorsOnly(const rapidjson::Value& data) {
    lastActionId = JsonUtils::tryGetLongFromStr(data, "lastActionId", -1);
    lastActionIdOther = JsonUtils::tryGetLongFromStr(data, "lastActionIdOther", -1);
}

namespace member = messagemembers;

// An unreadable receipt is dropped alone.
void HTTPMsgRecv::parseDelivereds(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        qint64 actionId = 0, msgId = 0;
        if (!member::decimal64(item, "actionId", &actionId) || !member::decimal64(item, "msgId", &msgId))
            continue;
        if (msgId <= 0)
            continue; // no message of ours has such an id
        auto* receipt = new delivered_receipt_st;
        receipt->actionId = actionId;
        receipt->msgId = msgId;
        receipt->seen = JsonUtils::tryGetInt(item, "seen", 0);
        deliveredReceipts.append(receipt);
    }
}

void HTTPMsgRecv::parseClearUnreads(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        qint64 actionId = 0, idTo = 0;
        bool isGroup = false;
        if (!member::decimal64(item, "actionId", &actionId) || !member::decimal64(item, "idTo", &idTo) ||
            !member::boolean(item, "isGroup", &isGroup))
            continue;
        if (idTo <= 0)
            continue; // no conversation has such an id
        QMap<qint64, qint64>& map = isGroup ? groupClearUnreads : userClearUnreads;
        if (actionId > map.value(idTo, -1))
            map.insert(idTo, actionId);
    }
}

void HTTPMsgRecv::parseSeens(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        qint64 idTo = 0;
        if (member::decimal64(item, "idTo", &idTo) && idTo > 0)
            seens.append(idTo);
    }
}
