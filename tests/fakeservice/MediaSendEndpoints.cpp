// Photo sends (one multipart part "fileContent", parameters sealed in the
// query), forwards of files already on the file service, and recalls. Photos
// and forwards are routed to the target like any message; a recall is routed as
// "chat.undo". The recall's verdict travels inside the sealed data
// ({"error_code":0} or {"error_code":211,...}), the outer code staying 0.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {

// Largest photo the service takes (bytes).
constexpr long long kMaxPhotoBytes = 10LL * 1024 * 1024;

// Handles direct and group photo sends; isGroup picks the target's key and is passed on to
// routing. The order is fixed: check the request, store the bytes, build the content around the
// stored file's URL, then route. Every refusal before storing therefore leaves nothing kept or
// delivered.
ApiAnswer photo(const ApiCall& api, bool isGroup) {
    const Call& call = *api.call;
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    const std::string cliMsgId = memberText(p, "clientId");
    const FormPart* part = call.part("fileContent");
    // The part needs both bytes and a file name, since both go into the stored upload. The
    // clientId is kept as text because it names the upload and is handed to routing unchanged.
    if (to <= 0 || cliMsgId.empty() || !part || part->bytes.empty() || part->fileName.empty())
        return bad("missing target, clientId or fileContent");
    // The limit is inclusive: 10485760 bytes pass, 10485761 get code 117.
    if ((long long)part->bytes.size() > kMaxPhotoBytes)
        return ApiAnswer{117, "Photo is too large", std::string()};
    // rfind with start position 0 can match only at the beginning, so this is a prefix test:
    // "image/png" passes, "application/image/png" does not.
    if (part->contentType.rfind("image/", 0) != 0)
        return bad("fileContent is not an image");
    UploadedFile file;
    bool complete = false;
    // The whole photo goes in as a single chunk under an id built from the clientId. Both the
    // return value and complete must be true before file.path is used below.
    if (!call.world->addChunk(call.session.account, "photo-" + cliMsgId, 1, 1, part->fileName, part->bytes, &file,
                              &complete) ||
        !complete)
        return bad("photo could not be kept");
    // This one URL serves as href, thumb and hd here and as all three URLs of the answer; no
    // scaled copies are made.
    const std::string url = call.service->publicBaseUrl() + file.path;
    const std::string width = memberText(p, "width");
    const std::string height = memberText(p, "height");
    // "params" is a JSON object passed as text, so a reader has to parse it a second time. Width
    // and height stand in it without quotes, and an empty one becomes 0, because "width":, would
    // break the inner JSON.
    const std::string content = "{\"title\":" + jsonText(memberText(p, "desc")) + ",\"href\":" + jsonText(url) +
                                ",\"thumb\":" + jsonText(url) + ",\"params\":" +
                                jsonText("{\"hd\":\"" + url + "\",\"width\":" + (width.empty() ? "0" : width) +
                                         ",\"height\":" + (height.empty() ? "0" : height) + "}") +
                                "}";
    const long long msgId = call.world->route(call.session, to, isGroup, "chat.photo", content, cliMsgId);
    if (msgId <= 0)
        return notRouted(call, to, isGroup);
    return ApiAnswer{0, std::string(),
                     "{\"msgId\":" + jsonText(std::to_string(msgId)) + ",\"thumbUrl\":" + jsonText(url) +
                         ",\"oriUrl\":" + jsonText(url) + ",\"hdUrl\":" + jsonText(url) + "}"};
}

// Numbers as numbers; "msgInfo" a JSON text naming the file.
ApiAnswer forward(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    // The direct target is "toId" here but "toid" in photo and recall. Types are checked before
    // any Get call, as rapidjson's getters require the matching type; a clientId sent as "42" in
    // quotes is refused.
    auto target = p.FindMember(isGroup ? "grid" : "toId");
    auto cli = p.FindMember("clientId");
    auto type = p.FindMember("msgType");
    auto info = p.FindMember("msgInfo");
    if (target == p.MemberEnd() || !target->value.IsInt64() || cli == p.MemberEnd() || !cli->value.IsInt64() ||
        type == p.MemberEnd() || !type->value.IsInt() || info == p.MemberEnd() || !info->value.IsString())
        return bad("missing target, clientId, msgType or msgInfo");
    rapidjson::Document file;
    if (!parseObject(info->value.GetString(), file) || memberText(file, "url").empty())
        return bad("msgInfo names no file");
    if (type->value.GetInt() != 1)
        return bad("only files are forwarded");
    // The size arrives as a number but leaves as text inside the nested params: 2048 becomes
    // "fileSize":"2048", and a missing size "0".
    const std::string content =
        "{\"title\":" + jsonText(memberText(file, "fileName")) + ",\"href\":" + jsonText(memberText(file, "url")) +
        ",\"params\":" +
        jsonText("{\"fileSize\":\"" + std::to_string(memberNumber(file, "size", 0)) + "\",\"checksum\":\"" +
                 memberText(file, "checksum") + "\"}") +
        "}";
    const long long msgId = api.call->world->route(api.call->session, target->value.GetInt64(), isGroup,
                                                   "share.file", content, std::to_string(cli->value.GetInt64()));
    if (msgId <= 0)
        return notRouted(*api.call, target->value.GetInt64(), isGroup);
    return ApiAnswer{0, std::string(), "{\"msgId\":" + jsonText(std::to_string(msgId)) + "}"};
}

// Answers a recall in one of three ways: a bad request, a verdict of 211 without routing, or a
// routed "chat.undo" followed by verdict 0.
ApiAnswer recall(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    // The fallback -1 keeps a missing msgId apart from an explicit 0: missing is a bad request, 0
    // gets verdict 211, and 55 would be routed.
    const long long msgId = memberNumber(p, "msgId", -1);
    const long long cliMsgId = memberNumber(p, "clientId", 0);
    if (to <= 0 || msgId < 0 || cliMsgId <= 0)
        return bad("missing target, msgId or clientId");
    // A message the service does not know can no longer be recalled (and
    // the record says a client asked so).
    if (msgId == 0) {
        api.call->world->recallOfNoMessage(api.call->session.account);
        return ApiAnswer{0, std::string(), "{\"error_code\":211,\"error_message\":\"too late to recall\"}"};
    }
    const std::string content =
        "{\"globalMsgId\":" + std::to_string(msgId) + ",\"cliMsgId\":" + std::to_string(cliMsgId) + "}";
    // Success is reported only after routing gave a positive id. That id belongs to the undo
    // message and is not returned to the client.
    if (api.call->world->route(api.call->session, to, isGroup, "chat.undo", content, std::to_string(cliMsgId)) <= 0)
        return notRouted(*api.call, to, isGroup);
    return ApiAnswer{0, std::string(), "{\"error_code\":0,\"status\":1}"};
}
} // namespace

// Each handler serves two paths, and the flag in the lambda must match the path: with the wrong
// one, the handler would look for the target under the other key.
void addMediaSendEndpoints(FakeService& host) {
    host.api("/api/message/photo", [](const ApiCall& c) { return photo(c, false); });
    host.api("/api/group/sendpt", [](const ApiCall& c) { return photo(c, true); });
    host.api("/api/message/forward", [](const ApiCall& c) { return forward(c, false); });
    host.api("/api/group/forward", [](const ApiCall& c) { return forward(c, true); });
    host.api("/api/message/undo", [](const ApiCall& c) { return recall(c, false); });
    host.api("/api/group/undomsg", [](const ApiCall& c) { return recall(c, true); });
}

} // namespace fakeservice
