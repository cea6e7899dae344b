// Applying one received message by its content type: paths, downloads,
// recalls, deletions, the stored row, the model record and the view events.
#include <algorithm>
#include <memory>
#include <mutex>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "mvutils/Steps.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/ContentRecords.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/receive/ReceiveServices.h"
#include "core/send/MessageStatusEvent.h"
#include "core/state/ChatMessage.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

constexpr int kRecallUnknownText = 838;
constexpr int kOtherTypeText = 843;
constexpr int kDrawingText = 844;
// A message of another user younger than this counts as fresh (event 1028).
constexpr qint64 kFreshMs = 180000;
// GIFs found through the GIF search service keep type 47; others become 48.
const QLatin1String kGifServiceHost("giphy.com");
const QLatin1String kDefaultAvatar(":/image/res/avatar_user_default.svg");

// The cache file name of a link: the hex MD5 of the link, with the prefix and
// an underscore in front when there is a prefix.
QString cacheFileName(const QString& link, const QString& prefix) {
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Md5).toHex());
    return prefix.isEmpty() ? md5 : prefix + QLatin1Char('_') + md5;
}

// The extension of a photo link (".jpg"); only a short run of letters and
// digits is taken, so the link can never add folders to the local path.
QString linkExtension(const QString& link) {
    const int dot = link.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString ext = link.mid(dot);
    static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9]{1,8}$"));
    return plain.match(ext).hasMatch() ? ext : QString();
}

// Links in received texts are probed only over the web: http or https, or a
// bare host name, which reads as http. Any other scheme (file, ftp, mailto,
// javascript, ...) is never fetched on a stranger's behalf.
bool probeable(const QString& link) {
    const QUrl url = QUrl::fromUserInput(link);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool inModel(qint64 conversationId, bool isGroup) {
    DataMessage* newest = MivuModel::instance()->getNewestMessage(conversationId, isGroup);
    const bool found = newest != nullptr;
    delete newest;
    return found;
}

} // namespace

struct MessageContentProcessor::Applied {
    qint64 localId;
    QString content;
    int type;
    qint64 time;
    QString displayName;
    qint64 senderId;
    qint64 conversationId;
    bool isGroup;
    int stickerCategory;
    int stickerId;
    int stickerType;
    qint64 msgId;
    QString link;
    int cardKind;
    QString title;
    QString thumbnail;
    QString content2;
    bool lastInBatch;
    int chatId;
    qint64 actionId;
    int status;
    QList<_mention_info_*> mentions;
    _quote_info_* quote;
    QList<_contentAct*> actions;
    qint64 myId = 0;
    QString filePath = {};
    QString thumbPath = {};
    QString preview = {};
    qint64 extra = 0;
    bool mentionsMe = false;
    // The media to fetch for this message, queued once its row is stored:
    // the downloads write into that row.
    QList<download_item_st*> downloads = {};
    bool fetchSticker = false;

    // Adds a fetch of `url` for this message's row; the caller fills in
    // what the kind needs beyond the row and the link.
    download_item_st* download(int contentType, const QString& url) {
        download_item_st* item = download_item_st::forRow(contentType, localId, url, conversationId, isGroup);
        downloads << item;
        return item;
    }

    ~Applied() {
        qDeleteAll(downloads);
        qDeleteAll(mentions);
        qDeleteAll(actions);
        delete quote;
    }
};

void MessageContentProcessor::setLinkCard(const QString& title, const QString& description, const QString& link,
                                          const QString& thumbnail, const QString& mediaTitle,
                                          const QString& streamUrl, const QString& artist, const QString& source,
                                          int mediaType) {
    cardTitle_ = title;
    cardDescription_ = description;
    cardLink_ = link;
    cardThumbnail_ = thumbnail;
    cardMediaTitle_ = mediaTitle;
    cardStreamUrl_ = streamUrl;
    cardArtist_ = artist;
    cardSource_ = source;
    cardMediaType_ = mediaType;
}

void MessageContentProcessor::setLocation(const QString& longitude, const QString& latitude,
                                          const QString& description) {
    longitude_ = longitude;
    latitude_ = latitude;
    locationDescription_ = description;
}

void MessageContentProcessor::setContactCard(const QString& title, const QString& avatarUrl, qint64 userId) {
    contactTitle_ = title;
    contactAvatarUrl_ = avatarUrl;
    cardId_ = userId;
}

void MessageContentProcessor::setStickerSetCard(const QString& title, const QString& iconUrl, qint64 categoryId) {
    stickerSetTitle_ = title;
    stickerSetIconUrl_ = iconUrl;
    stickerSetCategory_ = categoryId;
}

void MessageContentProcessor::setDeletionLists(const QList<qint64>& authors, const QList<qint64>& conversations,
                                               const QList<qint64>& cliMsgIds, const QList<qint64>& globalMsgIds,
                                               const QList<int>& types) {
    deletionAuthors_ = authors;
    deletionConversations_ = conversations;
    deletedCliMsgIds_ = cliMsgIds;
    deletedGlobalMsgIds_ = globalMsgIds;
    deletionTypes_ = types;
}

void MessageContentProcessor::queueNewestPage(qint64 conversationId, bool isGroup, int chatId) {
    HistoryRequest newest;
    newest.targetId = conversationId;
    newest.isGroup = isGroup;
    newest.chatId = chatId;
    auto* page = receiveTasks().make<MivuLoadMoreMessage>(newest);
    page->setClearLoadingMark(true);
    receiveTasks().push(HTTPQueueReceive::instance(), page);
    MivuCache::instance()->cacheIdCurrentLoadMore(conversationId, isGroup);
}

RemoteDeletions MessageContentProcessor::deletions() const {
    return {deletionAuthors_, deletionConversations_, deletedGlobalMsgIds_, deletedCliMsgIds_,
            deletionTypes_};
}

// A deletion naming a conversation that is not in memory: a message deletion
// loads the newest page first and is applied behind it on the receive queue; a
// conversation deletion runs here. True when the deletion was handled so.
bool MessageContentProcessor::deletionOutOfMemory(bool lastInBatch) {
    const int n = std::min({deletionConversations_.size(), deletionTypes_.size()});
    qint64 previous = 0;
    for (int i = 0; i < n; ++i) {
        const qint64 conversation = deletionConversations_.at(i);
        if (conversation == previous)
            continue;
        previous = conversation;
        const int type = deletionTypes_.at(i);
        const bool group = type != DeletionKind::UserMessage && type != DeletionKind::UserConversation;
        if (inModel(conversation, group) || MivuCache::instance()->isIdCurrentLoadMore(conversation, group))
            continue;
        if (type == DeletionKind::UserMessage || type == DeletionKind::GroupMessage) {
            queueNewestPage(conversation, group, MivuMisc::instance()->getChatId(conversation, group));
            if (lastInBatch)
                flushPreviews();
            receiveServices()->queueDeletions(deletions(), true);
            return true;
        }
        receiveServices()->deleteConversation(conversation, group);
        receiveServices()->show(conversation, group, ViewEvent::ConversationDeleted, nullptr);
        return true;
    }
    return false;
}

void MessageContentProcessor::replaceMentions(Applied& a, const QString& text) {
    // One pass over the spans in position order (as read), each written once:
    // a span that starts inside the one before it, or past the text, keeps
    // the text as it is.
    QString shown;
    shown.reserve(text.size());
    int done = 0;
    for (const _mention_info_* m : a.mentions) {
        if (!m)
            continue;
        if (m->uid == a.myId)
            a.mentionsMe = true;
        if (m->pos < done || m->len < 0 || m->pos > text.size())
            continue;
        const QString name = receiveServices()->name(m->uid);
        if (name.isEmpty())
            continue;
        shown.append(text.midRef(done, m->pos - done));
        shown.append(QLatin1Char('@')).append(name);
        done = m->pos + int(std::min<qint64>(m->len, text.size() - m->pos));
    }
    shown.append(text.midRef(done));
    a.preview = shown;
}

void MessageContentProcessor::sticker(Applied& a) {
    QString path = MivuUtil::genarateUrlSticker(a.stickerId, a.stickerCategory, MivuMisc::instance()->getDataDir());
    if (path.isEmpty()) {
        path = MivuCreateContent::getStickerPath(a.stickerId, a.stickerCategory);
        // Set before the download is queued: a quick download's own status
        // and the type its reply names come after these, never before.
        MivuModel::instance()->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
        MivuCache::instance()->setStickerCatAndType(a.stickerCategory, a.stickerType);
        a.fetchSticker = true;
    } else {
        MivuModel::instance()->setMessageDownloadStatus(a.localId, DownloadStatus::Downloaded);
    }
    a.filePath = a.thumbPath = path;
    a.preview = Utils::formatPreview(ContentType::Sticker, QString());
}

void MessageContentProcessor::photo(Applied& a) {
    MivuModel::instance()->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
    const qint64 serverId = MivuCache::instance()->getMsgIdFromLocalId(a.localId);
    const QString prefix = serverId > 0 ? Utils::genaratePrefix(QString::number(serverId)) : QString();
    const QString path = MivuUtil::getImageDownloadFolder(a.conversationId, a.isGroup, false) + QLatin1Char('/') +
                         cacheFileName(a.link, prefix) + linkExtension(a.link);
    a.filePath = a.thumbPath = path;
    replaceMentions(a, a.title);
    if (a.type == ContentType::Photo) {
        contentUrl_ = a.thumbnail;
        cardLink_ = a.link;
        a.preview = Utils::formatPreview(ContentType::Photo, a.preview).trimmed();
    } else {
        contentUrl_ = a.link;
        a.preview = Utils::formatPreview(ContentType::Doodle, QString());
    }
    a.content = a.title;
    // Kept now, not only when a history page reads the row: a re-download
    // asked for before then finds the link and the path.
    MivuCreateContent::cachePicture(a.localId, a.link, path);
}

// Any content the engine does not show itself is stored as a text.
static void storeAsText(int originalType, QString& content, QString& preview, int& type,
                        const QString& displayName) {
    content = originalType == ContentType::Drawing ? StringHelper::getAppString(kDrawingText).arg(displayName)
                                : StringHelper::getAppString(kOtherTypeText);
    preview = content;
    type = ContentType::Text;
}

void MessageContentProcessor::card(Applied& a) {
    const std::shared_ptr<const ReceiveServices> held = receiveServices();
    const ReceiveServices& services = *held;
    switch (a.cardKind) {
    case 5: // missed call
        a.type = ContentType::Call;
        a.extra = -1;
        a.content = a.preview = Utils::formatPreviewCall(-1, false);
        return;
    case 3: { // link
        a.type = cardMediaType_ == 0 ? ContentType::LinkMiddle : cardMediaType_ == 1 ? ContentType::LinkFirst : ContentType::LinkLast;
        MivuModel::instance()->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
        a.thumbPath =
            MivuUtil::getImageFilePathDownload(a.conversationId, a.isGroup, cardThumbnail_, a.localId, true);
        a.content = !cardTitle_.isEmpty() ? cardTitle_ : !cardMediaTitle_.isEmpty() ? cardMediaTitle_ : cardLink_;
        replaceMentions(a, a.content);
        a.preview = Utils::formatPreview(ContentType::Text, a.preview);
        a.filePath = cardSource_;
        a.link = cardLink_;
        contentUrl_ = cardThumbnail_;
        a.download(DownloadJob::LinkThumbnail, cardThumbnail_)->localPath = a.thumbPath;
        return;
    }
    case 2: { // contact
        a.type = ContentType::ContactCard;
        QString avatar = kDefaultAvatar;
        CachedProfile profile;
        if (services.profile(cardId_, &profile)) {
            a.content = profile.name;
            if (!profile.avatarPath.isEmpty())
                avatar = profile.avatarPath;
        } else {
            services.fetchProfileSilent(cardId_);
            a.content = contactTitle_;
        }
        cardLink_ = QString::number(cardId_);
        a.preview = Utils::formatPreview(ContentType::ContactCard, a.content);
        contentUrl_ = contactAvatarUrl_;
        a.thumbPath = avatar;
        return;
    }
    case 4: { // sticker set
        a.type = ContentType::StickerSet;
        cardId_ = stickerSetCategory_;
        contentUrl_ = stickerSetIconUrl_;
        QString icon = services.stickerCategoryIcon(int(stickerSetCategory_));
        // The icon of a set not installed is this card's own picture, kept
        // beside the link cards' ones: never in the set's sticker folder,
        // where a sticker of the set would be taken from.
        if (icon.isEmpty() && !stickerSetIconUrl_.isEmpty())
            icon = MivuUtil::getImageFilePathDownload(a.conversationId, a.isGroup, stickerSetIconUrl_, a.localId, true);
        a.content = stickerSetTitle_;
        a.filePath = icon;
        if (!icon.isEmpty() && !QFileInfo::exists(icon))
            services.fetchStickerSetIcon(stickerSetCategory_ > -1 ? int(stickerSetCategory_) : -1, a.conversationId,
                                         a.isGroup, a.localId, stickerSetIconUrl_, icon);
        a.preview = Utils::formatPreview(ContentType::StickerSet, a.content);
        return;
    }
    default:
        storeAsText(ContentType::Recommended, a.content, a.preview, a.type, a.displayName);
        return;
    }
}

void MessageContentProcessor::setPreview(const Applied& a, qint64 localId, int type, const QString& text,
                                         bool mentionsMe) {
    auto* preview = new _preview_event;
    preview->localId = localId;
    preview->contentType = type;
    preview->text = text;
    preview->senderId = a.senderId;
    preview->time = a.time;
    preview->status = a.status;
    preview->mentionsMe = mentionsMe;
    preview->fromSync = fromSync_;
    MivuMisc::instance()->setPreview(a.conversationId, a.isGroup, preview);
    mivu::steps::pass("received preview set");
    if (a.lastInBatch)
        flushPreviews();
}

// Only the sender of a message recalls it, and only in its own conversation
// (a group's member their own message there; the user, from any device,
// the user's own): the stored row must name this conversation's chat and the
// recaller as its sender.
bool MessageContentProcessor::recallerSent(const Applied& a, qint64 recalled, ChatMessage* stored) {
    return ChatMessage::readStored(a.chatId, recalled, stored) && stored->senderId == a.senderId;
}

int MessageContentProcessor::recall(Applied& a) {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // Applied once: the same recall received again ends here.
    if (cache->isCliMsgIdDuplicate(a.senderId, recalledGlobalMsgId_))
        return 0;
    qint64 recalled = cache->getLocalIdFromMsgId(recalledGlobalMsgId_);
    if (recalled == -1)
        recalled = db->getLocalIdFromMsgId(recalledGlobalMsgId_);
    if (recalled == -1) {
        receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::Notice,
             new text_event_st(-1, StringHelper::noticeText(kRecallUnknownText)));
        return -1;
    }
    ChatMessage stored;
    if (!recallerSent(a, recalled, &stored)) {
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] recall of {} by {} in {} refused: not the sender's message there",
                                                recalled, a.senderId, a.conversationId);
        if (a.lastInBatch)
            flushPreviews();
        return -1;
    }
    MivuModel::instance()->setMessageUndo(recalled);

    const int recalledType = stored.contentType;
    if (recalledType == ContentType::Voice && Core::instance()->GetAudioPlayingId() == recalled)
        receiveServices()->stopVoicePlayback();
    MivuDbUtils::UpdateUndoMsgContent(recalled);
    // Once the row no longer names them: a file another row shares stays.
    static const QList<int> withFiles{ContentType::Voice,    ContentType::Photo,     ContentType::Doodle,
                                      ContentType::Video,    ContentType::LinkFirst, ContentType::LinkMiddle,
                                      ContentType::LinkLast, ContentType::Gif,       ContentType::ListGif};
    if (withFiles.contains(recalledType)) {
        receiveServices()->removeLocalFile(stored.filePath);
        receiveServices()->removeLocalFile(stored.thumbnailPath);
    }
    receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::MessageRecalled, new recall_event_st(ContentType::Recall, recalled));

    setPreview(a, recalled, ContentType::Recall, QString(), false);
    MivuDbUtils::InsertMsgId(a.msgId);

    // Messages quoting the recalled one show it as recalled from now on: the
    // quotes of this row (its own client id and sender), not of whatever
    // client id the recall names.
    const RecalledQuotes quotes = RecalledQuotes::of(stored, rewriteForRecall);
    quotes.forEachConversation([](qint64 id, bool isGroup, const QList<qint64>& localIds) {
        receiveServices()->show(id, isGroup, ViewEvent::RecalledQuotesUpdated, new id_list_event_st(localIds));
    });
    if (!quotes.empty())
        quotes.store();
    return 0;
}

int MessageContentProcessor::process(qint64 localId, QString content, int contentType, qint64 time,
                                     const QString& displayName, qint64 senderId, qint64 conversationId, bool isGroup,
                                     int stickerCategory, int stickerId, int stickerType, qint64 msgId, QString link,
                                     int cardKind, QString title, QString thumbnail, const QString& content2,
                                     bool lastInBatch, int chatId, qint64 actionId, int status,
                                     QList<_mention_info_*> mentions, _quote_info_* quote,
                                     QList<_contentAct*> actions) {
    Applied a{localId,    std::move(content), contentType, time,   displayName, senderId, conversationId,
              isGroup,    stickerCategory,    stickerId,   stickerType, msgId,     std::move(link), cardKind,
              std::move(title), std::move(thumbnail), content2, lastInBatch, chatId, actionId, status,
              std::move(mentions), quote,     std::move(actions)};
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    a.myId = MivuMisc::instance()->getMyId();
    contentUrl_.clear();

    if (a.type == ContentType::Deletion) {
        // A deletion is the user's own act on another device: from anyone
        // else it deletes nothing.
        if (!mine_) {
            Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] deletion from {} refused: not the user's own",
                                                    a.senderId);
            if (a.lastInBatch)
                flushPreviews();
            return 0;
        }
        if (deletionOutOfMemory(a.lastInBatch))
            return 0;
        if (a.lastInBatch)
            flushPreviews();
        receiveServices()->queueDeletions(deletions(), false);
        return 0;
    }
    if (!inModel(a.conversationId, a.isGroup) && !cache->isIdCurrentLoadMore(a.conversationId, a.isGroup))
        queueNewestPage(a.conversationId, a.isGroup, a.chatId);

    mivu::DbUtils::instance()->UpdateChatInfo(a.conversationId, a.isGroup ? "GROUP" : "P2P", a.time);

    if (mine_) {
        // The user's own message from another device, at what the service
        // said and what a receipt that came first left parked. A group's seen
        // counts only as delivered, as every receipt of a group message does
        // (a seen parked before the message was known as the group's too).
        a.status = std::max(a.status, cache->takeParkedStatusOfSend(a.msgId, a.conversationId, a.isGroup));
        if (a.isGroup && a.status == SendStatus::Seen)
            a.status = SendStatus::Delivered;
        model->setMessageAckStatus(a.localId, a.status);
    } else {
        const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
        if (now - a.time < kFreshMs) {
            receiveServices()->setLastActionTime(a.isGroup ? a.senderId : a.conversationId, now);
            receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::UserUpdated, nullptr);
        }
    }

    switch (a.type) {
    case ContentType::Text:
        replaceMentions(a, a.content);
        break;
    case ContentType::Sticker:
        sticker(a);
        break;
    case ContentType::Voice: {
        const QString path = MivuMisc::instance()->GetLocalPathFromUrl(a.link, ContentType::Voice);
        a.filePath = a.thumbPath = path;
        model->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
        cache->setLocalIdWithAudioPath(a.localId, path);
        a.download(ContentType::Voice, a.link);
        a.preview = Utils::formatPreview(ContentType::Voice, QString());
        break;
    }
    case ContentType::Video: {
        model->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
        a.content = a.title;
        a.extra = a.content2.toLongLong();
        a.thumbPath = MivuMisc::instance()->GetLocalPathFromUrl(a.thumbnail, ContentType::Video);
        a.filePath = MivuMisc::instance()->GetLocalPathFromUrl(a.link, ContentType::Video);
        download_item_st* item = a.download(ContentType::Video, a.link);
        item->duration = a.content2;
        item->thumbnailUrl = a.thumbnail;
        item->title = a.title;
        a.preview = Utils::formatPreview(ContentType::Video, a.title);
        model->setThumbFileUrl(a.localId, a.thumbnail);
        cardMediaTitle_ = a.thumbnail;
        contentUrl_ = a.thumbnail;
        break;
    }
    case ContentType::File: {
        a.title.remove(QLatin1String(".gz"));
        a.content = a.title;
        // The size as sent (64-bit); -1 when it is not a size at all.
        bool sized = false;
        a.extra = a.content2.toLongLong(&sized);
        if (!sized || a.extra < 0)
            a.extra = -1;
        a.preview = Utils::formatPreview(ContentType::File, a.title);
        a.thumbPath = Utils::getFileThumb(a.title);
        contentUrl_ = a.link;
        break;
    }
    case ContentType::Recall:
        return recall(a);
    case ContentType::Recommended:
        card(a);
        break;
    case ContentType::Location:
        a.preview = Utils::formatPreview(ContentType::Location, locationDescription_);
        a.content = locationDescription_;
        a.filePath = longitude_;
        a.thumbPath = latitude_;
        cardLink_ = a.title;
        cache->setLongLatId(a.localId, longitude_, latitude_);
        break;
    case ContentType::Gif:
        if (!a.link.contains(kGifServiceHost))
            a.type = ContentType::ListGif;
        a.thumbPath = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/picture/") +
                      (a.isGroup ? QStringLiteral("%1_group/") : QStringLiteral("%1/")).arg(a.conversationId) +
                      QStringLiteral("%1_%2.png").arg(a.time).arg(a.localId);
        contentUrl_ = a.thumbPath;
        a.preview = Utils::formatPreview(a.type, QString());
        cache->setLocalIdUrl(a.localId, a.link);
        model->setThumbFileUrl(a.localId, a.link);
        model->setMessageDownloadStatus(a.localId, DownloadStatus::Downloading);
        break;
    case ContentType::Photo:
    case ContentType::Doodle:
        photo(a);
        break;
    case ContentType::ListAction:
        if (!a.actions.isEmpty() && a.actions.first())
            a.content = a.preview = a.actions.first()->title;
        break;
    default:
        storeAsText(a.type, a.content, a.preview, a.type, a.displayName);
        break;
    }
    storeAndAnnounce(a);
    return 0;
}

void MessageContentProcessor::storeAndAnnounce(Applied& a) {
    MivuCache* cache = MivuCache::instance();
    const bool file = a.type == ContentType::File;

    ChatMessage m;
    m.contentType = a.type;
    m.status = a.status;
    m.itemStatus = file ? int(SendStatus::Forwarded) : 0;
    m.isMine = mine_;
    m.chatId = a.chatId;
    m.senderId = a.senderId;
    m.senderName = mine_ ? MivuMisc::instance()->getMyName() : a.displayName;
    m.time = a.time;
    m.msgId = a.msgId;
    m.cliMsgId = cliMsgId_;
    m.localId = a.localId;
    m.actionId = a.actionId;
    m.body = a.content;
    m.title = a.title;
    m.filePath = a.filePath;
    m.thumbnailPath = a.thumbPath;
    m.link = cardLink_;
    m.mediaTitle = cardMediaTitle_;
    m.source = cardSource_;
    m.description = cardDescription_;
    m.contentUrl = contentUrl_;
    if (file)
        m.checksum = a.thumbnail;
    m.metadata = metadataText(a.mentions, a.quote, width_, height_, a.actions);
    m.extraNumber = a.extra;
    m.stickerId = a.stickerId;
    m.stickerCategory = a.stickerCategory;
    m.cardId = cardId_;
    m.width = width_;
    m.height = height_;
    m.quoteCliMsgId = a.quote ? a.quote->cliMsgId : 0;
    m.flags = a.isGroup && a.mentionsMe ? 1 : 0;

    DataMessage* record = m.modelRecord(a.mentions, a.actions);
    a.mentions.clear(); // the record's now
    a.actions.clear();
    record->isLocal = false; // received: even a message of mine was not sent from here
    MivuModel::instance()->addMessage(a.conversationId, a.isGroup, record, false);

    message_item_st* item = m.viewItem();
    if (item && file)
        item->senderId = -1; // a received file's item names no sender
    if (item)
        receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::MessageList, new message_list_event_st(item->type, a.chatId, {item}));
    if (a.mentionsMe)
        receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::MentionsMe, new message_status_st(a.localId, -1));

    setPreview(a, a.localId, a.type, a.preview, a.mentionsMe);
    if (!a.isGroup && mine_)
        cache->setUserIdStrangerHasFromMe(a.conversationId, 1);

    MivuDbUtils::InsertMessage(m.row());

    if (a.type == ContentType::Text && !a.content.isEmpty()) {
        QList<Utils::LinkParsedInfo> links;
        Utils::parseLink(links, a.content, 1, -1, -1, -1);
        const QString first = links.isEmpty() ? QString() : links.first().link;
        if (!first.isEmpty() && probeable(first))
            receiveServices()->probeLink(first, a.conversationId, a.isGroup, a.localId, a.senderId, a.time);
    }
    MivuDbUtils::InsertMsgId(a.msgId);

    if (a.type == ContentType::Gif || a.type == ContentType::ListGif)
        receiveServices()->downloadGif(a.link, a.thumbPath, a.thumbnail, a.conversationId, a.isGroup, a.localId);
    if (!file && !a.link.isEmpty())
        MivuDbUtils::UpdateFileUrlPath(a.localId, QStringLiteral("LocalId"), a.link, QStringLiteral("Url"));
    // Only now that the row is stored: a download finished before would
    // update no row, and what it writes there (a clip's duration, a
    // sticker's file) would be lost.
    for (download_item_st* item : a.downloads)
        receiveServices()->addDownload(item);
    a.downloads.clear();
    if (a.fetchSticker)
        receiveServices()->downloadSticker(a.stickerCategory, a.stickerId, a.stickerType, a.localId,
                                          a.conversationId, a.isGroup);
    if (file) {
        MivuDbUtils::UpdateUrlShareFile(a.localId, QStringLiteral("LocalId"), a.link,
                                        QStringLiteral("ThumbnailPath"));
        cache->setLocalIdWithUrlShareFile(a.localId, a.link);
        // A file of unknown size is never fetched silently.
        if (a.extra >= 0 && a.extra < kSilentDownloadLimit) {
            auto* job = new silent_download_job_st;
            job->url = a.link;
            job->conversationId = a.conversationId;
            job->isGroup = a.isGroup;
            job->localId = a.localId;
            job->localPath = MivuMisc::GetLocalPathForCacheFile(a.link);
            job->fileSize = a.extra;
            job->checksum = a.thumbnail;
            receiveServices()->addSilentDownload(job);
        }
        receiveServices()->show(a.conversationId, a.isGroup, ViewEvent::FileProgress, new message_status_st(a.localId, FileStatus::OnService));
        cache->setLocalIdWithFileSize(a.localId, a.extra);
        cache->setLocalIdWithCheckSum(a.localId, a.thumbnail);
        MivuModel::instance()->cacheShareFileProgress(a.localId, SendStatus::Forwarded);
    }
    cache->cacheCliMsgIdWithLocalId(cliMsgId_, a.localId);
}

void MessageContentProcessor::flushPreviews() {
    MivuMisc* misc = MivuMisc::instance();
    const qint64 me = misc->getMyId();
    const auto flush = [&](const QMap<qint64, _preview_event*>& previews, bool isGroup) {
        for (auto it = previews.cbegin(); it != previews.cend(); ++it) {
            _preview_event* p = it.value();
            const int chatId = misc->getChatId(it.key(), isGroup);
            // A message of the account's own counts, sent from another device.
            const bool ownHeld = MivuUtil::HoldsOwnMessage(it.key(), isGroup, chatId, p->senderId == me);
            p->ownMessage = ownHeld;
            // Written and shown as one step: a deletion's rewrite or a send's
            // preview that comes next is also shown after this one.
            const std::lock_guard<std::recursive_mutex> previewLock(MivuUtil::previewMoveLock());
            // The event says the status the stored preview holds (a received
            // file's is read from its transfer).
            const std::unique_ptr<_preview> stored(MivuUtil::CreatePreview(
                it.key(), p->senderId, p->time, p->localId, p->contentType, isGroup, p->status, p->text, chatId,
                ownHeld ? 1 : 0, false));
            // An older message than the one the preview names (a history
            // page's, the rest of a burst after a newer send) is not shown as
            // the conversation's last either.
            if (!stored) {
                delete p;
                continue;
            }
            p->status = stored->status;
            receiveServices()->show(it.key(), isGroup, ViewEvent::Preview, p); // the event owns the record now
        }
    };
    // Each map is taken whole: a preview another queue sets meanwhile stays
    // for its own flush (never cleared here unwritten).
    flush(misc->getMapGroupPreview(), true);
    flush(misc->getMapUserPreview(), false);
}
