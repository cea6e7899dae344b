#pragma once
// The polling sync: after a sign-in confirmed on the phone, fetches page by
// page the messages the account already has (GET <sync address>/?...&params=
// <cursor>,0,<token>) and parks them in the receive batch, which the message
// long-poll thread dispatches when it starts. A complete sync (the server's
// "more" 0) lets the message cursor start from the confirmation's action id;
// an incomplete one (a failure, a time-out, no answer) sets the session
// settings' sync flag (Mivu::Setting::sync_done) and pushes event 1250. Either
// way the sign-in state becomes 19081988.
//
// A page is bounded by its progress, not as a whole: the time-out bounds the
// wait for its first bytes, then every time-out's window must bring some (a
// long page on a slow link comes, however long it takes).
//
// The owner (MivuMain::StartPollingSync) keeps every sync thread it starts;
// stop() ends the paging and the page in progress at once, and the owner
// joins the threads at sign-out and exit.
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

#include "mvutils/StopToken.h"

class MessageIntake;

class HttpPollingSyncMessage : public QThread {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutSeconds = 10;

    HttpPollingSyncMessage(QString baseUrl, QString token);
    ~HttpPollingSyncMessage() override;

    void stop() { stop_.stop(); }
    // Where pages are handed (default: the session context's).
    void setIntake(MessageIntake* intake) { intake_ = intake; }
    // Pages fetched so far.
    int pages() const { return pages_.load(); }

protected:
    void run() override;

private:
    QString pageUrl(qint64 cursor) const;

    QString baseUrl_;
    QString token_;
    mivu::mt::StopToken stop_;
    std::atomic<int> pages_{0};
    MessageIntake* intake_;
    std::mutex ended_; // held by run() until it returns
};
