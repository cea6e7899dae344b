/*
 * Translates notices, toasts and message previews between Vietnamese and English by swapping fixed
 * phrases inside finished text. The tables hold the phrases, Vietnamese in column 0 and English in
 * column 1, and the language set in MivuSetting decides which column is searched and which one is
 * put in. Names and other text around a phrase stay as they are. Rows are tried in order and the
 * first match wins; text that matches no row comes back unchanged.
 */
#include "cachemodel/MUtils.h"

#include "cachemodel/MivuSetting.h"

#include <QRegExp>

// Spaces at the ends of a phrase are part of it: they separate it from the name or size that
// stands beside it.
const QString MUtils::especialToast1[8][2] = {
    {QStringLiteral("Bạn vừa bị mời ra khỏi nhóm "), QStringLiteral("You've been removed from the group ")},
    {QStringLiteral("Bạn vừa rời khỏi nhóm "), QStringLiteral("You have left group ")},
    {QStringLiteral(" đã rời nhóm"), QStringLiteral(" left the group")},
    {QStringLiteral(" đã được mời ra khỏi nhóm"), QStringLiteral(" was removed from the group")},
    {QStringLiteral("Kích thước hình tối đa là "), QStringLiteral("Maximum photo upload size is ")},
    {QStringLiteral("Không mở được tệp tin "), QStringLiteral("Can not open file ")},
    {QStringLiteral("Dung lượng ảnh động tối đa là "), QStringLiteral("Maximum GIF size is ")},
    {QStringLiteral("Kích thước ảnh động tối đa là "), QStringLiteral("Maximum GIF upload size is ")},
};

// The longer phrase has to stay above the one it contains. If the last row came before the second,
// a notice about the user's own renaming would match it and keep its Vietnamese first word.
const QString MUtils::info1[3][2] = {
    {QStringLiteral(" đã rời nhóm"), QStringLiteral(" left the group")},
    {QStringLiteral("Bạn vừa đổi tên nhóm thành "), QStringLiteral("You have changed group's name ")},
    {QStringLiteral(" vừa đổi tên nhóm thành "), QStringLiteral(" has changed group's name ")},
};

// Rows 2k and 2k + 1 are the two phrases of one notice.
const QString MUtils::info2[22][2] = {
    {QStringLiteral("Bạn đã thêm "), QStringLiteral("You added ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to group")},
    {QStringLiteral("Bạn vừa thêm "), QStringLiteral("You added ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to group")},
    {QStringLiteral(" đã thêm "), QStringLiteral(" has added ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to group")},
    {QStringLiteral(" đã thêm "), QStringLiteral(" added ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to this group")},
    {QStringLiteral(" đã thêm "), QStringLiteral(" added ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to group")},
    {QStringLiteral(" đã được "), QStringLiteral(" was removed from group by ")},
    {QStringLiteral(" mời ra khỏi nhóm"), QStringLiteral("")},
    {QStringLiteral("Chỉ có thể mời "), QStringLiteral("Only ")},
    {QStringLiteral(" vào nhóm "), QStringLiteral(" can be invited to group ")},
    {QStringLiteral("Bạn đã mời "), QStringLiteral("You removed ")},
    {QStringLiteral(" ra khỏi nhóm"), QStringLiteral(" from the group")},
    {QStringLiteral("Bạn vừa mời "), QStringLiteral("You removed ")},
    {QStringLiteral(" ra khỏi nhóm"), QStringLiteral(" from group")},
    {QStringLiteral("Bạn không thể mời được "), QStringLiteral("You can't invite ")},
    {QStringLiteral(" vào nhóm"), QStringLiteral(" to group")},
    {QStringLiteral("Bạn không thể mời được "), QStringLiteral("You can't remove ")},
    {QStringLiteral(" ra khỏi nhóm"), QStringLiteral(" from the group")},
};

// Column 2 is the message kind that changePreviewContent requires besides the phrase. Several rows
// may share a kind; the three call rows differ by their phrase.
const QString MUtils::preview[14][3] = {
    {QStringLiteral("[Tin nhắn đã được thu hồi]"), QStringLiteral("[Message recalled]"), QStringLiteral("revoke")},
    {QStringLiteral("[Hình ảnh]"), QStringLiteral("[Photo]"), QStringLiteral("photo")},
    {QStringLiteral("[Hình vẽ tay]"), QStringLiteral("[Hand drawing]"), QStringLiteral("doodle")},
    {QStringLiteral("[Tin nhắn thoại]"), QStringLiteral("[Voice]"), QStringLiteral("audio")},
    {QStringLiteral("[Tập tin]"), QStringLiteral("[File]"), QStringLiteral("file")},
    {QStringLiteral("[Vị trí]"), QStringLiteral("[Location]"), QStringLiteral("location")},
    {QStringLiteral("[Cuộc gọi nhỡ]"), QStringLiteral("[Missed call]"), QStringLiteral("call")},
    {QStringLiteral("[Cuộc gọi đến]"), QStringLiteral("[Incoming call]"), QStringLiteral("call")},
    {QStringLiteral("[Cuộc gọi đi]"), QStringLiteral("[Outgoing call]"), QStringLiteral("call")},
    {QStringLiteral("[GIF] "), QStringLiteral("[GIF] "), QStringLiteral("gif")},
    {QStringLiteral("[Danh thiếp] "), QStringLiteral("[Contact] "), QStringLiteral("contact")},
    {QStringLiteral("[Bộ sticker] "), QStringLiteral("[Sticker set] "), QStringLiteral("sticker set")},
    {QStringLiteral("Gửi từ người chưa có trong danh bạ"), QStringLiteral("Send from a stranger"),
     QStringLiteral("sText")},
    {QStringLiteral("Tin nhắn từ Mivu Page"), QStringLiteral("Messages from pages"), QStringLiteral("sText")},
};

MUtils::MUtils() : QObject(nullptr) {}

MUtils::~MUtils() = default;

namespace {

// Other language numbers count as Vietnamese for changeMessageInfo, while changePreviewContent
// tests both numbers itself.
bool isEnglish() { return MivuSetting::instance()->getLanguage() == 1033; }

// Applies the first pattern that matches, keeping the captured text around the phrases.
bool replaceIfMatches(QString& text, const QString& pattern, const QString& replacement) {
    QRegExp rx(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    if (rx.indexIn(text, 0) == -1)
        return false;
    // The captures at both ends of the patterns take in the rest of the text, so one replacement
    // rebuilds the whole string.
    text.replace(rx, replacement);
    return true;
}

} // namespace

// Translates into the current language, assuming that the text is in the other one. Notices with
// one phrase are tried first, then those with two phrases around a name.
QString MUtils::changeMessageInfo(QString text) {
    const int source = isEnglish() ? 0 : 1;
    const int target = 1 - source;
    for (const auto& row : info1) {
        // Group 1 is the text before the phrase and group 3 the text after it. With English set,
        // "Abc đã rời nhóm" becomes "Abc left the group". Phrases go in unescaped, so a row with
        // brackets or other pattern characters would change the pattern. Where a phrase starts or
        // ends with a space, the word boundary demands a word character right beside it.
        const QString pattern = QStringLiteral("(.*)?(\\b%1\\b)(.*)?").arg(row[source]);
        if (replaceIfMatches(text, pattern, QStringLiteral("\\1%1\\3").arg(row[target])))
            return text;
    }
    // The limit is half the rows of info2 and has to follow its size. Order matters here too: "Abc
    // has added Xyz to group" would also match the later pair with " added ", which would leave
    // "has" untranslated.
    for (int k = 0; k < 11; ++k) {
        const auto& first = info2[2 * k];
        const auto& second = info2[2 * k + 1];
        // Group 3 is the text between the two phrases, usually a name, and groups 1 and 5 are the
        // text outside them.
        const QString pattern = QStringLiteral("(.*)?(\\b%1\\b)(.*)(\\b%2\\b)(.*)?").arg(first[source], second[source]);
        if (replaceIfMatches(text, pattern, QStringLiteral("\\1%1\\3%2\\5").arg(first[target], second[target])))
            return text;
    }
    return text;
}

QString MUtils::changeMessageToast(QString text) {
    // Toasts are translated one way, from Vietnamese to English, so in any other language they are
    // returned as they came.
    if (!isEnglish())
        return text;
    for (const auto& row : especialToast1) {
        if (text.contains(row[0], Qt::CaseSensitive))
            return text.replace(row[0], row[1], Qt::CaseSensitive);
    }
    return text;
}

// Translates a preview when both its kind and its opening phrase fit a row. For example, type 32
// gives "photo", and with English set "[Hình ảnh]" becomes "[Photo]". The kind keeps an ordinary
// message that merely begins with such a phrase from being changed.
QString MUtils::changePreviewContent(QString text, int type, int textKind) {
    QString key;
    switch (type) {
    case 31: key = QStringLiteral("audio"); break;
    case 32: key = QStringLiteral("photo"); break;
    case 37: key = QStringLiteral("doodle"); break;
    case 43: key = QStringLiteral("location"); break;
    case 44:
    case -1: key = QStringLiteral("revoke"); break;
    case 46: key = QStringLiteral("contact"); break;
    case 47:
    case 48: key = QStringLiteral("gif"); break;
    case 49: key = QStringLiteral("sticker set"); break;
    case 201: key = QStringLiteral("file"); break;
    case 202: key = QStringLiteral("call"); break;
    // No row carries the kind "text", so such previews come back unchanged.
    default: key = (textKind == -1 || textKind == -2) ? QStringLiteral("sText") : QStringLiteral("text"); break;
    }
    const int language = MivuSetting::instance()->getLanguage();
    int source, target;
    if (language == 1033) {
        source = 0;
        target = 1;
    } else if (language == 1066) {
        source = 1;
        target = 0;
    } else {
        // With neither of the two languages there is no column to translate into.
        return text;
    }
    for (const auto& row : preview) {
        if (text.startsWith(row[source], Qt::CaseSensitive) && key == row[2])
            return text.replace(row[source], row[target], Qt::CaseSensitive);
    }
    return text;
}
