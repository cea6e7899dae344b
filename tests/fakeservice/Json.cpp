// JSON reading helpers over RapidJSON.
#include "Internal.h"

#include <cstdlib>

namespace fakeservice {

bool parseObject(const std::string& text, rapidjson::Document& doc) {
    // Passing the size lets the text hold a NUL; text left over after the object makes the parse
    // fail.
    doc.Parse(text.c_str(), text.size());
    return !doc.HasParseError() && doc.IsObject();
}

std::string memberText(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return std::string();
    auto it = object.FindMember(name);
    if (it == object.MemberEnd())
        return std::string();
    const rapidjson::Value& v = it->value;
    if (v.IsString())
        return std::string(v.GetString(), v.GetStringLength());
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    if (v.IsUint64())
        return std::to_string(v.GetUint64());
    // A double, bool, null, array or object ends up here, so memberNumber answers its fallback for
    // them.
    return std::string();
}

long long memberNumber(const rapidjson::Value& object, const char* name, long long fallback) {
    const std::string text = memberText(object, name);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    // The value saturates at the ends of the long long range, and "12x" stops at the "x", which
    // gives the fallback.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0' ? v : fallback;
}

} // namespace fakeservice
