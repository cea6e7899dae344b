// MivuMain: exit, sign-out, the refused session, the last saves and the
// feedback report.
#include "core/engine/MivuMain.h"
#include "core/session/HttpPollingSyncMessage.h"
#include "core/session/MivuUser.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "core/protocol/MivuPing.h"
#include "core/protocol/ServiceCall.h"

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/TransportConfigKeys.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/Steps.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/CallIfSet.h"
#include "core/state/CoreEvents.h"
#include "core/state/CoreComponents.h"

namespace {

bool keepsDatabaseThread(int code) { return code == NoticeCode::DatabaseFailed || code == NoticeCode::TemplateDatabaseFailed; }

// The saved session of a sign-out that deletes the user's data was left: its
// record stays as the sign-out wrote it, and the next start removes it.
void logSessionLeft() {
    Mivu::Log::Logger_p::getInstance()->logText(4, "[Sign-out] the saved session could not be removed: the next start removes it");
}

} // namespace

void MivuMain::onPowerOff(QSessionManager&) { onExitMivu(); }

void MivuMain::PrepareLogout() { Mivu::Setting::getInstance()->ResetSetting(); }

void MivuMain::stopWatchdog() {
    pollsDisabled_ = true;
    if (!watchdogTimer_)
        return;
    // The timer belongs to the watchdog thread: stop it there.
    QTimer* timer = watchdogTimer_;
    onWatchdogThread([timer] { timer->stop(); });
}

void MivuMain::SetExitLongPolling() {
    stopWatchdog();
    std::lock_guard<std::mutex> hold(pollLock_);
    for (HttpPollingSyncMessage* sync : syncs_)
        sync->stop();
    if (controlPoll_)
        controlPoll_->stop();
    if (messagePoll_)
        messagePoll_->stop();
}

void MivuMain::waitLongPollingStop() {
    std::lock_guard<std::mutex> hold(pollLock_);
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((*it)->wait(kPollStopWaitMs)) {
            delete *it; // joined
            it = syncs_.erase(it);
        } else {
            Mivu::Log::Logger_p::getInstance()->logText(4, "A polling sync did not stop in time");
            ++it;
        }
    }
    for (Poll* p : {controlPoll_, messagePoll_}) {
        if (!p)
            continue;
        p->quit();
        if (!p->wait(kPollStopWaitMs))
            Mivu::Log::Logger_p::getInstance()->logText(4, "A long poll did not stop in time");
    }
}

void MivuMain::stopTrimming() {
    if (trimmingStarted_.exchange(false))
        callIfSet(services_.stopTrimming);
}

void MivuMain::stopProbe() {
    if (ping_)
        ping_->stop();
}

bool MivuMain::probeRunning() const { return ping_ && ping_->isRunning(); }

void MivuMain::onCancelFile() {
    callIfSet(services_.cancelTransfers);
    Core::instance()->setExitProgram();
}

void MivuMain::StopDatabaseThread() {
    endDatabaseThread();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->InsertNewSetting("last_folder", "string", MivuMisc::instance()->getLastFolder());
    SaveUnread();
    SaveStickerRecent();
    db->Destroy();
}

void MivuMain::onExitMivu() {
    // After a sign-out (or an exit) nothing is left to end: the call is
    // over, the sends answered or cut off, the polls and threads joined and
    // the databases closed. Their bounded waits are not run again on the
    // stopped engine.
    if (ended_.load()) {
        callIfSet(services_.quitApplication);
        return;
    }
    // No step of the session's start-up (the friend list being applied) runs
    // into the last saves and the close of the databases.
    endSignIn();
    // A probe still cycling (no network yet) must not outlive the exit.
    stopProbe();
    // The partner of a call is told before the queues stop.
    callIfSet(services_.endCall);
    // Sends already taken are answered before the transport ends.
    callIfSet(services_.finishSends);
    onCancelFile();
    callIfSet(services_.stopLocalNotifications);
    SetExitLongPolling();
    // Nothing may deliver into the databases while they are saved and closed.
    waitLongPollingStop();
    stopTrimming();
    // Every thread that writes to a database ends (Core's stop table) before
    // the database thread ends and the databases close.
    callIfSet(services_.destroyCore);
    if (!keepsDatabaseThread(errorCode_))
        StopDatabaseThread();
    if (errorCode_ == NoticeCode::StartNew && startNew_)
        *startNew_ = true;
    ended_ = true;
    callIfSet(services_.quitApplication);
}

bool MivuMain::runWhileSignedIn(const std::function<void()>& step) {
    std::shared_lock<std::shared_mutex> running(sessionGate_);
    // A sign-out the front end has asked for counts from its push on, also
    // while it waits for the dispatcher and while the dispatcher is busy with
    // the commands taken before it.
    if (Core::instance()->isSignInEnded() || MivuControlEvent::instance()->Holds(Command::SignOut))
        return false;
    step();
    return true;
}

bool MivuMain::endSignIn() {
    std::unique_lock<std::shared_mutex> ending(sessionGate_);
    Core* core = Core::instance();
    const bool wasEnded = core->isSignInEnded();
    core->setSignInEnded(true);
    return wasEnded;
}

void MivuMain::onLogoutMivu(int action, bool aNeedRequest) { signOut(action, aNeedRequest, endSignIn()); }

void MivuMain::signOut(int action, bool aNeedRequest, bool wasEnded) {
    // The sign-in's start-up steps do nothing from the mark on (endSignIn,
    // made before anything here), also while the service is asked.
    Core* core = Core::instance();
    // A deletion the user asked for is recorded before anything of the
    // sign-out happens: a kill at any later point leaves the record, and the
    // next start finishes the deletion and forgets the account.
    const QString record = recordDeletion(MivuMisc::instance()->getDataDir(), action);
    mivu::steps::pass("sign-out recorded");
    // The partner of a call is told, and sends already taken are answered,
    // while the session is still good.
    callIfSet(services_.endCall);
    mivu::steps::pass("sign-out call ended");
    callIfSet(services_.finishSends);
    mivu::steps::pass("sign-out sends answered");
    SetExitLongPolling();
    // The request and the device report go out before the transport's exiting
    // state would refuse them.
    if (!sessionTimedOut_ && aNeedRequest) {
        const int code = doLogout();
        if (code != kLogoutRefused && code != ServiceResult::kNoAnswer)
            recordServiceTold(record);
        mivu::steps::pass("sign-out asked");
        if (code == kLogoutRefused) {
            core->setSignInEnded(wasEnded); // the session goes on
            dropRecord(record);
            MivuViewEvent::instance()->PushEvent(
                new MivuEvent(-1, false, ViewEvent::SignOutRefused, new logout_refused_event_st(action, true)));
            return;
        }
        if (code == ServiceResult::kNoAnswer) {
            // Signed out here all the same; the user is told that the
            // session may still be open on the service.
            Mivu::Log::Logger_p::getInstance()->logText(3, "[Sign-out] the service did not answer the sign-out");
            MivuViewEvent::instance()->PushEvent(new MivuEvent(
                -1, false, ViewEvent::Notice,
                new text_event_st(-1, QStringLiteral("The service did not answer the sign-out: the session may "
                                                     "still be open there"))));
            // Told now: the next start does not say it again.
            recordServiceTold(record);
        }
    } else {
        recordServiceTold(record); // the session had already ended there
    }
    onCancelFile();
    callIfSet(services_.stopLocalNotifications);
    mivu::steps::pass("sign-out transfers cancelled");
    // A friend synchronisation or fetch of this session is never answered now,
    // and the sign-in's start-up steps still queued do nothing.
    Mivu::Controls::ProfileControl::instance()->endSession();
    waitLongPollingStop();
    stopTrimming();
    mivu::steps::pass("sign-out polls stopped");
    // As at exit: the threads that write end before the databases close.
    callIfSet(services_.destroyCore);
    mivu::steps::pass("sign-out core stopped");
    if (!keepsDatabaseThread(errorCode_)) {
        endDatabaseThread();
        SaveUnread();
        SaveStickerRecent();
    }
    Mivu::Setting::getInstance()->ResetSetting();
    mivu::steps::pass("sign-out saved");
    // The deletion itself: the messages are marked for clearing (done at the
    // next opening of the databases when a kill comes first), the user's
    // folder is set aside under a name no start reads (removed at the next
    // start when a kill comes first).
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QString data = MivuMisc::instance()->getDataDir();
    QString aside;
    bool marked = false;
    if (action == -1) {
        marked = db->markMessagesForClearing();
        mivu::steps::pass("messages marked");
    } else if (action == -3) {
        // The databases are files of the data folder: close them first.
        db->Destroy();
        aside = setDataAside(data);
        mivu::steps::pass("data set aside");
    }
    const bool sessionGone = Core::instance()->DeleteSessionFile();
    mivu::steps::pass("session removed");
    // Whether the deletion is done, or marked where it is carried on: the
    // messages' mark, or the folder set aside (removed at every start until
    // it is gone).
    bool done = true;
    if (action == -3) {
        done = DoClearMsgs(aside) || aside != QFileInfo(data).absoluteFilePath();
        // The folder itself stays, empty, as it was before it was set aside.
        if (!data.isEmpty())
            QDir().mkpath(data);
    } else {
        if (action == -1)
            done = DoClearMsgs(QString()) || marked;
        if (listArg_)
            listArg_->clear();
        db->Destroy();
    }
    // The session and the account are forgotten (DoClearMsgs); a deletion
    // neither done nor marked keeps its record, standing from now on: no
    // start forgets a later sign-in for it, and the user's next set-up
    // finishes it before the folder is read. A session file that could not
    // be removed keeps the record as it is: the next start removes it.
    if (!done && !record.isEmpty())
        sayDeletionLeft(data);
    if (record.isEmpty() || (done && sessionGone))
        dropRecord(record);
    else if (!sessionGone)
        logSessionLeft();
    else
        standDeletion(record);
    if (startNew_)
        *startNew_ = action != -4;
    ended_ = true;
    callIfSet(services_.quitApplication);
}

int MivuMain::doLogout() {
    callIfSet(services_.sendDevicePing, false);
    return services_.sendLogout ? services_.sendLogout() : 0;
}

bool MivuMain::DoClearMsgs(const QString& asideData) {
    bool gone = true;
    if (!asideData.isEmpty()) {
        gone = CleanDir(asideData);
        QDir().rmdir(asideData);
        // A folder set aside is no one's: what is left of it is named, and
        // removed at the next start. The user's own folder, emptied in place,
        // is the caller's to name.
        if (QFileInfo::exists(asideData) && asideData != QFileInfo(MivuMisc::instance()->getDataDir()).absoluteFilePath())
            sayDeletionLeft(asideData);
    } else {
        const QString data = MivuMisc::instance()->getDataDir();
        // A file that cannot be removed now keeps the messages' mark: the
        // next opening of the databases tries again (emptyDownloads).
        const bool filesGone = data.isEmpty() || CleanDir(data + QStringLiteral("/MivuDownloads"));
        gone = mivu::DbUtils::instance()->ClearAllMessages(!filesGone) && filesGone;
    }
    forgetSignInData();
    return gone;
}

bool MivuMain::emptyDownloads() {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return false;
    const bool gone = removeContents(data + QStringLiteral("/MivuDownloads"), nullptr);
    // The temporary-download folder the set-up made stays in use.
    const QString tmp = MivuMisc::instance()->getTmpDownload();
    if (!tmp.isEmpty())
        QDir().mkpath(tmp);
    return gone;
}

void MivuMain::forgetSignInData() {
    MivuSettings::setPhoneNumber(QString(), QString(), QString());
    MivuSettings::setInfoLoginRemember(QString(), QString(), QString(), QString(), QString());
}

namespace {
constexpr char kAsideSuffix[] = ".deleting";
// The record of a sign-out that deletes the user's data, beside the user's
// folder: ".<folder>.signout-messages" (its messages) or ".<folder>.signout-all"
// (every file of it).
constexpr char kRecordMessages[] = ".signout-messages";
constexpr char kRecordAll[] = ".signout-all";
// The same record once the session and the account of that sign-out are
// forgotten here (by the sign-out, or by the first start after its kill),
// while its deletion could not be done or marked yet: a deletion left
// standing. Nothing forgets a sign-in for it; it is finished by a start or
// by the user's next set-up.
constexpr char kStandingMessages[] = ".deletion-messages";
constexpr char kStandingAll[] = ".deletion-all";
// What a record holds once the service has taken the sign-out.
constexpr char kServiceTold[] = "service told\n";

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
// An empty record file, written and synced with its folder.
bool writeRecord(const QString& record) {
    const int fd = ::open(QFile::encodeName(record).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    syncFolder(QFileInfo(record).absolutePath());
    return written;
}
} // namespace

QString MivuMain::setDataAside(const QString& data) {
    if (data.isEmpty())
        return QString();
    const QFileInfo info(data);
    const QString aside = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1String(kAsideSuffix);
    QDir(aside).removeRecursively(); // a leftover of an earlier run
    if (::rename(QFile::encodeName(info.absoluteFilePath()).constData(), QFile::encodeName(aside).constData()) != 0) {
        Mivu::Log::Logger_p::getInstance()->logText(4, "The user's folder could not be set aside: it is deleted in place");
        return info.absoluteFilePath();
    }
    syncFolder(info.absolutePath());
    return aside;
}

QString MivuMain::recordDeletion(const QString& data, int action) {
    if (data.isEmpty() || (action != -1 && action != -3))
        return QString();
    const QFileInfo info(data);
    const QString record = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                           QLatin1String(action == -1 ? kRecordMessages : kRecordAll);
    if (!writeRecord(record))
        Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the deletion of the user's data could not be recorded in {0}",
                                                record.toStdString());
    return record;
}

void MivuMain::recordServiceTold(const QString& record) {
    if (record.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(record).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = fd >= 0 &&
                         ::write(fd, kServiceTold, std::strlen(kServiceTold)) == ssize_t(std::strlen(kServiceTold)) &&
                         ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        Mivu::Log::Logger_p::getInstance()->log(3, "[Sign-out] that the service took the sign-out could not be recorded in {0}",
                                                record.toStdString());
}

void MivuMain::dropRecord(const QString& record) {
    if (record.isEmpty() || !QFile::exists(record))
        return;
    QFile::remove(record);
    syncFolder(QFileInfo(record).absolutePath());
}

void MivuMain::sayDeletionLeft(const QString& path) {
    // Once per start: the start and the user's set-up may both find it left.
    static std::mutex lock;
    static QSet<QString> said;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (said.contains(path))
            return;
        said.insert(path);
    }
    Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the user's data at {0} could not be deleted", path.toStdString());
    MivuViewEvent::instance()->PushEvent(new MivuEvent(
        -1, false, ViewEvent::Notice,
        new text_event_st(-1, QStringLiteral("The user's data at %1 could not all be deleted: "
                                             "the deletion is tried again at the next start")
                                  .arg(path))));
}

namespace {
// A record of a deletion in the home: its file, the user's folder it deletes,
// whether every file of it (-3) or its messages (-1), and whether it stands
// (the session and the account already forgotten).
struct DeletionRecord {
    QString path;
    QString data;
    bool all = false;
    bool standing = false;
};

// The records in `home`, of every user or of the folder named `folder` only.
QList<DeletionRecord> deletionRecords(const QDir& home, const QString& folder = QString()) {
    QList<DeletionRecord> found;
    const QString who = folder.isEmpty() ? QStringLiteral("*") : folder;
    for (const char* suffix : {kRecordMessages, kRecordAll, kStandingMessages, kStandingAll}) {
        const QLatin1String kind(suffix);
        for (const QString& name :
             home.entryList({QStringLiteral(".") + who + kind}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            DeletionRecord r;
            r.path = home.filePath(name);
            r.data = home.filePath(name.mid(1, name.size() - 1 - kind.size()));
            r.all = suffix == kRecordAll || suffix == kStandingAll;
            r.standing = suffix == kStandingMessages || suffix == kStandingAll;
            found << r;
        }
    }
    return found;
}
} // namespace

QString MivuMain::standDeletion(const QString& record) {
    QString standing = record;
    if (record.endsWith(QLatin1String(kRecordMessages)))
        standing = record.left(record.size() - int(std::strlen(kRecordMessages))) + QLatin1String(kStandingMessages);
    else if (record.endsWith(QLatin1String(kRecordAll)))
        standing = record.left(record.size() - int(std::strlen(kRecordAll))) + QLatin1String(kStandingAll);
    if (record.isEmpty() || standing == record)
        return record;
    // The record may not have been written at all (a home that could not
    // be written then): made now, when it can be.
    const bool moved = QFileInfo::exists(record)
                           ? ::rename(QFile::encodeName(record).constData(), QFile::encodeName(standing).constData()) == 0
                           : writeRecord(standing);
    syncFolder(QFileInfo(record).absolutePath());
    if (!moved) {
        Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the deletion left standing could not be recorded in {0}",
                                                standing.toStdString());
        return record;
    }
    return standing;
}

bool MivuMain::markDeletion(const QString& data, bool all, QString* aside) {
    if (!QFileInfo(data).isDir())
        return true; // nothing of it is left
    if (!all)
        return mivu::DbUtils::markMessagesForClearing(data + QLatin1Char('/') +
                                                      QLatin1String(MivuUser::kDatabaseFiles[mivu::DbUtils::Messages]));
    const QString moved = setDataAside(data);
    if (moved != QFileInfo(data).absoluteFilePath()) {
        if (aside)
            *aside = moved;
        return true;
    }
    // It could not be set aside: deleted in place, all of it or it stands.
    const bool gone = removeContents(data, nullptr);
    QDir().rmdir(data);
    return gone;
}

void MivuMain::finishDeletions() {
    QDir home(MivuMisc::instance()->getHomeDir());
    // A sign-out that deletes the user's data was killed part-way, or could
    // not do or mark its deletion. A record the sign-out left is of the last
    // sign-in: its session and account go, and it stands from then on; its
    // deletion is marked again where it is done (idempotent), and only then
    // does the record go. A deletion that cannot be marked is named and
    // stands: the user's next set-up finishes it before the folder is read
    // (finishDeletionOf), and no later sign-in is forgotten for it.
    for (const DeletionRecord& r : deletionRecords(home)) {
        QString record = r.path;
        bool forgotten = r.standing;
        if (!forgotten) {
            Mivu::Log::Logger_p::getInstance()->logText(2, "A sign-out deleting the user's data left unfinished is finished");
            QFile recorded(record);
            const bool serviceTold = recorded.open(QIODevice::ReadOnly) && recorded.read(64) == QByteArray(kServiceTold);
            recorded.close();
            if (!serviceTold) {
                // Killed before the service answered: it may never have got the
                // request, as with a sign-out it did not answer.
                MivuViewEvent::instance()->PushEvent(new MivuEvent(
                    -1, false, ViewEvent::Notice,
                    new text_event_st(-1, QStringLiteral("The sign-out was cut short before the service answered it: "
                                                         "the session may still be open there"))));
            }
            // No sign-in can come between the sign-out and this start; a
            // session saved after the record all the same (it could not be
            // made standing at an earlier start) is a later sign-in's, kept
            // with its account. The record stands once that sign-out's
            // session is gone; else the next start tries again.
            Core* core = Core::instance();
            forgotten = core->sessionSavedAfter(QFileInfo(record).lastModified());
            if (!forgotten) {
                forgotten = core->DeleteSessionFile();
                forgetSignInData();
            }
            if (forgotten)
                record = standDeletion(record);
            else
                logSessionLeft();
        }
        if (!markDeletion(r.data, r.all, nullptr))
            sayDeletionLeft(r.data);
        else if (forgotten)
            dropRecord(record);
    }
    // Folders set aside are removed; one that cannot be is named, and tried
    // again at the next start. The session and the account are not touched
    // here: a sign-in made since then is the user's.
    for (const QString& name : home.entryList({QStringLiteral(".*") + QLatin1String(kAsideSuffix)},
                                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        removeAside(home.filePath(name));
    syncFolder(home.absolutePath());
}

void MivuMain::removeAside(const QString& aside) {
    if (!QDir(aside).removeRecursively())
        sayDeletionLeft(aside);
}

bool MivuMain::finishDeletionOf(const QString& data) {
    const QFileInfo info(data);
    bool usable = true;
    for (const DeletionRecord& r : deletionRecords(QDir(info.absolutePath()), info.fileName())) {
        QString aside;
        if (markDeletion(r.data, r.all, &aside)) {
            Mivu::Log::Logger_p::getInstance()->logText(2, "A deletion of the user's data left standing is finished");
            dropRecord(r.path);
            if (!aside.isEmpty())
                removeAside(aside);
        } else {
            sayDeletionLeft(r.data);
            usable = false;
        }
    }
    return usable;
}

bool MivuMain::CleanDir(QString path) {
    if (listArg_)
        listArg_->clear();
    QString failed;
    const bool result = removeContents(path, &failed);
    if (listArg_)
        *listArg_ = failed.toStdWString();
    return result;
}

bool MivuMain::removeContents(const QString& path, QString* failed) {
    bool result = true;
    QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool removed = dir.remove(name);
        mivu::steps::pass("data file removed");
        if (!removed) {
            result = false;
            QString entry = QLatin1Char('"') + path + QLatin1Char('/') + name + QLatin1Char('"');
            entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (failed)
                *failed += entry + QLatin1Char(';');
        }
    }
    // A link to a folder is removed itself, never what it points at.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool removed = entry.isSymLink() ? QFile::remove(entry.filePath())
                                               : QDir(entry.filePath()).removeRecursively();
        mivu::steps::pass("data folder removed");
        result = removed && result;
    }
    return result;
}

void MivuMain::SaveUnread() {
    if (!initialised_)
        return;
    MivuMisc* misc = MivuMisc::instance();
    const QMultiMap<int, qint64> seen = misc->getMapSeenStatus();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int chat : seen.uniqueKeys()) {
        QStringList ids;
        for (qint64 id : seen.values(chat)) // most recently recorded first
            ids << QString::number(id);
        // The conversation's kind is the chat number's own: the model may not
        // hold a group yet (a run that resumed a session loads groups later).
        qint64 target = chat;
        bool isGroup = false;
        if (chat != -1 && chat != -2 && !db->GetChatTarget(chat, target, isGroup))
            continue; // no conversation of that number
        db->SaveUnread(target, ids.size(), ids.join(QLatin1Char(',')), isGroup);
    }
}

void MivuMain::SaveStickerRecent() {
    const QStringList recent = MivuMisc::instance()->GetListStickerRecently();
    if (recent.isEmpty())
        return;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QString d = QStringLiteral("DEFAULT");
    db->NewStickerCat(-1, 16, d, d, d, d, d, 0, d, 0);
    db->UpdateListStickerId(-1, recent.join(QLatin1Char(',')), 0, 0);
}

void MivuMain::onSessionTimeout() {
    sessionTimedOut_ = true;
    Mivu::Controls::ProfileControl::instance()->endSession();
    endSignIn();
    Mivu::Setting::getInstance()->ResetSetting();
    Core::instance()->DeleteSessionFile();
    SetExitLongPolling();
}

int MivuMain::doSendFeedBack(QString email, QString mobile, QString content, bool withoutSession) {
    const QString description = QStringLiteral("Email: %1").arg(email) +
                                QStringLiteral("<br>OS: %1").arg(MivuUserAgent::getUserAgent()) +
                                QStringLiteral("<br>Mobile: %1").arg(mobile) +
                                QStringLiteral("<br>Content: %1").arg(content);
    const QString encoded = MivuUtil::urlEncode(description.toStdString());
    QString url = MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + ApiPath::FEEDBACK +
                  QStringLiteral("?%1=%2&%3=%4")
                      .arg(Transport::clientTypeKey())
                      .arg(MivuUserAgent::getTypeClient())
                      .arg(Transport::clientVersionKey())
                      .arg(Mivu::MivuVersion::getClientVersion());
    if (!withoutSession)
        url += QStringLiteral("&%1=%2").arg(Transport::sessionQueryKey(),
                                          MivuUtil::urlEncode(Core::instance()->getSession().toStdString()));
    url += QStringLiteral("&description=") + encoded;
    // Sent as built (the session in the query, unsigned), once, bounded by the
    // transport's time-out: the caller is the dispatcher.
    ServiceRequest req = ServiceRequest::raw(url, ApiPath::FEEDBACK, false);
    req.postBody = QByteArrayLiteral("description=") + encoded.toLatin1();
    req.maxTries = 0;
    req.answer = AnswerForm::Ignored;
    const ServiceResult r = callService(req, QString());
    // The HTTP status; 0 when the service did not answer.
    return r.transport >= 100 ? r.transport : 0;
}
