/*
 * Maps message and action names, and the numbers of quoted messages, to type numbers and back,
 * without shared mutable state. Names are searched in a table with a fallback for unknown ones;
 * numbers go through switches that return unlisted values unchanged. The GIF names are tested
 * ahead of the tables because their result depends on a flag.
 */
#include "core/receive/ReceiveEnv.h"

#include <cstddef>

// Type-number mappings shared by the answer and metadata readers.

namespace {

struct NameRow {
    const char* name;
    int type;
};

// Exact, case-sensitive match of a name in a table.
template <std::size_t N>
int numberOf(const NameRow (&rows)[N], const QString& name, int fallback) {
    for (const NameRow& r : rows) {
        if (name == QLatin1String(r.name))
            return r.type;
    }
    return fallback;
}

} // namespace

int contentTypeOf(const QString& msgType, bool gifEnabled) {
    static const NameRow rows[] = {
        {"webchat", 1},          {"webchat.draw", 5},        {"chat.voice", 31},     {"chat.photo", 32},
        {"chat.video.msg", 34},  {"chat.sticker", 36},       {"chat.doodle", 37},    {"chat.recommended", 38},
        {"chat.location", 43},   {"chat.location.new", 43},  {"chat.undo", 44},      {"chat.delete", 45},
        {"chat.list.action", 50}, {"share.file", 201},
    };
    // With GIFs disabled the result is 100, the same as for an unknown name.
    if (msgType == QLatin1String("chat.gif"))
        return gifEnabled ? 47 : 100;
    return numberOf(rows, msgType, 100);
}

int contentTypeOfQuoteType(int serviceType) {
    switch (serviceType) {
    case 49: return 47;
    case 46: return 201;
    case 44: return 34;
    case 2521: return 44;
    default: return serviceType;
    }
}

// Not a strict inverse of contentTypeOfQuoteType: 47 and 48 both become 49, which reads back as
// 47.
int quoteTypeOfContentType(int contentType) {
    switch (contentType) {
    case 47:
    case 48: return 49;
    case 201: return 46;
    case 34: return 44;
    default: return contentType;
    }
}

int recommendActionTypeOf(const QString& action, bool gifEnabled) {
    // These keys are matched exactly as spelled; an altered key would make its action fall to 0.
    static const NameRow rows[] = {
        {"recommened.vip", 1},       {"recommened.user", 2},    {"recommened.link", 3},
        {"recommened.stickerset", 4}, {"recommened.misscall", 5}, {"recommened.sticker", 6},
        {"recommened.group", 7},
    };
    if (action == QLatin1String("recommend.gif"))
        return gifEnabled ? 8 : 0;
    return numberOf(rows, action, 0);
}
