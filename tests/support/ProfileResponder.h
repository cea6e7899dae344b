#pragma once
// Answers the profile directory's fetch event 1271 as a front end does: it
// holds "the service's" profiles and, per user or per friend batch, answers
// with the full profile, a minimum profile, a failure, a null profile, after
// a delay, or not at all. Every 1271 it sees is recorded.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/contacts/ProfileRecords.h"
#include "support/FakeFrontEnd.h"

namespace mivutest {

class ProfileResponder {
public:
    enum class Mode { Full, Minimum, Fail, NullProfile, NoAnswer };

    // A 1271 as the responder saw it.
    struct Fetch {
        QList<QPair<qint64, qint64>> requests;
        qint64 phonebookVersion = -1;
        bool isFriendBatch = false;
    };

    ProfileResponder();
    ~ProfileResponder(); // joins delayed answers

    // The service's profile of a user (an ordinary stranger by default).
    void setProfile(const Mivu::Controls::ProfileResponseData& profile);
    // How single fetches of the user are answered (default Full; Fail when
    // the service has no profile of the user).
    void setMode(qint64 userId, Mode mode);
    // How the n-th friend batch (0-based) is answered: Full (profiles the
    // service knows, the others left out), Fail or NoAnswer.
    void setBatchMode(int batch, Mode mode);
    void setDelayMs(int ms) { delayMs_ = ms; }
    void setPhonebookVersion(qint64 v) { phonebookVersion_ = v; }

    // Drains the view queue through the front end and answers every 1271
    // not answered yet; returns how many it answered or left unanswered.
    int answer(FakeFrontEnd& frontEnd);
    // Answers one fetch payload.
    void answer(const profile_fetch_event_st& fetch);

    QList<Fetch> fetches();
    int batchesSeen();

    static Mivu::Controls::ProfileResponseData makeProfile(qint64 userId, const QString& name, int friendType = 0,
                                                           int userType = 1);

private:
    void answerSingle(qint64 userId);
    void answerBatch(int index, const QList<qint64>& ids);
    void later(std::function<void()> answer);

    std::mutex lock_;
    QHash<qint64, Mivu::Controls::ProfileResponseData> profiles_;
    QHash<qint64, Mode> modes_;
    QHash<int, Mode> batchModes_;
    QList<Fetch> fetches_;
    int batches_ = 0;
    int delayMs_ = 0;
    qint64 phonebookVersion_ = 0;
    int handled_ = 0; // 1271 events of the front end's record answered so far
    std::vector<std::thread> delayed_;
};

} // namespace mivutest
