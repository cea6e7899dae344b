#pragma once
// The polling sync a phone-confirmed sign-in hands out: a raw-URL GET with
// the session in the query and "params" = "<cursor>,0,<token>", answered at
// once (never held) with the account's message stream after the cursor, one
// page at a time, in the message long poll's answer form. The cursor counts
// across both lanes (action ids increase across them). A token other than the
// host's answers -104.
#include <string>

#include "fakeservice/FakeService.h"

namespace fakeservice {

constexpr const char* kSyncPath = "/sync/";

void addSyncEndpoints(FakeService& host, const std::string& token);

} // namespace fakeservice
