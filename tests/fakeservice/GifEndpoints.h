#pragma once
// GIFs (GifEndpoints.cpp): the own GIF service on the sticker host, the
// outside GIF search service and the translation service.
//
// Own service, API calls of the session: "/api/message/giphy/cates" (the
// category list, icons at "/icons/<id>.png"), "/api/message/giphy/gifs"
// ({"cate_id"}), ".../search" ({"keyword"}), ".../gifsbydict" ({"dict_id"})
// and ".../dicts", each paged by the string parameters "offset" and "limit"
// and answering {"data_list", "has_more"} in the opened data ("has_more" 1
// while items follow the page, or always with Script::more). A keyword the
// shelf does not know is answered with the outer code 212 and the shelf's
// "translate" text for it (the keyword itself when it has none).
//
// The outside GIF search ("/v1/gifs/search?q=&api_key=&limit=&offset=",
// "/v1/gifs/trending?api_key=&limit=") answers an HTML list whose first
// entry starts the text: `<li><img src="<host>/media/<id>/giphy.gif">`, and
// serves "/media/<id>/200w.gif" and "/media/<id>/200.gif". A wrong key is
// answered 403. The translation service ("/language/translate/v2?key=&q=")
// answers {"data":{"translations":[{"translatedText"}]}}. Neither has a
// session; both record their requests like every host.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakeservice/FakeService.h"

namespace fakeservice {

// One GIF of the own service's lists; its renditions are served by
// addGifFiles at "/gifs/<id>/normal.gif" and "/gifs/<id>/original.gif".
struct GifItem {
    std::string id;
    bool normal = true;   // listed with a "normal" rendition
    bool original = true; // listed with an "original" rendition
    int width = 200;
    int height = 150;
};

struct GifDictionary {
    int id = 0;
    std::vector<std::string> en;
    std::vector<std::string> vi;
    bool hasId = true; // false: the item is listed without "id"
};

// One GIF category of ".../cates". Its icon is served at "/icons/<id>.png"
// unless `iconServed` is false (the listed link then answers 404). Members
// left empty or negative are not listed.
struct GifCategory {
    int id = 0;
    std::string name;
    std::string enName;
    int type = -1;
    std::vector<std::string> keywords;
    bool hasKeywords = true;
    bool iconServed = true;
};

// What the own GIF service lists; shared by a test and its host.
class GifShelf {
public:
    void setCategory(int categoryId, std::vector<GifItem> items);
    void setKeyword(const std::string& keyword, std::vector<GifItem> items);
    void setTranslation(const std::string& unknownKeyword, const std::string& translate);
    void setDictionaryGifs(int dictionaryId, std::vector<GifItem> items);
    void setDictionaries(std::vector<GifDictionary> dictionaries);
    void setCategoryList(std::vector<GifCategory> categories);

    bool category(int id, std::vector<GifItem>* out) const;
    bool keyword(const std::string& k, std::vector<GifItem>* out) const;
    std::string translation(const std::string& unknownKeyword) const;
    bool dictionaryGifs(int id, std::vector<GifItem>* out) const;
    std::vector<GifDictionary> dictionaries() const;
    std::vector<GifCategory> categoryList() const;

private:
    mutable std::mutex lock_;
    std::map<int, std::vector<GifItem>> categories_, byDictionary_;
    std::map<std::string, std::vector<GifItem>> keywords_;
    std::map<std::string, std::string> translations_;
    std::vector<GifDictionary> dictionaries_;
    std::vector<GifCategory> categoryList_;
};

void addGifEndpoints(FakeService& host, std::shared_ptr<GifShelf> shelf);
// The two renditions of each item as small GIF files on `host`.
void addGifFiles(FakeService& host, const std::vector<GifItem>& items);

// What the outside GIF search finds, by the search text as received
// (percent-decoded, words still joined by "+").
class OutsideGifs {
public:
    explicit OutsideGifs(std::string apiKey) : key_(std::move(apiKey)) {}
    // The ids' renditions are served by the host the search was added to.
    void set(const std::string& q, std::vector<std::string> ids);
    void setTrending(std::vector<std::string> ids);
    std::string key() const { return key_; }
    std::vector<std::string> find(const std::string& q) const;
    std::vector<std::string> trending() const;

private:
    friend void addOutsideGifSearch(FakeService& host, std::shared_ptr<OutsideGifs> gifs);
    void serve(const std::vector<std::string>& ids);
    std::string key_;
    FakeService* host_ = nullptr;
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>> results_;
    std::vector<std::string> trending_;
};

// Registers the search paths on `host`.
void addOutsideGifSearch(FakeService& host, std::shared_ptr<OutsideGifs> gifs);

// Vietnamese text -> English text; an unknown text is answered without a translation.
void addTranslationService(FakeService& host, const std::string& key, std::map<std::string, std::string> book);

} // namespace fakeservice
