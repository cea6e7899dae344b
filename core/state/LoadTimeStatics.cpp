/*
 * Defines shared constant strings and the tables that turn numeric profile codes into names. They
 * are built during static initialization, whose order across source files is unspecified, so
 * another file's static initializer must not rely on them.
 */
#include "core/state/LoadTimeStatics.h"

namespace MivuStatics {

const QString kFileEncryptionPrefix = QStringLiteral("$$");
const QString kUnknownKeyword = QStringLiteral("Unkonwn");
const QStringList kDefaultKeywordList;
const QString kEmptyText;

// Keys run from 0 to 14 without gaps. Look up with value(), which gives an empty string for an
// unknown code; 8 gives "UserName", 15 gives nothing.
const QMap<int, QString> kProfilePropertyNames{
    {0, QStringLiteral("CoverLink")},     {1, QStringLiteral("CoverPath")},   {2, QStringLiteral("DisplayName")},
    {3, QStringLiteral("MivuName")},      {4, QStringLiteral("AvatarLink")},  {5, QStringLiteral("AvatarPath")},
    {6, QStringLiteral("Feed")},          {7, QStringLiteral("DobString")},   {8, QStringLiteral("UserName")},
    {9, QStringLiteral("Gender")},        {10, QStringLiteral("FriendType")}, {11, QStringLiteral("UserType")},
    {12, QStringLiteral("UsePC")},        {13, QStringLiteral("BlockType")},  {14, QStringLiteral("LastActionTime")},
};
const QMap<int, QString> kProfileRequestTypeNames{
    {0, QStringLiteral("Normal")},
    {1, QStringLiteral("ForceNotOnline")},
    {2, QStringLiteral("ForceOnline")},
    {3, QStringLiteral("ForceOnlineWithDeltaTime")},
};
const QMap<int, QString> kProfileResultTypeNames{
    {0, QStringLiteral("Unknown")},
    {1, QStringLiteral("MemCache")},
    {2, QStringLiteral("DBCache")},
    {3, QStringLiteral("Server")},
};

} // namespace MivuStatics
