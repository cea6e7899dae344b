#pragma once
// Changes the user asks of a group, each run once on the main queue:
// - MivuGroupChangeMember: admins added or removed, members blocked, unblocked,
//   removed or invited (command 1252, types 1002 to 1007);
// - MivuUpdateGroupInfo: the three settings (1252, type 1001) or the name (1020);
// - MivuLeaveGroup: the user leaves the group (1023).
// A change that succeeds is shown through the group's own system messages;
// these tasks report only failures (a result record, 1252), the members the
// service refused, an unblock and leaving.
#include <QList>
#include <QString>
#include <memory>

#include "core/contacts/MivuRequestMessage.h"

struct group_event_st;

// Codes of the group service these tasks tell apart.
namespace GroupServiceCode {
constexpr int kNameRefused = 160;     // a name the service does not take (also: too many members)
constexpr int kNotMember = 164;       // the user is no longer in the group
constexpr int kNotAllowed = 166;      // the user may not make this change
constexpr int kTooManyGroups = 173;
constexpr int kTooManyGroupsToday = 175;
constexpr int kOneToOne = 181;        // a new group would hold one other user only
} // namespace GroupServiceCode

// Texts (by id) the group changes show.
namespace GroupText {
constexpr int kName = 822;
constexpr int kTooManyMembers = 823; // also: a name refused
constexpr int kCreateFailed = 824;
constexpr int kTooManyGroups = 825;
constexpr int kMembers = 826;
constexpr int kNotSealed = 861;
constexpr int kNoAnswer = 862;
constexpr int kOneToOne = 863; // %1: the other user's name
constexpr int kLeave = 868;
constexpr int kNotAllowed = 998;
constexpr int kSettings = 999;
constexpr int kAdmins = 1000;
constexpr int kBlocked = 1001;
} // namespace GroupText

class MivuGroupChangeMember : public MivuRequestMessage {
public:
    // Kinds of change.
    enum Kind { Remove = 0, Invite = 1, Block = 2, Unblock = 3, MakeAdmin = 4, RemoveAdmin = 5 };

    MivuGroupChangeMember(qint64 groupId, const QList<qint64>& memberIds, int kind);
    ~MivuGroupChangeMember() override;
    // A kind outside the table does nothing.
    void Handle() override;

    qint64 groupId() const { return groupId_; }
    const QList<qint64>& memberIds() const { return memberIds_; }
    int kind() const { return kind_; }
    int action() const { return action_; } // the type code of the change

protected:
    void parseData(const rapidjson::Value& envelope) override;
    void onFinish() override;

private:
    int kind_;
    int action_ = 0;
    int failureText_ = 0;
    QList<qint64> memberIds_;
    qint64 groupId_;
    std::unique_ptr<group_event_st> result_; // shown on success; null: nothing to show
};

class MivuUpdateGroupInfo : public MivuRequestMessage {
public:
    // The settings.
    MivuUpdateGroupInfo(qint64 groupId, int blockName, int signAdminMsg, int addMemberOnly);
    // The name.
    MivuUpdateGroupInfo(qint64 groupId, const QString& name);

    qint64 groupId() const { return groupId_; }
    bool isName() const { return mode_ == kName; }

protected:
    void onFinish() override;

private:
    static constexpr int kName = 0;
    static constexpr int kSettings = 1;
    int mode_;
    qint64 groupId_;
};

class MivuLeaveGroup : public mivu::mt::Message {
public:
    // The state MivuMisc::getGroupState gives while the request runs.
    static constexpr int kLeaving = 1;

    explicit MivuLeaveGroup(qint64 groupId) : groupId_(groupId) {}
    void Handle() override;
    qint64 groupId() const { return groupId_; }

private:
    qint64 groupId_;
};
