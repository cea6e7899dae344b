#pragma once
// The fake service's session upkeep endpoints: presence ("/api/social/profile/ping",
// "/api/social/profile/deactive"), a sign-out ("/api/login/logOut") whose
// answer a test chooses, and the quality-report upload (a signed multipart
// POST under a report base path, with the kind's sub-path "/actionlog",
// "/crashlog", "/calllog" or none; its parts are in the request record).
// Each answers error code 0 unless told otherwise.
#include <string>

#include "fakeservice/FakeService.h"

namespace fakeservice {

struct UpkeepAnswers {
    // The sign-out answer's data, put in as it is (a JSON value); its own
    // "error_code" members count like the envelope's.
    std::string logoutData = "\"\"";
    int logoutErrorCode = 0;
    // Base path of the quality-report uploads.
    std::string reportBase = "/api/qos";
};

void addSessionUpkeepEndpoints(FakeService& host, const UpkeepAnswers& answers);

} // namespace fakeservice
