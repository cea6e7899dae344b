#pragma once
// One action on one contact (command 1180, update-info queue): block,
// unblock, remove a friend, add or remove a close friend, send a friend
// request, link or unlink the user's linked outside account, or read the
// first page of that account's friends. A success changes the profile
// directory, the contact database and the model; every outcome that reached
// the service, and a parameter that could not be sealed, is answered with
// 1181 (a contact_action_st repeating the action). A new close friend also
// gets 1013. Code 5 and unknown codes send nothing.
//
// The linked account's token and e-mail travel only sealed and are handed
// back in 1181; they never reach the log.
#include <QList>
#include <QString>
#include <functional>

#include "mvutils/mt.h"


struct ServiceResult;

namespace ContactAction {
enum Code {
    Block = 0,
    Unblock = 1,
    RemoveFriend = 2,
    AddCloseFriend = 3,
    RemoveCloseFriend = 4,
    Nothing = 5,
    FriendRequest = 6,
    Link = 7,
    Unlink = 8,
    LinkedFriends = 9,
    LinkAgain = 10,
    UnlinkAgain = 11,
};
} // namespace ContactAction

class MivuContactAction : public mivu::mt::Message {
public:
    MivuContactAction(qint64 userId, int action, const QString& message, qint64 fbId, const QString& fbToken,
                      const QString& fbName, const QString& fbEmail, int tag);
    void Handle() override;

    qint64 userId() const { return userId_; }
    int action() const { return action_; }
    const QString& message() const { return message_; }
    qint64 fbId() const { return fbId_; }
    const QString& fbToken() const { return fbToken_; }
    const QString& fbName() const { return fbName_; }
    const QString& fbEmail() const { return fbEmail_; }
    int tag() const { return tag_; }

private:
    // One action: its request and what its acceptance does.
    struct Step {
        QString path; // empty: nothing is sent
        QString params;
        int unsealed = 0; // what parameters that cannot be sealed report
        std::function<void(const ServiceResult&)> accepted;
    };
    Step stepOf(const QString& common) const;
    void report(int result, bool withTag, bool withMessage = false, bool withAccount = false) const;

    qint64 userId_;
    int action_;
    QString message_;
    qint64 fbId_;
    QString fbToken_;
    QString fbName_;
    QString fbEmail_;
    int tag_;
};
