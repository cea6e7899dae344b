#pragma once
// A sealed long-poll answer opened the bare way, for the baselines of the
// receive benchmarks: the outer JSON parsed with RapidJSON, its "data" opened
// with the text cipher and parsed again. True when the opened answer holds a
// "data" object.
#include <MivuUtils/AESUtils.h>

#include <QByteArray>
#include <QString>
#include <rapidjson/document.h>

namespace testsupport {

inline bool openAnswer(const char* body, size_t size, const QString& key, rapidjson::Document* inner) {
    rapidjson::Document outer;
    outer.Parse(body, size);
    if (!outer.IsObject() || !outer.HasMember("data") || !outer["data"].IsString())
        return false;
    const QString opened = Mivu::Utility::AESUtils::decryptData(
        key, QString::fromUtf8(outer["data"].GetString(), int(outer["data"].GetStringLength())));
    const QByteArray utf8 = opened.toUtf8();
    inner->Parse(utf8.constData(), size_t(utf8.size()));
    return inner->IsObject() && inner->HasMember("data") && (*inner)["data"].IsObject();
}

} // namespace testsupport
