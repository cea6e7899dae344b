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

class ReceiveEnv;
struct wjson_node;

// Writer. Each piece is one JSON member ("name":value) or empty.
class MessageContentProcessor {
public:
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

private:
    static void doParseJsonMetadata(wjson_node* root, _quote_info_*& quote, QSize& size, StoredMetadata& out,
                                    const ReceiveEnv& env);
    static void doParseJsonMention(wjson_node* array, StoredMetadata& out, const ReceiveEnv& env);
    static void doParseJsonQuote(wjson_node* object, _quote_info_*& quote, const ReceiveEnv& env);
    static void doParseJsonListAction(wjson_node* array, StoredMetadata& out);
    static void doParseJsonDimension(wjson_node* object, QSize& size);
};
