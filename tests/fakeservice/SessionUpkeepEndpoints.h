#pragma once
// The fake service's session upkeep endpoints: presence ("/api/social/profile/ping",
// "/api/social/profile/deactive"), sign-out ("/api/login/logOut") and the
// quality-report upload (multipart POST under a report base path, with the
// kind's sub-path "/actionlog", "/crashlog", "/calllog" or none). Each answers
// error code 0 unless told otherwise; what arrived is in the service's record.
#include <string>

#include "FakeService.h"

namespace fakeservice {

struct UpkeepAnswers {
    // The sign-out answer's data, sent as it is (a JSON value); its own
    // "error_code" members count like the envelope's.
    std::string logoutData = "{}";
    int logoutErrorCode = 0;
    // Base path of the quality-report uploads, e.g. "/api/qos".
    std::string reportBase = "/api/qos";
};

void serveSessionUpkeep(FakeService& service, const UpkeepAnswers& answers);

// One part of a multipart/form-data body: its name, file name, content type and bytes.
struct FormPart {
    std::string name, fileName, contentType, bytes;
};
// The parts of a recorded multipart request (empty when the body is not one).
std::vector<FormPart> formParts(const RecordedRequest& request);

} // namespace fakeservice
