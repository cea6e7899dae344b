#pragma once
// A new group (command 1019, main queue): the service creates it with the
// users invited; the group is stored in the group database and the model and
// shown (1254, 1015, 1084), a note names the users the service refused (1001),
// and the chosen picture is uploaded last. When the answer leaves the user
// with one other member, that one-to-one conversation opens instead.
#include <QList>
#include <QString>

#include "mvutils/mt.h"

class MivuCreateGroup : public mivu::mt::Message {
public:
    // `avatar`: the path of the chosen picture (empty: none); `avatarLink`
    // the picture's link, kept with the group in the model.
    MivuCreateGroup(const QString& name, const QString& description, const QList<qint64>& memberIds,
                    const QString& avatar, const QString& avatarLink);
    void Handle() override;

    const QString& name() const { return name_; }
    const QString& description() const { return description_; }
    const QList<qint64>& memberIds() const { return memberIds_; }
    const QString& avatar() const { return avatar_; }
    const QString& avatarLink() const { return avatarLink_; }

private:
    void created(qint64 groupId, const QList<qint64>& accepted, const QList<qint64>& refused);
    void noteRefused(qint64 groupId, int chatId, const QList<qint64>& refused);
    void oneToOne(const QList<qint64>& refused);

    QString name_;
    QString description_;
    QList<qint64> memberIds_;
    QString avatar_;
    QString avatarLink_;
};
