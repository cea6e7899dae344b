// Small text utilities: paragraph markup, trimming, right-to-left guard,
// widths, removal of unencodable characters, clipboard checks and the
// position arithmetic between edited texts and markers.
#include "cachemodel/Utils.h"
#include "cachemodel/DefaultFont.h"

#include <QFontMetrics>
#include <QMimeData>
#include <QTextCodec>
#include <QVector>

// The text is inserted as markup, without escaping, and is joined outside the arg calls so that a
// "%1" in it stays intact. With a line height below 1 the style begins at margin-top. An empty
// text becomes a non-breaking space, which gives the paragraph a line to show.
QString Utils::formatParagraph(const QString& text, int lineHeight, int marginTop) {
    const QString style = lineHeight < 1 ? QString() : QStringLiteral("line-height:%1px;").arg(lineHeight);
    return QStringLiteral("<p style=\"%1margin-top:%2px;margin-bottom:0;margin-left:0;margin-right:0;\">")
               .arg(style)
               .arg(marginTop) +
           (text.isEmpty() ? QStringLiteral("&nbsp;") : text) + QStringLiteral("</p>");
}

// Walks from the last paragraph to the first and prepends each body, so paragraphs A and B give
// "A\nB". Text outside the paragraphs is dropped, while markup inside a body is kept.
QString Utils::unformatParagraphs(const QString& html) {
    static const QString kOpen = QStringLiteral("<p ");
    static const QString kClose = QStringLiteral("</p>");
    QString result;
    if (html.isEmpty())
        return result;
    int searchAt = html.size() - 1;
    for (;;) {
        const int close = html.lastIndexOf(kClose, searchAt);
        if (close < 0)
            break;
        const int open = html.lastIndexOf(kOpen, close);
        if (open < 0)
            break;
        searchAt = open;  // strictly before the previous paragraph: the walk ends
        // The break is added only once something has been collected: empty paragraphs at the end
        // leave no trace, but one between A and B gives "A\n\nB".
        if (!result.isEmpty())
            result.prepend(QLatin1Char('\n'));
        // A missing ">" makes this 0, which the next test rejects.
        const int bodyAt = html.indexOf(QLatin1Char('>'), open) + 1;
        if (bodyAt > 0 && close - bodyAt >= 1)
            result.prepend(html.mid(bodyAt, close - bodyAt));
        if (open == 0)
            break;
    }
    return result;
}

// The characters form a set, not a sequence: trimming "-+a+" on the left with "+-" leaves "a+".
void Utils::trimStr(QString& text, bool left, bool right, QString chars) {
    if ((!left && !right) || text.isEmpty() || chars.isEmpty())
        return;
    int begin = 0;
    int end = text.size();
    if (left)
        while (begin < end && chars.contains(text.at(begin)))
            ++begin;
    // Stopping at begin keeps the length from going negative when the whole text is trimmed away.
    if (right)
        while (end > begin && chars.contains(text.at(end - 1)))
            --end;
    text = text.mid(begin, end - begin);
}

QString Utils::validateRLTString(QString text) {
    // U+202E forces right-to-left display. The appended U+202D turns the direction back, so that
    // what is shown after this text isn't reversed too.
    if (text.contains(QChar(0x202E)))
        text.append(QChar(0x202D));
    return text;
}

int Utils::widthText(QString text, int pixelSize) {
    return QFontMetrics(DefaultFont(pixelSize, 0)).horizontalAdvance(text);
}

QString Utils::removeInvalidCharacters(const QString& text) {
    QVector<bool> ownQuestionMark(text.size(), false);
    for (int i = 0; i < text.size(); ++i)
        ownQuestionMark[i] = text.at(i) == QLatin1Char('?');

    // The encoder writes "?" for an unpaired surrogate half.
    QByteArray bytes = text.toUtf8();
    // The text ends at its first null character; whatever follows is dropped.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString out = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);

    for (int i = out.size() - 1; i >= 0; --i)
        if (out.at(i) == QLatin1Char('?') && !(i < ownQuestionMark.size() && ownQuestionMark.at(i)))
            out[i] = QLatin1Char(' ');
    return out;
}

std::wstring Utils::convertTChar(const wchar_t* text) {
    // Constructing a wstring from a null pointer is undefined, hence the test.
    return text ? std::wstring(text) : std::wstring();
}

bool Utils::isClipboardOffice(const QMimeData* data) {
    if (!data)
        return false;
    // What the clipboard of a spreadsheet and of a presentation program offer.
    static const QString kSheet = QStringLiteral("application/x-qt-windows-mime;value=\"Csv\"");
    // The closing quote is left off on purpose of the substring search below: any value that
    // begins with this word matches, whereas the sheet format must match in full.
    static const QString kSlides = QStringLiteral("application/x-qt-windows-mime;value=\"PowerPoint");
    if (data->hasFormat(kSheet))
        return true;
    const QStringList formats = data->formats();
    for (const QString& f : formats)
        if (f.contains(kSlides))
            return true;
    return false;
}

namespace {

// Start of each occurrence of needle; each search starts one character after
// the previous hit, so overlapping occurrences count. Calls visit(ordinal,
// position) until it returns true; returns that position's ordinal or -1.
template <typename Visit>
int walkOccurrences(const QString& needle, const QString& text, Visit visit) {
    // An empty needle would match at every position, so it counts as not found.
    if (needle.isEmpty())
        return -1;
    int ordinal = 0;
    for (int p = text.indexOf(needle); p >= 0; p = text.indexOf(needle, p + 1), ++ordinal)
        if (visit(ordinal, p))
            return ordinal;
    return -1;
}

}  // namespace

// Gives the ordinal of the first occurrence starting at or after pos. In "ab-ab" the needle "ab"
// starts at 0 and 3, so pos 1 gives 1.
int Utils::getIndexStringInTextByPos(const QString& needle, int pos, const QString& text) {
    if (pos < 0)
        return -1;
    return walkOccurrences(needle, text, [pos](int, int p) { return p >= pos; });
}

int Utils::getPosStringInTextByIndex(const QString& needle, int index, const QString& text) {
    if (index < 0)
        return -1;
    int found = -1;
    // The returned ordinal would only repeat index, so the lambda stores the position instead; it
    // stays -1 when there are too few occurrences.
    walkOccurrences(needle, text, [&](int ordinal, int p) {
        if (ordinal != index)
            return false;
        found = p;
        return true;
    });
    return found;
}

// Describes the edit as one replaced span between the common prefix and suffix. From "aXb" to
// "aYYb" both starts are 1, with 1 character removed and 2 inserted. Equal texts return false with
// starts of -1 and zero lengths.
bool Utils::getPosReplaceInString(const QString& oldText, const QString& newText, int, int& start,
                                  int& removed, int& startNew, int& inserted) {
    start = startNew = -1;
    removed = inserted = 0;
    if (oldText == newText)
        return false;
    const int shorter = qMin(oldText.size(), newText.size());
    int prefix = 0;
    while (prefix < shorter && oldText.at(prefix) == newText.at(prefix))
        ++prefix;
    // From "aa" to "aaa" the prefix is 2 and the room 0, giving one insertion at 2. Without this
    // limit the same letters would count again as suffix and make removed negative.
    const int room = shorter - prefix;  // prefix and suffix never overlap
    int suffix = 0;
    while (suffix < room && oldText.at(oldText.size() - 1 - suffix) == newText.at(newText.size() - 1 - suffix))
        ++suffix;
    start = startNew = prefix;
    removed = oldText.size() - prefix - suffix;
    inserted = newText.size() - prefix - suffix;
    return true;
}
