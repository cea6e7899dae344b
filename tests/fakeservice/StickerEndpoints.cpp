// The sticker chat host's endpoints, served from a StickerShelf.
#include "fakeservice/StickerEndpoints.h"

#include "fakeservice/Internal.h"

namespace fakeservice {

void StickerShelf::setCatalogue(std::vector<std::string> items) {
    std::lock_guard<std::mutex> g(lock_);
    catalogue_ = std::move(items);
}
void StickerShelf::setDetail(int categoryId, std::string openedEnvelope) {
    std::lock_guard<std::mutex> g(lock_);
    details_[categoryId] = std::move(openedEnvelope);
}
void StickerShelf::setPackage(int categoryId, std::string body) {
    std::lock_guard<std::mutex> g(lock_);
    packages_[categoryId] = std::move(body);
}
void StickerShelf::setSticker(int stickerId, int type, std::string file) {
    std::lock_guard<std::mutex> g(lock_);
    stickers_[stickerId] = {type, std::move(file)};
}
void StickerShelf::setKeywords(std::string dataObject) {
    std::lock_guard<std::mutex> g(lock_);
    keywords_ = std::move(dataObject);
}
void StickerShelf::setSuggestions(const std::string& keyword, std::string dataObject) {
    std::lock_guard<std::mutex> g(lock_);
    suggestions_[keyword] = std::move(dataObject);
}
void StickerShelf::setPayload(const std::string& path, std::string openedEnvelope) {
    std::lock_guard<std::mutex> g(lock_);
    // An empty text removes the override, and the path serves its regular answer again.
    if (openedEnvelope.empty())
        payloads_.erase(path);
    else
        payloads_[path] = std::move(openedEnvelope);
}

// Joins the stored texts unchecked: items {"a":1} and {"b":2} give [{"a":1},{"b":2}], and no items
// give [].
std::string StickerShelf::catalogue() const {
    std::lock_guard<std::mutex> g(lock_);
    std::string out = "[";
    for (size_t i = 0; i < catalogue_.size(); ++i)
        out += (i ? "," : "") + catalogue_[i];
    return out + "]";
}
std::string StickerShelf::detail(int categoryId) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = details_.find(categoryId);
    return it != details_.end() ? it->second
                                : FakeService::envelope(0, "", "{\"type\":2,\"group\":3}");
}
bool StickerShelf::package(int categoryId, std::string* body) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = packages_.find(categoryId);
    if (it == packages_.end())
        return false;
    *body = it->second;
    return true;
}
bool StickerShelf::sticker(int stickerId, int* type, std::string* file) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = stickers_.find(stickerId);
    if (it == stickers_.end())
        return false;
    *type = it->second.first;
    *file = it->second.second;
    return true;
}
std::string StickerShelf::keywords() const {
    std::lock_guard<std::mutex> g(lock_);
    return keywords_;
}
std::string StickerShelf::suggestions(const std::string& keyword) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = suggestions_.find(keyword);
    return it != suggestions_.end() ? it->second : std::string("{\"sugg_sticker\":[]}");
}
bool StickerShelf::payload(const std::string& path, std::string* openedEnvelope) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = payloads_.find(path);
    if (it == payloads_.end())
        return false;
    *openedEnvelope = it->second;
    return true;
}

namespace {

// Builds the inner envelope of an API answer. An override set for the request's path wins;
// otherwise dataText, which must be a JSON value, is wrapped with error code 0.
ApiAnswer opened(const StickerShelf& shelf, const ApiCall& c, const std::string& dataText) {
    std::string envelope;
    if (!shelf.payload(c.path, &envelope))
        envelope = FakeService::envelope(0, "", dataText);
    return ApiAnswer{0, std::string(), envelope};
}

// The category id of sealed parameters {"cid":"<id>",...}; -1 when absent.
int categoryOf(const std::string& params) {
    rapidjson::Document doc;
    if (!parseObject(params, doc))
        return -1;
    return int(memberNumber(doc, "cid", -1));
}

// Least significant byte first: 258 (0x0102) becomes the bytes 2, 1, 0, 0. The shift is done on an
// unsigned value so that a negative type also has defined bits.
std::string littleEndian32(int value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char((unsigned(value) >> (8 * i)) & 0xff);
    return out;
}

} // namespace

// The handlers and the caller share one shelf, so a test can refill it while the host is serving.
// Each read copies its value out under the lock, and a later change shows in the next request.
std::shared_ptr<StickerShelf> addStickerEndpoints(FakeService& host) {
    auto shelf = std::make_shared<StickerShelf>();
    host.api(kStickerCataloguePath, [shelf](const ApiCall& c) { return opened(*shelf, c, shelf->catalogue()); });
    host.api(kStickerDetailPath, [shelf](const ApiCall& c) {
        const int cid = categoryOf(c.params);
        // Checked before the override, so a payload set for this path does not hide a request
        // without a usable id.
        if (cid < 0)
            return bad("missing cid");
        std::string envelope;
        // The same precedence as opened(), written out because detail() already returns a whole
        // envelope and must not be wrapped a second time.
        if (!shelf->payload(c.path, &envelope))
            envelope = shelf->detail(cid);
        return ApiAnswer{0, std::string(), envelope};
    });
    host.route(kStickerPackagePath, Rule(), [shelf](const Call& call) {
        std::string body;
        // Unreadable parameters give the id -1, which ends in the same 404 as an unknown category
        // unless a package was stored under -1.
        if (!shelf->package(categoryOf(call.params), &body))
            return Reply{404, std::string(), "text/plain"};
        return Reply{200, body, "application/zip"};
    });
    // A raw URL: the session and the sealed parameters in the query, nothing else.
    Rule raw;
    raw.session = SessionFrom::Query;
    raw.signing = Signing::IfPresent;
    host.route(kStickerSinglePath, raw, [shelf](const Call& call) {
        // Any non-empty Cookie header is refused, whatever it holds, and so is "signkey=" anywhere
        // in the target. This comes before the parameters are read, so such a request gets this
        // answer even when its eid is missing.
        if (!call.request.header("Cookie").empty() || call.request.target.find("signkey=") != std::string::npos)
            return Reply{400, "cookie or signature on a raw request", "text/plain"};
        rapidjson::Document doc;
        if (!parseObject(call.params, doc))
            return Reply{400, "missing eid", "text/plain"};
        int type = 0;
        std::string file;
        if (!shelf->sticker(int(memberNumber(doc, "eid", -1)), &type, &file))
            return Reply{404, std::string(), "text/plain"};
        // The head is 12 filler bytes, the type in bytes 12-15, and 21 - 16 = 5 more filler bytes,
        // so the file starts at offset 21. A change to kStickerReplyHead moves the file but not
        // the type, and it must not go below 16.
        std::string reply(12, 'h');
        reply += littleEndian32(type);
        reply += std::string(kStickerReplyHead - 16, 'h');
        return Reply{200, reply + file, "application/octet-stream"};
    });
    host.api(kStickerKeywordsPath, [shelf](const ApiCall& c) { return opened(*shelf, c, shelf->keywords()); });
    host.api(kStickerSuggestPath, [shelf](const ApiCall& c) {
        rapidjson::Document doc;
        // As with the category id, the parameter check comes before any override. A keyword that
        // has no entry is no error: it gets an empty sticker list.
        if (!parseObject(c.params, doc) || !doc.HasMember("keyword"))
            return bad("missing keyword");
        return opened(*shelf, c, shelf->suggestions(memberText(doc, "keyword")));
    });
    return shelf;
}

} // namespace fakeservice
