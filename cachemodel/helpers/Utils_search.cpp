// Folding of Vietnamese letters and the name search built on it.
#include "cachemodel/Utils.h"
#include "cachemodel/helpers/Utils_search_p.h"

#include <QRegExp>
#include <QVector>

#include <array>

namespace {

// Base letter and its precomposed letters; lower and upper case groups hold
// the same letters in the same order.
const struct {
    char base;
    const char* letters;  // UTF-8
} kGroups[] = {
    {'a', "áàảãạăắằẳẵặâấầẩẫậ"}, {'A', "ÁÀẢÃẠĂẮẰẲẴẶÂẤẦẨẪẬ"},
    {'d', "đ"},                  {'D', "Đ"},
    {'e', "éèẻẽẹêếềểễệ"},        {'E', "ÉÈẺẼẸÊẾỀỂỄỆ"},
    {'i', "íìỉĩị"},              {'I', "ÍÌỈĨỊ"},
    {'o', "óòỏõọôốồổỗộơớờởỡợ"}, {'O', "ÓÒỎÕỌÔỐỒỔỖỘƠỚỜỞỠỢ"},
    {'u', "úùủũụưứừửữự"},        {'U', "ÚÙỦŨỤƯỨỪỬỮỰ"},
    {'y', "ýỳỷỹỵ"},              {'Y', "ÝỲỶỸỴ"},
};

// Every letter of the table lies below U+1F00: one slot per code unit, 0 when
// the character is not folded.
constexpr int kTableSize = 0x1F00;

struct FoldTables {
    std::array<ushort, kTableSize> keepCase{};
    std::array<ushort, kTableSize> lowerCase{};
    FoldTables() {
        for (const auto& g : kGroups) {
            const QString letters = QString::fromUtf8(g.letters);
            const ushort base = ushort(g.base);
            const ushort lower = ushort(QChar::toLower(uint(base)));
            for (QChar c : letters) {
                keepCase[c.unicode()] = base;
                lowerCase[c.unicode()] = lower;
            }
        }
    }
};

const FoldTables& foldTables() {
    static const FoldTables tables;
    return tables;
}

// Separators of name and keyword words. A character class, so every match is
// one character long.
QRegExp separators() {
    static const MivuText::SharedRegExp shared(
        QStringLiteral(R"re([~!@#$%^&*()| _+=\-<>?.,;:/\'"\{\}\[\]])re"));
    return shared.rx;
}

const QString kBoldOpen = QStringLiteral("<b>");
const QString kBoldClose = QStringLiteral("</b>");

// Row-by-row first cell strictly above every earlier one and above 0.
bool bestCell(const QVector<QVector<float>>& score, const QVector<int>& rows, const QVector<int>& cols,
              int& bestRow, int& bestCol) {
    float best = 0.0f;
    bestRow = bestCol = -1;
    for (int r : rows)
        for (int c : cols)
            if (score[r][c] > best) {
                best = score[r][c];
                bestRow = r;
                bestCol = c;
            }
    return bestRow >= 0;
}

}  // namespace

QString Utils::GetNormalizeName(const QString& name, bool keepCase) {
    if (name.isEmpty())
        return name;
    const auto& table = keepCase ? foldTables().keepCase : foldTables().lowerCase;
    QString out = name;
    QChar* data = out.data();
    for (int i = 0, n = out.size(); i < n; ++i) {
        const ushort u = data[i].unicode();
        if (u < kTableSize && table[u])
            data[i] = QChar(table[u]);
    }
    return out;
}

int Utils::nameCompare(const QString& a, const QString& b) {
    return QString::compare(GetNormalizeName(a, false), GetNormalizeName(b, false), Qt::CaseInsensitive);
}

float Utils::pointStrAOnStrB(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return 0.0f;
    if (a.size() == b.size())
        return QString::compare(a, b, Qt::CaseInsensitive) == 0 ? 100.0f : 0.0f;
    if (a.size() > b.size())
        return 0.0f;
    if (QString::compare(a.left(1), b.left(1), Qt::CaseInsensitive) != 0 || !b.startsWith(a, Qt::CaseInsensitive))
        return 0.0f;
    // The single-precision quotient, scaled in double precision.
    const float quotient = float(a.size()) / float(b.size());
    return float(double(quotient) * 100.0);
}

QStringList MivuText::splitNameWords(const QString& text, bool keepEmpty) {
    return text.split(separators(), keepEmpty ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

bool Utils::nameContains(QString& name, const QString& keyword, float& score, bool bonus) {
    name.remove(kBoldOpen);
    name.remove(kBoldClose);
    if (name.isEmpty() || keyword.isEmpty())
        return false;

    score = 0.0f;
    const QStringList keys = MivuText::splitNameWords(GetNormalizeName(keyword, false), false);
    const QStringList words = MivuText::splitNameWords(GetNormalizeName(name, false), true);
    const int k = keys.size();
    const int n = words.size();
    if (k == 0)
        return false;

    QVector<QVector<float>> cell(k, QVector<float>(n, 0.0f));
    for (int i = 0; i < k; ++i) {
        bool any = false;
        for (int j = 0; j < n; ++j) {
            cell[i][j] = pointStrAOnStrB(keys.at(i), words.at(j));
            any = any || cell[i][j] > 0.0f;
        }
        if (!any)
            return false;
    }

    // Greedy assignment: each keyword word takes its own name word.
    QVector<int> rows(k);
    QVector<int> cols(n);
    for (int i = 0; i < k; ++i)
        rows[i] = i;
    for (int j = 0; j < n; ++j)
        cols[j] = j;
    QVector<int> assigned(k, -1);
    while (!rows.isEmpty()) {
        int r = -1;
        int c = -1;
        if (!bestCell(cell, rows, cols, r, c)) {
            score = 0.0f;
            return false;
        }
        assigned[r] = c;
        score += cell[r][c];
        rows.removeOne(r);
        cols.removeOne(c);
    }

    for (int i = 1; i < k && assigned[i] > assigned[i - 1]; ++i)
        score += 0.01f;
    if (bonus)
        score += 0.01f;

    // Highlight the matched leading letters in the unfolded name; its pieces
    // line up with the name words and every separator is one character.
    QStringList pieces = MivuText::splitNameWords(name, true);
    for (int i = 0; i < k; ++i) {
        QString& piece = pieces[assigned[i]];
        const int len = keys.at(i).size();
        QString marked;
        for (int c = 0; c < len; ++c)
            marked += kBoldOpen + piece.at(c) + kBoldClose;
        piece = marked + piece.mid(len);
    }
    QString joined;
    int at = 0;  // position in the tag-free name
    for (int j = 0; j < pieces.size(); ++j) {
        if (j > 0)
            joined += name.at(at++);
        joined += pieces.at(j);
        at += words.at(j).size();
    }
    name = joined;
    return true;
}

bool Utils::isOrdinalKeywords(const QStringList& keywords, const QString& name) {
    const QString folded = GetNormalizeName(name, false);
    int last = -1;
    for (const QString& keyword : keywords) {
        const int at = folded.indexOf(GetNormalizeName(keyword, false), 0, Qt::CaseInsensitive);
        if (last >= at)
            return false;
        last = at;
    }
    return true;
}
