#include "core/files/media/MivuUpdateSilent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <quazip5/JlCompress.h>
#include <quazip5/quazip.h>
#include <quazip5/quazipfileinfo.h>
#include <sys/stat.h>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "core/NetworkManagerFactory.h"
#include "mvutils/Utilities.h"
#include "core/ProtocolCodes.h"
#include "core/protocol/DownloadPolicy.h"

using Mivu::Log::Logger;
using Mivu::Log::Logger_p;

namespace MivuUpdateArchive {
namespace {
bool isSymlinkEntry(const QuaZipFileInfo64& info) {
    // Unix mode bits sit in the high half of the external attributes.
    return ((info.externalAttr >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's path stays inside `root` (canonical), also through what
// already exists on disk along it.
bool staysInside(const QString& root, const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts =
        QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return false;
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (!target.startsWith(root + QLatin1Char('/')))
        return false;
    // The deepest part of the path that exists must resolve inside the root
    // (a symbolic link in the folder could point elsewhere).
    QString probe = target;
    while (probe.size() > root.size() && !QFileInfo(probe).exists() && !QFileInfo(probe).isSymLink())
        probe = QFileInfo(probe).path();
    if (probe.size() <= root.size())
        return true;
    const QString resolved = QFileInfo(probe).canonicalFilePath();
    return !resolved.isEmpty() && (resolved == root || resolved.startsWith(root + QLatin1Char('/')));
}
} // namespace

bool checkedEntries(const QString& archive, const QString& folder, QStringList* files, QList<qint64>* sizes) {
    files->clear();
    sizes->clear();
    const QString root = QFileInfo(folder).canonicalFilePath();
    QuaZip zip(archive);
    if (root.isEmpty() || !zip.open(QuaZip::mdUnzip))
        return false;
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    const bool listed = zip.getZipError() == UNZ_OK;
    zip.close();
    if (!listed)
        return false;
    for (const QuaZipFileInfo64& info : infos) {
        if (isSymlinkEntry(info) || !staysInside(root, info.name)) {
            if (Logger::LOG_FILE.load(std::memory_order_relaxed))
                Logger_p::getInstance()->log(1, "{} refused archive entry: {}", "[MivuUpdateSilent]",
                                             info.name);
            files->clear();
            sizes->clear();
            return false;
        }
        if (!info.name.endsWith(QLatin1Char('/'))) {
            files->append(info.name);
            sizes->append(qint64(info.uncompressedSize));
        }
    }
    return true;
}

QStringList extract(const QString& archive, const QString& folder) {
    QStringList files;
    QList<qint64> sizes;
    if (!checkedEntries(archive, folder, &files, &sizes))
        return QStringList();
    return JlCompress::extractDir(archive, folder);
}
} // namespace MivuUpdateArchive

MivuUpdateSilent::MivuUpdateSilent(int value1, int value2, int updateId, const QString& url,
                                   const QString& md5, const QString& text, const QString& folder)
    : value1_(value1), value2_(value2), updateId_(updateId), url_(url), text_(text), md5_(md5),
      folder_(folder) {}

MivuUpdateSilent::~MivuUpdateSilent() {
    if (manager_)
        MivuCore::Net::NetworkManagerFactory::getInstance()->removeNetworkManager(manager_);
    delete archive_;
}

QThread* MivuUpdateSilent::start(MivuUpdateSilent* job) {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("MivuUpdateSilent"));
    connect(job, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    job->moveToThread(thread);
    // Queued before the thread starts: it runs first on the thread's loop,
    // and nothing here touches the job once its thread runs.
    QMetaObject::invokeMethod(job, "DoSilentJob", Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    return thread;
}

bool MivuUpdateSilent::md5Matches() const {
    // An empty expected checksum matches nothing.
    return !md5_.isEmpty() && mivu::Utilities::GetMd5(archivePath(folder_)) == md5_;
}

bool MivuUpdateSilent::isExtracted() const {
    if (!QFileInfo(unpackedPath(folder_)).isDir())
        return false;
    QStringList files;
    QList<qint64> sizes;
    if (!MivuUpdateArchive::checkedEntries(archivePath(folder_), folder_, &files, &sizes) || files.isEmpty())
        return false;
    // Complete when every file of the archive lies below the folder at its
    // path inside the archive, with its size.
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo info(folder_ + QLatin1Char('/') + files[i]);
        if (!info.isFile() || info.isSymLink() || info.size() != sizes[i])
            return false;
    }
    return true;
}

void MivuUpdateSilent::DoSilentJob() {
    QDir().mkpath(folder_);
    const QString archive = archivePath(folder_);
    if (QFile::exists(archive)) {
        if (md5Matches()) {
            if (isExtracted()) {
                finishJob(true);
                return;
            }
            // A symbolic link in its place is removed as a link: its target
            // is not ours to empty.
            const QFileInfo unpacked(unpackedPath(folder_));
            if (unpacked.isSymLink() || unpacked.isFile())
                QFile::remove(unpacked.filePath());
            else if (unpacked.isDir())
                QDir(unpacked.filePath()).removeRecursively();
            checkAndExtract();
            return;
        }
        QFile::remove(archive);
    }
    const QUrl link(url_, QUrl::StrictMode);
    archive_ = new QFile(archive);
    if (!DownloadPolicy::fetchable(link) || !archive_->open(QIODevice::WriteOnly)) {
        finishJob(false);
        return;
    }
    manager_ = MivuCore::Net::NetworkManagerFactory::getInstance()->getNetworkManager();
    manager_->setParent(this);
    QNetworkRequest request(link);
    // Redirects stay on http and https (never from https to http), a few at most.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(DownloadPolicy::kMaxRedirects);
    reply_ = manager_->get(request);
    // A server that stops sending is given up after the stall time, as any download.
    stall_ = new QTimer(this);
    stall_->setSingleShot(true);
    stall_->setInterval(int(DownloadPolicy::stallMs()));
    connect(stall_, &QTimer::timeout, reply_, &QNetworkReply::abort);
    connect(reply_, &QNetworkReply::downloadProgress, this, &MivuUpdateSilent::downloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &MivuUpdateSilent::downloadFinished);
    connect(reply_, &QNetworkReply::readyRead, this, &MivuUpdateSilent::downloadReadyRead);
    stall_->start();
}

void MivuUpdateSilent::downloadProgress(qint64, qint64) {}

void MivuUpdateSilent::downloadReadyRead() {
    if (!reply_ || !archive_ || !archive_->isOpen())
        return;
    stall_->start();
    const QByteArray piece = reply_->readAll();
    received_ += piece.size();
    // Past its cap the body is cut: what came is removed as a failed download.
    if (received_ > DownloadPolicy::capBytes(DownloadPolicy::Kind::Update) ||
        archive_->write(piece) != piece.size()) {
        archive_->close();
        reply_->abort();
    }
}

void MivuUpdateSilent::downloadFinished() {
    downloadReadyRead();
    stall_->stop();
    const bool whole = reply_->error() == QNetworkReply::NoError && archive_->isOpen();
    archive_->close();
    if (!whole) {
        // A stalled, cut or failed download leaves nothing to judge.
        reply_->deleteLater();
        reply_ = nullptr;
        finishJob(false);
        return;
    }
    reply_->deleteLater();
    reply_ = nullptr;
    // Whatever arrived (an error page, a partial body) is judged by its MD5.
    checkAndExtract();
}

void MivuUpdateSilent::checkAndExtract() {
    if (!QFile::exists(archivePath(folder_)) || !md5Matches()) {
        finishJob(false);
        return;
    }
    finishJob(!MivuUpdateArchive::extract(archivePath(folder_), folder_).isEmpty());
}

void MivuUpdateSilent::finishJob(bool success) {
    if (!success && QFile::exists(archivePath(folder_)))
        QFile::remove(archivePath(folder_));
    MivuViewEvent::instance()->PushEvent(
        new MivuEvent(success ? updateId_ : -1, true, ViewEvent::UpdateResult, nullptr));
    deleteLater();
}
