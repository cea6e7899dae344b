#include "core/protocol/json/JsonWrite.h"

#include <cstdlib>

#include "core/protocol/wjson.h"

namespace {

const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

QString written(wjson_node* root, bool compact) {
    char16_t* out = compact ? wjson_write(root) : wjson_write_formatted(root);
    const QString text = out ? QString::fromUtf16(out) : QString();
    std::free(out);
    wjson_delete(root);
    return text;
}

} // namespace

QString jsonStringObject(const QList<QPair<QString, QString>>& members, bool compact) {
    wjson_node* root = wjson_new(WJSON_OBJECT);
    for (const auto& m : members)
        wjson_push_back(root, wjson_new_string(wide(m.first), wide(m.second)));
    return written(root, compact);
}

QString jsonStringLiteral(const QString& text) {
    // The writer writes whole documents: the string goes out as the one
    // element of an array, whose brackets are then taken off.
    wjson_node* root = wjson_new(WJSON_ARRAY);
    wjson_push_back(root, wjson_new_string(nullptr, wide(text)));
    const QString array = written(root, true);
    if (array.size() < 2)
        return QString();
    // Slashes need no escape; links read better without one.
    QString literal;
    literal.reserve(array.size());
    for (int i = 1; i < array.size() - 1; ++i) {
        const QChar c = array.at(i);
        if (c == QLatin1Char('\\') && i + 1 < array.size() - 1) {
            const QChar next = array.at(++i);
            if (next != QLatin1Char('/'))
                literal += c;
            literal += next;
            continue;
        }
        literal += c;
    }
    return literal;
}
