// GIF sends and thumbnails on the file service. Parameters sealed in the
// query, every value a JSON string ("clientId" of a thumbnail a number).
//
// "/api/message/gif", "/api/group/gif":
//   "type" "0", a GIF of a list: "href", "thumb", "width", "height", "gifId",
//   "hdUrl"; routed at once.
//   "type" "1", a GIF file in chunks: the part "chunkContent" (at most
//   524,288 bytes), "fileName", "totalSize", "checksum", "totalChunk",
//   "chunkId", "width", "height", "thumb"; chunks come in any order and are
//   kept per client message id; the last one must complete a file of
//   "totalSize" bytes with the MD5 "checksum" before the message is routed.
// Every answer's opened data says {"error_code":0}, with "msgId" and "href"
// once the message is routed.
// "/api/message/upthumb": the part "fileContent" (image/png), answered with
// the link of the kept picture as "url".
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {

constexpr long long kMaxGifChunk = 524288;

std::string sentAnswer(long long msgId, const std::string& href) {
    return "{\"error_code\":0,\"msgId\":" + jsonText(std::to_string(msgId)) + ",\"href\":" + jsonText(href) + "}";
}

std::string gifContent(const std::string& href, const std::string& thumb, const std::string& hd,
                       const std::string& width, const std::string& height) {
    return "{\"href\":" + jsonText(href) + ",\"thumb\":" + jsonText(thumb) + ",\"params\":" +
           jsonText("{\"hd\":" + jsonText(hd) + ",\"width\":" + (width.empty() ? "0" : width) +
                    ",\"height\":" + (height.empty() ? "0" : height) + "}") +
           "}";
}

ApiAnswer gif(const ApiCall& api, bool isGroup) {
    const Call& call = *api.call;
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    const std::string cliMsgId = memberText(p, "clientId");
    const std::string type = memberText(p, "type");
    if (to <= 0 || cliMsgId.empty())
        return bad("missing target or clientId");
    const std::string width = memberText(p, "width");
    const std::string height = memberText(p, "height");
    if (type == "0") {
        const std::string href = memberText(p, "href");
        if (href.empty() || memberText(p, "gifId").empty())
            return bad("missing href or gifId");
        const long long msgId = call.world->route(call.session, to, isGroup, "chat.gif",
                                                  gifContent(href, memberText(p, "thumb"), memberText(p, "hdUrl"),
                                                             width, height),
                                                  cliMsgId);
        if (msgId <= 0)
            return notRouted(call, to, isGroup);
        return ApiAnswer{0, std::string(), sentAnswer(msgId, href)};
    }
    if (type != "1")
        return bad("unknown type");
    const std::string name = memberText(p, "fileName");
    const long long total = memberNumber(p, "totalSize", -1);
    const int chunks = int(memberNumber(p, "totalChunk", 0));
    const int chunkId = int(memberNumber(p, "chunkId", 0));
    const std::string checksum = memberText(p, "checksum");
    const FormPart* part = call.part("chunkContent");
    if (name.empty() || total <= 0 || checksum.empty() || !part || part->bytes.empty())
        return bad("missing fileName, totalSize, checksum or chunkContent");
    if ((long long)part->bytes.size() > kMaxGifChunk)
        return bad("chunk too large");
    UploadedFile file;
    bool complete = false;
    if (!call.world->addChunk(call.session.account, "gif-" + cliMsgId, chunkId, chunks, name, part->bytes, &file,
                              &complete))
        return bad("chunk does not fit the upload");
    if (!complete)
        return ApiAnswer{0, std::string(), "{\"error_code\":0}"};
    if (file.size != total || file.md5 != checksum)
        return bad("file does not match its size or checksum");
    const std::string url = call.service->publicBaseUrl() + file.path;
    const long long msgId = call.world->route(call.session, to, isGroup, "chat.gif",
                                              gifContent(url, memberText(p, "thumb"), url, width, height), cliMsgId);
    if (msgId <= 0)
        return notRouted(call, to, isGroup);
    return ApiAnswer{0, std::string(), sentAnswer(msgId, url)};
}

ApiAnswer thumbnail(const ApiCall& api) {
    const Call& call = *api.call;
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long cliMsgId = memberNumber(p, "clientId", 0);
    const FormPart* part = call.part("fileContent");
    if (cliMsgId <= 0 || !part || part->bytes.empty() || part->contentType != "image/png")
        return bad("missing clientId or a PNG fileContent");
    UploadedFile file;
    bool complete = false;
    if (!call.world->addChunk(call.session.account, "thumb-" + std::to_string(cliMsgId) + "-" + part->fileName, 1, 1,
                              part->fileName, part->bytes, &file, &complete) ||
        !complete)
        return bad("thumbnail could not be kept");
    return ApiAnswer{0, std::string(),
                     "{\"error_code\":0,\"url\":" + jsonText(call.service->publicBaseUrl() + file.path) + "}"};
}
} // namespace

void addGifSendEndpoints(FakeService& host) {
    host.api("/api/message/gif", [](const ApiCall& c) { return gif(c, false); });
    host.api("/api/group/gif", [](const ApiCall& c) { return gif(c, true); });
    host.api("/api/message/upthumb", thumbnail);
}

} // namespace fakeservice
