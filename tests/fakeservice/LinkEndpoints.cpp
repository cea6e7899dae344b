#include "fakeservice/LinkEndpoints.h"

#include <cstdint>

#include "fakeservice/Internal.h"

namespace fakeservice {

void LinkPreviewBook::set(const std::string& link, const std::string& card) {
    std::lock_guard<std::mutex> g(lock_);
    cards_[link] = card;
}

bool LinkPreviewBook::find(const std::string& link, std::string* card) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = cards_.find(link);
    if (it == cards_.end())
        return false;
    *card = it->second;
    return true;
}

namespace {
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(char((v >> s) & 0xFF));
}

void putLE16(std::string& out, int v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

// A picture a decoder reads the size from, `bytes` long where that is more
// than the picture itself: a PNG whose image data chunk carries the padding,
// or a GIF of one empty frame with the padding after its trailer.
std::string pictureBytes(const ProbeTarget& t) {
    std::string out;
    if (t.gif) {
        out = "GIF89a";
        putLE16(out, t.width);
        putLE16(out, t.height);
        out.append("\x80\x00\x00", 3);                 // two-colour table, background, aspect
        out.append("\x00\x00\x00\xff\xff\xff", 6);    // black, white
        out.push_back('\x2c');                          // one frame over the whole screen
        putLE16(out, 0);
        putLE16(out, 0);
        putLE16(out, t.width);
        putLE16(out, t.height);
        out.append("\x00\x02\x02\x44\x01\x00\x3b", 7); // no local table, data, end, trailer
        if (t.bytes > (long long)out.size())
            out.resize(size_t(t.bytes), '\0');
        return out;
    }
    out = "\x89PNG\r\n\x1a\n";
    std::string ihdr = "IHDR";
    putBE32(ihdr, std::uint32_t(t.width));
    putBE32(ihdr, std::uint32_t(t.height));
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    putBE32(out, 13);
    out += ihdr;
    putBE32(out, crc32(ihdr));
    const long long framing = (long long)out.size() + 12;
    if (t.bytes > framing) {
        std::string idat = "IDAT" + std::string(size_t(t.bytes - framing), '\0');
        putBE32(out, std::uint32_t(idat.size() - 4));
        out += idat;
        putBE32(out, crc32(idat));
    }
    return out;
}

ApiAnswer parseLink(const ApiCall& api, const LinkPreviewBook& book) {
    rapidjson::Document p;
    if (!parseObject(api.params, p) || !p.HasMember("link") || !p["link"].IsString())
        return ApiAnswer{FakeService::kBadRequest, "params need a \"link\" string", std::string()};
    const std::string link = p["link"].GetString();
    std::string card;
    if (!book.find(link, &card))
        return ApiAnswer{0, std::string(), "{\"error_code\":1,\"error_message\":\"link has no preview\"}"};
    rapidjson::Document c;
    if (!parseObject(card, c) || c.ObjectEmpty())
        return ApiAnswer{0, std::string(), "{\"error_code\":0,\"error_message\":\"\"}"};
    // The card's members follow the inner code in one object.
    return ApiAnswer{0, std::string(), "{\"error_code\":0,\"error_message\":\"\"," + card.substr(card.find('{') + 1)};
}
} // namespace

void addLinkEndpoints(FakeService& host, std::shared_ptr<LinkPreviewBook> book) {
    host.api("/api/message/parselink", [book](const ApiCall& c) { return parseLink(c, *book); });
}

void addProbeTarget(FakeService& host, const std::string& path, const ProbeTarget& target) {
    Rule rule;
    rule.session = SessionFrom::None;
    rule.signing = Signing::IfPresent;
    auto bytes = std::make_shared<std::string>(pictureBytes(target));
    host.route(path, rule, [bytes, target](const Call&) {
        Reply r;
        r.body = *bytes;
        r.contentType = target.contentType;
        r.unknownLength = target.unknownLength;
        return r;
    });
}

} // namespace fakeservice
