#pragma once
// The per-user set-up after sign-in, queued on MivuMainQueue once the own
// profile has arrived: the user's folders and databases, the own identity,
// the remembered sign-in data, the quality log, left-over diagnostics, and
// the next step of the sign-in (migration 1244, polling sync 1245, or sign-in
// state 19081988). Without the set-up flag the task only pushes event 1011
// with the user's id.
//
// The databases are opened under the user's key and created (with their
// schemas) when missing; an existing database is never deleted or replaced.
#include <QString>

#include "mvutils/mt.h"

class MivuUser : public mivu::mt::Message {
public:
    MivuUser() = default;
    ~MivuUser() override = default;
    void Handle() override;

    void setUserId(qint64 id) { userId_ = id; }
    void setUserName(const QString& v) { userName_ = v; }
    void setDisplayName(const QString& v) { displayName_ = v; }
    void setAvatar(const QString& v) { avatar_ = v; }
    void setBackgroundAvatar(const QString& v) { backgroundAvatar_ = v; }
    void setGender(int v) { gender_ = v; }
    void setPhoneNumber(const QString& v) { phoneNumber_ = v; }
    void setBirthdayText(const QString& v) { birthday_ = v; }
    void setCover(const QString& v) { cover_ = v; }
    void setExtraValue(int v) { extraValue_ = v; }
    void setLastActionTime(qint64 v) { lastActionTime_ = v; }
    void setActive(int v) { active_ = v; }
    void setOpenUserData(bool on) { openUserData_ = on; }

    // The five database file names, in the order the database layer takes them.
    static const char* const kDatabaseFiles[5];
    // Queues one diagnostic upload of `kind` per plain file of the home
    // folder's `folder` (name order, case ignored); kind 4 is the call log.
    static void queueLogUploads(const QString& folder, int kind);

private:
    void setUpUserData();
    // Notes a database that does not exist yet (it is created by the layer).
    void prepareDatabaseFile(const QString& path);

    qint64 userId_ = 0;
    QString userName_, displayName_, avatar_, backgroundAvatar_;
    int gender_ = 0;
    QString phoneNumber_, birthday_, cover_;
    int extraValue_ = 0, active_ = 0;
    qint64 lastActionTime_ = 0;
    bool openUserData_ = false;
    bool freshCopy_ = false;
};
