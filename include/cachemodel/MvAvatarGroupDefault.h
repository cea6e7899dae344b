#pragma once
// The default group pictures offered by the front end: categories announced in
// the sign-in answer, joined with the images saved earlier, downloads asked of
// the core (control event 1234) and the complete table handed back to the core
// (control event 1236) once nothing is pending.

#include "cachemodel/MivuEvent.h"
#include "cachemodel/cachemodel_export.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

// One category; localPaths runs parallel to urls (empty while not on disk).
struct MIVU_CACHEMODEL_EXPORT _category_avatar_default_ {
    QString titleEn; // also the key by which saved rows are grouped
    QString titleVn;
    QStringList urls;
    QStringList localPaths;
};

// Control event 1234: the images to download.
struct MIVU_CACHEMODEL_EXPORT avatar_download_event_st : base_event_st {
    QStringList urls;
};

// Control event 1236: one row per image of every category, four equal lengths.
struct MIVU_CACHEMODEL_EXPORT avatar_catalogue_event_st : base_event_st {
    QStringList urls;
    QStringList localPaths;
    QStringList titlesEn;
    QStringList titlesVn;
};

class MIVU_CACHEMODEL_EXPORT MvAvatarGroupDefault {
public:

    static MvAvatarGroupDefault* instance();

    // Takes ownership of the records.
    void setListGetFromServer(QList<_category_avatar_default_*> categories);
    void setListGetFromServer(QStringList texts);
    // The saved table as four parallel columns; runs of rows whose English
    // titles are equal ignoring case become categories. Lists of unequal
    // length (or empty) change nothing.
    void setListFromLocal(QStringList urls, QStringList paths, QStringList titlesVn, QStringList titlesEn);
    // Works out the images still missing and pushes event 1234 when any are.
    void requestDownload();
    // Records one finished download; pushes event 1236 when none is pending.
    void updateAvatarLocal(const QString& url, const QString& path);
    // The records stay owned here; do not keep them across requestDownload.
    QList<_category_avatar_default_*> getListAvatarDefault();

    // "avatar_group_default.dat" in the user folder.
    void readFile();
    void writeFile();
    // Drops every list and record (a fresh process, for tests).
    void resetForTests();

private:
    friend struct AvatarCatalogueAccess; // tests reach the stored pairs
    MvAvatarGroupDefault() = default;
    ~MvAvatarGroupDefault();
    void deleteUnheld(const QList<_category_avatar_default_*>& candidates);
    static QString filePath();

    QList<QPair<QString, QString>> stored_;
    QMutex lock_;
    QStringList serverTexts_;
    QList<_category_avatar_default_*> server_;
    QList<_category_avatar_default_*> current_;
    QStringList pending_;
    QStringList knownUrls_;
    QStringList knownPaths_;
    static QMutex mLock;
};
