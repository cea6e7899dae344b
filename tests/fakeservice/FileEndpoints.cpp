// Chunked uploads: one multipart part "chunkContent" per request, parameters
// sealed in the query; the finished file is served at its path and announced
// to the target as a "share.file" message.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"
#include "fakeservice/LinkEndpoints.h"

namespace fakeservice {

namespace {

// Both share paths run through here; `isGroup` chooses the target member ("grid" or "toid") and is
// passed on to `route`. An upload takes one call per chunk: unfinished ones answer only with the
// file id, and the call that completes the file also checks it and sends the message.
ApiAnswer shareFile(const ApiCall& api, bool isGroup) {
    const Call& call = *api.call;
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    const std::string cliMsgId = memberText(p, "clientId");
    const std::string name = memberText(p, "fileName");
    // The fallback of -1 separates a missing size, which is refused, from a declared size of 0,
    // which passes.
    const long long total = memberNumber(p, "totalSize", -1);
    const int chunks = int(memberNumber(p, "totalChunk", 0));
    const int chunkId = int(memberNumber(p, "chunkId", 0));
    const std::string checksum = memberText(p, "checksum");
    const FormPart* part = call.part("chunkContent");
    if (to <= 0 || cliMsgId.empty() || name.empty() || total < 0 || !part)
        return bad("missing target, clientId, fileName, totalSize or chunkContent");
    UploadedFile file;
    bool complete = false;
    // The account and clientId identify the upload across requests, so every chunk of one file
    // must repeat the same clientId.
    if (!call.world->addChunk(call.session.account, cliMsgId, chunkId, chunks, name,
                              call.takePartBytes("chunkContent"), &file, &complete))
        return bad("chunk does not fit the upload");
    if (!complete)
        return ApiAnswer{0, std::string(),
                         "{\"fileId\":" + jsonText(std::to_string(file.fileId)) + ",\"isFinish\":false}"};
    const std::string& md5 = file.md5;
    // Runs only on the completing request and uses that request's own totalSize and checksum. With
    // totalSize 10, a file of 9 bytes is refused; an empty checksum skips the md5 comparison.
    if (file.size != total || (!checksum.empty() && md5 != checksum))
        return bad("file does not match its size or checksum");
    const std::string url = call.service->publicBaseUrl() + file.path;
    // "params" is JSON inside a JSON string: the inner object is built first and then quoted as a
    // whole by `jsonText`, so a reader has to parse twice. Its fileSize is text, not a number.
    const std::string content =
        "{\"title\":" + jsonText(name) + ",\"href\":" + jsonText(url) + ",\"params\":" +
        jsonText("{\"fileSize\":\"" + std::to_string(total) + "\",\"checksum\":\"" + md5 + "\"}") + "}";
    // The clientId that tied the chunks together becomes the message's client id as well. An id of
    // 0 or less means no message was made, and the request then fails although the upload is
    // complete.
    const long long msgId = call.world->route(call.session, to, isGroup, "share.file", content, cliMsgId);
    if (msgId <= 0)
        return notRouted(call, to, isGroup);
    return ApiAnswer{0, std::string(),
                     "{\"msgId\":" + jsonText(std::to_string(msgId)) + ",\"fileId\":" +
                         jsonText(std::to_string(file.fileId)) + ",\"url\":" + jsonText(url) + ",\"isFinish\":true}"};
}
} // namespace

void addFileEndpoints(FakeService& host) {
    host.api("/api/message/sharefile", [](const ApiCall& c) { return shareFile(c, false); });
    host.api("/api/group/sharefile", [](const ApiCall& c) { return shareFile(c, true); });
}

// Service and poll addresses are written into the world of `apiHost`, yet all of them point at
// `chatHost`, which is why nearly every endpoint group is registered there. Sign-in alone is given
// both hosts.
void addStandardEndpoints(FakeService& apiHost, FakeService& chatHost) {
    World& world = apiHost.world();
    for (const char* name : {"chat", "group", "file", "friend", "profile", "sticker", "media_store", "voice_call"})
        world.setServiceUrl(name, chatHost.baseUrl());
    world.setPollServers({chatHost.baseUrl() + "/lp/message"}, {chatHost.baseUrl() + "/lp/control"});
    addSignInEndpoints(apiHost, chatHost);
    addPollEndpoints(chatHost);
    addChatEndpoints(chatHost);
    addSendEndpoints(chatHost);
    addFileEndpoints(chatHost);
    addMediaSendEndpoints(chatHost);
    addGifSendEndpoints(chatHost);
    addFriendEndpoints(chatHost);
    addPresenceEndpoints(chatHost);
    // The preview book is created here and handed straight over, so a caller of this function gets
    // no handle to it.
    addLinkEndpoints(chatHost, std::make_shared<LinkPreviewBook>());
    addGroupEndpoints(chatHost);
}

} // namespace fakeservice
