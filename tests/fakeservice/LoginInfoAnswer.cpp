/*
 * Builds login data as JSON text straight from a seed and wraps it in an answer marked to carry
 * that data plain. Strings and server lists are escaped through jsonText, while service names,
 * switch names and numbers are written as they are.
 */
#include "fakeservice/LoginInfoAnswer.h"
#include "fakeservice/LoginInfoAnswer.h"
#include "fakeservice/World.h"

namespace fakeservice {
namespace {

std::string textList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + jsonText(items[i]);
    return out + "]";
}

} // namespace

std::string loginInfoData(const LoginInfoSeed& seed) {
    const std::string url = jsonText(seed.baseUrl);
    std::string out = "{\"mvpw_sek\":" + jsonText(seed.session) + ",\"mvpw_enk\":" + jsonText(seed.requestKey) +
                      ",\"dkey\":" + jsonText(seed.dbKey) + ",\"mvpw_service_map_new\":{";
    const char* services[] = {"friend", "profile", "chat", "group", "sticker", "file", "voice_call", "media_store"};
    // The eight names share the one base URL, so whatever service a client picks leads back to the
    // same host.
    for (size_t i = 0; i < sizeof services / sizeof *services; ++i)
        out += std::string(i ? "," : "") + "\"" + services[i] + "\":" + url;
    out += "},\"mvpw_chts_new\":" + textList(seed.messageServers) +
           ",\"mvpw_ctrs_new\":" + textList(seed.controlServers) +
           ",\"lp_msg_timeout\":" + std::to_string(seed.messageTimeout) +
           ",\"lp_ctl_timeout\":" + std::to_string(seed.controlTimeout);
    // Names go out unescaped, so one holding a quote or backslash would break the whole object.
    for (const auto& s : seed.switches)
        out += ",\"" + s.first + "\":" + std::to_string(s.second);
    return out + "}";
}

ApiAnswer loginInfoApiAnswer(const LoginInfoSeed& seed) {
    ApiAnswer answer;
    answer.data = loginInfoData(seed);
    answer.plainData = true;
    return answer;
}

} // namespace fakeservice
