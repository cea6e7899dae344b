#pragma once
// The fake service's login-information answer: the plain JSON of its data part
// built from a small seed. Serve it with
//   service.api("/api/login/getLoginInfo", [seed](const ApiCall&) { return loginInfoApiAnswer(seed); });
#include <string>
#include <utility>
#include <vector>

#include "fakeservice/FakeService.h"

namespace fakeservice {

struct LoginInfoSeed {
    std::string session;    // "mvpw_sek"
    std::string requestKey; // "mvpw_enk"
    std::string dbKey;      // "dkey"
    std::string baseUrl;    // every service of "mvpw_service_map_new" points here
    std::vector<std::string> messageServers; // "mvpw_chts_new"
    std::vector<std::string> controlServers; // "mvpw_ctrs_new"
    int messageTimeout = 60; // "lp_msg_timeout", seconds
    int controlTimeout = 60; // "lp_ctl_timeout", seconds
    // Top-level numeric switches and limits, written in this order
    // ("enable_call", "max_member", ...).
    std::vector<std::pair<std::string, int>> switches = {
        {"enable_call", 1}, {"enable_request_friend", 1}, {"enable_block_friend", 1}, {"enable_media_store", 1}};
};

// The data object as JSON text.
std::string loginInfoData(const LoginInfoSeed& seed);
// The answer with error code 0 and the data object sent as it is.
ApiAnswer loginInfoApiAnswer(const LoginInfoSeed& seed);

} // namespace fakeservice
