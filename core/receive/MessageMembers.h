#pragma once
// Members a received message, receipt, quote or mention must carry, read
// without throwing: each reader gives false when the member is missing or of
// another kind, and the caller drops what it was reading.
#include <QString>
#include <QtGlobal>

#include <rapidjson/document.h>

#include <optional>

#include "MivuUtils/JsonUtils.h"

namespace messagemembers {

using Mivu::Utility::JsonUtils;

// An object member.
inline const rapidjson::Value* object(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    return m && m->IsObject() ? m : nullptr;
}

// An array member.
inline const rapidjson::Value* array(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    return m && m->IsArray() ? m : nullptr;
}

// A member of one JSON kind: `is` tells the kind, `get` reads it.
template <class T, class Is, class Get>
bool ofKind(const rapidjson::Value& value, const char* key, T* out, Is is, Get get) {
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    if (!m || !(m->*is)())
        return false;
    *out = T((m->*get)());
    return true;
}

// A JSON integer within 32 bits.
inline bool int32(const rapidjson::Value& value, const char* key, int* out) {
    return ofKind(value, key, out, &rapidjson::Value::IsInt, &rapidjson::Value::GetInt);
}

// A JSON integer within 64 bits.
inline bool int64(const rapidjson::Value& value, const char* key, qint64* out) {
    return ofKind(value, key, out, &rapidjson::Value::IsInt64, &rapidjson::Value::GetInt64);
}

// A JSON integer within 64 bits, or a text that is one whole: an optional
// '-' and decimal digits, nothing else.
inline bool decimal64(const rapidjson::Value& value, const char* key, qint64* out) {
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    const std::optional<qint64> read = m ? Mivu::Utility::JsonUtils::decimalLong(*m) : std::nullopt;
    if (!read)
        return false;
    *out = *read;
    return true;
}

// A JSON boolean.
inline bool boolean(const rapidjson::Value& value, const char* key, bool* out) {
    return ofKind(value, key, out, &rapidjson::Value::IsBool, &rapidjson::Value::GetBool);
}

// A JSON string.
inline bool text(const rapidjson::Value& value, const char* key, QString* out) {
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    if (!m || !m->IsString())
        return false;
    *out = QString::fromUtf8(m->GetString(), int(m->GetStringLength()));
    return true;
}

} // namespace messagemembers
