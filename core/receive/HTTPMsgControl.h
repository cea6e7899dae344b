#pragma once
// One control action of the control long poll (type, action, data), applied
// on HTTPQueueReceive: contact changes, profile refreshes, typing notices,
// mutes, the own status text, server notifications (HTTPMsgControl.cpp),
// group changes (HTTPMsgControlGroup.cpp) and call signalling
// (HTTPMsgControlVoip.cpp). Unknown types and actions are ignored.
//
// Results reach the front end as view events; what lives elsewhere (profiles,
// group changes, the call manager) is reached through ControlServices.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "core/receive/ControlServices.h"
#include "mvutils/mt.h"

// The values the common reader takes out of an action's data. Ids and times
// are 64-bit; numbers the data does not carry read 0.
struct ControlValues {
    qint64 groupId = 0;
    qint64 uidFrom = 0;
    qint64 uidTo = 0;
    qint64 callId = 0;
    int status = 0;
    qint64 ts = 0; // milliseconds on the service's clock
    QString codec, session, rtpAddress, rtcpAddress;
    qint64 uidN = 0;
    qint64 toId = 0;
    int muteType = 0;
    qint64 duration = 0; // seconds; -1 without end
    qint64 startTime = 0;
    // Call settings, from the "params" text.
    int voipFTimeWifi = 0, voipFTime3G = 0, voipResetTime = 0, checkPkgSent = 0, checkTimeOut = 0,
        checkPkgRec = 0, dynamicBitrate = 0;

    // Walks every member of the data's tree (children first); a key met again
    // overwrites. Data that is not JSON sets nothing.
    void parseData(const QString& data);
    // The seven call settings from the top level of a JSON object text;
    // reading stops at the first missing one.
    void parseVoipConfig(const QString& params);
};

class HTTPMsgControl : public mivu::mt::Message {
public:
    static constexpr int kAgeLimitMs = 45000;
    static constexpr int kClockStaleSeconds = 5;

    HTTPMsgControl(const QString& actType, const QString& act, const QString& data);
    void Handle() override;

    QString actType() const { return actType_; }
    QString act() const { return act_; }
    QString data() const { return data_; }

    // Readers of one action's data, public for their tests.
    static QList<qint64> readIdList(const QString& data);
    // "gtyping": the group and member ids, -1 when absent.
    static void readGroupTyping(const QString& data, qint64* groupId, qint64* userId);
    // Any other typing: the value of the first key:value piece, -1 when none.
    static qint64 readTypingUser(const QString& data);

private:
    void handleFriend();
    void handleProfile();
    void handleGroup();
    void handleTyping();
    void handleVoip();
    void handleMute();
    void handleUserStatus();
    void handleNotification();
    void deleteGroup();
    void notifyMediaAdded();
    void notifyMediaRemoved();
    void readChatNotice();
    void readLinkNotice();
    void readFriendRequest();
    void readStatus();
    // Runs the server information request when the clock is older than 5 s.
    void refreshClockIfStale();
    void push(int command, qint64 id, bool isGroup, base_event_st* payload = nullptr);
    // The notice picture of a link notice: its local path, or the default avatar.
    QString downloadNoticePicture(const QString& url) const;

    QString actType_;
    QString act_;
    QString data_;
    ControlServices services_;
    ControlValues values_;

    // Notification and friend-request readers.
    qint64 friendId_ = 0;
    QString title_, noticeData_, description_, avatar_, url_, notifyName_;
    int requestSource_ = -1;
    qint64 requestUser_ = -1;
    QString requestMessage_;
    QString feed_;
};
