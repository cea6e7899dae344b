// Request bodies written with the JSON library from Qt texts.
#include "core/protocol/json/WJsonText.h"

namespace {
const char16_t* wide(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}
} // namespace

namespace wjsontext {

QString stringObject(const QList<QPair<QString, QString>>& members, bool compact) {
    wjson_node* root = wjson_new(WJSON_OBJECT);
    for (const auto& m : members)
        wjson_push_back(root, wjson_new_string(wide(m.first), wide(m.second)));
    const QString text = wjsonTakeText(compact ? wjson_write(root) : wjson_write_formatted(root));
    wjson_delete(root);
    return text;
}

} // namespace wjsontext
