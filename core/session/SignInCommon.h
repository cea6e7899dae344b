#pragma once
// Helpers shared by the sign-in requests: the depth-first walk of their plain
// JSON answers as the service call read them, the common query values and the
// failure line.
#include <QString>
#include <functional>

#include <rapidjson/document.h>

struct ServiceResult;

namespace SignInCommon {

// A value as text (a number in its text form); empty for other kinds.
QString text(const rapidjson::Value& value);
// A value as an integer (a JSON number truncated, the leading number of a
// text, true as 1); INT32_MIN when out of range.
int integer(const rapidjson::Value& value);
// A value as text, then read as a whole decimal number (0 when it is not one).
qint64 textNumber(const rapidjson::Value& value);

// A member's name (over the document's bytes) and its value.
using Visitor = std::function<void(QLatin1String name, const rapidjson::Value& value)>;
// Walks an answer the call read whole (AnswerForm::Walked) with walkMembers:
// a member holding an object or an array is walked first, then its own name
// is visited. False (nothing visited) when it is not JSON.
bool walkAnswer(const ServiceResult& answer, const Visitor& visit);
// The code the service call read from the answer (AnswerForm::Walked: its
// last "error_code" at any depth), or `none` when it names none.
int answerCode(const ServiceResult& answer, int none);
// The result the service call gives for an answer read whole whose body is
// `text` (an answer handed over as text, not fetched here).
ServiceResult walkedAnswer(const QString& text);

// The answer of a scan or confirmation poll: error code, message, display
// name and picture link go into the four fields, every other member to
// `more`. An answer that is not JSON gives -1 and "parse json failure".
struct WaitAnswer {
    int& result;
    QString& message;
    QString& displayName;
    QString& pictureLink;
};
void readWaitAnswer(const ServiceResult& answer, WaitAnswer into, const Visitor& more = Visitor());

// "[Error-<request id>] [<API index>] Error <code>" at error level, when the
// core log is on; `apiPath` names the request in the API table, `requestId`
// is the id the service call gave the request.
void logFailure(const QString& apiPath, int code, int requestId);

// Percent-encoding of a query value (its UTF-8 bytes).
QString encoded(const QString& value);
// The client type and client version of the common query.
int clientType();
int clientVersion();

} // namespace SignInCommon
