#pragma once
// Fetches an update archive in the background: "<folder>/MivuSetup.zip" is
// downloaded from the url unless a copy with the expected MD5 is already
// there, verified by its MD5 and unpacked into the folder; view event 1256
// tells the outcome (id: the update id, or -1 on failure; group flag set).
//
// The archive comes from the network: it is unpacked through the checked
// unpacking (core/state/ArchiveUnpack.h) under the caps below; one bad entry
// or a passed cap refuses the whole archive. The MD5 is an integrity check only.
//
// Threads: everything runs on the job's own thread (start()); the job deletes
// itself once its event is pushed, which ends its thread, and the thread
// object is deleted (deferred) on the thread that started it.
#include <QObject>
#include <QString>

#include "core/protocol/DownloadPolicy.h"
#include "core/state/ArchiveUnpack.h"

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
    // An installed program is a few thousand files and a few hundred MB; no
    // single file comes near a quarter of a GB.
    static archive::Limits archiveLimits() { return {20000, 512LL * 1024 * 1024, 256LL * 1024 * 1024}; }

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
    QTimer* stall_ = nullptr;  // looks at the rate rule a few times a window
    DownloadPolicy::RateWatch rate_;
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    qint64 received_ = 0;
    int value1_;
    int value2_;
    int updateId_;
    QString url_;
    QString text_;
    QString md5_;
    QString folder_;
};

