// Contacts, linked-account contacts, mutes and groups.
#include "mvdatabase/DbUtils.h"

#include "Connection.h"
#include "DbLog.h"

namespace mivu {
using mvdb::Arg;
using mvdb::Connection;
using mvdb::Rows;

namespace {
// Update first so that the paths this record does not carry (AvatarPath, CoverPath) stay.
bool upsertContact(Connection& c, const _base_contact& p, int dbUserType)
{
    // SQLite counts a row that an UPDATE matched as changed even when the new values equal the old
    // ones, so zero here means that no row has this UserId.
    int changed = 0;
    // One array serves both statements below. The userId comes last because it fills the WHERE of
    // the UPDATE and the final column of the INSERT. A new column has to go into both SQL texts,
    // this list and the count of 17, at the same position in each.
    const Arg values[17] = {p.lastActionTime, p.lastUpdateTime, dbUserType, p.gender, p.isFriend, p.blockType,
                            p.isActive,       p.usePC,          p.birthday, p.userName, p.displayName, p.mivuName,
                            p.avatar,         p.cover,          p.feed,     p.status,   p.userId};
    if (!c.run("UPDATE Contact SET LastActionTime=?, LastUpdateTime=?, DbUserType=?, Gender=?, IsFriend=?, isBlock=?,"
               " IsActive=?, UsePC=?, Dob=?, UserName=?, DisplayName=?, MivuName=?, AvatarLink=?, CoverLink=?,"
               " Feed=?, Status=? WHERE UserId=?;",
               values, 17, &changed))
        return false;
    // The INSERT runs only when the UPDATE matched nothing. AvatarPath and CoverPath are absent
    // from it, so a new row starts with the defaults of those columns.
    return changed > 0 ||
           c.run("INSERT INTO Contact(LastActionTime, LastUpdateTime, DbUserType, Gender, IsFriend, isBlock, IsActive,"
                 " UsePC, Dob, UserName, DisplayName, MivuName, AvatarLink, CoverLink, Feed, Status, UserId)"
                 " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                 values, 17);
}
} // namespace

// The user type comes from the argument, and contact.dbUserType is ignored; the list version below
// takes it from each record instead.
bool DbUtils::InsertOrUpdateProfile(const _base_contact& contact, int dbUserType)
{
    Connection* c = conn(Contacts);
    if (!c)
        return false;
    // The lock spans the UPDATE and the INSERT. Without it another thread could add the same
    // contact between the two statements.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    return upsertContact(*c, contact, dbUserType);
}

// Writes the whole list in one transaction. The first contact that fails returns before commit(),
// and an empty list simply commits.
bool DbUtils::InsertOrUpdateContactList(const QList<_base_contact>& contacts)
{
    Connection* c = conn(Contacts);
    if (!c)
        return false;
    mvdb::Transaction t(*c);
    if (!t.ok())
        return false;
    for (const _base_contact& p : contacts)
        if (!upsertContact(*c, p, p.dbUserType))
            return false;
    return t.commit();
}

// False stands for no database, a failed read or an unknown user, and in these cases out keeps its
// former content. The local AvatarPath and CoverPath are not read.
bool DbUtils::GetContact(qint64 userId, _base_contact& out)
{
    Connection* c = conn(Contacts);
    Rows r;
    if (!c || !c->rows("SELECT UserId, LastActionTime, LastUpdateTime, DbUserType, Gender, IsFriend, isBlock, IsActive,"
                       " UsePC, Dob, UserName, DisplayName, MivuName, AvatarLink, CoverLink, Feed, Status"
                       " FROM Contact WHERE UserId=?;",
                       {userId}, &r, 1) ||
        r.isEmpty())
        return false;
    // The indexes follow the SELECT above, where UserId comes first, not the order used by
    // upsertContact, where it comes last. A column added in the middle shifts every index after
    // it.
    const QStringList& v = r.first();
    out.userId = v[0].toLongLong();
    out.lastActionTime = v[1].toLongLong();
    out.lastUpdateTime = v[2].toLongLong();
    out.dbUserType = v[3].toInt();
    out.gender = v[4].toInt();
    out.isFriend = v[5].toInt();
    out.blockType = v[6].toInt();
    out.isActive = v[7].toInt();
    out.usePC = v[8].toInt();
    out.birthday = v[9];
    out.userName = v[10];
    out.displayName = v[11];
    out.mivuName = v[12];
    out.avatar = v[13];
    out.cover = v[14];
    out.feed = v[15];
    out.status = v[16];
    return true;
}

// SQL cannot bind a column name as a parameter, so it is joined into the text. It must therefore
// be a literal from the code, as with the callers below; names chosen by a caller go through
// updateByName instead. True means that the statement ran, even if no contact has this id.
bool DbUtils::updateContactColumn(qint64 userId, const char* column, const Arg& value)
{
    Connection* c = conn(Contacts);
    return c && c->run(std::string("UPDATE Contact SET ") + column + "=? WHERE UserId=?;", {value, userId});
}

// This changes DbUserType only. The IsFriend flag is a separate column, which DeleteContact clears
// and upsertContact sets.
bool DbUtils::UpdateFriend(qint64 userId, int dbUserType)
{
    return updateContactColumn(userId, "DbUserType", dbUserType);
}

// The column is named by the caller, so updateByName checks it against the table definition first.
// An unknown or key column is logged and refused with false.
bool DbUtils::UpdateContactParam(qint64 userId, const QString& value, const QString& column)
{
    return updateByName(QStringLiteral("Contact"), QStringLiteral("UserId"), userId, column, value,
                        {QStringLiteral("UserId")});
}

// updateByName takes text, so the number is bound as a string. In a column of integer affinity
// SQLite turns '5' back into 5.
bool DbUtils::UpdateContactParam(qint64 userId, int value, const QString& column)
{
    return updateByName(QStringLiteral("Contact"), QStringLiteral("UserId"), userId, column, QString::number(value),
                        {QStringLiteral("UserId")});
}

bool DbUtils::UpdateAvatarLink(qint64 userId, const QString& link)
{
    return updateContactColumn(userId, "AvatarLink", link);
}

bool DbUtils::UpdateAvatarPath(qint64 userId, const QString& path)
{
    return updateContactColumn(userId, "AvatarPath", path);
}

bool DbUtils::UpdateDisplayName(qint64 userId, const QString& name)
{
    return updateContactColumn(userId, "DisplayName", name);
}

bool DbUtils::UpdateCoverLink(qint64 userId, const DbText& link)
{
    return updateContactColumn(userId, "CoverLink", link.value);
}

bool DbUtils::UpdateCoverPath(qint64 userId, const DbText& path)
{
    return updateContactColumn(userId, "CoverPath", path.value);
}

// With removeRow false the row stays and only IsFriend becomes 0, so GetContact still finds the
// name and avatar. With true everything stored for the user goes, the local picture paths too.
bool DbUtils::DeleteContact(qint64 userId, bool removeRow)
{
    Connection* c = conn(Contacts);
    if (!c)
        return false;
    return removeRow ? c->run("DELETE FROM Contact WHERE UserId=?;", {userId})
                     : c->run("UPDATE Contact SET IsFriend=0 WHERE UserId=?;", {userId});
}

// Works like upsertContact: update first, insert when nothing matched, under one lock. A replace
// would lose the AvatarPath, which neither statement writes.
bool DbUtils::AddFaceContact(qint64 userId, const QString& name, const QString& avatar)
{
    Connection* c = conn(Contacts);
    if (!c)
        return false;
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    int changed = 0;
    // The two statements do not share an argument list: userId is bound last here and first in the
    // INSERT.
    if (!c->run("UPDATE FaceContact SET Name=?, AvatarLink=? WHERE UserId=?;", {name, avatar, userId}, &changed))
        return false;
    return changed > 0 ||
           c->run("INSERT INTO FaceContact(UserId, Name, AvatarLink) VALUES(?,?,?);", {userId, name, avatar});
}

bool DbUtils::UpdateFaceFriendParam(qint64 userId, const QString& value, const QString& column)
{
    return updateByName(QStringLiteral("FaceContact"), QStringLiteral("UserId"), userId, column, value,
                        {QStringLiteral("UserId")});
}

// Gives Name, AvatarLink and AvatarPath in that order. The list is empty when the user is unknown
// or the read failed, so callers must check it before they index it.
QStringList DbUtils::GetFaceContact(qint64 userId)
{
    Connection* c = conn(Contacts);
    Rows r;
    if (!c || !c->rows("SELECT Name, AvatarLink, AvatarPath FROM FaceContact WHERE UserId=?;", {userId}, &r, 1) ||
        r.isEmpty())
        return {};
    return r.first();
}

// A replace drops the old row and carries nothing over from it, which is why all five columns are
// written each time.
bool DbUtils::UpdateMuteConver(qint64 id, bool isGroup, qint64 duration, qint64 startTime, qint64 endTime)
{
    Connection* c = conn(Contacts);
    return c && c->run("INSERT OR REPLACE INTO MuteConver(ConversationId, IsGroup, Duration, StartTime, EndTime)"
                       " VALUES(?,?,?,?,?);",
                       {id, isGroup, duration, startTime, endTime});
}

// Both columns are matched, so unmuting user 5 leaves a mute of group 5 in place.
bool DbUtils::DeleteMuteConver(qint64 id, bool isGroup)
{
    Connection* c = conn(Contacts);
    return c && c->run("DELETE FROM MuteConver WHERE ConversationId=? AND IsGroup=?;", {id, isGroup});
}

// An empty list can mean that nothing is muted or that the read failed; the two are not told
// apart.
QList<_mute_conver> DbUtils::GetAllMuteConver()
{
    QList<_mute_conver> out;
    Connection* c = conn(Contacts);
    Rows r;
    if (!c || !c->rows("SELECT ConversationId, IsGroup, Duration, StartTime, EndTime FROM MuteConver ORDER BY rowid;",
                       {}, &r))
        return out;
    for (const QStringList& v : r)
        out.append(_mute_conver{v[0].toLongLong(), v[1].toInt() != 0, v[2].toLongLong(), v[3].toLongLong(), v[4].toLongLong()});
    return out;
}

// --- groups --------------------------------------------------------------------

bool DbUtils::AddNewGroup(qint64 groupId, qint64 creatorId, const QString& members, const QString& name,
                          const QString& avatarLink, const QString& avatarPath)
{
    // Adds the group or refreshes the stored one. An empty avatar link or path means that the
    // caller has none to give, and the stored value is kept. The update also sets IsDeleted to 0,
    // so a group marked by UpdateGroupDeleted becomes active again.
    Connection* c = conn(Groups);
    if (!c)
        return false;
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    int changed = 0;
    // Each avatar value is passed twice, since one placeholder tests it and the next one writes
    // it. With avatarLink "" and avatarPath "a.png" the link stays as stored and the path becomes
    // "a.png".
    if (!c->run("UPDATE GroupInfo SET CreatorId=?, Members=?, Name=?,"
                " AvatarLink=CASE WHEN ?='' THEN AvatarLink ELSE ? END,"
                " AvatarPath=CASE WHEN ?='' THEN AvatarPath ELSE ? END, IsDeleted=0 WHERE GroupId=?;",
                {creatorId, members, name, avatarLink, avatarLink, avatarPath, avatarPath, groupId}, &changed))
        return false;
    return changed > 0 ||
           c->run("INSERT INTO GroupInfo(GroupId, CreatorId, Members, Name, AvatarLink, AvatarPath) VALUES(?,?,?,?,?,?);",
                  {groupId, creatorId, members, name, avatarLink, avatarPath});
}

// Removes the row itself. Afterwards isGroupDeleted answers false for this group, because it reads
// a missing row as 0.
bool DbUtils::DeleteGroup(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c && c->run("DELETE FROM GroupInfo WHERE GroupId=?;", {groupId});
}

// The chat id is first resolved to a group id in one database, then the name is written in
// another, so both connections are required.
bool DbUtils::UpdateNameInfo(int chatId, const QString& name)
{
    Connection* info = conn(ChatInfo);
    Connection* c = conn(Groups);
    if (!info || !c)
        return false;
    const qint64 groupId =
        info->integer("SELECT UserId FROM ChatInfo WHERE ChatId=? AND Name='GROUP';", {chatId}, -1);
    // A chat with no GROUP entry gives -1. There is nothing to rename then, and that counts as
    // success.
    return groupId < 0 || c->run("UPDATE GroupInfo SET Name=? WHERE GroupId=?;", {name, groupId});
}

bool DbUtils::UpdateGroupAvatarLocal(qint64 groupId, const QString& path)
{
    Connection* c = conn(Groups);
    return c && c->run("UPDATE GroupInfo SET AvatarPath=? WHERE GroupId=?;", {path, groupId});
}

// Only sets the flag: name, members and avatar stay readable through the getters below.
bool DbUtils::UpdateGroupDeleted(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c && c->run("UPDATE GroupInfo SET IsDeleted=1 WHERE GroupId=?;", {groupId});
}

// A missing group, a failed read and a missing database all answer false.
bool DbUtils::isGroupDeleted(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c && c->integer("SELECT IsDeleted FROM GroupInfo WHERE GroupId=?;", {groupId}, 0) != 0;
}

QString DbUtils::GetGroupName(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c ? c->text("SELECT Name FROM GroupInfo WHERE GroupId=?;", {groupId}) : QString();
}

QString DbUtils::GetListMember(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c ? c->text("SELECT Members FROM GroupInfo WHERE GroupId=?;", {groupId}) : QString();
}

QString DbUtils::GetGroupAvatarPath(qint64 groupId)
{
    Connection* c = conn(Groups);
    return c ? c->text("SELECT AvatarPath FROM GroupInfo WHERE GroupId=?;", {groupId}) : QString();
}

// The four lists run in parallel: index i of each makes up the row with Id i. The lengths are
// compared before the table is touched, so sizes 3, 3, 2, 3 are refused and the stored set stays.
bool DbUtils::InsertAvatarGroupDefault(const QStringList& l1, const QStringList& l2, const QStringList& l3,
                                       const QStringList& l4)
{
    Connection* c = conn(Groups);
    if (!c)
        return false;
    if (l1.size() != l2.size() || l1.size() != l3.size() || l1.size() != l4.size()) {
        mvdb::logError(QStringLiteral("[mvdatabase] refused default group avatars: lists of unequal length"));
        return false;
    }
    // The DELETE belongs to the same transaction as the inserts, so the commit swaps the old set
    // for the new one in a single step. Empty lists leave an empty table and still succeed.
    mvdb::Transaction t(*c);
    if (!t.ok() || !c->run("DELETE FROM AvatarGroupDefault;"))
        return false;
    for (int i = 0; i < l1.size(); ++i)
        if (!c->run("INSERT INTO AvatarGroupDefault(Id, List1, List2, List3, List4) VALUES(?,?,?,?,?);",
                    {i, l1[i], l2[i], l3[i], l4[i]}))
            return false;
    return t.commit();
}

bool DbUtils::GetListAvatarGroupDefault(QStringList& l1, QStringList& l2, QStringList& l3, QStringList& l4,
                                        QList<int>& ids)
{
    // The outputs are cleared before anything can fail, so a false result never leaves values of
    // an earlier call in them. An empty table gives true with five empty lists.
    l1.clear();
    l2.clear();
    l3.clear();
    l4.clear();
    ids.clear();
    Connection* c = conn(Groups);
    Rows r;
    if (!c || !c->rows("SELECT Id, List1, List2, List3, List4 FROM AvatarGroupDefault ORDER BY Id;", {}, &r))
        return false;
    // Every row adds one entry to each of the five lists, so the same index stays valid across
    // them.
    for (const QStringList& v : r) {
        ids << v[0].toInt();
        l1 << v[1];
        l2 << v[2];
        l3 << v[3];
        l4 << v[4];
    }
    return true;
}

} // namespace mivu
