/*
 * Plays three services for tests: paged GIF lists, an outside GIF search that answers HTML, and a
 * keyword translator. A test fills a GifShelf or an OutsideGifs, and the handlers read it on each
 * request, so later changes show up in later answers. Both classes guard their data with a mutex
 * and return copies, which lets a test change lists while a host is answering. The shelf's lists
 * all go through one paging template, which cuts out the requested window and writes the JSON. An
 * OutsideGifs has to be added to a host before its ids are set, because their image files are
 * registered at that moment.
 */
#include "fakeservice/GifEndpoints.h"

#include <algorithm>

#include "fakeservice/Internal.h"

namespace fakeservice {

// ---- the shelf

void GifShelf::setCategory(int categoryId, std::vector<GifItem> items) {
    // Replaces whatever the category held instead of adding to it; the other setters of the shelf
    // work the same way.
    std::lock_guard<std::mutex> g(lock_);
    categories_[categoryId] = std::move(items);
}
void GifShelf::setKeyword(const std::string& keyword, std::vector<GifItem> items) {
    std::lock_guard<std::mutex> g(lock_);
    keywords_[keyword] = std::move(items);
}
void GifShelf::setTranslation(const std::string& unknownKeyword, const std::string& translate) {
    std::lock_guard<std::mutex> g(lock_);
    translations_[unknownKeyword] = translate;
}
void GifShelf::setDictionaryGifs(int dictionaryId, std::vector<GifItem> items) {
    std::lock_guard<std::mutex> g(lock_);
    byDictionary_[dictionaryId] = std::move(items);
}
void GifShelf::setDictionaries(std::vector<GifDictionary> dictionaries) {
    std::lock_guard<std::mutex> g(lock_);
    dictionaries_ = std::move(dictionaries);
}

namespace {
// Shared lookup of the shelf's maps. The value is copied while the lock is held, so callers never
// keep a reference into a map that a setter may change. On a miss `out` is left untouched, which
// lets the list handlers treat an unknown id as an empty list.
template <class Map, class Key, class Out>
bool findIn(std::mutex& lock, const Map& map, const Key& key, Out* out) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = map.find(key);
    if (it == map.end())
        return false;
    *out = it->second;
    return true;
}
} // namespace

bool GifShelf::category(int id, std::vector<GifItem>* out) const { return findIn(lock_, categories_, id, out); }
bool GifShelf::keyword(const std::string& k, std::vector<GifItem>* out) const {
    return findIn(lock_, keywords_, k, out);
}
bool GifShelf::dictionaryGifs(int id, std::vector<GifItem>* out) const {
    return findIn(lock_, byDictionary_, id, out);
}
std::string GifShelf::translation(const std::string& unknownKeyword) const {
    std::string t;
    return findIn(lock_, translations_, unknownKeyword, &t) ? t : unknownKeyword;
}
void GifShelf::setCategoryList(std::vector<GifCategory> categories) {
    std::lock_guard<std::mutex> g(lock_);
    categoryList_ = std::move(categories);
}

std::vector<GifCategory> GifShelf::categoryList() const {
    std::lock_guard<std::mutex> g(lock_);
    return categoryList_;
}

std::vector<GifDictionary> GifShelf::dictionaries() const {
    std::lock_guard<std::mutex> g(lock_);
    return dictionaries_;
}

namespace {

// A small GIF whose bytes name it.
std::string gifBytes(const std::string& name) {
    std::string out = "GIF89a";
    // The length is given explicitly because the bytes contain zeros; read as a C string, the text
    // would end after its first byte.
    out.append("\x01\x00\x01\x00\x00\x00\x00", 7);
    out += name;
    out.push_back('\x3b');
    return out;
}

// The path built here has to match the one `addGifFiles` registers: id "a1" with kind "normal"
// gives "/gifs/a1/normal.gif" under `base`.
std::string rendition(const std::string& base, const GifItem& it, const char* kind) {
    return "{\"width\":" + std::to_string(it.width) + ",\"height\":" + std::to_string(it.height) + ",\"url\":" +
           jsonText(base + "/gifs/" + it.id + "/" + kind + ".gif") + "}";
}

// One page of `all` as the opened data of a list answer.
template <class T, class Write>
ApiAnswer page(const ApiCall& c, const std::vector<T>& all, Write write) {
    rapidjson::Document p;
    if (!parseObject(c.params, p))
        return bad("params are not a JSON object");
    // The -1 fallbacks make a missing parameter fail the check below. Offset 0 is valid, limit 0
    // is not, and an offset past the end gives an empty list instead of an error.
    const long long offset = memberNumber(p, "offset", -1);
    const long long limit = memberNumber(p, "limit", -1);
    if (offset < 0 || limit <= 0)
        return bad("params need \"offset\" and \"limit\"");
    std::string list;
    for (long long i = offset; i < offset + limit && i < (long long)all.size(); ++i)
        list += (list.empty() ? "" : ",") + write(all[size_t(i)]);
    // With 5 items, offset 2 and limit 2, items 2 and 3 are written and 4 < 5 sets "has_more" to
    // 1. At offset 4 only the last item is written, and 6 < 5 is false, so it is 0 unless the
    // script asks for more.
    const bool more = offset + limit < (long long)all.size() || (c.call->script && c.call->script->more);
    return ApiAnswer{0, std::string(),
                     "{\"error_code\":0,\"data_list\":[" + list + "],\"has_more\":" + (more ? "1" : "0") + "}"};
}

std::string strings(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : ",") + jsonText(w);
    return "[" + out + "]";
}

} // namespace

void addGifEndpoints(FakeService& host, std::shared_ptr<GifShelf> shelf) {
    // Read once at registration and copied into the handlers, so the links keep the base address
    // the host had at this point.
    const std::string base = host.publicBaseUrl();
    auto gif = [base](const GifItem& it) {
        std::string o = "{\"id\":" + jsonText(it.id);
        if (it.normal)
            o += ",\"normal\":" + rendition(base, it, "normal");
        if (it.original)
            o += ",\"original\":" + rendition(base, it, "original");
        return o + "}";
    };
    host.api("/api/message/giphy/gifs", [shelf, gif](const ApiCall& c) {
        rapidjson::Document p;
        std::vector<GifItem> items;
        if (!parseObject(c.params, p) || memberText(p, "cate_id").empty())
            return bad("params need \"cate_id\"");
        // The result is ignored on purpose of the answer's shape: an unknown category leaves
        // `items` empty and yields a normal page with no entries, unlike an unknown keyword.
        shelf->category(int(memberNumber(p, "cate_id", 0)), &items);
        return page(c, items, gif);
    });
    host.api("/api/message/giphy/search", [shelf, gif](const ApiCall& c) {
        rapidjson::Document p;
        if (!parseObject(c.params, p) || memberText(p, "keyword").empty())
            return bad("params need \"keyword\"");
        const std::string keyword = memberText(p, "keyword");
        std::vector<GifItem> items;
        // This branch returns before `page` runs, so offset and limit are not checked for an
        // unknown keyword. The translation goes into the envelope, beside the code, and not into
        // the data.
        if (!shelf->keyword(keyword, &items)) {
            ApiAnswer unknown{212, "keyword not found", std::string()};
            unknown.envelopeMembers = "\"translate\":" + jsonText(shelf->translation(keyword));
            return unknown;
        }
        return page(c, items, gif);
    });
    host.api("/api/message/giphy/gifsbydict", [shelf, gif](const ApiCall& c) {
        rapidjson::Document p;
        if (!parseObject(c.params, p) || memberText(p, "dict_id").empty())
            return bad("params need \"dict_id\"");
        std::vector<GifItem> items;
        shelf->dictionaryGifs(int(memberNumber(p, "dict_id", 0)), &items);
        return page(c, items, gif);
    });
    host.api("/api/message/giphy/cates", [shelf, base](const ApiCall& c) {
        const std::vector<GifCategory> all = shelf->categoryList();
        // Icons are registered when the list is requested, for all categories and not just those
        // on the page. An icon link therefore works only after a first call of this endpoint.
        for (const GifCategory& k : all)
            if (k.iconServed)
                c.call->service->file("/icons/" + std::to_string(k.id) + ".png", "\x89PNG icon " + k.name);
        return page(c, all, [base](const GifCategory& k) {
            std::string o = "{\"id\":" + std::to_string(k.id) + ",\"icon\":" +
                            jsonText(base + "/icons/" + std::to_string(k.id) + ".png");
            if (!k.name.empty())
                o += ",\"name\":" + jsonText(k.name);
            if (!k.enName.empty())
                o += ",\"enName\":" + jsonText(k.enName);
            if (k.type >= 0)
                o += ",\"type\":" + std::to_string(k.type);
            // Decided by the flag, not by the content: a category with no keywords still lists
            // "keywords" as [] while `hasKeywords` is true.
            if (k.hasKeywords)
                o += ",\"keywords\":" + strings(k.keywords);
            return o + "}";
        });
    });
    host.api("/api/message/giphy/dicts", [shelf](const ApiCall& c) {
        // The temporary copy of the dictionaries lives until `page` returns, so binding it to a
        // reference parameter is enough.
        return page(c, shelf->dictionaries(), [](const GifDictionary& d) {
            std::string o = "{";
            // The comma belongs to the optional id, so leaving the id out still gives a
            // well-formed object.
            if (d.hasId)
                o += "\"id\":" + std::to_string(d.id) + ",";
            return o + "\"enKeywords\":" + strings(d.en) + ",\"viKeywords\":" + strings(d.vi) + "}";
        });
    });
}

// Both files are registered whatever the item's `normal` and `original` flags say; those only
// decide what the lists mention.
void addGifFiles(FakeService& host, const std::vector<GifItem>& items) {
    for (const GifItem& it : items) {
        host.file("/gifs/" + it.id + "/normal.gif", gifBytes(it.id + "-normal"));
        host.file("/gifs/" + it.id + "/original.gif", gifBytes(it.id + "-original"));
    }
}

// ---- the outside GIF search

void OutsideGifs::serve(const std::vector<std::string>& ids) {
    // Without a host there is nowhere to put the files: ids set before `addOutsideGifSearch` are
    // still found by a search, but their images are not registered later.
    if (!host_)
        return;
    for (const std::string& id : ids) {
        host_->file("/media/" + id + "/200w.gif", gifBytes(id + "-200w"));
        host_->file("/media/" + id + "/200.gif", gifBytes(id + "-200"));
    }
}
void OutsideGifs::set(const std::string& q, std::vector<std::string> ids) {
    // Has to run before the move below, which leaves `ids` without its content.
    serve(ids);
    std::lock_guard<std::mutex> g(lock_);
    results_[q] = std::move(ids);
}
void OutsideGifs::setTrending(std::vector<std::string> ids) {
    serve(ids);
    std::lock_guard<std::mutex> g(lock_);
    trending_ = std::move(ids);
}
std::vector<std::string> OutsideGifs::find(const std::string& q) const {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = results_.find(q);
    return it == results_.end() ? std::vector<std::string>() : it->second;
}
std::vector<std::string> OutsideGifs::trending() const {
    std::lock_guard<std::mutex> g(lock_);
    return trending_;
}

namespace {
long long queryNumber(const Call& c, const char* name, long long fallback) {
    const auto it = c.query.find(name);
    // Only plain digits are converted. Without this check stoll would throw on "abc" and read
    // "12x" as 12; here both give the fallback, as does "-5".
    if (it == c.query.end() || it->second.empty() ||
        !std::all_of(it->second.begin(), it->second.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return fallback;
    return std::stoll(it->second);
}
std::string queryText(const Call& c, const char* name) {
    const auto it = c.query.find(name);
    return it == c.query.end() ? std::string() : it->second;
}
// Used for the search, trending and translation routes, which have no session and check a key in
// the query instead.
Rule outsideRule() {
    Rule r;
    r.session = SessionFrom::None;
    r.signing = Signing::IfPresent;
    return r;
}
} // namespace

void addOutsideGifSearch(FakeService& host, std::shared_ptr<OutsideGifs> gifs) {
    // A plain pointer, so the host must outlive any later `set` or `setTrending`. Adding the same
    // object to a second host sends files set afterwards to that one.
    gifs->host_ = &host;
    const std::string base = host.publicBaseUrl();
    // Shared by search and trending. The key is compared first, and a missing one counts as empty
    // text, so a mismatch gets 403 whatever else was asked.
    auto answer = [gifs, base](const Call& c, const std::vector<std::string>& ids) {
        if (queryText(c, "api_key") != gifs->key())
            return Reply{403, "{\"message\":\"Invalid authentication credentials\"}"};
        const long long offset = queryNumber(c, "offset", 0);
        // Without parameters the first 25 ids are listed: of 30, those at 0 to 24. Unlike in
        // `page`, a limit of 0 is accepted and gives an empty body.
        const long long limit = queryNumber(c, "limit", 25);
        std::string html;
        for (long long i = offset; i < offset + limit && i < (long long)ids.size(); ++i)
            html += "<li><img src=\"" + base + "/media/" + ids[size_t(i)] + "/giphy.gif\" alt=\"\"></li>\n";
        Reply r;
        r.body = html;
        r.contentType = "text/html";
        return r;
    };
    host.route("/v1/gifs/search", outsideRule(),
               [gifs, answer](const Call& c) { return answer(c, gifs->find(queryText(c, "q"))); });
    host.route("/v1/gifs/trending", outsideRule(), [gifs, answer](const Call& c) { return answer(c, gifs->trending()); });
}

// The handler keeps its own copy of the book, so its entries are fixed at registration, in
// contrast to the GIF lists.
void addTranslationService(FakeService& host, const std::string& key, std::map<std::string, std::string> book) {
    host.route("/language/translate/v2", outsideRule(), [key, book](const Call& c) {
        if (queryText(c, "key") != key)
            return Reply{403, "{\"error\":{\"code\":403}}"};
        // The text must equal a key of the book exactly, including case and spacing. A miss is
        // still a 200, with an empty translation list.
        const auto it = book.find(queryText(c, "q"));
        if (it == book.end())
            return Reply{200, "{\"data\":{\"translations\":[]}}"};
        return Reply{200, "{\"data\":{\"translations\":[{\"translatedText\":" + jsonText(it->second) +
                              ",\"detectedSourceLanguage\":\"vi\"}]}}"};
    });
}

} // namespace fakeservice
