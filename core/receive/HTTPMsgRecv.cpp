/*
 * Turns one answer of the message poll into the lists, maps and cursors that the caller reads from
 * HTTPMsgRecv. An answer comes in as a raw body through Handle, as a call's result through
 * takeCallResult or as opened text through readInnerAnswer, and all three meet in readResult.
 * There the result code decides: 0 reads the full batch, a cursor reset reads just the two
 * cursors, and other codes read nothing more. readEntry is a separate way in that takes one array
 * element at a time and uses the same receipt readers. Both ways limit the receipts of each kind.
 */
#include "core/receive/HTTPMsgRecv.h"

#include "core/receive/MessageMembers.h"
#include "core/receive/ReceivedBounds.h"
#include "core/receive/ReceiveEnv.h"

#include <Logger/Logger.h>
#include "core/protocol/ServiceCall.h"
#include <MivuUtils/JsonUtils.h>

using Mivu::Utility::JsonUtils;

namespace {

// The message arrays of an answer, with the kind of message each holds.
const std::pair<const char*, int> kMessageLists[] = {{"msgs", int(MessageKind::User)},
                                                     {"groupMsgs", int(MessageKind::Group)},
                                                     {"pageMsgs", int(MessageKind::Page)}};

// The poll's result code of a read answer: the answer's own code, else the
// opened data's; kUnreadable when either cannot be read.
int resultCodeOf(const ServiceResult& r) {
    if (r.errorCode == ServiceResult::kNoAnswer || r.errorCode == ServiceResult::kUndecryptable)
        return HTTPMsgRecv::kUnreadable;
    // The outer code wins: an outer 600 is returned whatever the inner one says, while an outer 0
    // with an inner -109 gives -109.
    if (r.errorCode != 0)
        return r.errorCode;
    return r.innerCode == ServiceResult::kNoInnerCode ? HTTPMsgRecv::kUnreadable : r.innerCode;
}

} // namespace

HTTPMsgRecv::HTTPMsgRecv(ReceiveEnv& env) : env_(env) {}

// Deletes each record still in the three lists, so a caller that keeps records must clear those
// lists before this object goes.
HTTPMsgRecv::~HTTPMsgRecv() {
    qDeleteAll(userMessages);
    qDeleteAll(groupMessages);
    qDeleteAll(deliveredReceipts);
}

void HTTPMsgRecv::setData(const QByteArray& data) { body = data; }

void HTTPMsgRecv::Handle() {
    // The envelope ends at its first NUL, if any.
    body.truncate(int(qstrnlen(body.constData(), uint(body.size()))));
    ServiceResult answer;
    // The key is passed as a function, so it is fetched by the reader and not up front.
    readServiceAnswer(body, [this] { return env_.sessionKey(); }, answer, AnswerForm::Sealed, true);
    readResult(answer);
    reportFailure();
    if (resultCode == kKickedOut)
        env_.kickOut();
}

void HTTPMsgRecv::takeCallResult(const ServiceResult& answer) {
    readResult(answer);
    reportFailure();
}

void HTTPMsgRecv::readInnerAnswer(const QString& innerText) {
    ServiceResult answer;
    // There is no outer envelope to judge here, so its code is set to success and the result rests
    // on the inner one.
    answer.errorCode = 0;
    readOpenedData(innerText.toUtf8(), answer, true);
    readResult(answer);
}

void HTTPMsgRecv::readResult(const ServiceResult& answer) {
    resultCode = resultCodeOf(answer);
    // Other codes leave the cursors and lists as they were, so the caller must check resultCode
    // before using them.
    if (resultCode != 0 && resultCode != kCursorReset)
        return;
    const rapidjson::Value& data = answer.innerData();
    // Set before the batch is parsed, since cut messages are recognised by array name and index
    // while it is read.
    cutMessages_ = answer.cutElements;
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
    // Relaxed order is enough, as the flag only switches logging and guards no other data.
    if (Mivu::Log::Logger::LOG_CORE.load(std::memory_order_relaxed)) {
        Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
        log->initLogFile();
        log->log(4, "[Error-Chat] Error {}", resultCode);
    }
}

// A missing cursor reads 0 here but -1 in parseCursorsOnly. A missing or odd array costs only its
// own records, since each list is read separately.
void HTTPMsgRecv::parseBatch(const rapidjson::Value& data) {
    lastActionId = JsonUtils::tryGetLongFromStr(data, "lastActionId", 0);
    lastActionIdOther = JsonUtils::tryGetLongFromStr(data, "lastActionIdOther", 0);
    more = JsonUtils::tryGetInt(data, "more", 0);
    for (const auto& list : kMessageLists)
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

namespace {
// The receipts of one answer's array that are read: the first
// receivedbounds::kReceipts; the rest are dropped with a log line.
struct ReceiptsRead {
    // A half-open range, so first equal to last is an empty one; begin and end let it be used in a
    // range-for.
    const rapidjson::Value* first;
    const rapidjson::Value* last;
    const rapidjson::Value* begin() const { return first; }
    const rapidjson::Value* end() const { return last; }
};
// The result points into the array and copies nothing, so it must be used while the document is
// alive.
ReceiptsRead receiptsRead(const rapidjson::Value& array, const char* name) {
    const rapidjson::SizeType read = rapidjson::SizeType(receivedbounds::readable(array.Size(), receivedbounds::kReceipts));
    if (read < array.Size())
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] {0}: {1} receipts past {2} dropped", name,
                                                array.Size() - read, receivedbounds::kReceipts);
    return {array.Begin(), array.Begin() + read};
}
} // namespace

// An unreadable receipt is dropped alone.
void HTTPMsgRecv::parseDelivereds(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : receiptsRead(array, "delivereds"))
        parseDelivered(item);
}

void HTTPMsgRecv::parseDelivered(const rapidjson::Value& item) {
    qint64 actionId = 0, msgId = 0;
    // Both ids are required, while "seen" is optional and falls back to 0.
    if (!member::decimal64(item, "actionId", &actionId) || !member::decimal64(item, "msgId", &msgId))
        return;
    if (msgId <= 0)
        return; // no message of ours has such an id
    auto* receipt = new delivered_receipt_st;
    receipt->actionId = actionId;
    receipt->msgId = msgId;
    receipt->seen = JsonUtils::tryGetInt(item, "seen", 0);
    deliveredReceipts.append(receipt);
}

void HTTPMsgRecv::parseClearUnreads(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : receiptsRead(array, "clearUnreads"))
        parseClearUnread(item);
}

void HTTPMsgRecv::parseClearUnread(const rapidjson::Value& item) {
    qint64 actionId = 0, idTo = 0;
    bool isGroup = false;
    if (!member::decimal64(item, "actionId", &actionId) || !member::decimal64(item, "idTo", &idTo) ||
        !member::boolean(item, "isGroup", &isGroup))
        return;
    if (idTo <= 0)
        return; // no conversation has such an id
    QMap<qint64, qint64>& map = isGroup ? groupClearUnreads : userClearUnreads;
    // Keeps the highest action id for a conversation whatever the order: 5 followed by 3 stays 5.
    // The default of -1 lets a first id of 0 be stored.
    if (actionId > map.value(idTo, -1))
        map.insert(idTo, actionId);
}

void HTTPMsgRecv::parseSeens(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : receiptsRead(array, "seens"))
        parseSeen(item);
}

// Keeps answer order and repeats; only a missing, unreadable or non-positive id is left out.
void HTTPMsgRecv::parseSeen(const rapidjson::Value& item) {
    qint64 idTo = 0;
    if (member::decimal64(item, "idTo", &idTo) && idTo > 0)
        seens.append(idTo);
}

void HTTPMsgRecv::readEntry(const AnswerEntries::Entry& entry) {
    // Copied so that it can be compared as a whole and is NUL-terminated for the log.
    const QByteArray name = QByteArray(entry.array.data(), entry.array.size());
    // A null value marks an entry over the size limit, so this test must come before any use of
    // entry.value.
    if (!entry.value) {
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] entry {0} of {1} passes {2} bytes: skipped", entry.index,
                                                name.constData(), AnswerEntries::kMaxEntryBytes);
        return;
    }
    for (const auto& list : kMessageLists)
        if (name == list.first)
            return parseMessage(*entry.value, list.second, list.first, entry.index, entry.cut);
    // Entries arrive one by one, so the limit is kept by a counter for each kind that lasts as
    // long as this object. With a limit of N, receipt N is still read, N+1 writes the log line and
    // later ones are dropped silently. Unreadable receipts count too.
    const auto receipt = [&](int kind, const char* kindName, auto read) {
        if (++streamedReceipts_[kind] <= receivedbounds::kReceipts)
            (this->*read)(*entry.value);
        else if (streamedReceipts_[kind] == receivedbounds::kReceipts + 1)
            Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] {0}: receipts past {1} dropped", kindName,
                                                    receivedbounds::kReceipts);
    };
    // An entry of any other array matches nothing and is ignored.
    if (name == "delivereds")
        receipt(0, "delivereds", &HTTPMsgRecv::parseDelivered);
    else if (name == "clearUnreads")
        receipt(1, "clearUnreads", &HTTPMsgRecv::parseClearUnread);
    else if (name == "seens")
        receipt(2, "seens", &HTTPMsgRecv::parseSeen);
}
