/*
 * Holds the layout of the program's databases in one list and derives the rest from it: the SQL
 * that creates the tables, and the checks that tell whether a table or column name exists and
 * whether a column belongs to a key. Databases are identified by their DbUtils number, which also
 * indexes the file names. A table is looked up with findTable first, and the definition it returns
 * is what the column checks work on. The list is constant once built, so these lookups need no
 * lock.
 */
#include "Schema.h"
#include "mvdatabase/DbUtils.h"

#include <QRegularExpression>
#include <QStringList>

namespace mvdb {
namespace {
using D = mivu::DbUtils;
// Indexed by the DbUtils database number, so the order must follow that enumeration. The array is
// sized by DbCount: one name too many fails to compile, but a missing one leaves a null pointer at
// the end without any error.
const char* const kFiles[D::DbCount] = {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db",
                                        "mivu_chatinfo.db", "mivu_group.db"};
} // namespace

// Built on the first call and kept until exit. The language makes that first initialisation
// thread-safe, and since the vector never changes, the pointers findTable hands out stay valid.
const std::vector<TableDef>& tables()
{
    // Each entry gives database, table name, columns and table constraints. A key of one column
    // stands in that column's declaration, a key of several in the constraints; with none, the
    // text must be "" and not null, because createStatement reads its first character. Where a
    // column is NOT NULL with a DEFAULT, an insert may leave it out. AUTOINCREMENT, as on
    // ChatInfo.ChatId, keeps SQLite from giving the number of a deleted row to a new one. Adding a
    // column here does not by itself change a table that already exists on disk.
    static const std::vector<TableDef> t = {
        {D::Settings, "Settings",
         {{"SettingTitle", "TEXT PRIMARY KEY NOT NULL"},
          {"SettingType", "INTEGER"},
          {"SettingValue", "TEXT"},
          {"StickerId", "INTEGER"}},
         ""},
        {D::Settings, "StickerCat",
         {{"CategoryId", "INTEGER PRIMARY KEY"},
          {"TotalImage", "INTEGER NOT NULL DEFAULT 0"},
          {"IconPath", "TEXT NOT NULL DEFAULT ''"},
          {"PreviewPath", "TEXT NOT NULL DEFAULT ''"},
          {"ThumbPath", "TEXT NOT NULL DEFAULT ''"},
          {"Folder", "TEXT NOT NULL DEFAULT ''"},
          {"Name", "TEXT NOT NULL DEFAULT ''"},
          {"Status", "INTEGER NOT NULL DEFAULT 0"},
          {"Source", "TEXT NOT NULL DEFAULT ''"},
          {"GroupType", "INTEGER NOT NULL DEFAULT 0"},
          {"ListStickerId", "TEXT NOT NULL DEFAULT ''"},
          {"DetailType", "INTEGER NOT NULL DEFAULT 0"},
          {"PackageType", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Settings, "StickerMostUsed",
         {{"StickerPath", "TEXT PRIMARY KEY NOT NULL"},
          {"Clicks", "INTEGER NOT NULL DEFAULT 0"},
          {"CategoryId", "INTEGER NOT NULL DEFAULT 0"},
          {"LastUse", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Settings, "GifCate",
         {{"CategoryId", "INTEGER PRIMARY KEY"}, {"Name", "TEXT NOT NULL DEFAULT ''"}, {"Type", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Settings, "GifOrigLink",
         {{"CategoryId", "INTEGER NOT NULL"},
          {"GifId", "TEXT NOT NULL"},
          {"OrigLink", "TEXT NOT NULL DEFAULT ''"},
          {"ThumbLink", "TEXT NOT NULL DEFAULT ''"}},
         "PRIMARY KEY(CategoryId, GifId)"},
        {D::Settings, "GifMostUsed",
         {{"GifId", "TEXT PRIMARY KEY NOT NULL"},
          {"CategoryId", "INTEGER NOT NULL DEFAULT 0"},
          {"Url", "TEXT NOT NULL DEFAULT ''"},
          {"Clicks", "INTEGER NOT NULL DEFAULT 0"},
          {"HdUrl", "TEXT NOT NULL DEFAULT ''"},
          {"LastUse", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Messages, "Message",
         {{"LocalId", "INTEGER PRIMARY KEY"},
          {"ChatId", "INTEGER NOT NULL"},
          {"ContentType", "INTEGER NOT NULL DEFAULT 0"},
          {"SenderName", "TEXT NOT NULL DEFAULT ''"},
          {"Body", "TEXT NOT NULL DEFAULT ''"},
          {"SenderId", "INTEGER NOT NULL DEFAULT 0"},
          {"FilePath", "TEXT NOT NULL DEFAULT ''"},
          {"ThumbnailPath", "TEXT NOT NULL DEFAULT ''"},
          {"StickerId", "INTEGER NOT NULL DEFAULT 0"},
          {"Time", "INTEGER NOT NULL DEFAULT 0"},
          {"StickerCat", "INTEGER NOT NULL DEFAULT 0"},
          {"Status", "INTEGER NOT NULL DEFAULT 0"},
          {"MsgId", "INTEGER NOT NULL DEFAULT 0"},
          {"ExtraNumber", "INTEGER NOT NULL DEFAULT 0"},
          {"Url", "TEXT NOT NULL DEFAULT ''"},
          {"ItemStatus", "INTEGER NOT NULL DEFAULT 0"},
          {"IsMine", "INTEGER NOT NULL DEFAULT 0"},
          {"MediaTitle", "TEXT NOT NULL DEFAULT ''"},
          {"Description", "TEXT NOT NULL DEFAULT ''"},
          {"ActionId", "INTEGER NOT NULL DEFAULT 0"},
          {"CliMsgId", "INTEGER NOT NULL DEFAULT 0"},
          {"Metadata", "TEXT NOT NULL DEFAULT ''"},
          {"ContentUrl", "TEXT NOT NULL DEFAULT ''"},
          {"QuoteCliMsgId", "INTEGER NOT NULL DEFAULT 0"},
          {"Flags", "INTEGER NOT NULL DEFAULT 0"},
          {"SubType", "INTEGER NOT NULL DEFAULT 0"},
          {"SubLink", "TEXT NOT NULL DEFAULT ''"},
          {"SubPath", "TEXT NOT NULL DEFAULT ''"},
          {"SubSize", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Messages, "MessageId", {{"Id", "INTEGER PRIMARY KEY AUTOINCREMENT"}, {"MsgId", "INTEGER NOT NULL UNIQUE"}}, ""},
        {D::Messages, "UncountedMessage", {{"MsgId", "INTEGER PRIMARY KEY"}}, ""},
        {D::Messages, "ParkedReceipt",
         {{"Seq", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"MsgId", "INTEGER NOT NULL DEFAULT 0"},
          {"PartnerId", "INTEGER NOT NULL DEFAULT 0"},
          {"Status", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Messages, "MessageMember",
         {{"MsgId", "INTEGER PRIMARY KEY"}, {"SeenIds", "TEXT NOT NULL DEFAULT ''"}, {"AckIds", "TEXT NOT NULL DEFAULT ''"}},
         ""},
        {D::ChatInfo, "ChatInfo",
         {{"ChatId", "INTEGER PRIMARY KEY AUTOINCREMENT"},
          {"UserId", "INTEGER NOT NULL"},
          {"Name", "TEXT NOT NULL"},
          {"Extra", "TEXT NOT NULL DEFAULT ''"},
          {"LastTime", "INTEGER NOT NULL DEFAULT 0"},
          {"MsgIdMention", "INTEGER NOT NULL DEFAULT 0"}},
         "UNIQUE(UserId, Name)"},
        {D::ChatInfo, "Preview",
         {{"ChatId", "INTEGER PRIMARY KEY"},
          {"ConversationId", "INTEGER NOT NULL DEFAULT 0"},
          {"SenderId", "INTEGER NOT NULL DEFAULT 0"},
          {"ThirdId", "INTEGER NOT NULL DEFAULT 0"},
          {"MsgId", "INTEGER NOT NULL DEFAULT 0"},
          {"ContentType", "INTEGER NOT NULL DEFAULT 0"},
          {"IsGroup", "INTEGER NOT NULL DEFAULT 0"},
          {"Status", "INTEGER NOT NULL DEFAULT 0"},
          {"Text", "TEXT NOT NULL DEFAULT ''"},
          {"Stranger", "INTEGER NOT NULL DEFAULT 0"},
          {"FromMe", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::ChatInfo, "Unread",
         {{"UserId", "INTEGER NOT NULL"},
          {"IsGroup", "INTEGER NOT NULL"},
          {"Count", "INTEGER NOT NULL DEFAULT 0"},
          {"MsgIds", "TEXT NOT NULL DEFAULT ''"}},
         "PRIMARY KEY(UserId, IsGroup)"},
        {D::Contacts, "Contact",
         {{"UserId", "INTEGER PRIMARY KEY"},
          {"LastActionTime", "INTEGER NOT NULL DEFAULT 0"},
          {"LastUpdateTime", "INTEGER NOT NULL DEFAULT 0"},
          {"DbUserType", "INTEGER NOT NULL DEFAULT 0"},
          {"Gender", "INTEGER NOT NULL DEFAULT 0"},
          {"IsFriend", "INTEGER NOT NULL DEFAULT 0"},
          {"isBlock", "INTEGER NOT NULL DEFAULT 0"},
          {"IsActive", "INTEGER NOT NULL DEFAULT 0"},
          {"UsePC", "INTEGER NOT NULL DEFAULT 1"},
          {"Dob", "TEXT NOT NULL DEFAULT ''"},
          {"UserName", "TEXT NOT NULL DEFAULT ''"},
          {"DisplayName", "TEXT NOT NULL DEFAULT ''"},
          {"MivuName", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarLink", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarPath", "TEXT NOT NULL DEFAULT ''"},
          {"CoverLink", "TEXT NOT NULL DEFAULT ''"},
          {"CoverPath", "TEXT NOT NULL DEFAULT ''"},
          {"Feed", "TEXT NOT NULL DEFAULT ''"},
          {"Status", "TEXT NOT NULL DEFAULT ''"}},
         ""},
        {D::Contacts, "FaceContact",
         {{"UserId", "INTEGER PRIMARY KEY"},
          {"Name", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarLink", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarPath", "TEXT NOT NULL DEFAULT ''"}},
         ""},
        {D::Contacts, "MuteConver",
         {{"ConversationId", "INTEGER NOT NULL"},
          {"IsGroup", "INTEGER NOT NULL"},
          {"Duration", "INTEGER NOT NULL DEFAULT 0"},
          {"StartTime", "INTEGER NOT NULL DEFAULT 0"},
          {"EndTime", "INTEGER NOT NULL DEFAULT 0"}},
         "PRIMARY KEY(ConversationId, IsGroup)"},
        {D::Groups, "GroupInfo",
         {{"GroupId", "INTEGER PRIMARY KEY"},
          {"CreatorId", "INTEGER NOT NULL DEFAULT 0"},
          {"Members", "TEXT NOT NULL DEFAULT ''"},
          {"Name", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarLink", "TEXT NOT NULL DEFAULT ''"},
          {"AvatarPath", "TEXT NOT NULL DEFAULT ''"},
          {"IsDeleted", "INTEGER NOT NULL DEFAULT 0"}},
         ""},
        {D::Groups, "AvatarGroupDefault",
         {{"Id", "INTEGER PRIMARY KEY"},
          {"List1", "TEXT NOT NULL DEFAULT ''"},
          {"List2", "TEXT NOT NULL DEFAULT ''"},
          {"List3", "TEXT NOT NULL DEFAULT ''"},
          {"List4", "TEXT NOT NULL DEFAULT ''"}},
         ""},
    };
    return t;
}

// The tables must exist before these statements run. IF NOT EXISTS lets them be repeated, but it
// goes by the index name alone: changing the columns of an index under its old name has no effect
// on a database that already has it. Databases without extra indexes get an empty list.
std::vector<std::string> indexStatements(int db)
{
    // MessageByChat serves the rows of one chat in LocalId order without a sort. The indexes with
    // a WHERE hold just the matching rows, and SQLite uses one only if the query's own conditions
    // imply that WHERE, so a lookup by a bound FilePath should also say FilePath<>''. A row enters
    // or leaves as it is updated: an own message going from Status -2 to another value outside the
    // pair drops out of MessageOwnNotSeen.
    if (db == D::Messages)
        return {"CREATE INDEX IF NOT EXISTS MessageByChat ON Message(ChatId, LocalId);",
                "CREATE INDEX IF NOT EXISTS MessageByMsgId ON Message(MsgId);",
                "CREATE INDEX IF NOT EXISTS MessageByCliMsgId ON Message(CliMsgId);",
                "CREATE INDEX IF NOT EXISTS MessageByQuote ON Message(QuoteCliMsgId);",
                // Whether another row still names a file before it is removed.
                "CREATE INDEX IF NOT EXISTS MessageByFile ON Message(FilePath) WHERE FilePath<>'';",
                "CREATE INDEX IF NOT EXISTS MessageByThumbnail ON Message(ThumbnailPath) WHERE ThumbnailPath<>'';",
                // The user's messages a seen receipt still raises: few, however long the history.
                "CREATE INDEX IF NOT EXISTS MessageOwnNotSeen ON Message(ChatId) WHERE IsMine=1 AND Status IN (-3,-2);"};
    // The primary key of StickerMostUsed is StickerPath, which does not help a search by category.
    if (db == D::Settings)
        return {"CREATE INDEX IF NOT EXISTS StickerMostUsedByCategory ON StickerMostUsed(CategoryId);"};
    return {};
}

// Joins the parts into one statement, for example "CREATE TABLE IF NOT EXISTS MessageId(Id INTEGER
// PRIMARY KEY AUTOINCREMENT, MsgId INTEGER NOT NULL UNIQUE);". Nothing is quoted or escaped, so
// names in the list must be plain identifiers that are not SQL keywords.
std::string createStatement(const TableDef& t)
{
    std::string s = "CREATE TABLE IF NOT EXISTS ";
    s += t.name;
    s += "(";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        // The separator goes before each column but the first, which leaves no trailing comma for
        // SQL to reject.
        if (i)
            s += ", ";
        s += t.columns[i].name;
        s += " ";
        s += t.columns[i].decl;
    }
    // Tests for a first character, so "" adds nothing. SQL wants table constraints after the last
    // column, hence the place after the loop.
    if (*t.constraints) {
        s += ", ";
        s += t.constraints;
    }
    s += ");";
    return s;
}

// Both the database and the name must match, so "Message" is found under Messages but gives null
// under Settings. The comparison is case-sensitive, although SQLite itself ignores case in table
// names. Callers must check for null before passing the result on by reference.
const TableDef* findTable(int db, const QString& table)
{
    for (const TableDef& t : tables())
        if (t.db == db && table == QLatin1String(t.name))
            return &t;
    return nullptr;
}

// Needs the exact spelling, case included: the Contact table has "isBlock", so "IsBlock" gives
// false. SQL cannot bind a column name as a parameter, which makes this the check to do before a
// name is put into statement text.
bool knownColumn(const TableDef& t, const QString& column)
{
    for (const ColumnDef& c : t.columns)
        if (column == QLatin1String(c.name))
            return true;
    return false;
}

// True when the column is a key or a part of one. A part need not be unique alone: in Unread the
// same UserId can occur once with IsGroup 0 and once with 1, yet UserId counts as a key column.
// Pass a name that knownColumn accepts, because the constraint words are compared without regard
// to what they mean.
bool keyColumn(const TableDef& t, const QString& column)
{
    for (const ColumnDef& c : t.columns) {
        if (column != QLatin1String(c.name))
            continue;
        const std::string decl = c.decl;
        // A substring search, so "TEXT PRIMARY KEY NOT NULL" and "INTEGER PRIMARY KEY
        // AUTOINCREMENT" both match.
        if (decl.find("PRIMARY KEY") != std::string::npos || decl.find("UNIQUE") != std::string::npos)
            return true;
        // Leaves the loop, not the function: a column with a plain declaration can still be part
        // of a key named in the constraints.
        break;
    }
    // Keys of several columns: "PRIMARY KEY(a, b)", "UNIQUE(a, b)".
    const QString constraints = QString::fromLatin1(t.constraints);
    // "PRIMARY KEY(UserId, IsGroup)" becomes PRIMARY, KEY, UserId, IsGroup; the empty piece after
    // the closing bracket is skipped. Comparing whole words keeps "Id" from matching inside
    // "UserId".
    const QStringList words = constraints.split(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]+")), Qt::SkipEmptyParts);
    return !column.isEmpty() && words.contains(column);
}

// Expects the bare file name in its exact case: "mivu_messages.db" gives 2, while a full path or
// an unknown name gives -1.
int dbFromFileName(const QString& name)
{
    for (int i = 0; i < D::DbCount; ++i)
        if (name == QLatin1String(kFiles[i]))
            return i;
    return -1;
}

const char* fileName(int db)
{
    // The reverse of dbFromFileName. The range check comes before the array is read, so the -1 of
    // a failed lookup can be passed in and yields "".
    return db >= 0 && db < D::DbCount ? kFiles[db] : "";
}

} // namespace mvdb
