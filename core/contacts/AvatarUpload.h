#pragma once
// A new picture for the user (command 1277) or a group (1022, and a group
// just created): the picture is read, sent as PNG in a one-part form to the
// file service with its width and a client id sealed in the parameters, and
// on success copied into the user's avatar folder and recorded.
// - MivuChangeAvatarMe: 1279 on success (also when the copy fails), 1278 on a
//   failure after sending.
// - MivuChangeAvatarGroup: on success the model's link and path, the stored
//   path and the cleared retry entry; a service that does not answer or
//   refuses in its envelope keeps the picture for a retry and sends 1241.
// A picture that cannot be read sends nothing.
#include <QString>

#include "mvutils/mt.h"

class MivuChangeAvatarMe : public mivu::mt::Message {
public:
    explicit MivuChangeAvatarMe(const QString& path) : path_(path) {}
    void Handle() override;
    const QString& path() const { return path_; }

private:
    QString path_;
};

class MivuChangeAvatarGroup : public mivu::mt::Message {
public:
    MivuChangeAvatarGroup(qint64 groupId, const QString& path) : groupId_(groupId), path_(path) {}
    void Handle() override;
    qint64 groupId() const { return groupId_; }
    const QString& path() const { return path_; }

private:
    qint64 groupId_;
    QString path_;
};
