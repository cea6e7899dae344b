// Sticker categories, most-used stickers and the GIF tables.
#include "mvdatabase/DbUtils.h"

#include "Connection.h"

namespace mivu {
using mvdb::Arg;
using mvdb::Connection;
using mvdb::Rows;

// Writes a category under its id, whether or not the id is known. Neither statement names
// ListStickerId, DetailType or PackageType, so a repeated call leaves those to UpdateListStickerId
// and UpdateStickerType. INSERT OR REPLACE would drop the old row and lose them.
bool DbUtils::NewStickerCat(int categoryId, int totalImage, const QString& iconPath, const QString& previewPath,
                            const QString& thumbPath, const QString& folder, const QString& name, int status,
                            const QString& source, int group)
{
    Connection* c = conn(Settings);
    if (!c)
        return false;
    // Held over both statements, so that another call cannot insert the same category between an
    // update that matched nothing and the insert.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    // Update first: a known category keeps its downloaded sticker list.
    const Arg values[10] = {totalImage, iconPath, previewPath, thumbPath, folder, name, status, source, group, categoryId};
    int changed = 0;
    if (!c->run("UPDATE StickerCat SET TotalImage=?, IconPath=?, PreviewPath=?, ThumbPath=?, Folder=?, Name=?,"
                " Status=?, Source=?, GroupType=? WHERE CategoryId=?;",
                values, 10, &changed))
        return false;
    // One array serves both statements because categoryId stands last in each: as the WHERE value
    // of the update and as the last column of the insert. A new column has to be added at the same
    // place in all three.
    return changed > 0 ||
           c->run("INSERT INTO StickerCat(TotalImage, IconPath, PreviewPath, ThumbPath, Folder, Name, Status, Source,"
                  " GroupType, CategoryId) VALUES(?,?,?,?,?,?,?,?,?,?);",
                  values, 10);
}

// Fills the columns NewStickerCat leaves alone. It creates no row, and an id that matches none
// still counts as success, so the category has to be stored first.
bool DbUtils::UpdateListStickerId(int categoryId, const QString& list, int detailType, int packageType)
{
    Connection* c = conn(Settings);
    return c && c->run("UPDATE StickerCat SET ListStickerId=?, DetailType=?, PackageType=? WHERE CategoryId=?;",
                       {list, detailType, packageType, categoryId});
}

bool DbUtils::UpdateStickerType(int categoryId, int type)
{
    Connection* c = conn(Settings);
    return c && c->run("UPDATE StickerCat SET DetailType=? WHERE CategoryId=?;", {type, categoryId});
}

// The fields come in the order of the SELECT: CategoryId is at 0, GroupType at 9, ListStickerId at
// 10 and PackageType at 12. An empty list stands alike for a closed database, a failed query and
// an unknown category.
QStringList DbUtils::GetStickerCat(int categoryId)
{
    Connection* c = conn(Settings);
    Rows r;
    if (!c || !c->rows("SELECT CategoryId, TotalImage, IconPath, PreviewPath, ThumbPath, Folder, Name, Status, Source,"
                       " GroupType, ListStickerId, DetailType, PackageType FROM StickerCat WHERE CategoryId=?;",
                       {categoryId}, &r, 1) ||
        r.isEmpty())
        return {};
    return r.first();
}

// Empties only the sticker list; the category's row and its most-used stickers stay.
// DeleteFullStickerCat removes both.
bool DbUtils::DeleteStickerCat(int categoryId)
{
    Connection* c = conn(Settings);
    return c && c->run("UPDATE StickerCat SET ListStickerId='' WHERE CategoryId=?;", {categoryId});
}

bool DbUtils::DeleteFullStickerCat(int categoryId)
{
    Connection* c = conn(Settings);
    if (!c)
        return false;
    // The category and its most-used stickers go together: commit is reached only when both
    // deletes have succeeded.
    mvdb::Transaction t(*c);
    return t.ok() && c->run("DELETE FROM StickerCat WHERE CategoryId=?;", {categoryId}) &&
           c->run("DELETE FROM StickerMostUsed WHERE CategoryId=?;", {categoryId}) && t.commit();
}

// The clicks are stored as given, not added to the old count, so the caller passes the new total.
bool DbUtils::InsertStickerClicked(const QString& path, int clicks, int categoryId, qint64 time)
{
    Connection* c = conn(Settings);
    return c && c->run("INSERT OR REPLACE INTO StickerMostUsed(StickerPath, Clicks, CategoryId, LastUse) VALUES(?,?,?,?);",
                       {path, clicks, categoryId, time});
}

// Equal clicks are ordered by the latest use: 5 clicks at time 200 come before 5 clicks at time
// 100. A closed database gives the same empty list as an empty table.
QList<QStringList> DbUtils::GetListStickerMostUsed()
{
    Connection* c = conn(Settings);
    Rows r;
    if (c)
        c->rows("SELECT StickerPath, Clicks FROM StickerMostUsed ORDER BY Clicks DESC, LastUse DESC;", {}, &r);
    return r;
}

bool DbUtils::DeleteStickerMostUsed(int categoryId)
{
    Connection* c = conn(Settings);
    return c && c->run("DELETE FROM StickerMostUsed WHERE CategoryId=?;", {categoryId});
}

bool DbUtils::InsertNewGifCate(int categoryId, const QString& name, int type)
{
    Connection* c = conn(Settings);
    return c && c->run("INSERT OR REPLACE INTO GifCate(CategoryId, Name, Type) VALUES(?,?,?);", {categoryId, name, type});
}

// The values are bound in the order of the column list, not of the parameters: categoryId comes
// last in the call but first in the statement.
bool DbUtils::InsertNewGifOrigLink(const QString& gifId, const QString& origLink, const QString& thumbLink,
                                   int categoryId)
{
    Connection* c = conn(Settings);
    return c && c->run("INSERT OR REPLACE INTO GifOrigLink(CategoryId, GifId, OrigLink, ThumbLink) VALUES(?,?,?,?);",
                       {categoryId, gifId, origLink, thumbLink});
}

bool DbUtils::DelGifInvalid(int categoryId, const QString& gifId)
{
    Connection* c = conn(Settings);
    return c && c->run("DELETE FROM GifOrigLink WHERE CategoryId=? AND GifId=?;", {categoryId, gifId});
}

bool DbUtils::UpdateGifClicked(int categoryId, const QString& gifId, const QString& url, const QString& hdUrl,
                               int clicks, qint64 lastUse)
{
    Connection* c = conn(Settings);
    return c && c->run("INSERT OR REPLACE INTO GifMostUsed(GifId, CategoryId, Url, Clicks, HdUrl, LastUse)"
                       " VALUES(?,?,?,?,?,?);",
                       {gifId, categoryId, url, clicks, hdUrl, lastUse});
}

// Matches the GIF id alone, so its rows go in whatever category they are, while DelGifInvalid
// removes a link from one category only.
bool DbUtils::DeleteGifIdMostUsed(const QString& gifId)
{
    Connection* c = conn(Settings);
    return c && c->run("DELETE FROM GifMostUsed WHERE GifId=?;", {gifId});
}

// The rows are cleared before the connection is asked for, so a false answer does not leave the
// caller with rows of an earlier call.
bool DbUtils::GetAllGifCate(QList<QStringList>& rows)
{
    rows.clear();
    Connection* c = conn(Settings);
    return c && c->rows("SELECT CategoryId, Name, Type FROM GifCate ORDER BY rowid;", {}, &rows);
}

bool DbUtils::GetAllGifOrigLink(QList<QStringList>& rows)
{
    rows.clear();
    Connection* c = conn(Settings);
    return c && c->rows("SELECT CategoryId, GifId, OrigLink, ThumbLink FROM GifOrigLink ORDER BY rowid;", {}, &rows);
}

// The GIF used last comes first; rowid settles equal times, so the order stays the same from call
// to call.
bool DbUtils::GetAllGifMostUsed(QList<QStringList>& rows)
{
    rows.clear();
    Connection* c = conn(Settings);
    return c && c->rows("SELECT CategoryId, GifId, Url, Clicks, HdUrl, LastUse FROM GifMostUsed"
                        " ORDER BY LastUse DESC, rowid;",
                        {}, &rows);
}

} // namespace mivu
