#pragma once
// Rebuilds one of the user's encrypted local databases: the encrypted shell
// for SQLCipher databases dumps it to SQL text (read into memory, never
// written to a file), loads the text into a new file encrypted under the
// database key from its first page, and one rename puts that file in place of
// the old one, which is kept with ".bak" appended. What cannot be read from a
// damaged file is lost, the rest comes back, with the schema stamp.
//
// The outcome is view event 1162 {bool}: true only when the rebuilt file opens
// under the key and is in place; on any failure the old file is left as it
// was. A kill at any step leaves the old file or the whole new one under the
// database's name; the work file it leaves is removed at the next opening of
// the user's data (removeLeftovers). A work file that cannot be removed is
// reported with 1051 {-1, application text 857}.
//
// The shell is run with an argument list and its scripts are fed through its
// standard input: the key never reaches a file or a command line. Only the
// engine's own database file names are accepted.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"
#include "core/protocol/ProtocolCodes.h"

// Payload of the recovery command: the database's file name in the data folder.
struct MIVU_CORE_EXPORT recover_db_event_st : base_event_st {
    explicit recover_db_event_st(const QString& name) : fileName(name) {}
    QString fileName;
};

class MIVU_CORE_EXPORT DatabaseRecovery {
public:
    // One run of the shell in `workDir`: `args` as the argument list, `script`
    // on standard input. Returns false when the shell could not be run or did
    // not exit normally; its standard output goes to `output`.
    using ToolRunner = std::function<bool(const QString& workDir, const QStringList& args, const QByteArray& script,
                                          QByteArray* output)>;

    struct Options {
        QString dataDir;                // empty: the model's data folder
        QString plainKey;               // empty: Core's database key, decrypted
        ToolRunner tool;                // empty: the configured shell (tools/sqlcipher)
        std::function<void()> stopUsers; // stops the long polls and the database thread first
    };
    static constexpr int kNoticeText = 857;
    // The largest database file rebuilt: its dump is held in memory.
    static constexpr qint64 kLargestFile = qint64(512) * 1024 * 1024;

    // The file names the routine accepts.
    static bool isKnownDatabase(const QString& fileName);
    // Removes what a rebuild killed part-way left in the data folder: its
    // work files, and the clear ones an older engine's rebuild wrote.
    static void removeLeftovers(const QString& dataDir);
    // Runs the whole recovery on the calling thread.
    static void recoverDatabase(MivuEvent* command, const Options& options = Options());
};
