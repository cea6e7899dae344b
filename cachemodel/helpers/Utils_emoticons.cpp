// Emoticon codes and the conversions between the typed, encoded, display and
// marked forms of a message text.
#include "cachemodel/Utils.h"
#include "cachemodel/helpers/Utils_emoticons_p.h"

#include "cachemodel/StringHelper.h"

#include <QPair>
#include <QTextImageFormat>

#include <algorithm>
#include <cstring>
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

// Each code unit case-folded on its own. A sought form (ASCII and U+0081)
// matches the text without regard to case exactly where its folded form
// matches this shadow with regard to case.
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

// One family of sought forms (one per code), indexed by the first code unit
// of each folded form, so one pass over a text finds every occurrence of
// every code.
struct CodeTable {
    struct Entry {
        int number; // the emoticon, 1..84
        int rank;   // its place in the replacement order
        QString folded;
    };
    QVector<Entry> byFirst[256]; // sought forms start with ASCII or U+0081
    int length[Utils::EmoticonCount + 1] = {};

    template <typename Sought>
    explicit CodeTable(Sought sought) {
        const auto& order = MivuText::emoticonReplacementOrder();
        for (int rank = 0; rank < Utils::EmoticonCount; ++rank) {
            const int n = order[rank];
            const QString folded = foldedShadow(sought(n));
            length[n] = folded.size();
            byFirst[folded.at(0).unicode() & 0xff].append({n, rank, folded});
        }
    }
};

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

const CodeTable& typedTable() {
    static const CodeTable t([](int n) { return forms().typed[n]; });
    return t;
}
const CodeTable& markedTable() {
    static const CodeTable t([](int n) { return forms().marked[n]; });
    return t;
}
const CodeTable& selectedTable() {
    static const CodeTable t([](int n) { return forms().selected[n]; });
    return t;
}

// The codes to replace, as (position, number) in text order: codes are taken
// one after the other in the replacement order, each at its occurrences from
// left to right, and an occurrence that overlaps one taken before (of this
// or an earlier code) is skipped, so a code typed next to an emoticon cannot
// eat into it. One pass over the text finds every occurrence; choosing among
// them is linear in their number.
QVector<QPair<int, int>> chooseCodes(const QString& text, const CodeTable& table) {
    const QString shadow = foldedShadow(text);
    const int size = shadow.size();
    const QChar* s = shadow.constData();

    struct Hit {
        int rank, position, number;
    };
    QVector<Hit> hits;
    int perRank[Utils::EmoticonCount + 1] = {};
    for (int p = 0; p < size; ++p) {
        const ushort u = s[p].unicode();
        if (u > 0xff)
            continue;
        for (const CodeTable::Entry& e : table.byFirst[u]) {
            const int len = e.folded.size();
            if (len <= size - p && memcmp(s + p, e.folded.constData(), sizeof(QChar) * size_t(len)) == 0) {
                hits.append({e.rank, p, e.number});
                ++perRank[e.rank + 1];
            }
        }
    }
    if (hits.isEmpty())
        return {};

    // Counting sort by rank; positions stay in text order within a rank.
    for (int r = 1; r <= Utils::EmoticonCount; ++r)
        perRank[r] += perRank[r - 1];
    QVector<Hit> byRank(hits.size());
    for (const Hit& h : hits)
        byRank[perRank[h.rank]++] = h;

    QVector<uchar> covered(size, 0);
    QVector<uchar> startsAt(size, 0); // the number of the code taken there
    for (const Hit& h : byRank) {
        const int len = table.length[h.number];
        const uchar* c = covered.constData() + h.position;
        if (std::find(c, c + len, uchar(1)) != c + len)
            continue;
        std::fill(covered.data() + h.position, covered.data() + h.position + len, uchar(1));
        startsAt[h.position] = uchar(h.number);
    }
    QVector<QPair<int, int>> chosen;
    for (int p = 0; p < size; ++p)
        if (startsAt.at(p))
            chosen.append({p, int(startsAt.at(p))});
    return chosen;
}

// Replaces the chosen codes of `text`, building the result once.
template <typename Replacement>
void replaceCodes(QString& text, const CodeTable& table, Replacement replacement) {
    const QVector<QPair<int, int>> chosen = chooseCodes(text, table);
    if (chosen.isEmpty())
        return;
    QString out;
    out.reserve(text.size() + chosen.size() * 32);
    int from = 0;
    for (const auto& c : chosen) {
        out += text.midRef(from, c.first - from);
        out += replacement(c.second);
        from = c.first + table.length[c.second];
    }
    out += text.midRef(from);
    text = out;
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
    replaceCodes(text, html ? markedTable() : typedTable(),
                 [&](int n) -> const QString& { return replacement.isEmpty() ? f.tag[n] : replacement; });
    if (html)
        text = ReplaceHtmlEscape(text, false, false);
}

void Utils::ReplaceTextToEncodedEmoticons(QString& text) {
    replaceCodes(text, typedTable(),
                 [](int n) { return QString(kMark) + QChar(0xFF - n) + kMark; });  // 254 - index
}

void Utils::DecodeEmoticons(QString& text) {
    text = ReplaceHtmlEscape(text, true, true);
    text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    // Built once from left to right: each U+0081 x U+0081 becomes its tag.
    QString out;
    out.reserve(text.size() * 2);
    const int size = text.size();
    int from = 0;
    for (int i = 0; i < size - 2;) {
        if (text.at(i) == kMark && text.at(i + 2) == kMark) {
            const ushort u = text.at(i + 1).unicode();
            out += text.midRef(from, i - from);
            out += imageTag(255 - (u > 0xFF ? 0 : u));
            i += 3;
            from = i;
        } else {
            ++i;
        }
    }
    if (from == 0)
        return;
    out += text.midRef(from);
    text = out;
}

void Utils::ReplaceEmoticonsToText(QString& text, QString format) {
    // Built once from left to right; the search goes on after each tag, so a
    // format that itself holds a tag cannot make the conversion loop.
    QString out;
    int from = 0;
    for (;;) {
        const int open = text.indexOf(kTagOpen, from);
        const int numberAt = open + kTagOpen.size();
        const int close = open < 0 ? -1 : text.indexOf(kTagClose, numberAt);
        if (close < 0)
            break; // no more tags, or a tag without its end: the rest stays as it is
        bool ok = false;
        const int n = text.midRef(numberAt, close - numberAt).toInt(&ok);
        out += text.midRef(from, open - from);
        if (ok && n >= 1 && n <= EmoticonCount) {
            if (!format.isEmpty())
                out += format.arg(code(n));
            else
                out += n == kLessThanCode ? QStringLiteral(":-&lt;") : code(n);
        }
        from = close + kTagClose.size();
    }
    if (from == 0)
        return;
    out += text.midRef(from);
    text = out;
}

void Utils::ReplaceSelectedTextWithEmoticons(QString& text) {
    const SoughtForms& f = forms();
    replaceCodes(text, selectedTable(), [&](int n) -> const QString& { return f.tag[n]; });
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
    // The same choice as the conversions: a shorter code inside one taken
    // earlier is not found again.
    for (const auto& c : chooseCodes(text, typedTable()))
        positions[c.first] = forms().typed[c.second];
}
