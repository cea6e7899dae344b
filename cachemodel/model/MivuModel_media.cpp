// The model's media caches: GIF frames and delays of the three GIF kinds, the
// stop flags and loading registry the GIF loaders and the front end share,
// thumbnails, share-file progress, voice durations, default pictures and the
// groups' avatar texts. Each cache has its own lock, taken for one operation.
#include "cachemodel/model/ConversationLock.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"

#include <mutex>

// Plain standard locks: non-recursive like QMutex, and visible to the
// thread sanitizer.
using Lock = std::lock_guard<std::mutex>;

namespace {

// A map of lists with the frame and delay rules.
template <typename K, typename V> class ListCache {
public:
    // A key whose stored list is empty counts as free, so an empty list can be replaced but a
    // filled one is kept. After a set with [a, b], a set with [c] changes nothing until `take` or
    // `clear` has removed the first list.
    void setIfEmpty(const K& key, const QList<V>& list) {
        Lock l(lock_);
        if (map_.value(key).isEmpty())
            map_.insert(key, list);
    }
    // Hands out an implicitly shared copy, so a later `appendIfPresent` changes the cached list
    // and not the one the caller holds. A key that is absent gives an empty list, the same answer
    // as a key stored with one.
    QList<V> get(const K& key) {
        Lock l(lock_);
        return map_.value(key);
    }
    // Finding and erasing happen under one lock hold, so of two threads taking the same key only
    // one gets the list.
    QList<V> take(const K& key) {
        Lock l(lock_);
        const auto it = map_.find(key);
        if (it == map_.end() || it->isEmpty())
            return {};
        // The list is copied out before the erase, because erasing destroys the element that `it`
        // points to.
        QList<V> list = *it;
        map_.erase(it);
        return list;
    }
    // Adds only to a list that has been set and not yet taken. False means the key is absent or
    // its list is empty, and `more` is then dropped instead of starting a new list that would lack
    // its first part.
    bool appendIfPresent(const K& key, const QList<V>& more) {
        Lock l(lock_);
        const auto it = map_.find(key);
        if (it == map_.end() || it->isEmpty())
            return false;
        *it += more;
        return true;
    }
    void clear() {
        Lock l(lock_);
        map_.clear();
    }

private:
    std::mutex lock_;
    QMap<K, QList<V>> map_;
};

// A map of plain values under its own lock.
template <typename K, typename V> class ValueCache {
public:
    void set(const K& key, const V& value) {
        Lock l(lock_);
        map_.insert(key, value);
    }
    V get(const K& key, const V& absent) {
        Lock l(lock_);
        return map_.value(key, absent);
    }
    // Tells a stored empty value from no value, which `get` cannot do when `absent` is empty too.
    // `out` may be null to test for presence only, and it is left untouched on a miss.
    bool find(const K& key, V* out) {
        Lock l(lock_);
        const auto it = map_.constFind(key);
        if (it == map_.constEnd())
            return false;
        if (out)
            *out = *it;
        return true;
    }
    void remove(const K& key) {
        Lock l(lock_);
        map_.remove(key);
    }
    template <typename Fn> auto locked(Fn fn) {
        Lock l(lock_);
        return fn(map_);
    }

private:
    std::mutex lock_;
    QMap<K, V> map_;
};

// Decides which messages updateThumbImages looks at. The GIF types are not among them, so that
// walk neither reports nor purges a GIF message.
bool isThumbnailType(int type) {
    return type == ContentType::Photo || type == ContentType::Video || type == ContentType::Doodle ||
           type == ContentType::LinkFirst || type == ContentType::LinkMiddle || type == ContentType::LinkLast;
}
bool isGifType(int type) {
    return type == ContentType::Gif || type == ContentType::ListGif;
}
// The window counts positions in the whole message list, not media messages. In a list of 30,
// index 29 has position 0 and index 4 has position 25, the last one inside; index 3 has position
// 26 and is outside.
constexpr int kThumbnailWindow = 26; // media messages among the newest this many keep their thumbnails

// A picture that cannot be read gives a null QImage and no error, so the default pictures built
// from it may be null. The SVG paths need Qt's SVG image format plugin at run time.
QImage load(const char* path) {
    return QImage(QString::fromLatin1(path));
}

DefaultImages loadDefaultImages() {
    DefaultImages d;
    d.userAvatar = load(":/image/res/avatar_user_default.svg");
    d.groupAvatar = load(":/image/res/avatar_group_default.svg");
    d.sticker = load(":/image/res/sticker_default.png");
    d.image = load(":/image/res/img_default.png");
    d.imageLoading = load(":/image/res/img_default_loading.png");
    d.imageLoadingEn = load(":/image/res/img_default_loading_en.png");
    d.video = load(":/image/res/video_default.png");
    d.videoLoading = load(":/image/res/video_default_loading.png");
    d.videoLoadingEn = load(":/image/res/video_default_loading_en.png");
    d.richThumb = load(":/image/res/richmsg_thumb_default.png");
    // Both fields share one set of pixels through QImage's implicit sharing, so the file is read
    // once.
    d.richThumbSmall = d.richThumb;
    d.arrowSend = load(":/image/res/chat_bubble_arrow_send.png");
    d.arrowReceive = load(":/image/res/chat_bubble_arrow_receive.png");
    d.arrowSendHighlight = load(":/image/res/chat_bubble_arrow_send_highlight.png");
    d.arrowReceiveHighlight = load(":/image/res/chat_bubble_arrow_receive_highlight.png");
    d.arrowReceiveAdmin = load(":/image/res/chat_bubble_arrow_receive_admin.png");
    d.voicePlay = load(":/image/res/voice_btn_play.svg");
    d.voiceStop = load(":/image/res/voice_btn_stop.svg");
    d.location = load(":/image/res/icon-location-default.png");
    d.giphyLogo = load(":/image/res/giphy_img_logo.png");
    d.replyVoice = load(":/image/res/reply_icon_voice.png");
    d.chatMenu = Utils::getImageFromSvg(QStringLiteral(":/image/res/chat_icon_menu_16x16.svg"), 14, 14);
    d.chatMenuBg = load(":/image/res/chat_icon_menu_bg_16x16.svg");
    d.photoOverlayMenuLeft = load(":/image/res/chat_leftbubble_photo_overlay_menu_30x30.svg");
    d.photoOverlayMenuRight = load(":/image/res/chat_rightbubble_photo_overlay_menu_30x30.svg");
    d.stickerOverlayMenu = load(":/image/res/chat_leftbubble_sticker_overlay_menu_30x30.svg");
    d.stickerOverlayBg =
        Utils::getImageTransparent(load(":/image/res/chat_leftbubble_sticker_overlay_menu_bg_30x30.svg"), 0.4);
    d.jumpOverlayMenu = load(":/image/res/chat_jumpbubble_photo_overlay_menu_30x30.svg");
    d.muteSelected = load(":/image/res/list_chat_icon_mute_noti_selected_12x13.svg");
    d.mute = load(":/image/res/list_chat_icon_mute_noti_12x13.svg");
    d.photoOverlayBg = Utils::getImageTransparent(load(":/image/res/chat_bubble_photo_overlay_menu_bg_30x30.svg"), 0.4);
    d.photoOverlayMenu = load(":/image/res/chat_bubble_photo_overlay_menu_30x30.svg");
    d.thumbPhotoBg = load(":/image/res/chat_bg_thumb_photo.png");
    d.giphyPlaceholder[0] = Utils::getImageThumbLoadDefaultGiphy(145, 82, 0.1f);
    d.giphyPlaceholder[1] = Utils::getImageThumbLoadDefaultGiphy(145, 82, 0.2f);
    d.giphyPlaceholder[2] = Utils::getImageThumbLoadDefaultGiphy(145, 82, 0.3f);
    return d;
}

// Circular copies of one default avatar, one per width asked for.
class AvatarList {
public:
    // The lock is held while the picture is built, so two threads asking for the same new size do
    // not build it twice; other sizes wait meanwhile. `base` is used only on a miss, so one
    // AvatarList must be given the same base on every call, which is why users and groups have a
    // list each.
    QImage at(const QImage& base, int size) {
        Lock l(lock_);
        for (const QImage& image : qAsConst(built_)) {
            // The match is on the width of the built picture, not on the size once asked for. A
            // copy is found again only if getRoundedImage made it exactly `size` wide.
            if (image.width() == size)
                return image;
        }
        QImage made = Utils::getRoundedImage(QList<QImage>{base}, size, -1);
        if (!made.isNull()) // a missing base builds nothing to keep
            built_.append(made);
        return made;
    }

private:
    std::mutex lock_;
    QList<QImage> built_;
};

} // namespace

// Frames and their delays sit in separate caches with separate locks, so a pair is not stored or
// taken as one step: between the two calls another thread can see one without the other.
struct MivuModel::MediaData {
    ListCache<qint64, QByteArray> msgFrames;
    ListCache<qint64, int> msgDelays;
    ListCache<int, QByteArray> previewFrames;
    ListCache<int, int> previewDelays;
    ListCache<QString, QByteArray> giphyFrames;
    ListCache<QString, int> giphyDelays;

    // Guards `stopFlags` alone. A missing entry reads as 0, meaning no state has been set for that
    // job.
    std::mutex stopLock;
    QMap<qint64, int> stopFlags;

    // One lock covers the three loading lists, since onRegistry is handed all of them and picks
    // one by kind.
    std::mutex registryLock;
    QList<qint64> loadingMessages;
    QList<int> loadingPreviews;
    QList<QString> loadingGiphys;

    ValueCache<QString, QByteArray> gifThumbs;
    ValueCache<qint64, QByteArray> thumbImages;
    ValueCache<qint64, QString> thumbLocal, thumbUrl;
    ValueCache<qint64, bool> thumbReading;
    ValueCache<qint64, int> shareProgress, shareAction, voiceDuration;

    // Loaded once when MediaData is constructed and const from then on, so it is read without a
    // lock.
    const DefaultImages images = loadDefaultImages();
    AvatarList userAvatars, groupAvatars;
};

// Must run before any other media method, as they use `media_` without checking it. A second call
// would drop every cache and end the life of the reference that defaultImages() returned.
void MivuModel::initMedia() {
    media_.reset(new MediaData);
}

// Defined here because MediaData is a complete type only after its definition above; deleting it
// through an incomplete type would not run the destructors of its maps and pictures.
void MivuModel::AreaDeleter::operator()(MediaData* p) const {
    delete p;
}

// ---- GIF frames and delays ----
void MivuModel::setPixmapsGifMsg(qint64 jobId, const QList<QByteArray>& frames) {
    media_->msgFrames.setIfEmpty(jobId, frames);
}
QList<QByteArray> MivuModel::getPixmapsGifMsg(qint64 jobId) {
    return media_->msgFrames.get(jobId);
}
QList<QByteArray> MivuModel::takePixmapsGifMsg(qint64 jobId) {
    return media_->msgFrames.take(jobId);
}
// Gives false once the frames have been taken or cleared, or if none were set, so the caller
// learns that its further frames were not kept.
bool MivuModel::updatePixmapGifMsg(qint64 jobId, const QList<QByteArray>& frames) {
    return media_->msgFrames.appendIfPresent(jobId, frames);
}
void MivuModel::setDelaysGifMsg(qint64 jobId, const QList<int>& delays) {
    media_->msgDelays.setIfEmpty(jobId, delays);
}
QList<int> MivuModel::getDelaysGifMsg(qint64 jobId) {
    return media_->msgDelays.get(jobId);
}
QList<int> MivuModel::takeDelaysGifMsg(qint64 jobId) {
    return media_->msgDelays.take(jobId);
}
void MivuModel::updateDelaysGifMsg(qint64 jobId, const QList<int>& delays) {
    media_->msgDelays.appendIfPresent(jobId, delays);
}
void MivuModel::setPixmapsGifPreview(int index, const QList<QByteArray>& frames) {
    media_->previewFrames.setIfEmpty(index, frames);
}
QList<QByteArray> MivuModel::takePixmapsGifPreview(int index) {
    return media_->previewFrames.take(index);
}
void MivuModel::setDelaysGifPreview(int index, const QList<int>& delays) {
    media_->previewDelays.setIfEmpty(index, delays);
}
QList<int> MivuModel::takeDelaysGifPreview(int index) {
    return media_->previewDelays.take(index);
}
void MivuModel::setPixmapsGiphy(const QString& name, const QList<QByteArray>& frames) {
    media_->giphyFrames.setIfEmpty(name, frames);
}
QList<QByteArray> MivuModel::takePixmapsGiphy(const QString& name) {
    return media_->giphyFrames.take(name);
}
void MivuModel::setDelaysGiphy(const QString& name, const QList<int>& delays) {
    media_->giphyDelays.setIfEmpty(name, delays);
}
QList<int> MivuModel::takeDelaysGiphy(const QString& name) {
    return media_->giphyDelays.take(name);
}
void MivuModel::clearAllCacheGiphy() {
    media_->giphyFrames.clear();
    media_->giphyDelays.clear();
}
// Drops the lists of message GIFs only. Preview and Giphy lists, stop flags and the loading
// registry stay as they are.
void MivuModel::clearMap() {
    media_->msgFrames.clear();
    media_->msgDelays.clear();
}

// ---- stop flags and loading registry ----
void MivuModel::setExitThreadLoadGif(qint64 jobId, int state) {
    Lock l(media_->stopLock);
    // State 1 is accepted at any time, state 2 only directly after 1, and other values are
    // ignored. With no entry, a 2 is dropped and the flag still reads 0; after a 1 it is stored,
    // and a later 1 sets the flag back to 1.
    if (state == 1 || (state == 2 && media_->stopFlags.value(jobId) == 1))
        media_->stopFlags.insert(jobId, state);
}
int MivuModel::isExitThreadLoadGif(qint64 jobId) {
    Lock l(media_->stopLock);
    return media_->stopFlags.value(jobId, 0);
}
// Reads and clears the flag in one step, giving 0 if there was none. A state 2 arriving afterwards
// is ignored until a new 1 is set.
int MivuModel::takeExitThreadLoadGif(qint64 jobId) {
    Lock l(media_->stopLock);
    return media_->stopFlags.take(jobId);
}

namespace {
// Runs `fn` on the registry list the kind selects, with the key it reads.
template <typename Fn>
bool onRegistry(QList<qint64>& messages, QList<int>& previews, QList<QString>& giphys, int kind, qint64 key,
                const QString& name, int index, Fn fn) {
    // Only one of the three keys counts: with kind 1 and index 4, `fn` gets the preview list and
    // 4, while `key` and `name` are ignored. An unknown kind touches no list and gives false. The
    // caller holds `registryLock`, as nothing is locked here.
    switch (kind) {
    case 0:
        return fn(messages, key);
    case 1:
        return fn(previews, index);
    case 2:
        return fn(giphys, name);
    default:
        return false;
    }
}
} // namespace

void MivuModel::setGifLoading(int kind, qint64 key, const QString& name, int index) {
    Lock l(media_->registryLock);
    onRegistry(media_->loadingMessages, media_->loadingPreviews, media_->loadingGiphys, kind, key, name,
               index, [](auto& list, const auto& k) {
                   // Keeps each key in its list at most once, so setting it twice and removing it
                   // once leaves it not loading. removeGifLoading relies on this, since removeOne
                   // drops a single entry.
                   if (!list.contains(k))
                       list.append(k);
                   return true;
               });
}
bool MivuModel::getGifLoading(int kind, qint64 key, const QString& name, int index) {
    Lock l(media_->registryLock);
    return onRegistry(media_->loadingMessages, media_->loadingPreviews, media_->loadingGiphys, kind, key,
                      name, index, [](auto& list, const auto& k) { return list.contains(k); });
}
void MivuModel::removeGifLoading(int kind, qint64 key, const QString& name, int index) {
    Lock l(media_->registryLock);
    onRegistry(media_->loadingMessages, media_->loadingPreviews, media_->loadingGiphys, kind, key, name,
               index, [](auto& list, const auto& k) { return list.removeOne(k); });
}

// ---- thumbnails ----
void MivuModel::setPixmapThumbGif(const QString& path, const QByteArray& data) {
    media_->gifThumbs.set(path, data);
}
// Reads without removing: the entry stays cached, and a second call gives the same data until
// setPixmapThumbGif replaces it.
QByteArray MivuModel::takePixmapThumbGif(const QString& path) {
    return media_->gifThumbs.get(path, QByteArray());
}
void MivuModel::setThumbImage(qint64 localId, const QByteArray& data) {
    media_->thumbImages.set(localId, data);
}
bool MivuModel::getThumbImage(qint64 localId, QByteArray* out) {
    return media_->thumbImages.find(localId, out);
}
void MivuModel::delThumbImage(qint64 localId) {
    media_->thumbImages.remove(localId);
}
void MivuModel::setThumbFileLocal(qint64 localId, const QString& path) {
    media_->thumbLocal.set(localId, path);
}
QString MivuModel::getThumbFileLocal(qint64 localId) {
    return media_->thumbLocal.get(localId, QString());
}
void MivuModel::setThumbFileUrl(qint64 localId, const QString& url) {
    media_->thumbUrl.set(localId, url);
}
QString MivuModel::getThumbFileUrl(qint64 localId) {
    return media_->thumbUrl.get(localId, QStringLiteral(""));
}
void MivuModel::setThumbReading(qint64 localId, bool reading) {
    media_->thumbReading.set(localId, reading);
}
// A message never marked reads as false, the same as one whose reading was marked finished.
bool MivuModel::getThumbReading(qint64 localId) {
    return media_->thumbReading.get(localId, false);
}

namespace {
// Calls `visit(message, position)` from the newest message to the oldest
// until it answers false. The conversation's mutex is held by the caller.
template <typename Visit> void walkNewestFirst(DataConversation* conv, Visit visit) {
    if (!conv->messages)
        return;
    const QList<DataMessage*>& list = *conv->messages;
    // A null entry is skipped but still takes up a position, so positions always match the
    // distance from the end of the list. `visit` must not insert into or remove from the list, as
    // the walk goes on by index.
    for (int i = list.size() - 1, position = 0; i >= 0; --i, ++position) {
        if (list.at(i) && !visit(list.at(i), position))
            return;
    }
}
} // namespace

// Does two jobs in one walk: it reports the path and value of message `localId` if that lies
// within the thumbnail window, and with `purge` it drops the cached thumbnails of media messages
// beyond the window. When it returns false, `outPath` and `outValue` are unchanged, even if the
// message exists further back.
bool MivuModel::updateThumbImages(qint64 targetId, bool isGroup, qint64 localId, bool purge, QString& outPath,
                                  int& outValue) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup, false));
    if (!conv)
        return false;
    bool found = false;
    walkNewestFirst(conv.conv, [&](DataMessage* m, int position) {
        if (!isThumbnailType(m->type))
            return true;
        if (position >= kThumbnailWindow) {
            // Positions only grow from here, so without a purge nothing further back can matter
            // and the walk ends.
            if (!purge)
                return false;
            // Takes the thumbnail cache's lock while the conversation's mutex is held. Keep this
            // order: code holding a cache lock must not go on to lock a conversation, or the two
            // could deadlock.
            delThumbImage(m->localId);
            return true;
        }
        if (m->localId == localId) {
            outPath = m->thumbPath;
            // Only a video carries a value here; the other thumbnail types report -1.
            outValue = m->type == ContentType::Video ? m->extra : -1;
            found = true;
        }
        // The walk goes on after a match, because a purge still has to reach the messages beyond
        // the window.
        return true;
    });
    return found;
}

bool MivuModel::updateThumbGif(qint64 targetId, bool isGroup, qint64 localId, const QString& path) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup, false));
    if (conv) {
        // The visitor never stops the walk, so the whole list is visited. The path is written to a
        // message only if both its key and its GIF type match.
        walkNewestFirst(conv.conv, [&](DataMessage* m, int) {
            if (isGifType(m->type) && m->localId == localId)
                m->text4 = path;
            return true;
        });
    }
    return false;
}

// ---- share files and voice clips ----
void MivuModel::cacheShareFileProgress(qint64 localId, int progress) {
    media_->shareProgress.set(localId, progress);
}
// -1 stands for nothing cached, which keeps it apart from a stored progress of 0.
int MivuModel::getShareFileProgress(qint64 localId) {
    return media_->shareProgress.get(localId, -1);
}
void MivuModel::cacheShareFileAction(qint64 localId, int action) {
    media_->shareAction.set(localId, action);
}
int MivuModel::getShareFileAction(qint64 localId) {
    return media_->shareAction.get(localId, -1);
}
void MivuModel::cacheVoiceDuration(qint64 localId, int duration) {
    media_->voiceDuration.set(localId, duration);
}
// Unlike the share-file values, a missing duration reads as 0 and cannot be told from a stored 0.
int MivuModel::getVoiceDuration(qint64 localId) {
    return media_->voiceDuration.get(localId, 0);
}

void MivuModel::updateShareFileData(qint64 targetId, bool isGroup, qint64 localId, FileChecksum checksum,
                                    FileLink link, qint64 size) {
    mivu::model::ConversationLock conv(lockConversation(targetId, isGroup, false));
    if (!conv)
        return;
    // Link, size and checksum change together under the conversation's mutex, so a reader holding
    // it does not see a mix of old and new. The walk stops at the first match from the newest end,
    // and an unknown key changes nothing.
    walkNewestFirst(conv.conv, [&](DataMessage* m, int) {
        if (m->localId != localId)
            return true;
        m->setFileLink(link.value);
        m->setFileSize(size);
        m->setChecksum(checksum.value);
        return false;
    });
}

// ---- pictures ----
QImage MivuModel::getDefaultUserAvatarImage(int size) {
    return media_->userAvatars.at(media_->images.userAvatar, size);
}
QImage MivuModel::getDefaultGroupAvatarImage(int size) {
    return media_->groupAvatars.at(media_->images.groupAvatar, size);
}
QImage MivuModel::getVideoDefaultImage() {
    return media_->images.videoLoadingEn;
}
QImage MivuModel::getLogoGiphy() {
    return media_->images.giphyLogo;
}
// Returns a reference into `media_`, not a copy; it is valid only as long as that MediaData lives.
const DefaultImages& MivuModel::defaultImages() const {
    return media_->images;
}

// ---- group avatar texts ----
namespace {
// The cast is unchecked, so `conv` must really be a group. The callers here ensure this by locking
// with the group flag set to true.
DataGroup* asGroup(DataConversation* conv) {
    return static_cast<DataGroup*>(conv);
}
} // namespace

QString MivuModel::getGroupAvatarLink(qint64 groupId) {
    mivu::model::ConversationLock conv(lockConversation(groupId, true, false));
    // The text is copied into the return value before `conv` goes out of scope, so the field is
    // read while the conversation is still locked.
    return conv ? asGroup(conv.conv)->avatarLink : QStringLiteral("");
}
QString MivuModel::getGroupAvatarLocal(qint64 groupId) {
    mivu::model::ConversationLock conv(lockConversation(groupId, true, false));
    return conv ? asGroup(conv.conv)->avatarLocal : QStringLiteral("");
}

namespace {
// Sets the group's data again with one avatar text changed (an empty text
// keeps the old one), then puts the creator first.
void resetAvatar(DataGroup* g, const QString& local, const QString& link) {
    g->setData(g->name, g->creatorId, g->members, g->description, g->type, local, link);
    g->creatorFirst();
}
} // namespace

// The local path is read and both texts are set under one lock hold. Otherwise an
// updateAvatarLocal running in between would have its new path overwritten with the old one.
void MivuModel::updateAvatarLink(qint64 groupId, const QString& link) {
    mivu::model::ConversationLock conv(lockConversation(groupId, true, false));
    if (conv)
        resetAvatar(asGroup(conv.conv), asGroup(conv.conv)->avatarLocal, link);
}
void MivuModel::updateAvatarLocal(qint64 groupId, const QString& path) {
    mivu::model::ConversationLock conv(lockConversation(groupId, true, false));
    if (conv)
        resetAvatar(asGroup(conv.conv), path, asGroup(conv.conv)->avatarLink);
}
