#include "SessionUpkeepEndpoints.h"

#include <vector>

namespace fakeservice {

void serveSessionUpkeep(FakeService& service, const UpkeepAnswers& answers) {
    const auto ok = [](const ApiCall&) { return ApiAnswer{}; };
    service.api("/api/social/profile/ping", ok);
    service.api("/api/social/profile/deactive", ok);
    service.api("/api/login/logOut", [answers](const ApiCall&) {
        return ApiAnswer{answers.logoutErrorCode, std::string(), answers.logoutData, true};
    });
    for (const char* kind : {"", "/actionlog", "/crashlog", "/calllog"})
        service.api(answers.reportBase + kind, ok);
}

namespace {

std::string headerValue(const std::string& headers, const std::string& key) {
    const size_t at = headers.find(key + "=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size() + 2;
    const size_t end = headers.find('"', start);
    return end == std::string::npos ? std::string() : headers.substr(start, end - start);
}

} // namespace

std::vector<FormPart> formParts(const RecordedRequest& request) {
    std::vector<FormPart> parts;
    const std::string type = request.header("Content-Type");
    const size_t b = type.find("boundary=");
    if (type.rfind("multipart/form-data", 0) != 0 || b == std::string::npos)
        return parts;
    const std::string delimiter = "--" + type.substr(b + 9);
    const std::string& body = request.body;
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        const size_t headStart = pos + delimiter.size() + 2; // past CRLF
        if (body.compare(pos + delimiter.size(), 2, "--") == 0)
            break;
        const size_t headEnd = body.find("\r\n\r\n", headStart);
        if (headEnd == std::string::npos)
            break;
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos)
            break;
        const std::string head = body.substr(headStart, headEnd - headStart);
        FormPart part;
        part.name = headerValue(head, "name");
        part.fileName = headerValue(head, "filename");
        const size_t ct = head.find("Content-Type: ");
        if (ct != std::string::npos)
            part.contentType = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
        part.bytes = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(part);
        pos = next + 2;
    }
    return parts;
}

} // namespace fakeservice
