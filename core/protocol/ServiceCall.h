#pragma once
// The one way a request task talks to the service:
//
//   ServiceRequest req = ServiceRequest::api(base, ApiPath::MESSAGE_SMS, params, key);
//   const ServiceResult r = callService(req, key);
//   if (r.ok()) ... r.json ...
//
// callService borrows a request object from the pool for the call (a lease
// that always gives it back), sends under the request's retry policy, reads
// the answer {error_code, error_message, data} once, opens `data` under the
// request key and parses it, classifies the outcome and writes the one
// failure line "[Error-<request id>] [<API index>] Error <code>". Many
// answers' opened data is itself an envelope {error_code, error_message,
// data}: its code, message and data are read here too (innerCode,
// innerMessage, innerData), so no task reads a code itself. A 600 ends the
// session here, once, whether it is the answer's code or the opened data's
// (a request may ask for it to be only logged).
// A task holds only "build the request" and "apply the answer"; it never
// pairs acquire and release, decrypts or parses by hand.
//
// A long poll that keeps its own request object passes it to the overload
// taking an MvProtocol; everything else is the same call. Several calls that
// go out at once (a file's chunks) go through callServiceTogether.
#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <rapidjson/document.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/protocol/MvProtocol.h"

// Borrows one request object from the pool and gives it back with the same
// shared flag when it ends, on every path.
class ProtocolLease {
public:
    explicit ProtocolLease(bool shared);
    ~ProtocolLease();
    ProtocolLease(const ProtocolLease&) = delete;
    ProtocolLease& operator=(const ProtocolLease&) = delete;

    MvProtocol* get() const { return protocol_; }
    MvProtocol* operator->() const { return protocol_; }
    bool shared() const { return shared_; }

private:
    MvProtocol* protocol_;
    bool shared_;
};

// How the answer body is read.
enum class AnswerForm {
    Sealed,  // {error_code, error_message, data}, `data` sealed under the request key
    Plain,   // the same, `data` plain JSON (an object, an array or a text of JSON)
    Ignored, // not read: only the transport result counts (uploads to outside hosts)
    Walked,  // one JSON document read whole (`json`); its code is the last "error_code" at any depth
    Flagged, // Sealed, or Plain when the answer's own "flag" (a number or a decimal text) is not 0
    Whole,   // {error_code, error_message, ...} read whole (`json`), decided by its own code;
             // `data` is not opened (the caller reads the whole answer)
};

// Which opened data without a code of its own an envelope request's failure
// line names `innerMissingCode` for.
enum class InnerMissing {
    Opened,   // opened data that is not empty
    Always,   // also an accepted answer that has no opened data at all
    Document, // only opened data that reads as JSON
    Object,   // only opened data that reads as a JSON object
    NoDocument, // only opened data that is not empty and reads as no JSON object or array
    Never,    // none: opened data without a code is not refused
};

struct ServiceResult;

// The reader of a long answer's entries, one at a time (ServiceRequest::entries).
// An entry is one element of an array member of the opened data's "data"
// object ({error_code, error_message, data: {..., <array>: [entry, ...]}}).
class AnswerEntries {
public:
    // The most bytes (of opened JSON) one entry may have: a larger one is not
    // read (`value` null) and is skipped alone.
    static constexpr qint64 kMaxEntryBytes = 16 * 1024 * 1024;

    struct Entry {
        QLatin1String array; // its array's member name
        int index = 0;       // its place in that array
        const rapidjson::Value* value = nullptr; // null: passed kMaxEntryBytes
        qint64 bytes = 0;    // its opened JSON's size
        bool cut = false;    // a value in it nested too deep reads as null
    };

    virtual ~AnswerEntries() = default;
    // First reading, before the answer is authenticated: for planning only,
    // nothing of it may be acted on or kept beyond the plan.
    virtual void survey(const Entry& entry) = 0;
    // The answer authenticated: `result` holds its codes (not yet classified:
    // its outcome is not set) and the data's other
    // members (its arrays read as empty). Whether its entries are read.
    virtual bool verified(const ServiceResult& result) = 0;
    // Second reading, after verified() said so: each entry in answer order.
    virtual void take(const Entry& entry) = 0;
};

struct ServiceRequest {
    QString url;          // base URL + API path + common query (or a raw URL)
    QString path;         // the API path (signature, log line, quality record)
    QString label;        // names the failure line instead of `path` (requests without an API path)
    int timeoutSeconds = 0; // 0: the settings' time-out
    int maxTries = -1;    // retries after the first attempt; -1: the settings' count;
                          // 0: one attempt without retry line or quality record
    RetryPolicy retry;    // waits and the results that end retrying
    bool measure = false; // a successful attempt's time becomes the last execution time
    bool shared = false;  // the shared object (text queue users only)
    bool forceGet = false;
    bool rawUrl = false;  // sent exactly as given: no cookie, no signature, no body taken from the query
    AnswerForm answer = AnswerForm::Sealed;
    curl_httppost* form = nullptr; // multipart body, owned by the caller (UploadForm)
    QByteArray postBody;  // a form-encoded body posted as it is (not null: the request is a POST)
    int progressMode = 0;   // non-zero: abortable at exit; 2 with `transferId`: stoppable by id
    qint64 transferId = 0;
    // With progress mode 2: told on the sending thread how many bytes of the
    // body the current attempt has sent (a retry starts again from 0).
    std::function<void(qint64 sent)> uploaded;
    // A held request (a long poll) waits on its socket and on this token
    // without a progress poll; the token's stop or the exit ends it (42).
    mivu::mt::StopToken* stop = nullptr;
    // Told the time (seconds since 1970) whenever the answer makes progress:
    // bytes of it arrive, or a long answer's file is read on (a watchdog
    // then never takes a slow but moving answer for a stalled poll).
    std::atomic<qint64>* progress = nullptr;
    QList<int> quietResults; // transport results the failure line leaves out (a held poll's 504)
    // The caller's reader writes the failure line of an answer it reads (the
    // message polls' batch reader): the call writes none for an HTTP 200.
    bool readerLogsAnswer = false;
    bool sealFailed = false; // api() could not seal the parameters: nothing is sent
    QString sealedParams;    // the parameters as api() sealed them (kept by tasks that file a refused report)
    // The opened data is an envelope whose own code is the request's verdict:
    // callService writes the failure line of its refusal, naming
    // `innerMissingCode` when the opened data carries no code (for the data
    // `innerMissing` says).
    bool innerEnvelope = false;
    int innerMissingCode = -1;
    InnerMissing innerMissing = InnerMissing::Opened;
    // With `innerEnvelope`: an accepted answer must name its "error_code"
    // before its "data" (the service writes it first); one naming its data
    // first is refused like opened data without a code (`innerMissingCode`).
    bool codeBeforeData = false;
    // With `innerEnvelope`: codes of the opened data that are answers, not
    // refusals (a long poll's cursor reset).
    QList<int> innerAnswers;
    // A 600, the answer's own or its opened data's, is only logged: the
    // session goes on (a long poll that merely reports the ended session).
    bool sessionEndOnlyLogged = false;
    // Set: the failure line of a body that is not an answer names this code
    // instead of kNoAnswer, and an empty body or data that does not open
    // writes none (a long poll's idle and stale answers).
    std::optional<int> unreadableLine;
    // Members of the answer itself, beside its code, message and data, that
    // the caller reads: each one present is kept as text in ServiceResult::outer.
    QList<QByteArray> outerMembers;
    // Opened data nested deeper than the JSON depth limit is read with each
    // over-deep value as null (ServiceResult::cutElements) instead of as no
    // data: one bad element of a long list costs only itself. The opened
    // data is read in place from its bytes (ServiceResult::opened), not kept
    // as text.
    bool cutTooDeep = false;
    // A long answer (Sealed, cut for depth): one larger than the transport
    // holds (MvProtocol::kMaxAnswerBytes) is kept sealed in a file
    // (MvProtocol::setSpillLongAnswer) and read from it in two passes that
    // hold one entry at a time. The first reads it whole and checks its tag
    // (handing `entries` each entry to survey), the second reads it again,
    // once verified() agreed, handing each entry to take(). The result is
    // then `streamed`: `json` is the opened data with its "data" arrays
    // empty. An answer that fits is read as every other one (entries unused).
    AnswerEntries* entries = nullptr;

    // base + path + common query; `paramsJson`, when not empty, is sealed
    // under `requestKey` and travels as the encrypted parameters. When it
    // cannot be sealed (no key, cipher failure) the request is marked and
    // callService ends it as NotSent without sending.
    static ServiceRequest api(const QString& base, const QString& path, const QString& paramsJson,
                              const QString& requestKey);
    // A URL built by the caller: with `commonQuery` the common query (no
    // parameters) is appended. `path` labels the log line and the quality record.
    static ServiceRequest raw(const QString& url, const QString& path, bool commonQuery);
};

// The classified outcome of one call.
enum class ServiceOutcome {
    Ok,           // HTTP 200 and error_code 0
    RetryLater,   // an HTTP status other than 200 (the service is there but did not answer)
    SessionEnded, // error_code 600: the session was ended (the kick-out already ran)
    Refused,      // any other error_code: the service's code and message
    Unreadable,   // the body is not an answer, or `data` does not open or parse
    NoConnection, // libcurl failed: no connection, time-out, stopped or cancelled transfer
    NotSent,      // the request could not be built (sealing failed, no URL)
};

// Service codes that several tasks treat alike, in one table.
enum class SharedCode {
    None,
    SessionEnded,    // 600
    Forbidden,       // 403: the user may not do this (notice 811 where a send shows one)
    ServerNotice,    // 119..130: the service's text is shown as a server message
    UploadNotice,    // 205, 206: the same for a file upload's chunk
    SessionRejected, // -101 session invalid, -102 signature mismatch, -103 parameters do not open
};
SharedCode sharedCodeOf(int errorCode);

struct ServiceResult {
    // The transport result of an answer: its HTTP status 200.
    static constexpr int kHttpOk = 200;
    // The answer had no readable {error_code, ...} object.
    static constexpr int kNoAnswer = -10000;
    // `data` was present but did not open under the request key.
    static constexpr int kUndecryptable = -10001;
    // The request was not sent (sealing failed, no URL).
    static constexpr int kNotSent = -10002;
    // The opened data carries no "error_code" of its own.
    static constexpr int kNoInnerCode = -10003;
    // The service's code for a request whose signature it computed otherwise.
    static constexpr int kSignatureMismatch = -102;

    int transport = 0;            // result of the sender (200 for an answer)
    int errorCode = kNoAnswer;    // the service's error_code, or one of the three above
    QString errorMessage;
    QString data;                 // the opened data; empty when the answer had none (and with cutTooDeep)
    // With ServiceRequest::cutTooDeep: the opened data's bytes, read in place
    // (`json` points into them: never changed while `json` is in use).
    QByteArray opened;
    rapidjson::Document json;     // `data` parsed; null when empty or not JSON
    // The opened data's own envelope: its top-level "error_code" (a number or
    // the text of one), "error_message" and "data".
    int innerCode = kNoInnerCode;
    // The opened data names an "error_code" that is no readable code (innerCode
    // is then kNoInnerCode, as for data naming none).
    bool innerCodeUnreadable = false;
    QString innerMessage;
    // The answer's own members named in the request's `outerMembers`, as text
    // (jsonText); a member the answer does not carry is not listed.
    QMap<QByteArray, QString> outer;
    SharedCode innerShared = SharedCode::None; // innerCode in the table of shared codes
    bool dataBeforeCode = false;  // the answer named its "data" before its "error_code"
    bool plainData = false;       // the data came plain (AnswerForm::Plain, or Flagged with a flag not 0)
    // With ServiceRequest::cutTooDeep: the elements (array member of the
    // opened envelope's "data" object, index) that held a value cut for depth.
    QSet<QPair<QString, int>> cutElements;
    QByteArray body;              // the raw answer body (also of a status other than 200)
    // With ServiceRequest::entries: the answer was long, read from its file
    // (`body` empty) and its entries handed one at a time.
    bool streamed = false;
    // An answer came (a body, or a long answer read from its file).
    bool answered() const { return !body.isEmpty() || streamed; }
    ServiceOutcome outcome = ServiceOutcome::NotSent;
    SharedCode shared = SharedCode::None;
    int requestId = 0;            // the id of this request in the log

    bool ok() const { return outcome == ServiceOutcome::Ok; }
    // Accepted outside and by the opened data's own code.
    bool accepted() const { return ok() && innerCode == 0; }
    // The opened data's own code; -1 when it carries none.
    int innerResult() const { return innerCode == kNoInnerCode ? -1 : innerCode; }
    // The opened data's own "data" member; a null value when it has none.
    const rapidjson::Value& innerData() const;
    // The code the failure line names: the transport's result, else the service's code.
    int code() const { return transport == kHttpOk ? errorCode : transport; }
};

// A service code, by one rule for every answer and every reader: a JSON
// integer within 32 bits, or a text holding exactly such an integer (an
// optional '-' and decimal digits, nothing around them), as some answers
// write it. Anything else (true, 5.5, "5.5", "abc", null, an object, an array,
// a number beyond 32 bits) is no readable code: the answer is unreadable,
// never a success and never a refusal with a code of our own making.
std::optional<int> readCode(const rapidjson::Value& value);
// The text half of the rule, for readers that hold a code as text.
std::optional<int> readCodeText(const char* text, std::size_t size);

// An envelope's own "error_code" ({error_code, error_message, data}) by the
// rule above: false when `envelope` is no object or names no readable code.
bool envelopeCode(const rapidjson::Value& envelope, int* code);
// The envelope's own "error_message" when it is a text; empty otherwise.
QString envelopeMessage(const rapidjson::Value& envelope);
// The envelope's own code member, read or not; null when `envelope` is no
// object or has none.
const rapidjson::Value* codeMember(const rapidjson::Value& envelope);
// Whether a member met in a walk is named as an answer's code; its value is
// read with readCode.
bool isCodeName(QLatin1String name);

// Reads an answer body: error code, message, and `data` opened under
// `requestKey`; `cutTooDeep` as ServiceRequest::cutTooDeep; the answer's
// members named in `outerMembers` go to `result.outer`.
void readServiceAnswer(const QByteArray& body, const QString& requestKey, ServiceResult& result,
                       AnswerForm form = AnswerForm::Sealed, bool cutTooDeep = false,
                       const QList<QByteArray>& outerMembers = {});
// The same, asking for the key only when there is sealed data to open.
void readServiceAnswer(const QByteArray& body, const std::function<QString()>& requestKey, ServiceResult& result,
                       AnswerForm form, bool cutTooDeep, const QList<QByteArray>& outerMembers = {});
// Reads already opened data (its UTF-8 bytes) into `result`: `json`, the
// inner envelope and, with `cutTooDeep`, the cut elements (the bytes are then
// kept in `opened` and read in place).
void readOpenedData(QByteArray utf8, ServiceResult& result, bool cutTooDeep);

// `plain` sealed under the request key in the wire's cipher text form; empty
// when there is no key (nothing is sealed under an empty one) or sealing fails.
QString sealRequestText(const QString& requestKey, const QString& plain);

// The result callService gives for an accepted answer whose opened data is
// `opened` (a document kept from an earlier answer): read as every opened
// data is, under the same depth limit, with its own envelope.
ServiceResult openedDataResult(const QString& opened);
ServiceResult callService(const ServiceRequest& request, const QString& requestKey);
// The failure line "[Error-<request id>] [<API index>] Error <code>" of the
// call; a task writes it only for a refusal it decides itself (an envelope
// request's is written by the call).
void logInnerRefusal(const ServiceRequest& request, const ServiceResult& result, int code);
// The same on a request object the caller owns (the long polls' own objects).
ServiceResult callService(const ServiceRequest& request, const QString& requestKey, MvProtocol& object);

// Several calls at once, driven together by the calling thread over shared,
// kept connections (MvProtocol::performTogether) instead of a thread each;
// each result is the one callService gives for its request (the same retries,
// failure line and kick-out), in order. A request on the shared object or
// holding a stop token goes alone, after the others.
std::vector<ServiceResult> callServiceTogether(const std::vector<ServiceRequest>& requests,
                                               const QString& requestKey);

// Walks every member of `value`, members nested in objects and arrays
// included, in document order: a container's own members before its name is
// visited. `visit(name, value)` gets the member's name (a QLatin1String over
// the document's bytes) and its value; array elements are walked, not visited.
template <class Visit>
void walkMembers(const rapidjson::Value& value, Visit&& visit) {
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            if (it->value.IsObject() || it->value.IsArray())
                walkMembers(it->value, visit);
            visit(QLatin1String(it->name.GetString(), int(it->name.GetStringLength())), it->value);
        }
    } else if (value.IsArray()) {
        for (auto it = value.Begin(); it != value.End(); ++it)
            if (it->IsObject() || it->IsArray())
                walkMembers(*it, visit);
    }
}

// A value written as compact JSON.
QString jsonWrite(const rapidjson::Value& value);
// A member's value as text: strings as they are, numbers in decimal, true and
// false as words; empty otherwise.
QString jsonText(const rapidjson::Value& value);
// A member's value as a 64-bit integer: a number, or a text of a decimal
// number; 0 otherwise.
qint64 jsonInt64(const rapidjson::Value& value);
