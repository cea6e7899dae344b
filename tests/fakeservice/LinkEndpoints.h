#pragma once
// Link previews and link-probe targets (LinkEndpoints.cpp).
//
// "/api/message/parselink" answers {error_code, error_message, data} whose
// opened data carries its own "error_code": 0 with the card's members for a
// link in the book, 1 "link has no preview" for any other link.
//
// Probe targets are plain pictures served without a session: a PNG or GIF
// header of the given size padded to the given length, with the Content-Type
// text given (any letter case), and without a Content-Length when asked.
#include <map>
#include <mutex>
#include <string>

#include "fakeservice/FakeService.h"

namespace fakeservice {

// The previews the service knows, by link; shared by a test and its hosts.
class LinkPreviewBook {
public:
    // `card`: a JSON object text ("title", "desc", "src", "href", "thumb",
    // "url", "message", "media").
    void set(const std::string& link, const std::string& card);
    bool find(const std::string& link, std::string* card) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> cards_;
};

void addLinkEndpoints(FakeService& host, std::shared_ptr<LinkPreviewBook> book);

struct ProbeTarget {
    std::string contentType;   // sent as given
    bool gif = false;          // a GIF header, else a PNG header
    int width = 1;
    int height = 1;
    long long bytes = 0;       // total length (at least the header's)
    bool unknownLength = false;
};
// Serves `target` at `path` (GET, no session, no signature).
void addProbeTarget(FakeService& host, const std::string& path, const ProbeTarget& target);

} // namespace fakeservice
