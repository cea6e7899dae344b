#pragma once
// The metadata text stored beside each message: a small JSON object holding
// what the message columns cannot, i.e. the mentions of the text ("mentions"),
// the quoted message of a reply ("quote"), the pixel size of a photo
// ("dimension") and the actions of a list-action message ("acts"). Every piece
// is produced by the JSON writer, so any text inside reads back unchanged.
#include "core/receive/ReceivedRecords.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class DataMessage;
class ReceiveEnv;
struct ChatMessage;
struct RemoteDeletions;
struct wjson_node;

// Applies one received message whose sender and conversation are known to the
// model, the databases and the front end (ContentProcessor.cpp), and writes the
// metadata text stored beside it (MessageMetadata.cpp). A processor lives on
// its caller's stack for one message; the setters give the fields that only
// some content types carry.
class MessageContentProcessor {
public:
    MessageContentProcessor(bool mine, bool fromSync) : mine_(mine), fromSync_(fromSync) {}

    // Link card (kinds 3 and 8). The card link also holds a location's title.
    void setLinkCard(const QString& title, const QString& description, const QString& link,
                     const QString& thumbnail, const QString& mediaTitle, const QString& streamUrl,
                     const QString& artist, const QString& source, int mediaType);
    void setLocation(const QString& longitude, const QString& latitude, const QString& description);
    void setContactCard(const QString& title, const QString& avatarUrl, qint64 userId);
    void setStickerSetCard(const QString& title, const QString& iconUrl, qint64 categoryId);
    // The recalled message by its server id; the client id a recall also
    // carries is the recaller's word and chooses nothing.
    void setRecalled(qint64 globalMsgId) { recalledGlobalMsgId_ = globalMsgId; }
    void setDimension(int width, int height) {
        width_ = width;
        height_ = height;
    }
    void setCliMsgId(qint64 cliMsgId) { cliMsgId_ = cliMsgId; }
    void setDeletionLists(const QList<qint64>& authors, const QList<qint64>& conversations,
                          const QList<qint64>& cliMsgIds, const QList<qint64>& globalMsgIds, const QList<int>& types);

    // Applies the message. The mention, quote and action records are taken
    // over (by the stored record, or freed). 0, or -1 when a recall finds no
    // message to recall.
    int process(qint64 localId, QString content, int contentType, qint64 time, const QString& displayName,
                qint64 senderId, qint64 conversationId, bool isGroup, int stickerCategory, int stickerId,
                int stickerType, qint64 msgId, QString link, int cardKind, QString title, QString thumbnail,
                const QString& content2, bool lastInBatch, int chatId, qint64 actionId, int status,
                QList<_mention_info_*> mentions, _quote_info_* quote, QList<_contentAct*> actions);

    // End of a batch: stores and announces (1041) the preview of every
    // conversation the batch touched, then forgets them.
    static void flushPreviews();

    // Size from which a received file is not fetched in the background.
    static constexpr qint64 kSilentDownloadLimit = 31457280;

    // "mentions":[{"uid":..,"pos":..,"len":..},...]; empty for no mentions.
    static QString mentionsText(const QList<_mention_info_*>& mentions);
    // "quote":{...} from the quote text kept with the quote; empty when it is not a JSON object.
    static QString quoteText(const _quote_info_* quote);
    // "dimension":{"width":..,"height":..}; empty unless both are above 0.
    static QString dimensionText(int width, int height);
    // "acts":[...]: each action as received, or rebuilt from its fields when the
    // received text is gone. Empties the received text of every action.
    static QString actsText(const QList<_contentAct*>& acts);
    // Joins the pieces into the stored object; the actions count only when
    // there are neither mentions, quote nor dimension. Empty when nothing is present.
    static QString joinMetadata(const QString& mentions, const QString& quote, const QString& dimension,
                                const QString& acts);
    // The whole metadata of a message.
    static QString metadataText(const QList<_mention_info_*>& mentions, const _quote_info_* quote, int width,
                                int height, const QList<_contentAct*>& acts);
    // Metadata of a message whose quoted message was recalled: the mentions stay,
    // the quote keeps only its ids and becomes a recalled one (type 2521, empty
    // texts); dimension and actions go. Empty for text that is not a JSON object.
    static QString rewriteForRecall(const QString& metadata);

private:
    struct Applied; // the working values of one process() call
    RemoteDeletions deletions() const;
    bool deletionOutOfMemory(bool lastInBatch);
    void queueNewestPage(qint64 conversationId, bool isGroup, int chatId);
    int recall(Applied& a);
    static bool recallerSent(const Applied& a, qint64 recalled, ChatMessage* stored);
    void sticker(Applied& a);
    void card(Applied& a);
    void photo(Applied& a);
    void replaceMentions(Applied& a, const QString& text);
    void storeAndAnnounce(Applied& a);
    // The conversation's preview of the message `localId`, shown as `type`
    // with `text`, from the applied message's sender, time and status; the
    // batch's last message stores and announces every preview.
    void setPreview(const Applied& a, qint64 localId, int type, const QString& text, bool mentionsMe);

    bool mine_;
    bool fromSync_;
    QString cardTitle_, cardDescription_, cardLink_, cardThumbnail_, cardMediaTitle_, cardStreamUrl_,
        cardArtist_, cardSource_;
    QString longitude_, latitude_, locationDescription_;
    int cardMediaType_ = 0;
    qint64 cliMsgId_ = 0;
    QString contentUrl_;
    QList<qint64> deletionAuthors_, deletionConversations_, deletedCliMsgIds_, deletedGlobalMsgIds_;
    QList<int> deletionTypes_;
    QString contactTitle_, contactAvatarUrl_;
    qint64 cardId_ = -100;
    QString stickerSetTitle_, stickerSetIconUrl_;
    qint64 stickerSetCategory_ = -1;
    qint64 recalledGlobalMsgId_ = -1;
    int width_ = 0;
    int height_ = 0;
};

// What one metadata text holds once read back. Owns its pointers.
struct StoredMetadata {
    QList<_mention_info_*> mentions;
    QList<_contentAct*> acts;

    StoredMetadata() = default;
    StoredMetadata(const StoredMetadata&) = delete;
    StoredMetadata& operator=(const StoredMetadata&) = delete;
    ~StoredMetadata() {
        qDeleteAll(mentions);
        qDeleteAll(acts);
    }
};

// Reader. All state is per call; any number of threads may read at once.
class MivuCreateContent {
public:
    // Reads the metadata into `out`, the quote (created when null) and the size.
    // Text that is not JSON leaves everything untouched.
    static void parseJsonMetadata(const QString& metadata, _quote_info_*& quote, QSize& size, StoredMetadata& out,
                                  const ReceiveEnv& env);
    // Fills the card fields of a quote from its "attach" text.
    static void doParseJsonAttachQuote(const QString& attach, _quote_info_*& quote, const ReceiveEnv& env);

    // Rebuilds one stored message (a row of the messages database, see
    // MessageColumn) with its cache side effects: the server id counts as
    // received, the paths and identifiers are cached, a status that arrived
    // while the message had no local id is applied. With `toList` the record is
    // appended to `list`, otherwise added to the model. Rows too short to hold
    // a local id are skipped (false).
    static bool CreateAndAppendContent(const QStringList& row, int chatId, qint64 conversationId, bool isGroup,
                                       bool toList, QList<DataMessage*>* list);
    // The entries a received picture (photo, doodle, GIF) keeps: its link,
    // which a re-download (1078) fetches, the model's thumbnail link, and the
    // local image path the picture lands at. A picture applied as it arrives
    // and one rebuilt from its row get the same.
    static void cachePicture(qint64 localId, const QString& link, const QString& path);
    // Queues a reload of a group the model does not hold.
    static void CheckAndGetGroup(qint64 groupId);
    // Empty when both ids are -1; the built-in sticker of category 0; else
    // "<data>/sticker/<category>/<sticker id>" (not checked on disk).
    static QString getStickerPath(int stickerId, int category);

private:
    static void CheckAndUpdateDownloadContent(int type, const QString& path, qint64 localId, qint64 conversationId,
                                              bool isGroup);
    static void doParseJsonMetadata(wjson_node* root, _quote_info_*& quote, QSize& size, StoredMetadata& out,
                                    const ReceiveEnv& env);
    static void doParseJsonMention(wjson_node* array, StoredMetadata& out, const ReceiveEnv& env);
    static void doParseJsonQuote(wjson_node* object, _quote_info_*& quote, const ReceiveEnv& env);
    static void doParseJsonListAction(wjson_node* array, StoredMetadata& out);
    static void doParseJsonDimension(wjson_node* object, QSize& size);
};
