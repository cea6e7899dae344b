#pragma once
// Fetches an update archive in the background: "<folder>/MivuSetup.zip" is
// downloaded from the url unless a copy with the expected MD5 is already
// there, verified by its MD5 and unpacked into the folder; view event 1256
// tells the outcome (id: the update id, or -1 on failure; group flag set).
//
// The archive comes from the network: every entry is checked before anything
// is written (no absolute name, no "..", nothing that resolves outside the
// folder, also through a symbolic link already in it, no symbolic-link entry);
// one bad entry refuses the whole archive. The MD5 is an integrity check only.
//
// Threads: everything runs on the job's own thread (start()); the job deletes
// itself once its event is pushed, which ends its thread, and the thread
// object is deleted (deferred) on the thread that started it.
#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QTimer;

class MivuUpdateSilent : public QObject {
    Q_OBJECT
public:
    MivuUpdateSilent(int value1, int value2, int updateId, const QString& url, const QString& md5,
                     const QString& text, const QString& folder);
    ~MivuUpdateSilent() override;

    // Moves the job to a new thread and runs DoSilentJob there; returns the thread.
    static QThread* start(MivuUpdateSilent* job);
    static QString archivePath(const QString& folder) { return folder + QStringLiteral("/MivuSetup.zip"); }
    static QString unpackedPath(const QString& folder) { return folder + QStringLiteral("/MivuSetup"); }

public slots:
    void DoSilentJob();
    void downloadProgress(qint64 byteReceived, qint64 byteTotal);
    void downloadFinished();
    void downloadReadyRead();

private:
    bool md5Matches() const;
    bool isExtracted() const;
    void checkAndExtract();
    void finishJob(bool success);

    QNetworkAccessManager* manager_ = nullptr;
    QFile* archive_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTimer* stall_ = nullptr;  // restarted by every arrival of data; its end aborts the download
    qint64 received_ = 0;
    int value1_;
    int value2_;
    int updateId_;
    QString url_;
    QString text_;
    QString md5_;
    QString folder_;
};

namespace MivuUpdateArchive {
// Names of the archive's file entries (not folders), in archive order, after
// checking every entry against `folder`; false (and nothing listed) when the
// archive cannot be read or one entry is refused.
bool checkedEntries(const QString& archive, const QString& folder, QStringList* files, QList<qint64>* sizes);
// Checks every entry, then unpacks the archive into `folder`; the unpacked
// files, empty when refused or nothing was unpacked.
QStringList extract(const QString& archive, const QString& folder);
} // namespace MivuUpdateArchive
