#include "core/send/HTTPPictureMsg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPair>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/ImageUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/CallIfSet.h"
#include "core/state/OwnStatus.h"
#include "core/state/PictureMat.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/Steps.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::ImageUtils;
using MivuCore::Request::ServiceMapManager;

namespace {
constexpr qint64 kMiB = 1048576;
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1200;
constexpr int kWidthStep = 40;
constexpr int kHeightStep = 30;
constexpr int kUploadTimeoutSeconds = 120;
constexpr int kWebpQuality = 90;

// The exit has cut the sends off: no step of a photo send starts.
bool exiting() { return sendContext().stopToken().stopRequested(); }

void pushFile(qint64 targetId, bool isGroup, qint64 localId, const QString& path) {
    sendContext().show(targetId, isGroup, ViewEvent::LocalFile, new local_file_event_st(localId, DownloadStatus::Downloaded, path, path));
}

// "{dimension}" of a photo file; empty when its size cannot be read.
QString sizeMetadata(const QString& path) {
    const QSize size = ImageUtils::getImageSize(path);
    media_info_st media;
    media.width = size.width();
    media.height = size.height();
    const QString dimension = sendsteps::dimensionPiece(&media);
    return dimension.isEmpty() ? QString() : QStringLiteral("{%1}").arg(dimension);
}
} // namespace

HTTPPictureMsg::HTTPPictureMsg(const QString& path, const QString& caption, qint64 targetId)
    : path_(path), caption_(caption), targetId_(targetId), givenPath_(path) {}

HTTPPictureMsg::~HTTPPictureMsg() {
    MivuCache::instance()->removePhotoIdSending(localId_);
    // A converted image made for this send only.
    if (givenPath_.contains(QLatin1String("MivuDownloads/tmp/convert_")))
        QFile::remove(givenPath_);
}

void HTTPPictureMsg::setMentions(const QList<_mention_info_*>& mentions) { mentions_ = copiedMentions(mentions); }

void HTTPPictureMsg::setLocalId(qint64 localId) {
    localId_ = localId;
    MivuCache::instance()->setPhotoIdSending(localId);
}

QSize HTTPPictureMsg::shrinkStep(int cols, int rows, int capW, int capH, float ratio, int pass) {
    if (cols <= 0 || rows <= 0)
        return QSize();
    // Whole-number arithmetic gives the truncated product exactly.
    if (ratio > 1.0f) {
        const qint64 w = capW - qint64(kWidthStep) * pass;
        return QSize(int(w), int(rows * w / cols));
    }
    const qint64 h = capH - qint64(kHeightStep) * pass;
    return QSize(int(cols * h / rows), int(h));
}

QPair<int, int> HTTPPictureMsg::encoderParams(const QString& ext) {
    if (ext == QLatin1String("jpeg") || ext == QLatin1String("jpg"))
        return {cv::IMWRITE_JPEG_QUALITY, 99};
    if (ext.compare(QLatin1String("webp"), Qt::CaseInsensitive) == 0)
        return {cv::IMWRITE_WEBP_QUALITY, kWebpQuality};
    return {cv::IMWRITE_PNG_COMPRESSION, 1};
}

ChatMessage HTTPPictureMsg::takenRow() {
    MivuMisc* misc = MivuMisc::instance();
    ChatMessage m = ChatMessage::own(ContentType::Photo, SendStatus::Sending, misc->getChatId(targetId_, isGroup_),
                                     clientId(), localId_);
    m.senderName = misc->getMyName();
    m.body = caption_;
    m.filePath = path_;
    return m;
}

void HTTPPictureMsg::Handle() {
    MivuCache* cache = MivuCache::instance();
    // Past the exit's cut-off the taken row stays (failed at the next start).
    if (cache->isMessageCancel(localId_) || exiting())
        return;
    const int chatId = MivuMisc::instance()->getChatId(targetId_, isGroup_);
    const qint64 clientId = SendTask::clientId();
    MivuModel::instance()->setMessageDownloadStatus(localId_, DownloadStatus::Downloaded);
    const QString name = MivuUtil::getFileNameFromURL(path_);

    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        reportUnreadable(chatId);
        return;
    }
    const qint64 size = file.size();
    file.close();
    Core* core = Core::instance();
    const int resizeMb = core->getMaxSizeResizePhoto();
    if (size > resizeMb * kMiB) {
        reportTooLarge(chatId, clientId, resizeMb);
        return;
    }
    const qint64 chatLimit = core->getMaxSizeChatPhoto() * kMiB;
    const QString uploadPath = size <= chatLimit ? path_ : shrink(name, chatId, chatLimit);
    if (uploadPath.isEmpty() || exiting())
        return;
    send(uploadPath, name, chatId, clientId);
}

QString HTTPPictureMsg::shrink(const QString& name, int chatId, qint64 chatLimit) {
    const QString tmpFolder = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/tmp/");
    QDir().mkpath(tmpFolder);
    const QString tmpPath = tmpFolder + name;
    // The bytes are read once: the ones checked are the ones decoded, whatever
    // happens to the file meanwhile. A picture from outside (a received one
    // sent again) meets the picture caps; the user's own photo only the pixel
    // bound, in any format the shrink decodes, whatever metadata it carries.
    QFile in(path_);
    const QByteArray bytes = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    const QString ext = MivuUtil::getExtensionFromFileName(name);
    const QPair<int, int> param = encoderParams(ext);
    const std::vector<int> params{param.first, param.second};
    const std::string dotExt = ("." + ext).toStdString();

    // Every step below is bounded (a decode within the caps, a resize and
    // encodings at the send's size); the exit is looked for before each.
    const auto abandoned = [this] {
        if (!exiting())
            return false;
        Mivu::Log::Logger_p::getInstance()->log(3, "[Send] the shrink of photo {0} ends with the exit", localId_);
        return true;
    };
    try {
        if (abandoned())
            return QString();
        // The reader that checked the header decodes (a JPEG within what its
        // decoder counts, and stopped by the exit between two of its steps);
        // only the user's own WebP or TIFF, which no reader here reads, is
        // decoded by OpenCV, within the size its header gave.
        bool otherDecoder = false;
        const QImage picture =
            PictureCaps::decodeRaster(bytes, !MivuUtil::isFromOutside(path_), [] { return exiting(); }, &otherDecoder);
        const PictureCaps::JpegCount count = PictureCaps::lastJpegCount();
        if (count.stopped && abandoned())
            return QString();
        if (count.refused)
            Mivu::Log::Logger_p::getInstance()->log(3, "[Send] photo {0} refused by its decoder after {1} scans, {2} passes",
                                                    localId_, count.scans, count.passes);
        const cv::Mat source =
            otherDecoder ? cv::imdecode(cv::Mat(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData())),
                                        cv::IMREAD_UNCHANGED)
                         : mivu_picture::matOf(picture);
        if (source.empty()) {
            reportUnreadable(chatId);
            return QString();
        }
        // The caps come from the decoded picture, whatever reads its format
        // (Qt's reader here reads neither WebP nor TIFF).
        const int capW = qMin(source.cols, kMaxWidth);
        const int capH = qMin(source.rows, kMaxHeight);
        const float ratio = float(source.cols) / float(source.rows);
        int cols = source.cols;
        int rows = source.rows;
        // The steps end when a pass fits; a size that reaches zero cannot be
        // resized and ends in the unreadable report below.
        for (int pass = 0;; ++pass) {
            const QSize target = shrinkStep(cols, rows, capW, capH, ratio, pass);
            if (target.width() <= 0 || target.height() <= 0) {
                reportUnreadable(chatId);
                return QString();
            }
            if (abandoned())
                return QString();
            cv::Mat resized;
            cv::resize(source, resized, cv::Size(target.width(), target.height()), 0, 0, cv::INTER_LINEAR);
            cols = resized.cols;
            rows = resized.rows;
            std::vector<uchar> first;
            std::vector<uchar> second;
            if (abandoned())
                return QString();
            if (!cv::imencode(dotExt, resized, first, params)) {
                reportUnreadable(chatId);
                return QString();
            }
            if (abandoned())
                return QString();
            const cv::Mat again = cv::imdecode(first, cv::IMREAD_UNCHANGED);
            if (again.empty() || !cv::imencode(dotExt, again, second, params)) {
                reportUnreadable(chatId);
                return QString();
            }
            QFile out(tmpPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                reportUnreadable(chatId);
                return QString();
            }
            const qint64 written = out.write(reinterpret_cast<const char*>(second.data()), qint64(second.size()));
            out.close();
            callIfSet(sendContext().shrinkPass, pass, resized.cols, resized.rows, written);
            if (written >= 0 && written <= chatLimit)
                break;
        }
    } catch (const cv::Exception&) {
        reportUnreadable(chatId);
        return QString();
    }
    if (!QFile(tmpPath).open(QIODevice::ReadOnly)) {
        reportUnreadable(chatId);
        return QString();
    }
    return tmpPath;
}

void HTTPPictureMsg::send(const QString& uploadPath, const QString& name, int chatId, qint64 clientId) {
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    const QString folder = MivuUtil::getImageDownloadFolder(targetId_, isGroup_, false);
    if (!keepPath_) {
        const QString copy = folder + QStringLiteral("/%1_%2.%3")
                                          .arg(MvTimeUtilities::currentMSecsSinceEpoch())
                                          .arg(localId_)
                                          .arg(MivuUtil::getExtensionFromFileName(MivuUtil::getFileNameFromURL(path_)));
        path_ = !folder.isEmpty() && QFile::copy(uploadPath, copy) ? copy : uploadPath;
    }

    int status = SendStatus::Failed;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        pushFile(targetId_, isGroup_, localId_, path_);
        reportUnreadable(chatId);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const QSize size = ImageUtils::getImageSize(path_);
    const int width = qMax(0, size.width());
    const int height = qMax(0, size.height());
    pushFile(targetId_, isGroup_, localId_, path_);
    const UploadForm form("fileContent", name.toUtf8(), bytes,
                          (QStringLiteral("image/") + MivuUtil::getExtensionFromFileName(name)).toUtf8());
    if (!form.get()) {
        pushFile(targetId_, isGroup_, localId_, path_);
        reportUnreadable(chatId);
        return;
    }
    const qint64 myId = misc->getMyId();
    cache->setCliMsgIdOfUserId(myId, clientId);

    const QString mentions = mentions_.isEmpty() ? QString() : mentionsArrayText(mentions_);
    media_info_st media;
    media.width = width;
    media.height = height;
    const QString dimension = sendsteps::dimensionPiece(&media);
    const QString mentionsPiece = mentions.isEmpty() ? QString() : QStringLiteral("\"mentions\":") + mentions;
    if (!mentionsPiece.isEmpty() && !dimension.isEmpty())
        metadata_ = QStringLiteral("{%1,%2}").arg(mentionsPiece, dimension);
    else if (!mentionsPiece.isEmpty() || !dimension.isEmpty())
        metadata_ = QStringLiteral("{%1}").arg(mentionsPiece + dimension);

    QList<QPair<QString, QString>> members{{isGroup_ ? "grid" : "toid", QString::number(targetId_)},
                                           {"clientId", QString::number(clientId)}};
    if (!caption_.isEmpty())
        members.append({"desc", caption_});
    if (width > 0 && height > 0) {
        members.append({"width", QString::number(width)});
        members.append({"height", QString::number(height)});
    }
    members.append({"mentionInfo", mentions});
    const QString params = jsonStringObject(members);

    auto message = [&](int rowStatus, qint64 serverId, const QString& link) {
        ChatMessage m = ChatMessage::own(ContentType::Photo, rowStatus, chatId, clientId, localId_);
        m.senderName = misc->getMyName();
        m.body = caption_;
        m.filePath = path_;
        m.msgId = serverId;
        m.link = link;
        m.metadata = metadata_;
        m.contentUrl = thumbUrl_;
        return m;
    };
    auto storeRow = [&](int rowStatus, qint64 serverId, const QString& link) {
        sendsteps::storeRow(message(rowStatus, serverId, link).row());
    };
    // Kept across a crash during the upload; replaced once the answer is applied.
    const bool preStored = chatId > 0;
    if (preStored)
        storeRow(SendStatus::Sending, 0, QString());

    const QString key = Core::instance()->getKey();
    const QString apiPath = isGroup_ ? ApiPath::GROUP_SENDPT : ApiPath::MESSAGE_PHOTO;
    ServiceResult result;
    if (!key.isEmpty()) {
        ServiceRequest request = ServiceRequest::api(ServiceMapManager::getInstance()->getFileUrl(), apiPath, params, key);
        request.timeoutSeconds = kUploadTimeoutSeconds;
        request.progressMode = 1; // abortable at exit
        request.form = form.get();
        result = callService(request, key);
        response_ = result.body;
    }

    if (!response_.isEmpty()) {
        // Only an HTTP 200 is an answer: the body of any other status leaves
        // the record unread (a failed send).
        send_response_st answer;
        sendResponseFromResult(result, &answer);
        errorCode_ = answer.error_code;
        // A failed call was logged by the call; a refusal inside the data is logged here.
        if (errorCode_ != 0 && result.ok())
            Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", result.requestId,
                                            ApiCommandTable::indexForPath(apiPath), errorCode_);
        errorMessage_ = answer.error_message;
        msgId_ = answer.msgId;
        thumbUrl_ = answer.thumbUrl;
        oriUrl_ = answer.oriUrl;
        hdUrl_ = answer.hdUrl;
        // The shared answer table: links, parked receipts (a receipt that
        // overtook this answer raises the status), server notices, refusals.
        status = sendsteps::applyAnswer(answer, targetId_, isGroup_, chatId, localId_, clientId);
        if (errorCode_ == 0 && msgId_ > 0) {
            if (!thumbUrl_.isEmpty())
                cache->pushCacheThumbLink(localId_, thumbUrl_);
            cache->cacheCliMsgIdWithLocalId(clientId, localId_);
            cache->setLocalPathImageWithLocalId(localId_, path_);
        } else if (errorCode_ == 117) {
            sendContext().show(targetId_, isGroup_, ViewEvent::Notice, new text_event_st(-1, errorMessage_));
        }
    }

    const QString link = hdUrl_.isEmpty() ? oriUrl_ : hdUrl_;
    const bool cancelled = cache->isMessageCancel(localId_);
    if (preStored && cancelled) {
        // Deleted while uploading: the row stored for the crash case goes too.
        mivu::DbUtils::instance()->DeleteOneMessage(localId_);
    }
    if (chatId > 0 && !cancelled) {
        // The copy takes its link's name only once the service has the photo.
        if (msgId_ > 0 && !link.isEmpty()) {
            const QString hashed = Utils::genaratePrefix(QString::number(msgId_)) + QLatin1Char('_') +
                                   QString::fromLatin1(
                                       QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Md5).toHex());
            const QString renamed = folder + QStringLiteral("/%1.%2").arg(
                                                 hashed, MivuUtil::getExtensionFromFileName(
                                                             MivuUtil::getFileNameFromURL(path_)));
            if (QFile::rename(path_, renamed)) {
                path_ = renamed;
                pushFile(targetId_, isGroup_, localId_, path_);
                cache->setLocalPathImageWithLocalId(localId_, path_);
            }
        }
        storeRow(status, msgId_, link);
        if (!isGroup_)
            cache->setUserIdStrangerHasFromMe(targetId_, 1);
        MivuUtil::StoreOwnPreview(targetId_, myId, clientId, localId_, ContentType::Photo, isGroup_, status,
                                  Utils::formatPreview(ContentType::Photo, caption_), chatId);
    }

    sendsteps::reportStatus(targetId_, isGroup_, localId_, status);
    ChatMessage shown = message(status, msgId_, link);
    const QSize onDisk = ImageUtils::getImageSize(path_);
    shown.width = onDisk.width();
    shown.height = onDisk.height();
    sendContext().show(targetId_, isGroup_, ViewEvent::MessageList,
                       new message_list_event_st(ContentType::Photo, chatId, {shown.viewItem()}));
}

void HTTPPictureMsg::reportTooLarge(int chatId, qint64 clientId, int limitMb) {
    report(StringHelper::noticeText(859).arg(limitMb), chatId, clientId, clientId);
}

void HTTPPictureMsg::reportUnreadable(int chatId) {
    // No client id was handed out yet: the row takes the current time and no
    // client message id.
    report(StringHelper::noticeText(860), chatId, MvTimeUtilities::currentMSecsSinceEpoch(), 0);
}

void HTTPPictureMsg::report(const QString& text, int chatId, qint64 time, qint64 cliMsgId) {
    mivu::steps::pass("photo refused");
    sendContext().show(targetId_, isGroup_, ViewEvent::Notice, new text_event_st(-1, text));
    sendsteps::pushStatus(targetId_, isGroup_, localId_, SendStatus::Failed);
    ChatMessage m = ChatMessage::own(ContentType::Photo, SendStatus::Failed, chatId, time, localId_);
    m.cliMsgId = cliMsgId;
    m.senderName = MivuMisc::instance()->getMyName();
    m.body = caption_;
    m.filePath = path_;
    m.msgId = msgId_;
    m.metadata = sizeMetadata(path_);
    // A photo the user deleted while it was read or shrunk stays deleted.
    sendsteps::storeRow(m.row());
    pushFile(targetId_, isGroup_, localId_, path_);
    ownstatus::setOwn(localId_, SendStatus::Failed);
    // The failed row is the conversation's newest message, as an answered send's is.
    if (chatId > 0) {
        if (!isGroup_)
            MivuCache::instance()->setUserIdStrangerHasFromMe(targetId_, 1);
        MivuUtil::StoreOwnPreview(targetId_, MivuMisc::instance()->getMyId(), time, localId_, ContentType::Photo,
                                  isGroup_, SendStatus::Failed, Utils::formatPreview(ContentType::Photo, caption_),
                                  chatId);
    }
}
