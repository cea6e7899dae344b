#pragma once
// Picture downloads on AvatarThreadHandle, one at a time:
//
// HTTPAvatarHandle fetches a user's or group's avatar, a user's cover, the
// signed-in user's own avatar while signing in (into the home folder's
// "temp/", reported with 1229 {route, path} only) or a linked-account
// friend's avatar (stored as that friend's "AvatarPath" only). The file is
// named after the link's last segment, cleaned of separators, "." and ".."
// (MivuUtil::getFileNameFromURL), so it always lands inside its folder. A
// link named "default", a failed download or no user folder yet gives the
// fallback picture (the default avatar resource, or the default cover),
// which is then recorded and reported as a downloaded file would be. The
// same link the profile directory holds, with its file present, is not
// downloaded again.
//
// After the download the link is recorded (a user's avatar in the directory,
// a cover in the contact table); with apply on (the default) the path is set
// in the directory or the model, stored (settings "avatar" / "cover" for the
// own pictures, the contact or group row otherwise) and reported: 1248 for a
// cover, 1021 (id = group, a group) or 1026 (id = user) for an avatar.
//
// HTTPAvatarGroupHandle fetches one picture of the default group-avatar
// catalogue into "avatar/" and hands the path to MvAvatarGroupDefault; a
// failure records nothing.
#include <QString>

#include "core/core_export.h"
#include "mvutils/mt.h"

class MIVU_CORE_EXPORT HTTPAvatarHandle : public mivu::mt::Message {
public:
    static constexpr const char* kDefaultAvatar = ":/image/res/avatar_user_default.svg";
    // Sign-in routes carried back with 1229.
    static constexpr int kRouteQr = 2;
    static constexpr int kRouteOther = 3;

    HTTPAvatarHandle() = default;
    HTTPAvatarHandle(const HTTPAvatarHandle&) = default;
    HTTPAvatarHandle& operator=(const HTTPAvatarHandle&) = default;
    ~HTTPAvatarHandle() override = default;

    void setIsAvatar(bool on) { avatar_ = on; }
    void setIsMe(bool on) { isMe_ = on; }
    void setLink(const QString& link) { link_ = link; }
    void setLogin(bool on, int route) {
        login_ = on;
        route_ = route;
    }
    void setUserId(qint64 id, bool isGroup) {
        ownerId_ = id;
        ownerIsGroup_ = isGroup;
    }
    void setNeedProcess(bool on) { apply_ = on; }
    void setLastUser(bool on) { lastUser_ = on; }
    void setNewProtocol(bool on) { newProtocol_ = on; }
    void setIsFaceFriend() { faceFriend_ = true; }
    // A superseded local file, removed before the new path is recorded.
    void setOldFileDel(const QString& path) { oldFile_ = path; }

    // The path settled on (empty before Handle ran).
    QString getFullPath() const { return fullPath_; }
    QString link() const { return link_; }
    bool isAvatar() const { return avatar_; }
    qint64 ownerId() const { return ownerId_; }
    bool ownerIsGroup() const { return ownerIsGroup_; }
    void Handle() override;

private:
    QString settlePath(const QString& fallback) const;
    void record(const QString& path) const;

    bool isMe_ = false;
    QString link_;
    QString oldFile_;
    bool avatar_ = true;
    qint64 ownerId_ = -1;
    bool ownerIsGroup_ = false;
    bool apply_ = true;
    QString fullPath_;
    bool lastUser_ = false;
    bool faceFriend_ = false;
    bool newProtocol_ = false;
    bool login_ = false;
    int route_ = -1;
};

class MIVU_CORE_EXPORT HTTPAvatarGroupHandle : public mivu::mt::Message {
public:
    HTTPAvatarGroupHandle() = default;
    void setLink(const QString& link) { link_ = link; }
    QString link() const { return link_; }
    void Handle() override;

private:
    QString link_;
};
