#pragma once
// The service's names and numbers of message content types, and the engine's
// content types (ContentType in ProtocolCodes.h) they stand for. The one
// place that knows them: the answer and metadata readers, the quote writer and
// MivuMisc's look-ups all ask here.
#include <QString>

// The service's own numbers where they differ from the engine's (quotes, and
// a message's numeric type).
namespace ServiceContentType {
enum Code : int {
    Video = 44,
    File = 46,
    Gif = 49,
    Recall = 2521,
};
} // namespace ServiceContentType

// Content type of a message type name (exact, case-sensitive). "chat.gif" is
// a GIF only while the service's GIF switch is on, else Other.
int contentTypeOf(const QString& msgType, bool gifEnabled);
// Content type of the service's type number (49 -> 47, 46 -> 201, 44 -> 34,
// 2521 -> 44; any other number stays).
int contentTypeOfQuoteType(int serviceType);
// Reverse of contentTypeOfQuoteType for writing a quote (47, 48 -> 49,
// 201 -> 46, 34 -> 44).
int quoteTypeOfContentType(int contentType);
// Card action number of a recommendation card's action name.
int recommendActionTypeOf(const QString& action, bool gifEnabled);
