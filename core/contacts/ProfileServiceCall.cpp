/*
 * Makes one call to the profile service and sorts the answer: a refusal or ended session gives its
 * own code, an empty answer sets emptyData, and opened data gives the error_code found inside.
 * Other failures return with the code untouched, so callers must look at the result as well.
 */
#include "core/contacts/ProfileServiceCall.h"

#include "core/Core.h"
#include "core/ServiceMap.h"

ProfileCall callProfileService(const QString& path, const QString& paramsJson) {
    const QString key = Core::instance()->getKey();
    ServiceRequest request = ServiceRequest::api(
        MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(), path, paramsJson, key);
    request.forceGet = paramsJson.isEmpty();
    ProfileCall call;
    call.result = callService(request, key);
    const ServiceResult& r = call.result;
    if (r.outcome == ServiceOutcome::Refused || r.outcome == ServiceOutcome::SessionEnded) {
        call.code = r.errorCode;
        return call;
    }
    if (!r.ok())
        return call;
    if (r.data.isEmpty()) {
        call.emptyData = true;
        return call;
    }
    // The first "error_code" of the opened data, wherever it stands.
    bool found = false;
    // Later matches are ignored, as are objects and arrays of that name.
    walkMembers(r.json, [&](QLatin1String name, const rapidjson::Value& v) {
        if (!found && name == QLatin1String("error_code") && !v.IsObject() && !v.IsArray()) {
            found = true;
            call.code = int(jsonInt64(v));
        }
    });
    if (call.code != 0)
        logInnerRefusal(request, r, call.code);
    return call;
}
