#pragma once
// Process-wide constants made when the core library loads, before any of its
// exported functions can run, and never changed afterwards (readable from any
// thread): the marker of encrypted small files, the placeholders of the
// sticker-suggestion jobs and the group system message parser, and the names
// of the profile directory's enumerations.
#include <QMap>
#include <QString>
#include <QStringList>

namespace MivuStatics {

// Leads the content of a small file encrypted through the utility library
// ("/lastSession", "/device"); readers strip it before decrypting.
extern const QString kFileEncryptionPrefix; // "$$"
// The keyword a keyword sticker-suggestion job holds until it is given one.
extern const QString kUnknownKeyword; // "Unkonwn"
// The list a keyword job reads when it has been given none.
extern const QStringList kDefaultKeywordList;
// The value of a missing text member in group system messages.
extern const QString kEmptyText;

// Names of the profile directory's enumerations, by value.
extern const QMap<int, QString> kProfilePropertyNames; // 0 "CoverLink" .. 14 "LastActionTime"
extern const QMap<int, QString> kProfileRequestTypeNames; // 0 "Normal" .. 3 "ForceOnlineWithDeltaTime"
extern const QMap<int, QString> kProfileResultTypeNames;  // 0 "Unknown" .. 3 "Server"

} // namespace MivuStatics
