#pragma once
// Parameters of the friend service: one JSON object whose values are texts,
// in the order given.
#include <QString>
#include <initializer_list>
#include <utility>

#include <rapidjson/document.h>

#include "core/protocol/ServiceCall.h"

namespace friendparams {

inline rapidjson::Value text(const QString& s, rapidjson::Document::AllocatorType& a) {
    const QByteArray u = s.toUtf8();
    return rapidjson::Value(u.constData(), rapidjson::SizeType(u.size()), a);
}

inline QString object(std::initializer_list<std::pair<const char*, QString>> members) {
    rapidjson::Document d(rapidjson::kObjectType);
    for (const auto& m : members)
        d.AddMember(rapidjson::StringRef(m.first), text(m.second, d.GetAllocator()), d.GetAllocator());
    return jsonWrite(d);
}

} // namespace friendparams
