// MivuMain: exit, sign-out, the refused session, the last saves and the
// feedback report.
#include "core/engine/MivuMain.h"
#include "core/session/HttpPollingSyncMessage.h"
#include "core/session/MivuUser.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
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

// The saved session or the remembered account of a sign-out was left: its
// record stays as the sign-out wrote it, and the next start forgets them.
void logSignOutLeft() {
    Mivu::Log::Logger_p::getInstance()->logText(
        4, "[Sign-out] the saved session or the remembered account could not be forgotten: the next start forgets them");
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

// Every thread that writes rows has ended: each conversation's stored preview
// names its newest stored row when the databases close. A preview still held
// in memory (its batch unfinished), or one written by a queue that lost the
// race to a newer row of another queue, is written again from the rows.
void MivuMain::storePreviewsFromRows() {
    const int repaired = MivuUtil::RepairPreviewsFromRows();
    if (repaired > 0)
        Mivu::Log::Logger_p::getInstance()->log(3, "[Exit] {} preview(s) written again from their newest stored rows",
                                                repaired);
}

void MivuMain::StopDatabaseThread() {
    endDatabaseThread();
    storePreviewsFromRows();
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
    // The sign-out the user asked for is recorded before anything of it
    // happens: a kill at any later point leaves the record, and the next start
    // finishes it (the saved session removed; with a deletion, the deletion
    // done and the account forgotten) instead of resuming the session.
    QString record = recordSignOut(MivuMisc::instance()->getDataDir(), action);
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
            record = recordServiceTold(record);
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
            record = recordServiceTold(record);
        }
    } else {
        record = recordServiceTold(record); // the session had already ended there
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
        storePreviewsFromRows();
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
    bool forgotten = true;
    if (action == -3) {
        done = DoClearMsgs(aside, &forgotten) || aside != QFileInfo(data).absoluteFilePath();
        // The folder itself stays, empty, as it was before it was set aside.
        if (!data.isEmpty())
            QDir().mkpath(data);
    } else {
        if (action == -1)
            done = DoClearMsgs(QString(), &forgotten) || marked;
        if (listArg_)
            listArg_->clear();
        db->Destroy();
    }
    // The session and the account are forgotten (DoClearMsgs); a deletion
    // neither done nor marked keeps its record, standing from now on: no
    // start forgets a later sign-in for it, and the user's next set-up
    // finishes it before the folder is read. A session file or an account
    // that could not be forgotten (every file write failing) keeps the record
    // as it is: the next start forgets them.
    if (!done && !record.isEmpty())
        sayDeletionLeft(data);
    if (record.isEmpty() || (done && sessionGone && forgotten))
        dropRecord(record);
    else if (!sessionGone || !forgotten)
        logSignOutLeft();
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

bool MivuMain::DoClearMsgs(const QString& asideData, bool* forgotten) {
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
        // The messages are cleared once; a received file that cannot be
        // removed now is recorded and removed on its own at the next starts
        // (filesLeft). Only when it cannot even be recorded does the messages'
        // mark stay, for the next opening of the databases to try again
        // before anything new is stored.
        const bool filesGone = data.isEmpty() || CleanDir(data + QStringLiteral("/MivuDownloads")) || recordFilesLeft(data);
        gone = mivu::DbUtils::instance()->ClearAllMessages(!filesGone) && filesGone;
    }
    const bool accountGone = forgetSignInData();
    if (forgotten)
        *forgotten = accountGone;
    return gone;
}

bool MivuMain::emptyDownloads() {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return false;
    // What cannot be removed is recorded and retried on its own: the mark
    // that asked for it acts once.
    const bool gone = removeContents(data + QStringLiteral("/MivuDownloads"), nullptr) || recordFilesLeft(data);
    // The temporary-download folder the set-up made stays in use.
    const QString tmp = MivuMisc::instance()->getTmpDownload();
    if (!tmp.isEmpty())
        QDir().mkpath(tmp);
    return gone;
}

bool MivuMain::forgetSignInData() {
    const bool phone = MivuSettings::setPhoneNumber(QString(), QString(), QString());
    const bool account = MivuSettings::setInfoLoginRemember(QString(), QString(), QString(), QString(), QString());
    return phone && account;
}

namespace {
constexpr char kAsideSuffix[] = ".deleting";
// The record of a sign-out the user asked for, beside the user's folder:
// ".<folder>.signout" (the session only), ".<folder>.signout-messages" (and
// its messages) or ".<folder>.signout-all" (and every file of it).
constexpr char kRecordPlain[] = ".signout";
constexpr char kRecordMessages[] = ".signout-messages";
constexpr char kRecordAll[] = ".signout-all";
// The same record once the session and the account of that sign-out are
// forgotten here (by the sign-out, or by the first start after its kill),
// while its deletion could not be done or marked yet: a deletion left
// standing. Nothing forgets a sign-in for it; it is finished by a start or
// by the user's next set-up.
constexpr char kStandingMessages[] = ".deletion-messages";
constexpr char kStandingAll[] = ".deletion-all";
// What a record holds once the service has taken the sign-out; where that
// cannot be written (every file write failing) the record is renamed with
// the suffix instead.
constexpr char kServiceTold[] = "service told\n";
constexpr char kToldSuffix[] = "-told";
// The received files a deletion of the messages could not remove, beside the
// user's folder (".<folder>.files-left"), a line each: the file's time of
// change in milliseconds, a tab, its path. Removed on their own at every
// start, while each is still the file that was left.
constexpr char kFilesLeft[] = ".files-left";
// How many files a notice names; the rest are counted.
constexpr int kFilesNamed = 5;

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

// The record beside the user's folder `data` with `suffix`.
QString besideData(const QString& data, const char* suffix) {
    const QFileInfo info(data);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1String(suffix);
}

// Said once per start under `key` (the start and the user's set-up may both
// come to it).
bool firstTimeThisStart(const QString& key) {
    static std::mutex lock;
    static QSet<QString> said;
    std::lock_guard<std::mutex> hold(lock);
    if (said.contains(key))
        return false;
    said.insert(key);
    return true;
}

// One file left over: its time of change and path.
struct FileLeft {
    qint64 changed = 0;
    QString path;
};

// A list of files left as it was read: the files it names, the lines that
// name none as the engine writes them (kept as they are, and named), and why
// the list could not be read at all (empty when it could). A list that is
// not there is read as naming nothing.
struct FilesLeftList {
    QList<FileLeft> files;
    QList<QByteArray> damaged;
    QString unreadable;
};
// A list holds a line per file of the downloads folder: one larger than this
// is no list the engine wrote.
constexpr qint64 kFilesLeftMaxBytes = 16 * 1024 * 1024;

// Whether `path` lies inside the downloads folder of `data` (a list names
// nothing else).
bool insideDownloads(const QString& data, const QString& path) {
    const QString downloads = QDir::cleanPath(QFileInfo(data).absoluteFilePath() + QStringLiteral("/MivuDownloads"));
    return QDir::cleanPath(path) == path && path.startsWith(downloads + QLatin1Char('/'));
}

// The list at `record` of the user's folder `data`. Only a regular file is
// read (never through a link, never a pipe that would block), whole or not
// at all; a line that is not "<time of change>\t<path inside the downloads
// folder>" is damaged, and so is a list that names nothing.
FilesLeftList readFilesLeft(const QString& record, const QString& data) {
    FilesLeftList out;
    const QByteArray name = QFile::encodeName(record);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            out.unreadable = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.unreadable = S_ISDIR(st.st_mode)   ? QStringLiteral("a folder, not a file")
                         : S_ISLNK(st.st_mode) ? QStringLiteral("a link, not a file")
                                               : QStringLiteral("not a file");
        return out;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.unreadable = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    QByteArray bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.unreadable = QStringLiteral("not a file");
    } else {
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.unreadable = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (n == 0)
                break;
            if (bytes.size() + n > kFilesLeftMaxBytes) {
                out.unreadable = QStringLiteral("larger than %1 bytes").arg(kFilesLeftMaxBytes);
                break;
            }
            bytes.append(block, int(n));
        }
    }
    ::close(fd);
    if (!out.unreadable.isEmpty())
        return out;
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // what follows the last line's end
    for (const QByteArray& line : lines) {
        const int tab = line.indexOf('\t');
        bool number = false;
        const qint64 changed = tab > 0 ? line.left(tab).toLongLong(&number) : 0;
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        if (number && path.toUtf8() == line.mid(tab + 1) && insideDownloads(data, path))
            out.files << FileLeft{changed, path};
        else
            out.damaged << line;
    }
    if (out.files.isEmpty() && out.damaged.isEmpty())
        out.damaged << QByteArray(); // empty: the engine never writes a list that names nothing
    return out;
}

// The list written whole: the damaged lines as they were read, then the
// files, no larger than its reader takes. `recorded`, when given, says how
// many of the first files of `left` it names (the rest are past that bound).
bool writeFilesLeft(const QString& record, const QList<FileLeft>& left, const QList<QByteArray>& damaged,
                    int* recorded = nullptr) {
    QByteArray text;
    for (const QByteArray& line : damaged)
        if (!line.isEmpty() && text.size() + line.size() + 1 <= kFilesLeftMaxBytes)
            text += line + '\n';
    int count = 0;
    for (; count < left.size(); ++count) {
        const QByteArray line = QByteArray::number(left[count].changed) + '\t' + left[count].path.toUtf8() + '\n';
        if (text.size() + line.size() > kFilesLeftMaxBytes)
            break;
        text += line;
    }
    if (recorded)
        *recorded = count;
    QSaveFile file(record);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    syncFolder(QFileInfo(record).absolutePath());
    return written;
}

// What a list's damaged lines are called in its notice.
QString damagedLines(int count) {
    return count == 1 ? QStringLiteral("a line of it names no file it can remove")
                      : QStringLiteral("%1 lines of it name no file it can remove").arg(count);
}

// The notice naming a list of files left that cannot be read, or the lines of
// it that name no file: kept, never taken as removed; once per start.
void sayListUnread(const QString& record, const QString& why) {
    if (!firstTimeThisStart(record + QStringLiteral("#unread")))
        return;
    Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the list of received files the deleted messages left, {0}, "
                                               "cannot be read ({1}): kept, tried again at the next start",
                                            record.toStdString(), why.toStdString());
    MivuViewEvent::instance()->PushEvent(new MivuEvent(
        -1, false, ViewEvent::Notice,
        new text_event_st(-1, QStringLiteral("The list of received files the deleted messages left, %1, cannot be read "
                                             "(%2): a file it names may still be there; it is tried again at the next start")
                                  .arg(record, why))));
}

// The first files of `left`, and how many more.
QString nameFiles(const QList<FileLeft>& left) {
    QStringList named;
    for (int i = 0; i < left.size() && i < kFilesNamed; ++i)
        named << left[i].path;
    QString text = named.join(QStringLiteral(", "));
    if (left.size() > kFilesNamed)
        text += QStringLiteral(" and %1 more").arg(left.size() - kFilesNamed);
    return text;
}

// The notice naming the files of deleted messages that could neither be
// removed nor recorded in the list: nothing removes them later, the user
// is told where they are.
void sayFilesUnrecorded(const QString& record, const QList<FileLeft>& left) {
    if (left.isEmpty() || !firstTimeThisStart(record + QStringLiteral("#unrecorded")))
        return;
    Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] {0} received file(s) of the deleted messages could not be "
                                               "removed nor recorded in {1}: {2}",
                                            std::to_string(left.size()), record.toStdString(), nameFiles(left).toStdString());
    MivuViewEvent::instance()->PushEvent(new MivuEvent(
        -1, false, ViewEvent::Notice,
        new text_event_st(-1, QStringLiteral("A received file of the deleted messages could not be removed nor recorded "
                                             "to be removed later: %1; it is left where it is")
                                  .arg(nameFiles(left)))));
}

// The notice naming the files of deleted messages still left.
void sayFilesLeft(const QString& record, const QList<FileLeft>& left) {
    if (left.isEmpty() || !firstTimeThisStart(record))
        return;
    const QString text = QStringLiteral("A received file of the deleted messages could not be removed: %1; it is tried "
                                        "again at the next start")
                             .arg(nameFiles(left));
    Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] {0} received file(s) of the deleted messages are left: {1}",
                                            std::to_string(left.size()), nameFiles(left).toStdString());
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, ViewEvent::Notice, new text_event_st(-1, text)));
}

} // namespace

QString MivuMain::setDataAside(const QString& data) {
    if (data.isEmpty())
        return QString();
    const QFileInfo info(data);
    const QString aside = besideData(data, kAsideSuffix);
    QDir(aside).removeRecursively(); // a leftover of an earlier run
    if (::rename(QFile::encodeName(info.absoluteFilePath()).constData(), QFile::encodeName(aside).constData()) != 0) {
        Mivu::Log::Logger_p::getInstance()->logText(4, "The user's folder could not be set aside: it is deleted in place");
        return info.absoluteFilePath();
    }
    syncFolder(info.absolutePath());
    return aside;
}

QString MivuMain::recordSignOut(const QString& data, int action) {
    if (data.isEmpty())
        return QString();
    const QString record = besideData(data, action == -1 ? kRecordMessages : action == -3 ? kRecordAll : kRecordPlain);
    if (!writeRecord(record))
        Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the sign-out could not be recorded in {0}", record.toStdString());
    return record;
}

QString MivuMain::recordServiceTold(const QString& record) {
    if (record.isEmpty() || record.endsWith(QLatin1String(kToldSuffix)))
        return record;
    const int fd = ::open(QFile::encodeName(record).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = fd >= 0 &&
                         ::write(fd, kServiceTold, std::strlen(kServiceTold)) == ssize_t(std::strlen(kServiceTold)) &&
                         ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (written)
        return record;
    // Nothing can be written: a rename writes no byte of a file.
    const QString told = record + QLatin1String(kToldSuffix);
    if (QFileInfo::exists(record) &&
        ::rename(QFile::encodeName(record).constData(), QFile::encodeName(told).constData()) == 0) {
        syncFolder(QFileInfo(record).absolutePath());
        return told;
    }
    Mivu::Log::Logger_p::getInstance()->log(3, "[Sign-out] that the service took the sign-out could not be recorded in {0}",
                                            record.toStdString());
    return record;
}

void MivuMain::dropRecord(const QString& record) {
    if (record.isEmpty() || !QFile::exists(record))
        return;
    QFile::remove(record);
    syncFolder(QFileInfo(record).absolutePath());
}

void MivuMain::sayDeletionLeft(const QString& path) {
    if (!firstTimeThisStart(path))
        return;
    Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the user's data at {0} could not be deleted", path.toStdString());
    MivuViewEvent::instance()->PushEvent(new MivuEvent(
        -1, false, ViewEvent::Notice,
        new text_event_st(-1, QStringLiteral("The user's data at %1 could not all be deleted: "
                                             "the deletion is tried again at the next start")
                                  .arg(path))));
}

bool MivuMain::recordFilesLeft(const QString& data) {
    QList<FileLeft> left;
    QDirIterator it(data + QStringLiteral("/MivuDownloads"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        left << FileLeft{file.lastModified().toMSecsSinceEpoch(), file.absoluteFilePath()};
    }
    if (left.isEmpty())
        return true; // only folders are left, which hold nothing of the messages
    const QString record = besideData(data, kFilesLeft);
    // With those an earlier deletion left and that are still there. A list
    // that cannot be read is not written over: what it names would be lost;
    // the messages' mark stays, and the next opening tries again.
    const FilesLeftList earlier = readFilesLeft(record, data);
    if (!earlier.unreadable.isEmpty()) {
        sayListUnread(record, earlier.unreadable);
        sayFilesUnrecorded(record, left);
        return false;
    }
    QSet<QString> listed;
    for (const FileLeft& f : left)
        listed.insert(f.path);
    for (const FileLeft& e : earlier.files)
        if (!listed.contains(e.path) && QFileInfo::exists(e.path))
            left << e;
    int recorded = 0;
    if (!writeFilesLeft(record, left, earlier.damaged, &recorded)) {
        Mivu::Log::Logger_p::getInstance()->log(4, "[Sign-out] the received files left could not be recorded in {0}",
                                                record.toStdString());
        sayFilesUnrecorded(record, left);
        return false;
    }
    const QList<FileLeft> unrecorded = left.mid(recorded);
    left = left.mid(0, recorded);
    sayFilesLeft(record, left);
    sayFilesUnrecorded(record, unrecorded);
    if (!earlier.damaged.isEmpty())
        sayListUnread(record, damagedLines(earlier.damaged.size()));
    return unrecorded.isEmpty();
}

void MivuMain::removeFilesLeft(const QString& record, const QString& data) {
    // A list that cannot be read, or a line of it, is kept and named: a file
    // it names may still be there, so it is never taken as removed.
    const FilesLeftList list = readFilesLeft(record, data);
    if (!list.unreadable.isEmpty()) {
        sayListUnread(record, list.unreadable);
        return;
    }
    QList<FileLeft> kept;
    for (const FileLeft& f : list.files) {
        const QFileInfo file(f.path);
        // Only what the deletion left: a file of the same name made since is
        // a later sign-in's.
        if (!file.exists() || file.lastModified().toMSecsSinceEpoch() != f.changed)
            continue;
        if (!QFile::remove(f.path))
            kept << f;
    }
    if (kept.isEmpty() && list.damaged.isEmpty()) {
        Mivu::Log::Logger_p::getInstance()->logText(2, "The received files a deletion of the messages left are removed");
        dropRecord(record);
        return;
    }
    if (kept.size() != list.files.size())
        writeFilesLeft(record, kept, list.damaged);
    sayFilesLeft(record, kept);
    if (!list.damaged.isEmpty())
        sayListUnread(record, damagedLines(list.damaged.size()));
}

namespace {
// A record of a sign-out in the home: its file, the user's folder, what the
// sign-out deletes, whether it stands (the session and the account already
// forgotten) and whether the service took the sign-out.
enum class Deletes { Nothing, Messages, All };
struct SignOutRecord {
    QString path;
    QString data;
    Deletes deletes = Deletes::Nothing;
    bool standing = false;
    bool told = false;
};

// The records in `home`, of every user or of the folder named `folder` only.
QList<SignOutRecord> signOutRecords(const QDir& home, const QString& folder = QString()) {
    const struct {
        const char* suffix;
        Deletes deletes;
        bool standing;
    } kinds[] = {{kRecordPlain, Deletes::Nothing, false}, {kRecordMessages, Deletes::Messages, false},
                 {kRecordAll, Deletes::All, false},       {kStandingMessages, Deletes::Messages, true},
                 {kStandingAll, Deletes::All, true}};
    QList<SignOutRecord> found;
    const QString who = folder.isEmpty() ? QStringLiteral("*") : folder;
    for (const auto& k : kinds) {
        for (const bool told : {false, true}) {
            if (k.standing && told)
                continue;
            QString kind = QLatin1String(k.suffix);
            if (told)
                kind += QLatin1String(kToldSuffix);
            for (const QString& name :
                 home.entryList({QStringLiteral(".") + who + kind}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
                SignOutRecord r;
                r.path = home.filePath(name);
                r.data = home.filePath(name.mid(1, name.size() - 1 - kind.size()));
                r.deletes = k.deletes;
                r.standing = k.standing;
                QFile recorded(r.path);
                r.told = told || (recorded.open(QIODevice::ReadOnly) && recorded.read(64) == QByteArray(kServiceTold));
                found << r;
            }
        }
    }
    return found;
}
} // namespace

QString MivuMain::standDeletion(const QString& record) {
    QString base = record;
    if (base.endsWith(QLatin1String(kToldSuffix)))
        base.chop(int(std::strlen(kToldSuffix)));
    QString standing = record;
    if (base.endsWith(QLatin1String(kRecordMessages)))
        standing = base.left(base.size() - int(std::strlen(kRecordMessages))) + QLatin1String(kStandingMessages);
    else if (base.endsWith(QLatin1String(kRecordAll)))
        standing = base.left(base.size() - int(std::strlen(kRecordAll))) + QLatin1String(kStandingAll);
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
    // A sign-out was killed part-way, or could not finish. A record the
    // sign-out left is of the last sign-in: its session goes (with a
    // deletion, its account too, and it stands from then on); a deletion is
    // marked again where it is done (idempotent), and only then does the
    // record go. A deletion that cannot be marked is named and stands: the
    // user's next set-up finishes it before the folder is read
    // (finishDeletionOf), and no later sign-in is forgotten for it.
    for (const SignOutRecord& r : signOutRecords(home)) {
        QString record = r.path;
        bool forgotten = r.standing;
        if (!forgotten) {
            Mivu::Log::Logger_p::getInstance()->logText(2, "A sign-out left unfinished is finished");
            if (!r.told) {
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
            // session (and with a deletion its account) is gone; else the
            // next start tries again.
            Core* core = Core::instance();
            forgotten = core->sessionSavedAfter(QFileInfo(record).lastModified());
            if (!forgotten) {
                forgotten = core->DeleteSessionFile();
                // A plain sign-out keeps the account for the next sign-in.
                if (r.deletes != Deletes::Nothing)
                    forgotten = forgetSignInData() && forgotten;
            }
            if (!forgotten)
                logSignOutLeft();
            else if (r.deletes == Deletes::Nothing)
                dropRecord(record);
            else
                record = standDeletion(record);
        }
        if (r.deletes == Deletes::Nothing)
            continue;
        if (!markDeletion(r.data, r.deletes == Deletes::All, nullptr))
            sayDeletionLeft(r.data);
        else if (forgotten)
            dropRecord(record);
    }
    // Received files a deletion of the messages left, on their own; whatever
    // stands at a list's name, so that one that is no file is named too.
    for (const QString& name : home.entryList({QStringLiteral(".*") + QLatin1String(kFilesLeft)},
                                              QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        removeFilesLeft(home.filePath(name), home.filePath(name.mid(1, name.size() - 1 - int(std::strlen(kFilesLeft)))));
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
    for (const SignOutRecord& r : signOutRecords(QDir(info.absolutePath()), info.fileName())) {
        if (r.deletes == Deletes::Nothing)
            continue;
        QString aside;
        if (markDeletion(r.data, r.deletes == Deletes::All, &aside)) {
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
