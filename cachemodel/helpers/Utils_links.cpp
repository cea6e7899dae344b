// Links in message texts: the pattern search with incremental updates, and
// the prefix scanner that takes links out of a text and puts them back as
// anchors.
#include "cachemodel/Utils.h"
#include "cachemodel/helpers/Utils_search_p.h"

#include <QRegExp>
#include <QUrl>
#include <QVector>

namespace {

// Stands for one lifted-out link. detectUrl strips it from the input first, so replaceUrl can pair
// the nth placeholder with the nth link.
const QChar kPlaceholder(0x008D);
const QChar kLineFeed(0x000A);

// The link pattern: a word boundary, "http"/"ftp" (any number of "s") and
// "://", or "www"; a name, a dot, a word; then everything up to white space.
QRegExp linkPattern() {
    static const MivuText::SharedRegExp shared(QString::fromUtf8(R"re((\b(((http|ftp)[s]*://[www]*[\d]*[.]*)|(www[\d]*.))[a-zA-Z0-9\-_ÀÁÂÃÈÉÊÌÍÒÓÔÕÙÚĂĐĨŨƠàáâãèéêìíòóôõùúăđĩũơƯĂẠẢẤẦẨẪẬẮẰẲẴẶẸẺẼỀỀỂưăạảấầẩẫậắằẳẵặẹẻẽềềểỄỆỈỊỌỎỐỒỔỖỘỚỜỞỠỢỤỦỨỪễệỉịọỏốồổỗộớờởỡợụủứừỬỮỰỲỴÝỶỸửữựỳỵỷỹ]+[\.][\w]+[/]*[^\s]*))re"));
    // Handed out as a copy because a QRegExp stores its last match, which a search would otherwise
    // write into the shared object.
    return shared.rx;
}

// A maxCount of -1 means no limit; 0 and other negative values are raised to 1.
void parseAll(QList<Utils::LinkParsedInfo>& links, const QString& text, int maxCount) {
    links.clear();
    const int limit = maxCount == -1 ? -1 : qMax(maxCount, 1);
    QRegExp rx = linkPattern();
    int pos = 0;
    while ((pos = rx.indexIn(text, pos)) >= 0) {
        const int len = rx.matchedLength();
        links.append({rx.cap(1), pos, len});
        if (limit != -1 && links.size() >= limit)
            break;
        // Moving on by at least one character keeps an empty match from looping forever.
        pos += qMax(len, 1);
    }
}

// Gives -1 when current is the last link or beyond, and also for an empty list. With three links,
// 1 stays 1 but 2 becomes -1.
int finalIndex(int current, int count) {
    if (current >= count - 1)
        return -1;
    return qMax(current, 0);
}

const QString kPrefixes[] = {QStringLiteral("www."), QStringLiteral("http://"), QStringLiteral("https://")};

bool startsWithPrefix(const QString& text) {
    for (const QString& p : kPrefixes)
        if (text.startsWith(p, Qt::CaseInsensitive))
            return true;
    return false;
}

bool isPrefix(const QString& candidate) {
    for (const QString& p : kPrefixes)
        if (QString::compare(candidate, p, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Tells scanLinks whether a candidate can still grow into a prefix: "htt" can, "hta" can't.
bool isLeadingPartOfPrefix(const QString& candidate) {
    for (const QString& p : kPrefixes)
        if (p.startsWith(candidate, Qt::CaseInsensitive))
            return true;
    return false;
}

bool isDelimiter(QChar c) {
    switch (c.unicode()) {
    case ' ': case '\t': case '"': case '\\': case '^': case '{': case '}': case '<': case '>':
        return true;
    default:
        return false;
    }
}

struct Span {
    int start;
    int end;  // just after the last character
};

// Links starting with one of the prefixes. A line feed ends a link unless the
// soft-break map marks its ordinal true.
QVector<Span> scanLinks(const QString& text, const QMap<int, bool>& softBreaks) {
    QVector<Span> spans;
    const int n = text.size();
    int lineFeeds = 0;  // line feeds before position i
    bool hasCandidate = false;
    int candidateStart = 0;
    int feedsBeforeCandidate = 0;
    QString candidate;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kLineFeed) {
            // The ordinal advances for each line feed, soft or hard. A soft one leaves the
            // candidate standing without joining it, so a prefix may itself be broken across
            // lines.
            if (!softBreaks.value(lineFeeds++, false))
                hasCandidate = false;
            continue;
        }
        if (!hasCandidate) {
            hasCandidate = true;
            candidateStart = i;
            feedsBeforeCandidate = lineFeeds;
            candidate.clear();
        }
        candidate.append(c);
        if (isPrefix(candidate)) {
            hasCandidate = false;
            // A prefix with nothing after it, or with a delimiter next, is not a link.
            if (i + 1 >= n || isDelimiter(text.at(i + 1)))
                continue;
            int end = candidateStart;
            int feeds = feedsBeforeCandidate;
            while (end < n) {
                const QChar e = text.at(end);
                if (isDelimiter(e) || (e == kLineFeed && !softBreaks.value(feeds, false)))
                    break;
                if (e == kLineFeed)
                    ++feeds;
                ++end;
            }
            spans.append({candidateStart, end});
            // Go on at the link's end; a line feed there is read again.
            lineFeeds = feeds;
            i = end - 1;
        } else if (!isLeadingPartOfPrefix(candidate)) {
            hasCandidate = false;
        }
    }
    return spans;
}

}  // namespace

// Both ends are inclusive, so an edit that merely touches a link counts, as it may lengthen or
// join it. For a link at 10 of length 5, a one-character edit overlaps at positions 9 to 15.
bool Utils::LinkParsedInfo::overlaps(int pos, int len) const {
    if (len < 1)
        return false;
    return pos <= start + length && pos + len >= start;
}

// Keeps links and the current index in step with an edit. An editPos of -1 parses from scratch;
// otherwise the pattern search is repeated if there is no current link or the edit touches a known
// one. A negative editDelta is a deletion whose characters are still in text, so they are cut from
// a copy.
int Utils::parseLink(QList<LinkParsedInfo>& links, const QString& text, int maxCount, int editPos, int editDelta,
                     int current) {
    if (editPos == -1) {
        parseAll(links, text, maxCount);
        return finalIndex(0, links.size());
    }

    const int oldCount = links.size();
    QString work = text;
    if (current == -1) {
        parseAll(links, work, maxCount);
        return -1;
    }
    const int delta = qAbs(editDelta);
    if (editDelta < 0 && editPos >= 0 && editPos < work.size())
        work.remove(editPos, delta);
    if (links.isEmpty())
        return current;

    int removed = 0;
    bool currentAffected = false;
    const int originalCurrent = current;
    int index = 0;
    // index counts places in the list as it was before erasing, which is why it is compared with
    // originalCurrent and not with the shrinking current.
    for (auto it = links.begin(); it != links.end(); ++index) {
        if (!it->overlaps(editPos, delta)) {
            ++it;
            continue;
        }
        if (index == originalCurrent) {
            currentAffected = true;
        } else if (index < originalCurrent) {
            --current;
            currentAffected = true;
        }
        it = links.erase(it);
        ++removed;
    }
    if (removed == 0)
        return current;

    parseAll(links, work, maxCount);
    // True when the new parse found exactly one link more than survived the erasing, so the step
    // back taken above is undone. With four links, current 2 and an edit in link 0, current drops
    // to 1; finding four again gives 4 - 4 + 1 = 1 and restores 2, while finding three gives 0 and
    // leaves 1.
    if (links.size() - oldCount + removed == 1 && currentAffected)
        ++current;
    return finalIndex(current, links.size());
}

// Looks at the very start of text, with no trimming, and ends at any line feed since there is no
// soft-break map here.
QString Utils::detectFirstUrl(const QString& text) {
    if (!startsWithPrefix(text))
        return QString();
    int end = 0;
    while (end < text.size() && !isDelimiter(text.at(end)) && text.at(end) != kLineFeed)
        ++end;
    return text.left(end);
}

QStringList Utils::detectUrl(QString& text, const QMap<int, bool>& softBreaks, QList<int>* positions) {
    text.remove(kPlaceholder);
    QStringList links;
    QString out;
    int from = 0;
    for (const Span& s : scanLinks(text, softBreaks)) {
        links.append(text.mid(s.start, s.end - s.start));
        if (positions)
            positions->append(s.start);
        out += text.midRef(from, s.start - from);
        out += kPlaceholder;
        from = s.end;
    }
    out += text.midRef(from);
    text = out;
    return links;
}

QString Utils::detectUrlFromIndex(int index, const QString& text, const QMap<int, bool>& softBreaks) {
    if (index < 0 || index > text.size())
        return QString();
    for (const Span& s : scanLinks(text, softBreaks))
        if (s.start <= index && index <= s.end)
            return text.mid(s.start, s.end - s.start).remove(kLineFeed);
    return QString();
}

QString Utils::replaceUrl(const QString& text, const QStringList& links, bool plain) {
    QString out;
    int next = 0;
    for (const QChar c : text) {
        // Placeholders beyond the last link stay in the text as they are.
        if (c != kPlaceholder || next >= links.size()) {
            out += c;
            continue;
        }
        const QString& link = links.at(next++);
        if (plain) {
            out += link;
            continue;
        }
        const QString escaped = ReplaceHtmlEscape(link, true, true);
        QString address = escaped;
        address.remove(kLineFeed);
        if (address.size() >= 4 && !address.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            address.prepend(QLatin1String("http://"));
        const QStringList pieces = escaped.split(kLineFeed, Qt::KeepEmptyParts);
        for (int k = 0; k < pieces.size(); ++k) {
            if (k > 0)
                out += kLineFeed;
            out += QLatin1String("<a style=\"color:#0288d1;text-decoration:none;\" href=\"") + address +
                   QLatin1String("\">") + pieces.at(k) + QLatin1String("</a>");
        }
    }
    return out;
}

// Drops the anchor tags and keeps what they enclose. An anchor without a closing tag keeps the
// rest of the text as its body, and p then lies past the end, hence the check before the last
// append.
QString Utils::removeUrl(const QString& html) {
    QString out;
    int p = 0;
    while (p < html.size()) {
        const int open = html.indexOf(QLatin1String("<a"), p);
        const int bodyAt = open < 0 ? -1 : html.indexOf(QLatin1Char('>'), open);
        if (bodyAt < 0)
            break;
        int close = html.indexOf(QLatin1String("</a>"), bodyAt);
        if (close < 0)
            close = html.size();
        out += html.midRef(p, open - p);
        out += html.midRef(bodyAt + 1, close - bodyAt - 1);
        p = close + 4;
    }
    if (p < html.size())
        out += html.midRef(p);
    return out;
}

// Candidates are tried in order, and the first that checkinFile accepts wins: the text itself, the
// image in the html, then the one named in the percent-decoded text. The html is also tried when
// it came alone. If none passes, text comes back unchanged.
QString Utils::detectUrlImageFromWeb(const QString& html, const QList<QUrl>& urls, const QString& text,
                                     bool allowGif) {
    const auto isImage = [allowGif](const QString& candidate) { return checkinFile(candidate, true, allowGif); };
    if (urls.size() == 1 && !text.isEmpty()) {
        if (isImage(text))
            return text;
        const QString src = getImageFromHtml(html);
        if (isImage(src))
            return src;
        const QString imgurl = getImageFromUrl(QUrl::fromPercentEncoding(text.toLatin1()));
        if (isImage(imgurl))
            return imgurl;
    } else if (!html.isEmpty() && text.isEmpty() && urls.isEmpty()) {
        const QString src = getImageFromHtml(html);
        if (isImage(src))
            return src;
    }
    return text;
}
