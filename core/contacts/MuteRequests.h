#pragma once
// Mutes of conversations, kept in three places in step: the service's list,
// the cache's two sets of muted ids (users, groups) and the contact
// database's mute rows.
// - MivuGetMute (run inline by the contact refresh): fetches the service's
//   list, stores and caches every entry and reports it (1152 with the seconds
//   it still runs, -1 without end, negative when it has already ended), then
//   drops every local mute the list no longer holds (1152 {false, 0}). Each
//   entry's "currentTime" corrects the engine's server clock. A failed
//   request, or an answer whose opened data is empty, changes nothing.
// - MivuSetMute (command 1176, update-info queue): mutes a conversation for
//   durationMs (-1: without end) or unmutes it (0); 1177 {accepted, seconds}.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

// One entry of the service's mute list. Values an entry lacks are 0 (an
// entry never takes a value of the one before it).
struct MuteEntry {
    bool isGroup = false;
    qint64 duration = 0;    // seconds; -1 without end
    qint64 systemTime = 0;  // when the mute began, server seconds
    qint64 currentTime = 0; // the server's clock when it answered
    qint64 id = 0;
    // Seconds the mute still runs: -1 without end, otherwise
    // duration + systemTime - currentTime (negative once it has ended).
    qint64 remaining() const { return duration == -1 ? -1 : duration + systemTime - currentTime; }
};

class MivuGetMute : public mivu::mt::Message {
public:
    void Handle() override;
    // 0 after a list was applied; the service's code, or -1 (no answer,
    // unreadable, no code in the opened data) otherwise.
    int errorCode() const { return error_; }
    const QList<MuteEntry>& entries() const { return entries_; }

private:
    QList<MuteEntry> entries_;
    int error_ = -1;
};

class MivuSetMute : public mivu::mt::Message {
public:
    // Action codes of the service.
    static constexpr int kMute = 1;
    static constexpr int kUnmute = 3;
    // "muteType" of the service.
    static constexpr int kUserConversation = 1;
    static constexpr int kGroupConversation = 2;

    MivuSetMute(qint64 durationMs, qint64 conversationId, bool isGroup);
    void Handle() override;

    qint64 durationMs() const { return durationMs_; }
    qint64 conversationId() const { return conversationId_; }
    bool isGroup() const { return isGroup_; }
    int errorCode() const { return error_; }
    // The seconds asked for: durationMs / 1000 when positive, else as given.
    qint64 durationSeconds() const { return durationMs_ > 0 ? durationMs_ / 1000 : durationMs_; }
    // The parameters sent, as JSON text; `startSeconds` is the local clock.
    QString paramsJson(qint64 startSeconds) const;

private:
    void report(bool ok) const;

    qint64 conversationId_;
    qint64 durationMs_;
    bool isGroup_;
    int error_ = -1;
};
