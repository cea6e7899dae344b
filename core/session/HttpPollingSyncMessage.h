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
// The owner (MivuMain::StartPollingSync) keeps every sync thread it starts;
// stop() ends the paging after the page in progress, and the owner joins the
// threads at sign-out and exit.
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

class MessageIntake;

class HttpPollingSyncMessage : public QThread {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutSeconds = 10;

    HttpPollingSyncMessage(QString baseUrl, QString token);
    ~HttpPollingSyncMessage() override;

    void stop() { stop_ = true; }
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
    std::atomic<bool> stop_{false};
    std::atomic<int> pages_{0};
    MessageIntake* intake_;
    std::mutex ended_; // held by run() until it returns
};
