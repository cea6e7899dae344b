#include "core/files/FilesContext.h"
#include "core/files/media/MivuUpdateSilent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "cachemodel/MivuEvent.h"
#include "core/protocol/NetworkManagerFactory.h"
#include "mvutils/Utilities.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/DownloadPolicy.h"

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
    archive::Listing listing;
    if (!archive::checkEntries(archivePath(folder_), folder_, archiveLimits(), &listing) || listing.files.isEmpty())
        return false;
    const QStringList& files = listing.files;
    const QList<qint64>& sizes = listing.sizes;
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
    request.setRawHeader("Accept-Encoding", DownloadPolicy::kAcceptEncoding);
    reply_ = manager_->get(request);
    // The body goes to the file as it comes: the network stack holds little
    // of it unread.
    reply_->setReadBufferSize(kReadBufferBytes);
    // A server that stops sending, or trickles, is given up as any download.
    stall_ = new QTimer(this);
    stall_->setInterval(int(std::max<qint64>(250, DownloadPolicy::stallMs() / 4)));
    connect(stall_, &QTimer::timeout, this, [this] {
        if (reply_ && rate_.tooSlow(QDateTime::currentMSecsSinceEpoch(), received_))
            reply_->abort();
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        // Only the body as it is was asked for: an encoded one is not the archive.
        if (reply_ && !DownloadPolicy::unencoded(reply_->rawHeader("Content-Encoding")))
            reply_->abort();
    });
    connect(reply_, &QNetworkReply::downloadProgress, this, &MivuUpdateSilent::downloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &MivuUpdateSilent::downloadFinished);
    connect(reply_, &QNetworkReply::readyRead, this, &MivuUpdateSilent::downloadReadyRead);
    stall_->start();
}

void MivuUpdateSilent::downloadProgress(qint64, qint64) {}

void MivuUpdateSilent::downloadReadyRead() {
    if (!reply_ || !reply_->isOpen() || !archive_ || !archive_->isOpen())
        return;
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
    finishJob(!archive::unpack(archivePath(folder_), folder_, archiveLimits()).isEmpty());
}

void MivuUpdateSilent::finishJob(bool success) {
    if (!success && QFile::exists(archivePath(folder_)))
        QFile::remove(archivePath(folder_));
    filesContext()->show(success ? updateId_ : -1, true, ViewEvent::UpdateResult, nullptr);
    deleteLater();
}
