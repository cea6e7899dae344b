#pragma once
// Two small encrypted files kept for the front end: the signed-in user's
// settings ("user_setting.dat": the link to a Facebook account) and the
// machine's unsent drafts ("draftInfo.dat"). The caller passes the key text
// with every read and write; this class never builds, stores or checks a key.
//
// Both files hold only AESUtils::encryptBytes(key, plain) of a QDataStream of
// version 13. Writes go through a temporary file renamed over the old one, so
// a failed write leaves the previous file whole. Calls from several threads
// must be serialised by the caller.

#include "cachemodel/cachemodel_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

class MIVU_CACHEMODEL_EXPORT MvUserSetting : public QObject {
    Q_OBJECT
public:
    static MvUserSetting* instance();

    bool getFacebookLinked() const;
    QString getFacebookId() const;
    QString getFacebookName() const;
    QString getFacebookToken() const;
    // Setters change memory only; nothing is written until saveSettingFile.
    void setFacebookLinked(bool linked);
    void setFacebookId(const QString& id);
    void setFacebookName(const QString& name);
    void setFacebookToken(const QString& token);

    // Loads the signed-in user's file once per user: moves a copy left in
    // the home folder into the user folder first. Does nothing while no user
    // is signed in. A file of another tag (a wrong key) changes no field.
    void readSettingFile(const QString& key);
    // Writes the file into the user folder, or the home folder before sign-in.
    void saveSettingFile(const QString& key);

    void writeDraftInfo(QStringList drafts, const QString& key);
    // Empty when the file is missing or unreadable; stops at the end of the data.
    QStringList readDraftInfo(const QString& key);
    void clearDraftInfo();

    // Forgets everything held in memory (a fresh process, for tests).
    void resetForTests();

private:
    MvUserSetting() = default;
    // Values held for one user must not reach another user's file: when the
    // user signed out or another signed in since the values were loaded or
    // set, they are dropped and the next user's file is read afresh.
    void followUser() const;

    mutable bool readDone_ = false;
    mutable bool facebookLinked_ = false;
    mutable QString facebookId_;
    mutable QString facebookName_;
    mutable QString facebookToken_;
    mutable QString owner_; // user folder the values belong to; empty before sign-in
};
