#pragma once
// Small helpers for the JSON library's tests: owned handles and texts as UTF-8.
#include <memory>
#include <string>

#include <QString>

#include "core/protocol/wjson.h"

namespace wjtest {

struct NodeDeleter {
    void operator()(wjson_node* n) const { wjson_delete(n); }
};
using Node = std::unique_ptr<wjson_node, NodeDeleter>;

inline std::string utf8(const char16_t* s, std::size_t n) {
    return QString::fromUtf16(s, int(n)).toStdString();
}
inline std::string utf8(const std::u16string& s) { return utf8(s.data(), s.size()); }

// Takes a text returned by the library, frees it, and gives its units.
inline std::u16string take(char16_t* p) {
    std::u16string s = p ? std::u16string(p) : std::u16string();
    wjson_free(p);
    return s;
}
// The same as UTF-8, for readable comparisons.
inline std::string takeUtf8(char16_t* p) { return utf8(take(p)); }

inline std::u16string u16(const std::string& s) {
    QString q = QString::fromStdString(s);
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}

inline Node parse(const std::string& text) { return Node(wjson_parse(u16(text).c_str())); }
inline std::string write(wjson_node* n) { return takeUtf8(wjson_write(n)); }
inline std::string writeFormatted(wjson_node* n) { return takeUtf8(wjson_write_formatted(n)); }
inline std::string str(wjson_node* n) { return takeUtf8(wjson_as_string(n)); }
inline std::string name(wjson_node* n) { return takeUtf8(wjson_name(n)); }

} // namespace wjtest
