/*
 * Translates between the service's message type names and numbers and the engine's content types.
 * Names are looked up in small static tables through numberOf, which returns a fallback for an
 * unknown name; numbers go through switches that pass unlisted values on unchanged. The functions
 * keep no state that changes, and the GIF switch is handed in by the caller.
 */
#include "core/protocol/ContentTypes.h"

#include "core/protocol/ProtocolCodes.h"

#include <cstddef>

// Type names and numbers of the service.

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
        {"webchat", ContentType::Text},
        {"webchat.draw", ContentType::Drawing},
        {"chat.voice", ContentType::Voice},
        {"chat.photo", ContentType::Photo},
        {"chat.video.msg", ContentType::Video},
        {"chat.sticker", ContentType::Sticker},
        {"chat.doodle", ContentType::Doodle},
        {"chat.recommended", ContentType::Recommended},
        {"chat.location", ContentType::Location},
        {"chat.location.new", ContentType::Location},
        {"chat.undo", ContentType::Recall},
        {"chat.delete", ContentType::Deletion},
        {"chat.list.action", ContentType::ListAction},
        {"share.file", ContentType::File},
    };
    // Kept out of the table because its result depends on the switch, while the rows are fixed.
    if (msgType == QLatin1String("chat.gif"))
        return gifEnabled ? ContentType::Gif : ContentType::Other;
    return numberOf(rows, msgType, ContentType::Other);
}

// The two numberings overlap, so a number means nothing without knowing its side: 44 is a video
// for the service but a recall for the engine.
int contentTypeOfQuoteType(int serviceType) {
    switch (serviceType) {
    case ServiceContentType::Gif: return ContentType::Gif;
    case ServiceContentType::File: return ContentType::File;
    case ServiceContentType::Video: return ContentType::Video;
    case ServiceContentType::Recall: return ContentType::Recall;
    default: return serviceType;
    }
}

int quoteTypeOfContentType(int contentType) {
    switch (contentType) {
    // Both GIF types share one service number, so the way back is not exact: 48 is written as 49
    // and read again as 47.
    case ContentType::Gif:
    case ContentType::ListGif: return ServiceContentType::Gif;
    case ContentType::File: return ServiceContentType::File;
    case ContentType::Video: return ServiceContentType::Video;
    default: return contentType;
    }
}

// The table's spelling has to stay as it is, since the match is exact. An unknown name gives 0,
// the same answer as a GIF card while the switch is off.
int recommendActionTypeOf(const QString& action, bool gifEnabled) {
    static const NameRow rows[] = {
        {"recommened.vip", 1},       {"recommened.user", 2},    {"recommened.link", 3},
        {"recommened.stickerset", 4}, {"recommened.misscall", 5}, {"recommened.sticker", 6},
        {"recommened.group", 7},
    };
    if (action == QLatin1String("recommend.gif"))
        return gifEnabled ? 8 : 0;
    return numberOf(rows, action, 0);
}
