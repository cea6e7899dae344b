#include "core/state/DatabaseRecovery.h"

#include <QDir>
#include <QFile>
#include <QProcess>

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

namespace {
const QString kDump = QStringLiteral("dumpall.sql");
const QString kTmp = QStringLiteral("tmp.db");
const QStringList kKnownNames{QStringLiteral("mivu_contact.db"), QStringLiteral("mivu_settings.db"),
                              QStringLiteral("mivu_messages.db"), QStringLiteral("mivu_chatinfo.db"),
                              QStringLiteral("mivu_group.db")};
constexpr int kToolTimeoutMs = 600000;

// A text inside single quotes in SQL.
QByteArray sqlText(const QString& s) {
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return '\'' + q.toUtf8() + '\'';
}

// A name inside double quotes in SQL.
QByteArray sqlName(const QString& s) {
    QString q = s;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + q.toUtf8() + '"';
}

void pushResult(bool ok) {
    AreaContext::engine().show(-1, false, ViewEvent::RecoveryResult, new bool_event_st(ok));
}

// Removes a work file of the data folder; a failure is shown to the user.
void removeWorkFile(const QString& dir, const QString& name) {
    const QString path = dir + QLatin1Char('/') + name;
    if (!QFile::exists(path) || QFile::remove(path))
        return;
    const QString text = StringHelper::getAppString(DatabaseRecovery::kNoticeText).arg(dir, name);
    AreaContext::engine().show(-1, false, ViewEvent::Notice, new text_event_st(-1, text));
}

bool runShell(const QString& workDir, const QStringList& args, const QByteArray& script, QByteArray* output) {
    QProcess p;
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
// committed instead. A dump cut short gets its commit added.
bool closeDump(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = f.readAll();
    if (!text.contains("CREATE TABLE"))
        return false; // nothing readable: wrong key or not a database
    const QByteArray rollback = "ROLLBACK; -- due to errors";
    const int at = text.lastIndexOf(rollback);
    const int commit = text.lastIndexOf("\nCOMMIT;");
    if (at >= 0 && at > commit)
        text = text.left(at) + "COMMIT;\n";
    else if (commit < 0)
        text += "\nCOMMIT;\n";
    f.resize(0);
    f.seek(0);
    return f.write(text) == text.size() && f.flush();
}

// Number of schema entries the shell reads from `file`, or -1.
int schemaCount(const DatabaseRecovery::ToolRunner& tool, const QString& dir, const QString& file,
                const QString& key) {
    QByteArray script;
    if (!key.isNull())
        script += "PRAGMA key = " + sqlText(key) + ";\n";
    script += "SELECT count(*) FROM sqlite_master;\n";
    QByteArray out;
    if (!tool(dir, {QStringLiteral("-bail"), file}, script, &out))
        return -1;
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    return ok ? n : -1;
}
} // namespace

bool DatabaseRecovery::isKnownDatabase(const QString& fileName) { return kKnownNames.contains(fileName); }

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
    if (!isKnownDatabase(name) || key.isEmpty() || dir.isEmpty() || !QFile::exists(dir + QLatin1Char('/') + name)) {
        pushResult(false);
        return;
    }
    const QString target = dir + QLatin1Char('/') + name;
    const QString backup = target + QStringLiteral(".bak");
    const QString alias = name.split(QLatin1Char('.'), Qt::SkipEmptyParts).first();

    auto fail = [&](bool restore) {
        if (restore) {
            QFile::remove(target);
            QFile::rename(backup, target);
        }
        removeWorkFile(dir, kDump);
        removeWorkFile(dir, kTmp);
        pushResult(false);
    };

    // Leftovers of an earlier run would be read as this run's output.
    QFile::remove(dir + QLatin1Char('/') + kDump);
    QFile::remove(dir + QLatin1Char('/') + kTmp);

    // 1. Dump every readable row as SQL text.
    const QByteArray dumpScript =
        "PRAGMA key = " + sqlText(key) + ";\n.mode insert\n.output " + kDump.toUtf8() + "\n.dump\n.exit\n";
    if (!tool(dir, {name}, dumpScript, nullptr) || !closeDump(dir + QLatin1Char('/') + kDump))
        return fail(false);

    // 2. Load it into a fresh plain database.
    const QByteArray loadScript = ".read " + kDump.toUtf8() + "\n.exit\n";
    if (!tool(dir, {kTmp}, loadScript, nullptr) || schemaCount(tool, dir, kTmp, QString()) <= 0)
        return fail(false);
    removeWorkFile(dir, kDump);

    // 3. Keep the old file.
    QFile::remove(backup);
    if (!QFile::rename(target, backup) && !QFile::copy(target, backup))
        return fail(false);
    QFile::remove(target);

    // 4. Export into a new encrypted file under the old name.
    const QByteArray exportScript = "ATTACH DATABASE " + sqlText(name) + " AS " + sqlName(alias) + " KEY " +
                                    sqlText(key) + ";\nSELECT sqlcipher_export(" + sqlText(alias) +
                                    ");\nDETACH DATABASE " + sqlName(alias) + ";\n.exit\n";
    if (!tool(dir, {QStringLiteral("-bail"), kTmp}, exportScript, nullptr) ||
        schemaCount(tool, dir, name, key) <= 0)
        return fail(true);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    removeWorkFile(dir, kTmp);
    pushResult(true);
}
