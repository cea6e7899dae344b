/*
 * Converts the mentions, quote, size and actions of a message to one JSON object text and back.
 * When writing, each piece becomes a bare "name":value fragment, possibly empty, and joinMetadata
 * puts the fragments it selects between braces. When reading, the text is parsed once and each
 * member goes to the reader for its name and JSON kind, which fills the caller's records. A recall
 * takes both paths: it reads the stored text, rebuilds the quote and joins the result again. JSON
 * nodes are held by owning pointers for the length of one call, and no state is kept between
 * calls.
 */
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/MessageMetadata.h"

#include "core/protocol/ContentTypes.h"
#include "core/receive/ReceiveEnv.h"
#include "core/receive/ReceivedBounds.h"
#include "core/protocol/json/WJsonText.h"
#include "core/protocol/wjson.h"

#include <memory>

namespace {

// Lets a unique_ptr own a node that stands on its own. Nodes reached by iteration or wjson_get
// still belong to their parent, so they must be copied before a Node may hold them, or they would
// be freed twice.
struct NodeDeleter {
    void operator()(wjson_node* n) const noexcept { wjson_delete(n); }
};
using Node = std::unique_ptr<wjson_node, NodeDeleter>;

// The pointer refers to the string's own buffer, so it is good only while that string lives and
// stays unchanged. Use it within the call it is passed to and do not keep it.
const char16_t* u16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

QString nameOf(wjson_node* n) { return wjsonTakeText(wjson_name(n)); }
QString textOf(wjson_node* n) { return wjsonTakeText(wjson_as_string(n)); }

// Gives a null Node for empty text without calling the parser. Callers test for null before they
// look at the type.
Node parse(const QString& text) { return Node(text.isEmpty() ? nullptr : wjson_parse(u16(text))); }

// Hands child to container; frees it when the container refuses it.
void add(wjson_node* container, Node child) {
    // Ownership passes only after the push succeeded, so a refused child is still freed here. A
    // null child is skipped, which lets callers pass on the result of a failed creation.
    if (child && wjson_push_back(container, child.get()))
        child.release();
}

Node named(Node n, const char16_t* name) {
    if (n)
        wjson_set_name(n.get(), name);
    return n;
}

// A number node for a 64-bit value (the library's setters are 32-bit or double).
Node newLong(const char16_t* name, qint64 value) {
    // The value goes in as digits, so no 32-bit or double step can alter it: a double would turn
    // 9007199254740993 into 9007199254740992. It is wrapped in an array to be parsed, then
    // detached so that it outlives that array.
    Node array = parse(QLatin1Char('[') + QString::number(value) + QLatin1Char(']'));
    return named(Node(wjson_remove_at(array.get(), 0)), name);
}

Node newObject(const char16_t* name) { return named(Node(wjson_new(WJSON_OBJECT)), name); }
Node newArray(const char16_t* name) { return named(Node(wjson_new(WJSON_ARRAY)), name); }
Node newString(const char16_t* name, const QString& value) { return Node(wjson_new_string(name, u16(value))); }

// "name":value of the one member of a written object: its text without the braces.
QString memberText(Node member) {
    Node holder(wjson_new(WJSON_OBJECT));
    add(holder.get(), std::move(member));
    const QString text = wjsonTakeText(wjson_write(holder.get()));
    // A dimension is written as {"dimension":{...}} and loses its first and last character. A null
    // member leaves the holder as {}, two characters long, and gives an empty text, which
    // joinMetadata treats as absent.
    return text.size() > 2 ? text.mid(1, text.size() - 2) : QString();
}

// Calls f with each direct child in order. The children stay owned by the container, so f may read
// or copy them but must not free or detach them.
template <typename F>
void forEachChild(wjson_node* container, F f) {
    const wjson_position end = wjson_end(container);
    for (wjson_position it = wjson_begin(container); it && it != end; ++it)
        f(*it);
}

} // namespace

QString MessageContentProcessor::mentionsText(const QList<_mention_info_*>& mentions) {
    if (mentions.isEmpty())
        return QString();
    // Numbers only: written as they are, in one pass over the list.
    QString text;
    // An estimate that avoids regrowth: the frame takes 13 characters and each entry 22 plus its
    // digits. Longer numbers only make the string grow.
    text.reserve(16 + mentions.size() * 40);
    text += QLatin1String("\"mentions\":[");
    bool first = true;
    for (const _mention_info_* m : mentions) {
        if (!m)
            continue;
        // The comma depends on what was already written, not on the index, because a null entry at
        // the start of the list is skipped.
        if (!first)
            text += QLatin1Char(',');
        first = false;
        text += QLatin1String("{\"uid\":") + QString::number(m->uid) + QLatin1String(",\"pos\":") +
                QString::number(m->pos) + QLatin1String(",\"len\":") + QString::number(m->len) + QLatin1Char('}');
    }
    text += QLatin1Char(']');
    return text;
}

QString MessageContentProcessor::quoteText(const _quote_info_* quote) {
    if (!quote)
        return QString();
    // The kept text is parsed again rather than pasted in, so text that is not a JSON object
    // cannot damage the stored metadata around it.
    Node object = parse(quote->quoteText);
    if (!object || wjson_type(object.get()) != WJSON_OBJECT)
        return QString();
    return memberText(named(std::move(object), u"quote"));
}

QString MessageContentProcessor::dimensionText(int width, int height) {
    if (width <= 0 || height <= 0)
        return QString();
    Node object = newObject(u"dimension");
    add(object.get(), Node(wjson_new_int(u"width", width)));
    add(object.get(), Node(wjson_new_int(u"height", height)));
    return memberText(std::move(object));
}

// The entries must not be null, unlike those of mentionsText. Although the list is const, the
// records it points to are changed: a second call finds their received texts empty and rebuilds
// each action from its five fields.
QString MessageContentProcessor::actsText(const QList<_contentAct*>& acts) {
    if (acts.isEmpty())
        return QString();
    // The received texts, joined and read in one parse; when one of them is
    // not a JSON object, each action is taken on its own.
    QString joined = QStringLiteral("[");
    bool whole = true;
    for (int i = 0; i < acts.size() && whole; ++i) {
        // An empty text would leave a gap between two commas, so the loop stops at the first one
        // and the joined parse is not tried.
        whole = !acts[i]->json.isEmpty();
        joined += (i ? QStringLiteral(",") : QString()) + acts[i]->json;
    }
    Node array = whole ? parse(joined + QLatin1Char(']')) : Node();
    // The count must match because one text may itself contain a comma at the top level: two
    // actions whose texts are {} and {},{} would join into three elements. Any mismatch leads to
    // the item-by-item path below.
    bool objects = array && wjson_type(array.get()) == WJSON_ARRAY && wjson_size(array.get()) == unsigned(acts.size());
    if (objects)
        forEachChild(array.get(), [&](wjson_node* item) { objects = objects && wjson_type(item) == WJSON_OBJECT; });
    if (!objects) {
        array = newArray(nullptr);
        for (_contentAct* act : acts) {
            Node item = parse(act->json);
            // Only the actions whose own text fails are rebuilt from their fields; the others keep
            // everything they were received with, including members that have no field here.
            if (!item || wjson_type(item.get()) != WJSON_OBJECT) {
                item = newObject(nullptr);
                add(item.get(), newString(u"type", act->type));
                add(item.get(), newString(u"title", act->title));
                add(item.get(), newString(u"description", act->description));
                add(item.get(), newString(u"href", act->href));
                add(item.get(), newString(u"thumb", act->thumb));
            }
            add(array.get(), std::move(item));
        }
    }
    for (_contentAct* act : acts)
        act->json.clear();
    return memberText(named(std::move(array), u"acts"));
}

// Chooses the pieces and their order. A dimension and a quote give
// {"dimension":{...},"quote":{...}}; with mentions as well, these come last. Actions are reached
// only when the other three are empty.
QString MessageContentProcessor::joinMetadata(const QString& m, const QString& q, const QString& d,
                                              const QString& a) {
    QStringList pieces;
    if (!m.isEmpty() && !q.isEmpty() && !d.isEmpty())
        pieces = QStringList{d, q, m};
    else if (!q.isEmpty() && !d.isEmpty())
        pieces = QStringList{d, q};
    else if (!m.isEmpty() && !d.isEmpty())
        pieces = QStringList{m, d};
    else if (!m.isEmpty() && !q.isEmpty())
        pieces = QStringList{m, q};
    else if (!m.isEmpty())
        pieces = QStringList{m};
    else if (!q.isEmpty())
        pieces = QStringList{q};
    else if (!d.isEmpty())
        pieces = QStringList{d};
    else if (!a.isEmpty())
        pieces = QStringList{a};
    else
        return QString();
    return QLatin1Char('{') + pieces.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString MessageContentProcessor::metadataText(const QList<_mention_info_*>& mentions, const _quote_info_* quote,
                                              int width, int height, const QList<_contentAct*>& acts) {
    const QString m = mentionsText(mentions);
    const QString q = quoteText(quote);
    const QString d = dimensionText(width, height);
    // The actions are written (and their received texts released) only when nothing else is.
    const QString a = m.isEmpty() && q.isEmpty() && d.isEmpty() ? actsText(acts) : QString();
    return joinMetadata(m, q, d, a);
}

QString MessageContentProcessor::rewriteForRecall(const QString& metadata) {
    Node root = parse(metadata);
    if (!root || wjson_type(root.get()) != WJSON_OBJECT)
        return QString();
    QString mentions;
    QString quote;
    forEachChild(root.get(), [&](wjson_node* member) {
        const QString name = nameOf(member);
        if (name == QLatin1String("mentions") && wjson_type(member) == WJSON_ARRAY) {
            // The member still belongs to root, so a copy is handed over.
            mentions = memberText(Node(wjson_copy(member)));
        } else if (name == QLatin1String("quote") && wjson_type(member) == WJSON_OBJECT) {
            Node rebuilt = newObject(u"quote");
            // The ids stay exactly as they were written; missing ones take the unknown values.
            const struct {
                const char16_t* name;
                qint64 unknown;
            } ids[] = {{u"ownerId", -1}, {u"cliMsgId", 0}, {u"globalMsgId", -1}};
            // Existing ids are copied as nodes, so they are never converted to a number and back.
            // With no cliMsgId in the old quote, for example, the new one gets 0.
            for (const auto& id : ids) {
                wjson_node* old = wjson_get(member, id.name);
                add(rebuilt.get(), old ? Node(wjson_copy(old)) : newLong(id.name, id.unknown));
            }
            add(rebuilt.get(), Node(wjson_new_int(u"cliMsgType", ServiceContentType::Recall)));
            add(rebuilt.get(), Node(wjson_new_int(u"ts", 0)));
            add(rebuilt.get(), newString(u"msg", QString()));
            add(rebuilt.get(), newString(u"attach", QString()));
            add(rebuilt.get(), newString(u"fromD", QString()));
            quote = memberText(std::move(rebuilt));
        }
    });
    // Empty pieces for dimension and actions drop both. When the text held neither mentions nor a
    // quote, the result is empty.
    return joinMetadata(mentions, quote, QString(), QString());
}

void MivuCreateContent::parseJsonMetadata(const QString& metadata, _quote_info_*& quote, QSize& size,
                                          StoredMetadata& out, const ReceiveEnv& env) {
    Node root = parse(metadata);
    if (!root || wjson_type(root.get()) != WJSON_OBJECT)
        return;
    doParseJsonMetadata(root.get(), quote, size, out, env);
}

void MivuCreateContent::doParseJsonMetadata(wjson_node* root, _quote_info_*& quote, QSize& size, StoredMetadata& out,
                                            const ReceiveEnv& env) {
    forEachChild(root, [&](wjson_node* member) {
        const QString name = nameOf(member);
        const unsigned char type = wjson_type(member);
        // Name and kind must both match. A member with a known name but another kind, such as a
        // "quote" that is a string, is ignored like an unknown one.
        if (type == WJSON_ARRAY && name == QLatin1String("mentions"))
            doParseJsonMention(member, out, env);
        else if (type == WJSON_ARRAY && name == QLatin1String("acts"))
            doParseJsonListAction(member, out);
        else if (type == WJSON_OBJECT && name == QLatin1String("quote"))
            doParseJsonQuote(member, quote, env);
        else if (type == WJSON_OBJECT && name == QLatin1String("dimension"))
            doParseJsonDimension(member, size);
    });
}

void MivuCreateContent::doParseJsonMention(wjson_node* array, StoredMetadata& out, const ReceiveEnv& env) {
    // A row stored before the bound may hold more: only the first ones are read.
    forEachChild(array, [&](wjson_node* element) {
        // The bound counts what out already holds, not the position in this array, so a repeated
        // "mentions" member cannot exceed it either.
        if (wjson_type(element) != WJSON_OBJECT || out.mentions.size() >= receivedbounds::kMentions)
            return;
        auto m = std::make_unique<_mention_info_>();
        forEachChild(element, [&](wjson_node* field) {
            const QString name = nameOf(field);
            if (name == QLatin1String("uid"))
                m->uid = textOf(field).toLongLong();
            else if (name == QLatin1String("pos"))
                m->pos = textOf(field).toInt();
            else if (name == QLatin1String("len"))
                m->len = textOf(field).toInt();
        });
        // The name is not part of the stored text. It is looked up after the walk because "uid"
        // may stand anywhere in the element.
        m->name = env.displayName(m->uid);
        out.mentions.append(m.release());
    });
}

void MivuCreateContent::doParseJsonListAction(wjson_node* array, StoredMetadata& out) {
    forEachChild(array, [&](wjson_node* element) {
        if (wjson_type(element) != WJSON_OBJECT || out.acts.size() >= receivedbounds::kActions)
            return;
        auto act = std::make_unique<_contentAct>();
        forEachChild(element, [&](wjson_node* field) {
            const QString name = nameOf(field);
            if (name == QLatin1String("type"))
                act->type = textOf(field);
            else if (name == QLatin1String("title"))
                act->title = textOf(field);
            else if (name == QLatin1String("description"))
                act->description = textOf(field);
            else if (name == QLatin1String("href"))
                act->href = textOf(field);
            else if (name == QLatin1String("thumb"))
                act->thumb = textOf(field);
        });
        // From here out owns the record. Its received text was not set, so writing these actions
        // again goes through the rebuild in actsText.
        out.acts.append(act.release());
    });
}

void MivuCreateContent::doParseJsonQuote(wjson_node* object, _quote_info_*& quote, const ReceiveEnv& env) {
    // A quote passed in is reused, and fields missing from the text keep their values. A new one
    // is handed to the caller through the reference; StoredMetadata does not own it.
    if (!quote)
        quote = new _quote_info_;
    QString attach;
    forEachChild(object, [&](wjson_node* field) {
        const QString name = nameOf(field);
        if (name == QLatin1String("ownerId"))
            quote->ownerId = textOf(field).toLongLong();
        else if (name == QLatin1String("globalMsgId"))
            quote->globalMsgId = textOf(field).toLongLong();
        else if (name == QLatin1String("cliMsgId"))
            quote->cliMsgId = textOf(field).toLongLong();
        else if (name == QLatin1String("cliMsgType"))
            quote->contentType = contentTypeOfQuoteType(wjson_as_int(field));
        else if (name == QLatin1String("msg"))
            quote->message = textOf(field);
        else if (name == QLatin1String("attach"))
            attach = textOf(field);
    });
    // The quote is written back as it was stored.
    quote->quoteText = wjsonTakeText(wjson_write(object));
    // Read after the walk: a sticker's path depends on the content type.
    doParseJsonAttachQuote(attach, quote, env);
}

// The attachment is JSON held inside a string, hence a second parse. The quote's content type must
// be set beforehand, since it decides whether the sticker ids are read.
void MivuCreateContent::doParseJsonAttachQuote(const QString& attach, _quote_info_*& quote, const ReceiveEnv& env) {
    Node root = parse(attach);
    if (!root || wjson_type(root.get()) != WJSON_OBJECT || !quote)
        return;
    int stickerId = -1;
    int categoryId = -1;
    const bool sticker = quote->contentType == ContentType::Sticker;
    forEachChild(root.get(), [&](wjson_node* field) {
        const QString name = nameOf(field);
        if (name == QLatin1String("title")) {
            quote->title = textOf(field);
        } else if (name == QLatin1String("thumb")) {
            const QString thumb = textOf(field);
            // A non-empty "thumb" replaces whatever is there, while "href" only fills an empty
            // thumbnail. So "thumb" wins whichever of the two comes first.
            if (!thumb.isEmpty())
                quote->thumbnail = thumb;
        } else if (name == QLatin1String("href")) {
            if (quote->thumbnail.isEmpty())
                quote->thumbnail = textOf(field);
        } else if (name == QLatin1String("description")) {
            quote->description = textOf(field);
        } else if (name == QLatin1String("action")) {
            quote->actionType = recommendActionTypeOf(textOf(field), env.gifEnabled());
        } else if (sticker && name == QLatin1String("id")) {
            stickerId = wjson_as_int(field);
        } else if (sticker && name == QLatin1String("catId")) {
            categoryId = wjson_as_int(field);
        }
    });
    // Both ids start at -1, so other content types and stickers lacking one id get no path. Zero
    // is accepted because category 0 is the built-in one.
    if (stickerId >= 0 && categoryId >= 0)
        quote->stickerPath = env.stickerPath(stickerId, categoryId);
}

// Each side is set on its own, so a missing one keeps the caller's value. Text that is not an
// integer reads as 0, and dimensionText writes nothing for such a size.
void MivuCreateContent::doParseJsonDimension(wjson_node* object, QSize& size) {
    forEachChild(object, [&](wjson_node* field) {
        const QString name = nameOf(field);
        if (name == QLatin1String("width"))
            size.setWidth(textOf(field).toInt());
        else if (name == QLatin1String("height"))
            size.setHeight(textOf(field).toInt());
    });
}
