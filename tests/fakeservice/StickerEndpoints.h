#pragma once
// The sticker chat host (the login answer's "sticker" base): the catalogue,
// category details, category packages, single stickers and suggestions, all
// served from a shelf the test fills. API answers are two envelopes (the
// opened "data" is again {error_code, error_message, data}); packages and
// single stickers are raw bodies.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakeservice/FakeService.h"

namespace fakeservice {

constexpr const char* kStickerCataloguePath = "/api/message/sticker/category/list";
constexpr const char* kStickerDetailPath = "/api/message/sticker/category/sticker_detail";
constexpr const char* kStickerPackagePath = "/api/message/sticker/download/category";
constexpr const char* kStickerSinglePath = "/api/message/sticker/download/sticker";
constexpr const char* kStickerKeywordsPath = "/api/message/sticker/suggest/keywords";
constexpr const char* kStickerSuggestPath = "/api/message/sticker/suggest/stickers";

// Bytes before the file in a single sticker's reply; the type is at 12-15.
constexpr int kStickerReplyHead = 21;

class StickerShelf {
public:
    // The catalogue: category objects (JSON texts) in answer order.
    void setCatalogue(std::vector<std::string> items);
    // A category's detail: the opened envelope as sent (default
    // {"error_code":0,"error_message":"","data":{"type":2,"group":3}}).
    void setDetail(int categoryId, std::string openedEnvelope);
    // A category's package body (a zip, or anything a test wants sent).
    void setPackage(int categoryId, std::string body);
    // A single sticker: its type and its file.
    void setSticker(int stickerId, int type, std::string file);
    // The keyword answer's data members (JSON texts as sent).
    void setKeywords(std::string dataObject);
    // The stickers answer's data object for a keyword.
    void setSuggestions(const std::string& keyword, std::string dataObject);
    // An opened envelope sent in place of a path's own (faults as data).
    void setPayload(const std::string& path, std::string openedEnvelope);

    // What the endpoints read (under the shelf's lock).
    std::string catalogue() const;
    std::string detail(int categoryId) const;
    bool package(int categoryId, std::string* body) const;
    bool sticker(int stickerId, int* type, std::string* file) const;
    std::string keywords() const;
    std::string suggestions(const std::string& keyword) const;
    bool payload(const std::string& path, std::string* openedEnvelope) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> catalogue_;
    std::map<int, std::string> details_;
    std::map<int, std::string> packages_;
    std::map<int, std::pair<int, std::string>> stickers_;
    std::string keywords_ = "{\"keywords\":[]}";
    std::map<std::string, std::string> suggestions_;
    std::map<std::string, std::string> payloads_;
};

// Registers the sticker endpoints on `host`; the shelf they serve from.
// The single-sticker endpoint takes the session from its query and refuses
// (HTTP 400) a request that carries a session cookie or a signature.
std::shared_ptr<StickerShelf> addStickerEndpoints(FakeService& host);

} // namespace fakeservice
