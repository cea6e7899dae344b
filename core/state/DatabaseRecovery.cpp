#include "core/state/DatabaseRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "config/Config.h"
#include "core/state/AreaContext.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/state/RunIdentity.h"
#include "core/protocol/ProtocolCodes.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/Steps.h"

namespace {
// The rebuilt database is made under the database's name with this appended,
// encrypted from its first page, and renamed over the old file once whole.
const QString kWorkSuffix = QStringLiteral(".recovering");
// Work files the rebuild once wrote in clear into the data folder: a start
// removes any left by a run that was killed.
const QStringList kClearWorkFiles{QStringLiteral("dumpall.sql"), QStringLiteral("tmp.db")};
const QStringList kKnownNames{QStringLiteral("mivu_contact.db"), QStringLiteral("mivu_settings.db"),
                              QStringLiteral("mivu_messages.db"), QStringLiteral("mivu_chatinfo.db"),
                              QStringLiteral("mivu_group.db")};
const char* const kJournals[] = {"-journal", "-wal", "-shm"};
constexpr int kToolTimeoutMs = 600000;

// A text inside single quotes in SQL.
QByteArray sqlText(const QString& s) {
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return '\'' + q.toUtf8() + '\'';
}

QByteArray keyLine(const QString& key) { return "PRAGMA key = " + sqlText(key) + ";\n"; }

void pushResult(bool ok) {
    AreaContext::engine().show(-1, false, ViewEvent::RecoveryResult, new bool_event_st(ok));
}

// Removes a file of the data folder; a failure is shown to the user.
void removeWorkFile(const QString& dir, const QString& name) {
    const QString path = dir + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return;
    const QString text = StringHelper::noticeText(DatabaseRecovery::kNoticeText).arg(dir, name);
    AreaContext::engine().show(-1, false, ViewEvent::Notice, new text_event_st(-1, text));
}

void removeWithJournals(const QString& dir, const QString& name) {
    removeWorkFile(dir, name);
    for (const char* journal : kJournals)
        removeWorkFile(dir, name + QLatin1String(journal));
}

// The shell ends with the engine: a kill of the engine leaves no shell
// writing into the data folder behind it.
class ShellProcess : public QProcess {
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

bool runShell(const QString& workDir, const QStringList& args, const QByteArray& script, QByteArray* output) {
    ShellProcess p;
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(Mivu::Config::text(QStringLiteral("tools/sqlcipher")), args, QIODevice::ReadWrite);
    if (!p.waitForStarted())
        return false;
    p.write(script);
    p.closeWriteChannel();
    if (!p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit;
}

// The dump ends its transaction with a roll-back when some pages could not be
// read; the rows that were read are what the recovery is for, so they are
// committed instead. A dump cut short gets its commit added. False when the
// dump holds no table (wrong key or not a database).
bool closeDump(QByteArray& text) {
    if (!text.contains("CREATE TABLE"))
        return false;
    const QByteArray rollback = "ROLLBACK; -- due to errors";
    const int at = text.lastIndexOf(rollback);
    const int commit = text.lastIndexOf("\nCOMMIT;");
    if (at >= 0 && at > commit)
        text = text.left(at) + "COMMIT;\n";
    else if (commit < 0)
        text += "\nCOMMIT;\n";
    return true;
}

// One number the shell reads from `file` with `query`, or -1.
int numberOf(const DatabaseRecovery::ToolRunner& tool, const QString& dir, const QString& file, const QString& key,
             const QByteArray& query) {
    QByteArray out;
    if (!tool(dir, {QStringLiteral("-bail"), file}, keyLine(key) + query + "\n", &out))
        return -1;
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    return ok ? n : -1;
}
} // namespace

bool DatabaseRecovery::isKnownDatabase(const QString& fileName) { return kKnownNames.contains(fileName); }

void DatabaseRecovery::removeLeftovers(const QString& dataDir) {
    if (dataDir.isEmpty())
        return;
    for (const QString& name : kKnownNames)
        removeWithJournals(dataDir, name + kWorkSuffix);
    for (const QString& name : kClearWorkFiles)
        removeWithJournals(dataDir, name);
}

void DatabaseRecovery::recoverDatabase(MivuEvent* command, const Options& options) {
    auto* payload = command ? dynamic_cast<recover_db_event_st*>(command->getEvent()) : nullptr;
    if (!payload)
        return;
    if (options.stopUsers)
        options.stopUsers();
    const QString name = payload->fileName;
    const QString dir = options.dataDir.isEmpty() ? MivuModel::instance()->getDataDir() : options.dataDir;
    const ToolRunner tool = options.tool ? options.tool : ToolRunner(runShell);
    // The key is kept encrypted under the run's local key; the shell needs it in clear.
    const QString key = !options.plainKey.isEmpty()
                            ? options.plainKey
                            : Mivu::Utility::AESUtils::decryptLocal(MivuRun::localEncryptKey(),
                                                                   Core::instance()->getDbKey());
    const QString target = dir + QLatin1Char('/') + name;
    const QFileInfo file(target);
    // The dump passes through memory only: a file too large for that is left as it is.
    if (!isKnownDatabase(name) || key.isEmpty() || dir.isEmpty() || !file.isFile() || file.size() > kLargestFile) {
        pushResult(false);
        return;
    }
    const QString work = name + kWorkSuffix;
    const QString workPath = dir + QLatin1Char('/') + work;
    const QString backup = target + QStringLiteral(".bak");
    auto fail = [&] {
        removeWithJournals(dir, work);
        pushResult(false);
    };
    // What a killed run left (and the clear files of an older one) goes first.
    removeLeftovers(dir);

    // 1. Every readable row as SQL text, read from the shell's output into
    // memory: no clear copy of the history is ever written to a file. The
    // schema stamp is not part of the dump; it is carried over.
    const int version = numberOf(tool, dir, name, key, "PRAGMA user_version;");
    QByteArray dump;
    if (version < 0 || !tool(dir, {name}, keyLine(key) + ".mode insert\n.dump\n.exit\n", &dump) || !closeDump(dump))
        return fail();
    mivu::steps::pass("recovery dumped");

    // 2. Loaded into a new file under the work name, encrypted from its
    // first page, its schema checked.
    QByteArray load = keyLine(key) + "PRAGMA temp_store = MEMORY;\n";
    load += dump;
    dump.clear();
    load += "\nPRAGMA user_version = " + QByteArray::number(version) + ";\n.exit\n";
    const bool loaded = tool(dir, {work}, load, nullptr);
    load.fill('\0');
    load.clear();
    if (!loaded || numberOf(tool, dir, work, key, "SELECT count(*) FROM sqlite_master;") <= 0)
        return fail();
    QFile::setPermissions(workPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    mivu::steps::pass("recovery loaded");

    // 3. The old file's log must be merged into it (its last connection
    // did so): one left beside the new file would be read as the new
    // file's. The old file stays under its name and is kept as the backup
    // too (a second name of the same file, or a copy).
    if (QFileInfo(target + QStringLiteral("-wal")).size() > 0)
        return fail();
    QFile::remove(target + QStringLiteral("-wal"));
    QFile::remove(target + QStringLiteral("-shm"));
    QFile::remove(backup);
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData()) != 0 &&
        !QFile::copy(target, backup))
        return fail();
    mivu::steps::pass("recovery kept");

    // 4. One rename replaces the old file with the whole new one.
    if (!mivu::DbUtils::putInPlace(workPath, target)) {
        QFile::remove(backup);
        return fail();
    }
    mivu::steps::pass("recovery in place");
    pushResult(true);
}
