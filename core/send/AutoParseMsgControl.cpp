#include "core/send/AutoParseMsgControl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/send/RichLinkRecords.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"
#include "core/state/ChatMessage.h"

namespace Mivu {
namespace Controls {

namespace {
constexpr double kMiB = 1048576.0;
constexpr double kPhotoLimitMiB = 3;
constexpr double kGifLimitMiB = 10;

std::mutex gServicesLock;
LinkProbeServices gServices = AutoParseMsgControl::defaultServices();

LinkProbeServices services() {
    std::lock_guard<std::mutex> hold(gServicesLock);
    return gServices;
}

// The length in MiB: the last value of the Content-Length text (a header
// repeated by a proxy reads "n, n"), else the decoded size of the image.
double lengthMiB(const LinkProbeAnswer& answer) {
    const QStringList values = answer.contentLength.split(QLatin1Char(','));
    double mib = values.isEmpty() ? 0 : values.last().trimmed().toLongLong() / kMiB;
    // Only a real image size gives an estimate: two unknown (-1) sides would
    // otherwise multiply into a positive length.
    if (mib <= 0 && answer.imageSize.width() > 0 && answer.imageSize.height() > 0)
        mib = double(answer.imageSize.width()) * answer.imageSize.height() * 4 / kMiB;
    return mib;
}

int kindOf(const LinkProbeAnswer& answer) {
    const QString type = answer.contentType.toLower();
    const double mib = lengthMiB(answer);
    if ((type == QLatin1String("image/png") || type == QLatin1String("image/jpeg") ||
         type == QLatin1String("image/jpg")) &&
        mib > 0 && mib <= kPhotoLimitMiB)
        return AutoParseMsgControl::kPhoto;
    if (type == QLatin1String("image/gif") && mib > 0 && mib <= kGifLimitMiB)
        return AutoParseMsgControl::kGif;
    return 0;
}

// The stored size of a probed image: width in the high 32 bits, height in the low.
qint64 packedSize(const QSize& size) {
    return (qint64(quint32(size.width())) << 32) | qint64(quint32(size.height()));
}
} // namespace

std::mutex AutoParseMsgControl::mLock;
AutoParseMsgControl* AutoParseMsgControl::instance_ = nullptr;

AutoParseMsgControl* AutoParseMsgControl::instance() {
    std::lock_guard<std::mutex> hold(mLock);
    if (!instance_)
        instance_ = new AutoParseMsgControl;
    return instance_;
}

AutoParseMsgControl::AutoParseMsgControl() {
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

AutoParseMsgControl::Values AutoParseMsgControl::saveValues() {
    std::lock_guard<std::mutex> hold(lock_);
    return {photoLinks_, gifLinks_, otherLinks_, pending_};
}

void AutoParseMsgControl::restoreValues(const Values& values) {
    std::lock_guard<std::mutex> hold(lock_);
    photoLinks_ = values.photoLinks;
    gifLinks_ = values.gifLinks;
    otherLinks_ = values.otherLinks;
    pending_ = values.pending;
}

void AutoParseMsgControl::setServices(LinkProbeServices s) {
    std::lock_guard<std::mutex> hold(gServicesLock);
    gServices = std::move(s);
}

void AutoParseMsgControl::requestGetLinkInfo(const QString& link, qint64 targetId, bool isGroup, qint64 localId,
                                             qint64 senderId, qint64 clientId) {
    const LinkProbeItem item{targetId, localId, senderId, clientId, isGroup, link};
    const bool waits = targetId > 0 && localId > 0;
    int kind = 0;
    QSize size;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (otherLinks_.contains(link))
            return;
        if (photoLinks_.contains(link)) {
            kind = kPhoto;
            size = photoLinks_.value(link);
        } else if (gifLinks_.contains(link)) {
            kind = kGif;
            size = gifLinks_.value(link);
        } else if (pending_.contains(link)) {
            // One probe per link: this message waits for the running one.
            if (waits)
                pending_[link].append(item);
            return;
        } else if (waits) {
            pending_.insert(link, {item});
        }
    }
    if (kind)
        notify(item, kind, size);
    else
        probe(link);
}

void AutoParseMsgControl::probe(const QString& link) {
    // Started and connected on the object's own thread, where the responses'
    // signals are delivered: a response cannot end (and be released) between
    // its start on a caller's thread and the connection of its signals.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, link] { probe(link); }, Qt::QueuedConnection);
        return;
    }
    const LinkProbeServices s = services();
    QObject* response = s.start ? s.start(link) : nullptr;
    if (!response) {
        Mivu::Log::Logger::logCoreError("{0} {1} {2}", "[AutoParseMsgControl]", "no download service; not probed:",
                                        link);
        std::lock_guard<std::mutex> hold(lock_);
        pending_.remove(link);
        return;
    }
    connect(response, SIGNAL(downloadCompleted()), this, SLOT(onRequestSuccess()), Qt::UniqueConnection);
    connect(response, SIGNAL(downloadFailed()), this, SLOT(onRequestFailed()), Qt::UniqueConnection);
}

bool AutoParseMsgControl::readSender(LinkProbeAnswer* answer) {
    QObject* response = sender();
    const LinkProbeServices s = services();
    return response && s.read && s.read(response, answer);
}

void AutoParseMsgControl::onRequestSuccess() {
    LinkProbeAnswer answer;
    if (readSender(&answer))
        finish(answer);
}

void AutoParseMsgControl::onRequestFailed() {
    LinkProbeAnswer answer;
    if (!readSender(&answer))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    pending_.remove(answer.url);
}

void AutoParseMsgControl::finish(const LinkProbeAnswer& answer) {
    const int kind = kindOf(answer);
    QList<LinkProbeItem> waiting;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (kind == kPhoto) {
            if (!photoLinks_.contains(answer.url))
                photoLinks_.insert(answer.url, answer.imageSize);
        } else if (kind == kGif) {
            if (!gifLinks_.contains(answer.url))
                gifLinks_.insert(answer.url, answer.imageSize);
        } else if (!otherLinks_.contains(answer.url)) {
            otherLinks_.append(answer.url);
        }
        waiting = pending_.take(answer.url);
    }
    if (!kind)
        return;
    for (const LinkProbeItem& item : waiting)
        notify(item, kind, answer.imageSize);
}

void AutoParseMsgControl::notify(const LinkProbeItem& item, int kind, const QSize& size) {
    if (item.localId <= 0 || item.targetId <= 0)
        return;
    // Pictures are marked with sub-type bit 4, GIFs with bit 2.
    int subType = 0;
    QString path;
    if (kind == kPhoto) {
        subType = 4;
        path = MivuUtil::genaratePathImg(item.targetId, item.isGroup, item.localId, item.link);
    } else if (kind == kGif) {
        subType = 2;
        MivuCache::instance()->setLocalIdUrl(item.localId, item.link);
        MivuModel::instance()->setMessageDownloadStatus(item.localId, DownloadStatus::Downloading);
        path = MivuUtil::genaratePathGif(item.targetId, item.isGroup, item.localId);
    } else {
        return;
    }
    const int stored = MivuModel::instance()->addSubTypeToMessage(
        item.targetId, item.isGroup, item.localId, static_cast<MessageSubType>(subType), item.link, path, size);
    MivuDbUtils::UpdateMessageSubType(item.localId, stored, item.link, path, packedSize(size));
    const SendContext& context = sendContext();
    if (kind == kPhoto) {
        const int chatId = MivuMisc::instance()->getChatId(item.targetId, item.isGroup);
        ChatMessage shown;
        shown.contentType = ContentType::Photo;
        shown.senderId = item.senderId;
        shown.time = item.clientId;
        shown.msgId = -1;
        shown.cliMsgId = -1;
        shown.localId = item.localId;
        shown.filePath = path;
        shown.link = shown.contentUrl = item.link;
        shown.width = size.width();
        shown.height = size.height();
        context.show(item.targetId, item.isGroup, ViewEvent::MessageList,
                     new message_list_event_st(ContentType::Photo, chatId, {shown.viewItem()}));
    }
    context.show(item.targetId, item.isGroup, ViewEvent::LinkChecked, new link_probe_event_st(kind, item.localId, size));
}

bool AutoParseMsgControl::isPhotoURL(const QString& link) {
    std::lock_guard<std::mutex> hold(lock_);
    return photoLinks_.contains(link);
}

bool AutoParseMsgControl::isGifURL(const QString& link) {
    std::lock_guard<std::mutex> hold(lock_);
    return gifLinks_.contains(link);
}

QSize AutoParseMsgControl::getPhotoSize(const QString& link) {
    std::lock_guard<std::mutex> hold(lock_);
    return photoLinks_.value(link, QSize(-1, -1));
}

QSize AutoParseMsgControl::getGifSize(const QString& link) {
    std::lock_guard<std::mutex> hold(lock_);
    return gifLinks_.value(link, QSize(-1, -1));
}

} // namespace Controls
} // namespace Mivu
