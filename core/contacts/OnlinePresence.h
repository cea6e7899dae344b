#pragma once
// Presence: who among the friends is online now, and the signed-in user's own
// status text.
// - MivuGetOnlineFriend (command 1195 and the contact refresh on
//   HTTPQueueSend; inline on the contact refresh and the local-notice
//   threads): does nothing when an online list was asked for less than the
//   cache's minimum interval ago. On success each friend's status text goes
//   into the profile directory, the ids to the local notice thread, then
//   1182 (id_list_event_st), the own status text into the directory and 1192,
//   the predefined status texts into the model and 1199. A failure changes
//   nothing and tells the front end nothing (the failure line is logged).
// - MivuSetStatus (command 1193, HTTPQueueSend): sets the own status text;
//   always exactly one 1197 {code, text 874 on success, 873 on failure},
//   code 0, the service's code, or -1 (nothing sent, no answer, no code in
//   the opened data).
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "mvutils/mt.h"

// One friend of the online list. A member an element lacks stays empty.
struct OnlineEntry {
    qint64 userId = 0;
    QString status;
};

class MivuGetOnlineFriend : public mivu::mt::Message {
public:
    void Handle() override;
    // 0 after a list was applied; -1 when nothing was asked (the interval),
    // or no readable answer came; the service's code otherwise.
    int errorCode() const { return error_; }
    const QList<OnlineEntry>& onlines() const { return onlines_; }
    const QString& ownStatus() const { return ownStatus_; }
    const QStringList& predefined() const { return predefined_; }

private:
    QList<OnlineEntry> onlines_;
    QString ownStatus_;
    QStringList predefined_;
    int error_ = -1;
};

class MivuSetStatus : public mivu::mt::Message {
public:
    static constexpr int kDoneText = 874;
    static constexpr int kFailedText = 873;

    explicit MivuSetStatus(const QString& status) : status_(status) {}
    void Handle() override;
    const QString& status() const { return status_; }
    int errorCode() const { return error_; }

private:
    QString status_;
    int error_ = -1;
};
