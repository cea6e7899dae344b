// Emoticon codes and the conversions between the typed, encoded, display and
// marked forms of a message text.
#include "Utils.h"
#include "Utils_emoticons_p.h"

#include "StringHelper.h"

#include <QTextImageFormat>
#include <QVector>

namespace {

const QChar kMark(0x0081);

const char* const kCodes[Utils::EmoticonCount] = {
    ":d",     ":')",     ":-*",  "/-heart", "/-strong", ":3",    "--B",      ":B",       ";D",      ":~",
    ":>",     ";p",      ":*",   ";O",      ":((",      ":)",    ":P",       ":$",       ":-H",     ":-((",
    "X-)",    "8-)",     ";-D",  ":Q",      ":(",       "B-)",   ";?",       ":|",       ";XX",     ":--|",
    ";G",     ":O",      ":Z",   ":L",      "P-(",      ":-BYE", ":X",       "|-)",      ":WIPE",   ":!",
    "8*",     ":-DIG",   ":T",   "&-(",     ":-|",      ":handclap", ">-|",  ":-F",      ":-L",     ":-R",
    "/-showlove", ";-X", ":-O",  ";-S",     ";8",       ";!",    ";F",       ":;",       ":+",      ";-A",
    ":-<",    ":))",     ";-!",  "/-beer",  "/-coffee", "/-rose", "/-fade",  "/-bd",     "/-bome",  "/-cake",
    "/-break", "/-shit", "/-li", "/-weak",  "/-ok",     "/-v",   "/-thanks", "/-punch",  "/-share", "/-jj",
    "/-no",   "/-bad",   "/-loveu", "/-flag"};

// Number of the emoticon whose code contains "<": written as an entity when
// a display form is turned back into text.
constexpr int kLessThanCode = 61;

const QString kTagOpen = QStringLiteral("<img src=\":/Emoticons/Emoticon/");
const QString kTagClose = QStringLiteral(".png\" />");

QString code(int number) { return QString::fromLatin1(kCodes[number - 1]); }

QString imageTag(int number) { return kTagOpen + QString::number(number) + kTagClose; }

QString resourcePath(const char* folder, int number) {
    return QStringLiteral(":/Emoticons/%1/%2.png").arg(QLatin1String(folder)).arg(number);
}

// The forms in which the conversions seek each code, built once.
struct SoughtForms {
    QString typed[Utils::EmoticonCount + 1];   // as the table spells it
    QString marked[Utils::EmoticonCount + 1];  // entities followed by U+0081
    QString selected[Utils::EmoticonCount + 1];  // U+0081, plain entities, U+0081
    QString tag[Utils::EmoticonCount + 1];
    SoughtForms() {
        for (int n = 1; n <= Utils::EmoticonCount; ++n) {
            typed[n] = code(n);
            marked[n] = Utils::ReplaceHtmlEscape(typed[n], true, false);
            selected[n] = kMark + Utils::ReplaceHtmlEscape(typed[n], true, true) + kMark;
            tag[n] = imageTag(n);
        }
    }
};

const SoughtForms& forms() {
    static const SoughtForms f;
    return f;
}

// Each code unit case-folded on its own. A sought form (ASCII and U+0081)
// matches the text without regard to case exactly where its folded form
// matches this shadow with regard to case, which is much faster to search.
QString foldedShadow(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    const QChar* in = text.constData();
    QChar* o = out.data();
    for (int i = 0, n = text.size(); i < n; ++i) {
        const ushort u = in[i].unicode();
        o[i] = u < 0x80 ? QChar(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u) : in[i].toCaseFolded();
    }
    return out;
}

// Replaces every occurrence of each sought form, one code after the other in
// the replacement order, without regard to case. Text that an earlier code
// put in is never matched again, not even in part, so a code typed next to an
// emoticon cannot eat into its image tag.
template <typename Sought, typename Replacement>
void replaceCodes(QString& text, Sought sought, Replacement replacement) {
    struct Span {
        int start, end;
    };
    QString shadow = foldedShadow(text);
    QVector<Span> inserted;  // in text order
    for (int n : MivuText::emoticonReplacementOrder()) {
        const QString folded = foldedShadow(sought(n));
        int p = shadow.indexOf(folded);
        if (p < 0)
            continue;
        const QString& with = replacement(n);
        QString out;
        QVector<Span> spans;
        int from = 0;
        int k = 0;
        int shift = 0;
        bool replaced = false;
        for (; p >= 0; p = shadow.indexOf(folded, from > p ? from : p + 1)) {
            const int end = p + folded.size();
            for (; k < inserted.size() && inserted[k].end <= p; ++k)
                spans.append({inserted[k].start + shift, inserted[k].end + shift});
            if (k < inserted.size() && inserted[k].start < end)
                continue;  // overlaps text put in earlier
            out += text.midRef(from, p - from);
            spans.append({out.size(), out.size() + with.size()});
            out += with;
            shift += with.size() - folded.size();
            from = end;
            replaced = true;
        }
        if (!replaced)
            continue;
        for (; k < inserted.size(); ++k)
            spans.append({inserted[k].start + shift, inserted[k].end + shift});
        out += text.midRef(from);
        text = out;
        inserted = spans;
        shadow = foldedShadow(text);
    }
}

template <typename V, typename Make>
QMap<QString, V> buildMap(Make make) {
    QMap<QString, V> map;
    for (int n = 1; n <= Utils::EmoticonCount; ++n)
        map.insert(code(n).toLower(), make(n));
    return map;
}

}  // namespace

namespace MivuText {

// Codes are sought 15..1, then 84..16, so that ":((" and ":))" are consumed
// before ":(" and ":)" inside them.
const std::array<int, Utils::EmoticonCount>& emoticonReplacementOrder() {
    static const std::array<int, Utils::EmoticonCount> order = [] {
        std::array<int, Utils::EmoticonCount> o{};
        int k = 0;
        for (int n = 15; n >= 1; --n)
            o[k++] = n;
        for (int n = Utils::EmoticonCount; n >= 16; --n)
            o[k++] = n;
        return o;
    }();
    return order;
}

}  // namespace MivuText

QString Utils::GetHint(int index) {
    if (index < 0 || index >= EmoticonCount)
        return QString();
    return code(index + 1);
}

QString Utils::GetTitleEmoji(int index) {
    return StringHelper::getAppString(index + 1);
}

QMap<QString, QImage> Utils::createEmojiMap() {
    return buildMap<QImage>([](int n) { return QImage(resourcePath("Emoticon", n)); });
}

QMap<QString, QImage> Utils::createBigEmojiMap() {
    return buildMap<QImage>([](int n) { return QImage(resourcePath("EmoticonBig", n)); });
}

QMap<QString, QTextImageFormat> Utils::createEmojiFormatMap() {
    return buildMap<QTextImageFormat>([](int n) {
        QTextImageFormat format;
        format.setName(resourcePath("Emoticon", n));
        return format;
    });
}

QString Utils::ReplaceHtmlEscape(QString text, bool escape, bool plain) {
    static const struct {
        const char* ch;
        const char* entity;
    } kEntities[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}};
    for (const auto& e : kEntities) {
        const QString ch = QString::fromLatin1(e.ch);
        const QString entity = QString::fromLatin1(e.entity);
        const QString marked = plain ? entity : entity + kMark;
        if (escape)
            text.replace(ch, marked);
        else
            text.replace(marked, plain ? ch : entity);
    }
    return text;
}

void Utils::ReplaceTextToEmoticons(QString& text, bool html, QString replacement) {
    if (html)
        text = ReplaceHtmlEscape(text, true, false);
    const SoughtForms& f = forms();
    replaceCodes(
        text, [&](int n) -> const QString& { return html ? f.marked[n] : f.typed[n]; },
        [&](int n) -> const QString& { return replacement.isEmpty() ? f.tag[n] : replacement; });
    if (html)
        text = ReplaceHtmlEscape(text, false, false);
}

void Utils::ReplaceTextToEncodedEmoticons(QString& text) {
    replaceCodes(
        text, [](int n) -> const QString& { return forms().typed[n]; },
        [](int n) { return QString(kMark) + QChar(0xFF - n) + kMark; });  // 254 - index
}

void Utils::DecodeEmoticons(QString& text) {
    text = ReplaceHtmlEscape(text, true, true);
    text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    int i = 0;
    while (i < text.size() - 2) {
        if (text.at(i) == kMark && text.at(i + 2) == kMark) {
            const ushort u = text.at(i + 1).unicode();
            const QString tag = imageTag(255 - (u > 0xFF ? 0 : u));
            text.replace(i, 3, tag);
            i += tag.size();
        } else {
            ++i;
        }
    }
}

void Utils::ReplaceEmoticonsToText(QString& text, QString format) {
    int from = 0;
    for (;;) {
        const int open = text.indexOf(kTagOpen, from);
        if (open < 0)
            return;
        const int numberAt = open + kTagOpen.size();
        const int close = text.indexOf(kTagClose, numberAt);
        if (close < 0)
            return;  // a tag without its end: the rest stays as it is
        bool ok = false;
        const int n = text.mid(numberAt, close - numberAt).toInt(&ok);
        QString insert;
        if (ok && n >= 1 && n <= EmoticonCount) {
            if (!format.isEmpty())
                insert = format.arg(code(n));
            else
                insert = n == kLessThanCode ? QStringLiteral(":-&lt;") : code(n);
        }
        text.replace(open, close + kTagClose.size() - open, insert);
        // Nothing before the tag held an opening part; going on after the
        // inserted text keeps a format that itself holds a tag from looping.
        from = open + insert.size();
    }
}

void Utils::ReplaceSelectedTextWithEmoticons(QString& text) {
    const SoughtForms& f = forms();
    replaceCodes(
        text, [&](int n) -> const QString& { return f.selected[n]; },
        [&](int n) -> const QString& { return f.tag[n]; });
}

QString Utils::GetSelectedTextWithEmoticons(QString text, int start, int length) {
    if (length == 0)
        return QString();
    ReplaceEmoticonsToText(text, QString(kMark) + QStringLiteral("%1") + kMark);
    const int size = text.size();
    int first = 0;
    int last = 0;
    int visible = 0;
    for (int i = 0; i < size; ++i) {
        if (visible == start)
            first = i;
        ++visible;
        if (text.at(i) == kMark) {
            const int end = text.indexOf(kMark, i + 1);
            if (end >= 0)
                i = end;  // a marked code is one visible character
        }
        if (length > 0 && visible == start + length)
            last = i;
    }
    return length > 0 ? text.mid(first, last - first + 1) : text.mid(first);
}

void Utils::getPositionEmoticonInText(QString text, QMap<int, QString>& positions) {
    // Hits are blanked with U+0081 so that a shorter code inside one is not
    // found again; the folded shadow is searched and blanked alike.
    QString shadow = foldedShadow(text);
    for (int n : MivuText::emoticonReplacementOrder()) {
        const QString& c = forms().typed[n];
        const QString folded = foldedShadow(c);
        for (int p = shadow.indexOf(folded); p >= 0; p = shadow.indexOf(folded, p + c.size())) {
            positions[p] = c;
            for (int k = 0; k < c.size(); ++k)
                shadow[p + k] = kMark;
        }
    }
}
