#pragma once
// The close friends, fetched once the friend list has loaded (queued on
// MivuMainQueue): each id the service lists is marked as a close friend
// (friend type 2) in the profile directory and reported with one view event
// 1181 (id = the user id, `contact_action_st` {action 3, result 1}), in the
// answer's order; an id listed twice is reported twice. A failure changes
// nothing and reports nothing.
#include <QList>
#include <QString>

#include "core/core_export.h"
#include "mvutils/mt.h"

class MIVU_CORE_EXPORT HTTPGetCloseFriend : public mivu::mt::Message {
public:
    static constexpr int kCloseFriendAction = 3;
    static constexpr int kReported = 1;

    HTTPGetCloseFriend() = default;
    HTTPGetCloseFriend(const HTTPGetCloseFriend&) = default;
    HTTPGetCloseFriend& operator=(const HTTPGetCloseFriend&) = default;
    ~HTTPGetCloseFriend() override = default;

    // The friend list's first load (kept for the caller; the fetch is the same).
    void setFirstRun(bool on) { firstRun_ = on; }
    bool firstRun() const { return firstRun_; }
    void Handle() override;

    int getErrorCode() const { return errorCode_; }
    QList<qint64> getIds() const { return ids_; }

private:
    QList<qint64> ids_;
    QString session_;
    int errorCode_ = -1;
    QString errorMessage_;
    bool firstRun_ = false;
};
