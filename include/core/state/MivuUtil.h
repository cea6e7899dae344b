#pragma once
// Helpers every request task and the front end share: local paths of
// downloaded photos, GIFs, avatars and stickers; conversation previews;
// showing a locally made message; the reaction to a rejected session; a
// server error shown inside a conversation; the most-used stickers; HTML
// character references; URL encoding; a repeating-key XOR; key slicing.
//
// Static functions only, re-entrant: every buffer is the call's own. Paths use
// "/"; the data folder is MivuMisc::getDataDir(). File names taken from URLs
// are cleaned before any path is built (fileNameForPath), and with no data
// folder yet the path builders answer an empty text rather than a path at "/".
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <mutex>
#include <string>

#include "cachemodel/MivuEvent.h"
#include "core/state/PreviewRecords.h"
#include "core/core_export.h"

struct MessageRow;

namespace mivu {
namespace mt {
class Message;
}
} // namespace mivu
struct _preview_event;

// A server error to be shown inside a conversation as a received message.
struct server_error_message_st {
    int contentType = 0;
    qint64 senderId = 0; // the conversation
    qint64 msgId = 0;    // used as both of the message's ids
    qint64 time = 0;     // server-corrected milliseconds
    QString name;
    QString text;
    qint64 lastActionId = 0;
    bool isGroup = false;
};

// Payload of view event 1103: the most-used stickers and their click counts,
// in the same order. The record owns both lists.
struct MIVU_CORE_EXPORT most_used_stickers_st : base_event_st {
    most_used_stickers_st(QStringList* keys, QList<int>* clicks) : keys(keys), clicks(clicks) {}
    ~most_used_stickers_st() override {
        delete keys;
        delete clicks;
    }
    most_used_stickers_st(const most_used_stickers_st&) = delete;
    most_used_stickers_st& operator=(const most_used_stickers_st&) = delete;
    QStringList* keys;
    QList<int>* clicks;
};

class MIVU_CORE_EXPORT MivuUtil {
public:
    MivuUtil() = default;

    // ---- names and paths
    // The cleaned text after the last "/" (the whole text when there is none).
    static QString getFileNameFromURL(const QString& url);
    // The text after the last "." (the whole text when there is none).
    static QString getExtensionFromFileName(const QString& name);
    // Up to and including the last "/"; empty when there is none.
    static QString getFolderFromPath(const QString& path);
    // A name safe to put into a local path: no folder parts ("/" or "\"),
    // no control characters, not "." or "..", at most 200 characters;
    // "_" when nothing is left.
    static QString fileNameForPath(const QString& name);

    // data + "/avatar/" (type 0) or "/cover/" + the URL's file name.
    static QString GetFileDestFromType(const QString& url, int type);
    // data + "/MivuDownloads/richThumb" (rich) or "/MivuDownloads/picture/<id>[_group]", made when missing.
    static QString getImageDownloadFolder(qint64 conversationId, bool isGroup, bool rich);
    // That folder + "/<now ms>_<message id><extension of the URL's file name>".
    static QString getImageFilePathDownload(qint64 conversationId, bool isGroup, const QString& url,
                                            qint64 messageId, bool rich);
    // The photo folder + "/" + [mv<server id>_]<md5 of url> + ".jpg".
    static QString genaratePathImg(qint64 conversationId, bool isGroup, qint64 localId, const QString& url);
    // The photo folder + "/<now ms>_<id>.gif".
    static QString genaratePathGif(qint64 conversationId, bool isGroup, qint64 id);
    // Category 0: ":/Stickers/Sticker/<id>.gif"; else the first local file of
    // <data>/sticker/<cat>/<id>.png, .gif, or the frame folder <id> (holding
    // 1.png); empty when none exists.
    static QString genarateUrlSticker(int stickerId, int categoryId, const QString& dataFolder);
    // Utils::GetStickerDetailFromPath: the ids of a sticker's cleaned path,
    // false for a path whose numbers cannot be read.
    static bool GetStickerDetailFromPath(const QString& path, int* stickerId, int* categoryId);
    // True for a file the engine keeps itself: in its home (every user's
    // data folder with the received and downloaded media, the caches) or in
    // the image cache's folder beside the user's downloads ("<downloads>/Cache"):
    // a picture from outside. The copies the picture conversion (command
    // 1163) made in the temporary folder of a file that passed its check
    // ("MivuDownloads/tmp/convert_") take no part; a file anywhere else is
    // the user's own.
    static bool isFromOutside(const QString& path);
    // Deletes the files directly in the folder; false when one could not be deleted.
    static bool CleanDir(const QString& folder);
    // Writes the text's UTF-8 bytes over the file; nothing when it cannot be opened.
    static void WriteToFile(const QString& text, const QString& path);

    // ---- small conversions
    static QString FormatAudioConfig(const QString& first, int firstValue, const QString& second, int secondValue);
    static int GetLocalRichType(int kind); // 204, 203, 205
    static int GetRichType(int type);      // 1, 2, 0

    // ---- messages and previews
    // A new preview the caller owns, stored as the conversation's preview; null
    // when the message is older than the current preview and not forced.
    // The one lock under which a conversation's stored preview is read,
    // chosen and written: CreatePreview, PreviewFromNewestRow and
    // StoreOwnPreview take it, and a caller that shows the preview it wrote
    // (1041) holds it over the write and the show, so the front end is told
    // the previews in the order they were stored. It is taken before any
    // database connection's lock, never while one is held, and nothing that
    // holds it waits for another task (a named step is passed outside it).
    static std::recursive_mutex& previewMoveLock();
    static _preview* CreatePreview(qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 messageId,
                                   int contentType, bool isGroup, int status, const QString& text, int chatNumber,
                                   int strangerFlag, bool force);
    // Whether a conversation whose new preview is about to be stored holds a
    // message sent from this account, the preview's has-own-message flag: a
    // group always; a one-to-one conversation when the new message is the
    // account's, this run's mark says so, or its stored preview did (which
    // outlives a restart). A true answer marks the conversation for this run.
    static bool HoldsOwnMessage(qint64 conversationId, bool isGroup, int chatNumber, bool messageIsOwn);
    // The preview of a message this account sends: stored as CreatePreview
    // stores it (not forced) and, when it became the conversation's preview,
    // shown to the front end (1041, `ownMessage` set).
    static void StoreOwnPreview(qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 messageId,
                                int contentType, bool isGroup, int status, const QString& text, int chatNumber);
    // At the user's set-up, before the previews are read: a conversation's
    // stored preview names its newest stored message (a kill or a failed write
    // between a message's row and its preview leaves the preview behind, or
    // missing); one that does not is written again from that row, and one of a
    // conversation with no rows left goes. The number of previews written
    // again or removed.
    static int RepairPreviewsFromRows();
    // Writes the preview of conversation `chatId` from its newest stored row,
    // whatever its kind (never from what the model holds), replacing the one
    // stored even when it named a newer message (one just deleted). With no
    // row left the preview is removed. `strangerFlag` is
    // written as the preview's stranger flag; -1 keeps the stored one. The
    // preview written, which the caller owns; null when none was (no row
    // left, or the stores could not be read or written).
    static _preview* PreviewFromNewestRow(int chatId, int strangerFlag = -1);
    // A whole row of a message this account sends, written by a step of its
    // send after the row was first stored (or could not be): it replaces the
    // stored row only while that is there, and a row not stored is added only
    // when the user has not deleted the message. A deletion marks the message
    // (MivuCache::setMessageCancel) before it removes the row, and the mark is
    // looked at again after the add, so one that came in between removes the
    // row once more. False when the stores failed; `stored` tells whether the
    // row is stored now.
    static bool StoreOwnRow(const MessageRow& row, bool* stored = nullptr);
    // The event (1041) that shows a preview written from the rows; with none
    // (null: no row left) it says so (local id -1, no text).
    static _preview_event* PreviewEventOf(const _preview* written, bool ownMessage);
    // Adds a locally made message to the model, pushes its preview (1041) and,
    // with `store`, records the preview and the message row. text1 is the
    // content, text2 the title (stored as the sender name), text3 the
    // thumbnail path, text4 the file path, text5 the link and value the extra
    // number; the record and the row are made from one ChatMessage.
    static void PushMessageToGUI(qint64 messageId, qint64 time, int contentType, const QString& text1,
                                 const QString& text2, const QString& text3, const QString& text4, int value,
                                 bool flag, qint64 conversationId, bool isGroup, qint64 senderId,
                                 const QString& text5, bool store);
    // Reloads the most-used stickers and pushes them (1103).
    static void UpdateListStickerMostUsed();
    // The service rejected the session: log, the session-timeout handler, 1048.
    static void MivuKickOut();
    // Shows a server error in the conversation through the received-message
    // path: a task made by the installed maker runs on the chat-message queue.
    static void showServerErrorMessage(int contentType, qint64 conversationId, qint64 messageId, const QString& name,
                                       const QString& text, qint64 lastActionId, bool isGroup);

    // The sign-in code installs what a rejected session ends in; the receiving
    // code installs the maker of received-message tasks. Until then kick-out
    // only logs and pushes 1048, and a server error is logged and dropped.
    static void setSessionTimeoutHandler(std::function<void()> handler);
    using ServerErrorTaskMaker = std::function<mivu::mt::Message*(const server_error_message_st&)>;
    static void setServerErrorTaskMaker(ServerErrorTaskMaker maker);

    // ---- text and bytes
    // Decodes character references into `dest` (in place when `src` is null);
    // `dest` must hold the source's length + 1. Returns the bytes written.
    static size_t decode_html_entities_utf8(char* dest, const char* src);
    // Letters, digits and "~-_." stay; every other byte becomes %XX (upper case).
    static QString urlEncode(const std::string& bytes);
    // out[i] = key[i % keyLength] ^ data[i]; `out` may be `data`. Returns
    // length (0 and nothing written for a key shorter than one byte).
    static int xorencrypt(const char* data, int length, const char* key, int keyLength, char* out);
    // The 22-character slice of a key text: its last 22 characters up to 72
    // characters, its first 22 beyond; empty below 22.
    static QString getKeyFile(const QString& text);
    static QString char2hex(unsigned char byte);
};
