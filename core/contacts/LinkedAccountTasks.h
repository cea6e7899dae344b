#pragma once
// Tasks that do on their own what three contact actions do, reporting only
// to the log (no command builds them; any worker queue runs them):
// - MivuRequestFriend: a friend request;
// - MivuFacebookAction: links the user's outside account;
// - MivuGetFaceFriend: every page of the linked account's friends, each
//   stored once as a contact of the cache and the contact database, with its
//   missing picture queued for download.
#include <QList>
#include <QString>

#include <rapidjson/document.h>

#include "mvutils/mt.h"

// One friend of the linked account as the friend service lists it; every
// entry starts from these defaults (-1: not given).
struct LinkedFriendEntry {
    int isFriend = -1;
    qint64 uid = -1;
    qint64 fbid = -1; // the id in the outside account ("fbid"; the paged list also says "fid")
    QString displayName;
    QString avatar; // the picture's URL
};
// Reads one entry object.
LinkedFriendEntry readLinkedFriend(const rapidjson::Value& object);

// A friend of the linked account as the cache keeps it (MivuCache::setFaceFriend).
struct face_contact_st {
    qint64 uid = 0;
    QString displayName;
    QString avatar; // the default user picture
};

class MivuRequestFriend : public mivu::mt::Message {
public:
    MivuRequestFriend(qint64 toId, const QString& message) : toId_(toId), message_(message) {}
    void Handle() override;

private:
    qint64 toId_;
    QString message_;
};

class MivuFacebookAction : public mivu::mt::Message {
public:
    MivuFacebookAction(int action, const QString& fbId, const QString& fbName, const QString& fbToken,
                       const QString& fbEmail)
        : action_(action), fbId_(fbId), fbName_(fbName), fbToken_(fbToken), fbEmail_(fbEmail) {}
    void Handle() override;

private:
    int action_;
    QString fbId_;
    QString fbName_;
    QString fbToken_;
    QString fbEmail_;
};

class MivuGetFaceFriend : public mivu::mt::Message {
public:
    // Pages of 50 friends are asked for while the service says more follow,
    // up to kMaxPages (5,000 friends); a page that adds nobody ends it.
    static constexpr int kPageSize = 50;
    static constexpr int kMaxPages = 100;

    using Entry = LinkedFriendEntry;

    MivuGetFaceFriend() = default;
    void Handle() override;
    const QList<Entry>& entries() const { return entries_; }

private:
    void process(const Entry& e) const;
    QList<Entry> entries_;
};
