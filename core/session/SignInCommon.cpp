/*
 * Turns service answers into the values the sign-in requests keep, and supplies their query values
 * and failure line. A body handed over as text first goes through walkedAnswer, which gives it the
 * same form as a fetched one. readWaitAnswer then takes the code through answerCode and the other
 * members through walkAnswer. Nothing in these helpers is kept between calls.
 */
#include "core/session/SignInCommon.h"

#include "Logger/Logger.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace SignInCommon {

QString text(const rapidjson::Value& value) { return jsonText(value); }

int integer(const rapidjson::Value& value) {
    if (value.IsBool())
        return value.GetBool() ? 1 : 0;
    double number = 0;
    if (value.IsNumber())
        number = value.GetDouble();
    else if (value.IsString())
        number = std::strtod(value.GetString(), nullptr);
    else
        return 0;
    const double t = std::trunc(number);
    // The range test is negated so that NaN, which fails both comparisons, also gives INT32_MIN;
    // converting it to int would be undefined. The text "12.9x" is read as 12.9 and gives 12,
    // while "3000000000" gives INT32_MIN.
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return INT32_MIN;
    return int(t);
}

qint64 textNumber(const rapidjson::Value& value) { return text(value).toLongLong(nullptr, 10); }

bool walkAnswer(const ServiceResult& answer, const Visitor& visit) {
    if (answer.json.IsNull())
        return false;
    walkMembers(answer.json, visit);
    return true;
}

int answerCode(const ServiceResult& answer, int none) {
    return answer.errorCode == ServiceResult::kNoAnswer ? none : answer.errorCode;
}

ServiceResult walkedAnswer(const QString& text) {
    ServiceResult answer;
    answer.transport = 200;
    answer.outcome = ServiceOutcome::Ok;
    answer.body = text.toUtf8();
    readServiceAnswer(answer.body, QString(), answer, AnswerForm::Walked);
    return answer;
}

void readWaitAnswer(const ServiceResult& answer, WaitAnswer into, const Visitor& more) {
    // The fields are references, so an answer without a code leaves the caller's earlier result in
    // place.
    into.result = answerCode(answer, into.result);
    const bool ok = walkAnswer(answer, [&](QLatin1String name, const rapidjson::Value& v) {
        if (isCodeName(name)) // the call read the code
            return;
        // Nested members are visited too, so when a name occurs twice the value visited last
        // stays.
        if (name == QLatin1String("error_message"))
            into.message = text(v);
        else if (name == QLatin1String("display_name"))
            into.displayName = text(v);
        else if (name == QLatin1String("avatar"))
            into.pictureLink = text(v);
        else if (more)
            more(name, v);
    });
    if (!ok) {
        into.result = -1;
        into.message = QStringLiteral("parse json failure");
    }
}

void logFailure(const QString& apiPath, int code, int requestId) {
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", requestId,
                                    ApiCommandTable::indexForPath(apiPath), code);
}

QString encoded(const QString& value) { return MivuUtil::urlEncode(value.toUtf8().toStdString()); }

int clientType() { return MivuUserAgent::getTypeClient(); }
int clientVersion() { return Mivu::MivuVersion::getClientVersion(); }

} // namespace SignInCommon
