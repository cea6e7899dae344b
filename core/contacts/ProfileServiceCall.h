#pragma once
// One call of the profile service whose opened data is a second envelope with
// its own "error_code": the presence and mute requests.
//
//   ProfileCall call = callProfileService(ApiPath::SOCIAL_FRIEND_ONLINES, QString());
//   if (call.accepted()) ... call.result.json ...
//
// Without parameters the request is a plain GET of the common query; with
// them a sealed POST. `code` is 0 when the service accepted (in the envelope
// and in the opened data), the service's code when it refused in either, and
// -1 when nothing was sent, no readable answer came or the opened data is
// empty or carries no code. callService logs the outer failures; a refusal in
// the opened data is logged here with the call's id.
#include <QString>

#include "core/protocol/ServiceCall.h"

struct ProfileCall {
    ServiceResult result;
    int code = -1;
    bool emptyData = false; // the service accepted, but its data was empty
    bool accepted() const { return code == 0; }
};

ProfileCall callProfileService(const QString& path, const QString& paramsJson);
