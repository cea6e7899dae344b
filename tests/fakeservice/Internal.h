#pragma once
// Helpers shared by the fake service's own files.
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "FakeService.h"

namespace fakeservice {

// The non-empty pieces of `s` between separators.
std::vector<std::string> split(const std::string& s, char sep);

// Lower-case hex MD5 of the bytes.
std::string md5hex(const std::string& s);
// The MD5 of the pieces one after the other, as hex.
std::string md5hex(const std::vector<std::string>& pieces);

// Parses a JSON object; false when the text is not one.
bool parseObject(const std::string& text, rapidjson::Document& doc);
// A member given as a JSON string or number, as text; empty when absent or of another kind.
std::string memberText(const rapidjson::Value& object, const char* name);
// A member given as a number or as digits in a string; `fallback` otherwise.
long long memberNumber(const rapidjson::Value& object, const char* name, long long fallback);

// The answer to a call whose parameters lack what the endpoint needs.
inline ApiAnswer bad(const char* message) { return ApiAnswer{FakeService::kBadRequest, message, std::string()}; }
// The answer to a send the world did not route: "not a member" for a group the
// sender is not in, "unknown target" otherwise.
ApiAnswer notRouted(const Call& call, long long to, bool isGroup);

// The data object of a message page as JSON text in parts, its entries moved
// out of `page`: `head` (the object's opening and first members, "{...") and
// each array after it, then the closing brace.
std::vector<std::string> pageDataParts(std::string head, MessagePage& page);

// A gzip (or zlib "deflate") body of zeros, sent piece by piece: head, one
// piece of about a KiB per MiB inflated, tail.
class CompressedBomb {
public:
    CompressedBomb(long long inflatedBytes, bool gzip);
    long long inflatedBytes() const; // rounded up to whole MiB
    long long size() const;          // bytes sent
    // Piece `index` (0: the head); empty past the tail.
    std::string piece(long long index) const;

private:
    long long blocks_ = 0;
    std::string head_;
    std::string tail_;
};

} // namespace fakeservice
